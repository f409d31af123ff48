#!/usr/bin/env bash
# The Windows build under Wine on the standard workload: romweave.exe against the same
# one-process floor built for Windows with the same C runtime (bench/IoFloor.cpp), interleaved.
# Every run starts a Wine process, which costs more than the work; so the floor is also run
# with no input and no output (a Wine process start and nothing else), and the ratio of what
# each takes beyond that is printed too.
# Usage: bench/run-windows-benchmark.sh [ROUNDS]
set -euo pipefail
rounds=${1:-30}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

cmake --preset windows -B build/windows-bench -DROMWEAVE_BENCHMARKS=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build build/windows-bench --target romweave romweave_io_floor >/dev/null
romweave=$root/build/windows-bench/romweave.exe
floor=$root/build/windows-bench/romweave_io_floor.exe

work=$(mktemp -d)
export WINEPREFIX=$work/wineprefix WINEDEBUG=-all LANG=C.UTF-8
mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1
wineboot -i </dev/null >/dev/null 2>&1
trap 'wineserver -k; rm -rf "$work"' EXIT
mkdir "$work/in" "$work/empty"
for i in $(seq -w 0 19); do
    head -c 65536 /dev/urandom >"$work/image.bin"
    objcopy -I binary -O srec --srec-len=32 "$work/image.bin" "$work/in/image$i.s19"
done
cd "$work"
wine "$romweave" out20.c 0xFFFF 'in\*.s19' 2>/dev/null
size20=$(stat -c %s out20.c)

timed() {
    local flush=$1
    shift
    local start=$EPOCHREALTIME
    "$@" 2>/dev/null
    local end=$EPOCHREALTIME
    sync -d $flush
    echo $(((${end/./} - ${start/./})))
}

declare -a r f n
for ((round = 0; round < rounds; round++)); do
    r+=("$(timed out20.c wine "$romweave" out20.c 0xFFFF 'in\*.s19')")
    f+=("$(timed floor20.c wine "$floor" floor20.c "$size20" in)")
    n+=("$(timed null.c wine "$floor" null.c 0 empty)")
done

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
perRound() {
    local values=()
    for ((i = 0; i < rounds; i++)); do
        values+=("$(awk -v a="${r[i]}" -v b="${f[i]}" -v z="${n[i]}" "BEGIN { printf \"%.4f\", $1 }")")
    done
    median "${values[@]}"
}
ms() { awk -v t="$(median "$@")" 'BEGIN { printf "%.2f ms", t / 1000 }'; }
echo "Windows build under $(wine --version): 20 images, $size20 bytes out, $rounds interleaved rounds"
echo "median times: romweave.exe $(ms "${r[@]}"), floor.exe $(ms "${f[@]}"), Wine process start $(ms "${n[@]}")"
echo "romweave.exe / floor.exe: $(perRound 'a / b' | awk '{ printf "%.2f", $1 }')"
echo "romweave.exe / floor.exe, beyond the process start: $(perRound '(a - z) / (b - z)' | awk '{ printf "%.2f", $1 }')"
