#!/usr/bin/env bash
# Measures romweave on the standard workload (20 images of 64 KiB of random bytes, S19 with 32
# data bytes per record, protected start 0xFFFF) and on one such image, against a one-process
# floor that does the same input and output and nothing else (bench/IoFloor.cpp) and against
# srec_cat doing the same conversions; interleaved, with each run's output flushed to disk
# (fdatasync, outside the timing) before the next run starts. Then counts instructions per image
# byte with callgrind and the peak resident memory, and checks the targets.
# Usage: bench/run-benchmark.sh [ROUNDS]   (at least 30)
set -euo pipefail
rounds=${1:-30}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

need=()
for tool in srec_cat:srecord valgrind:valgrind objcopy:binutils /usr/bin/time:time; do
    command -v "${tool%%:*}" >/dev/null || need+=("${tool#*:}")
done
dpkg-query -W -f='${Status}' libbenchmark-dev 2>/dev/null | grep -q 'install ok installed' || need+=(libbenchmark-dev)
if ((${#need[@]})); then
    apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y "${need[@]}"
fi

cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DROMWEAVE_BENCHMARKS=ON >/dev/null
cmake --build build/bench --target romweave romweave_io_floor romweave_benchmarks >/dev/null
romweave=$root/build/bench/romweave
floor=$root/build/bench/romweave_io_floor

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/in" "$work/one" "$work/srec"
for i in $(seq -w 0 19); do
    head -c 65536 /dev/urandom >"$work/image.bin"
    objcopy -I binary -O srec --srec-len=32 "$work/image.bin" "$work/in/image$i.s19"
done
cp "$work/in/image00.s19" "$work/one/"
"$romweave" "$work/out20.c" 0xFFFF "$work/in/*.s19" 2>/dev/null
"$romweave" "$work/out1.c" 0xFFFF "$work/one/*.s19" 2>/dev/null
size20=$(stat -c %s "$work/out20.c")
size1=$(stat -c %s "$work/out1.c")
head -c "$size20" /dev/urandom >"$work/output-sized"

romweave20() { "$romweave" "$work/out20.c" 0xFFFF "$work/in/*.s19" 2>/dev/null; }
romweave1() { "$romweave" "$work/out1.c" 0xFFFF "$work/one/*.s19" 2>/dev/null; }
floor20() { "$floor" "$work/floor20.c" "$size20" "$work/in"; }
floor1() { "$floor" "$work/floor1.c" "$size1" "$work/one"; }
srecCat() {
    for f in "$work"/in/*.s19; do
        srec_cat "$f" -crop 0 0xFFFF -o "$work/srec/$(basename "$f" .s19).c" -C-Array flashImage
    done
}
catFloor() {
    cat "$work"/in/*.s19 >/dev/null
    cat "$work/output-sized" >"$work/cat-copy"
}

# Whole-process wall time in microseconds; what the run wrote is then flushed to disk, so that
# its write-back is not paid by the next command.
timed() {
    local flush=$1
    shift
    local start=$EPOCHREALTIME
    "$@"
    local end=$EPOCHREALTIME
    sync -d $flush
    echo $(((${end/./} - ${start/./})))
}

declare -a r20 f20 r1 f1 sc cf
for ((round = 0; round < rounds; round++)); do
    r20+=("$(timed "$work/out20.c" romweave20)")
    f20+=("$(timed "$work/floor20.c" floor20)")
    r1+=("$(timed "$work/out1.c" romweave1)")
    f1+=("$(timed "$work/floor1.c" floor1)")
    sc+=("$(timed "$work/srec/image00.c" srecCat)")
    cf+=("$(timed "$work/cat-copy" catFloor)")
done

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# Median over the rounds of a / b, each round's pair measured side by side.
ratios() {
    local -n a=$1 b=$2
    local values=()
    for ((i = 0; i < ${#a[@]}; i++)); do
        values+=("$(awk -v x="${a[i]}" -v y="${b[i]}" 'BEGIN { printf "%.4f", x / y }')")
    done
    median "${values[@]}"
}
ms() { awk -v t="$(median "$@")" 'BEGIN { printf "%.2f ms", t / 1000 }'; }
fixed() { awk -v v="$1" 'BEGIN { printf "%.2f", v }'; }

ratio20=$(ratios r20 f20)
ratio1=$(ratios r1 f1)
srecRatio=$(ratios sc r20)
catRatio=$(ratios r20 cf)
instructions=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null \
    "$romweave" "$work/out20.c" 0xFFFF "$work/in/*.s19" 2>&1 | awk '/Collected :/ { print $NF }')
perByte=$(awk -v i="$instructions" 'BEGIN { printf "%.2f", i / (20 * 65535) }')
peakKiB=$(/usr/bin/time -f %M "$romweave" "$work/out20.c" 0xFFFF "$work/in/*.s19" 2>&1 >/dev/null | tail -1)

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(df -T "$work" | awk 'NR == 2 { print $2 }') scratch"
echo "workload: 20 images, $(cat "$work"/in/*.s19 | wc -c) bytes in, $size20 bytes out; $rounds interleaved rounds"
echo "median times: romweave $(ms "${r20[@]}"), floor $(ms "${f20[@]}"), srec_cat $(ms "${sc[@]}"); one image: romweave $(ms "${r1[@]}"), floor $(ms "${f1[@]}")"
echo "romweave / one-process floor, 20 images: $(fixed "$ratio20")"
echo "romweave / one-process floor, 1 image:   $(fixed "$ratio1")"
echo "romweave / cat floor, 20 images:          $(fixed "$catRatio")"
echo "srec_cat / romweave:                      $(fixed "$srecRatio")"
echo "instructions per image byte (callgrind, whole process): $perByte ($instructions)"
echo "peak resident memory: $peakKiB KiB"

target() {
    if awk -v v="$2" -v l="$4" "BEGIN { exit !(v $3 l) }"; then
        echo "target met:    $1 ($2 $3 $4)"
    else
        echo "target missed: $1 ($2, wanted $3 $4)"
        missed=1
    fi
}
missed=0
target "romweave / floor, 20 images" "$(fixed "$ratio20")" "<=" 1.3
target "romweave / floor, 1 image" "$(fixed "$ratio1")" "<=" 1.5
target "instructions per image byte" "$perByte" "<=" 10
target "srec_cat / romweave" "$(fixed "$srecRatio")" ">=" 30
target "peak memory, KiB" "$peakKiB" "<=" 4096
exit "$missed"
