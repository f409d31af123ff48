#!/usr/bin/env bash
# Measures romweave on the standard workload (20 images of 64 KiB of random bytes, S19 with 32
# data bytes per record, protected start 0xFFFF) against srec_cat doing the same 20 conversions
# and against the I/O floor, interleaved over several runs; then counts romweave's instructions
# per image byte with callgrind and its peak memory. Usage: bench/run-benchmark.sh [RUNS]
set -euo pipefail
runs=${1:-15}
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
cmake --build build/bench --target romweave romweave_benchmarks >/dev/null
romweave=$root/build/bench/romweave

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/in" "$work/srec"
for i in $(seq -w 0 19); do
    head -c 65536 /dev/urandom >"$work/image.bin"
    objcopy -I binary -O srec --srec-len=32 "$work/image.bin" "$work/in/image$i.s19"
done
"$romweave" "$work/romweave.c" 0xFFFF "$work/in/*.s19" 2>/dev/null
head -c "$(stat -c %s "$work/romweave.c")" /dev/urandom >"$work/output-sized"

runRomweave() { "$romweave" "$work/romweave.c" 0xFFFF "$work/in/*.s19" 2>/dev/null; }
runSrecCat() {
    for f in "$work"/in/*.s19; do
        srec_cat "$f" -crop 0 0xFFFF -o "$work/srec/$(basename "$f" .s19).c" -C-Array flashImage
    done
}
runIoFloor() {
    cat "$work"/in/*.s19 >/dev/null
    cat "$work/output-sized" >"$work/copy"
}

# Whole-process wall time in microseconds.
timed() {
    local start=$EPOCHREALTIME
    "$@"
    local end=$EPOCHREALTIME
    echo $(( (${end/./} - ${start/./}) ))
}

declare -a romweaveTimes srecCatTimes floorTimes
for ((run = 0; run < runs; run++)); do
    romweaveTimes+=("$(timed runRomweave)")
    srecCatTimes+=("$(timed runSrecCat)")
    floorTimes+=("$(timed runIoFloor)")
done
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
romweaveMedian=$(median "${romweaveTimes[@]}")
srecCatMedian=$(median "${srecCatTimes[@]}")
floorMedian=$(median "${floorTimes[@]}")

instructions=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null \
    "$romweave" "$work/romweave.c" 0xFFFF "$work/in/*.s19" 2>&1 | awk '/Collected :/ { print $NF }')
peakKiB=$(/usr/bin/time -f %M "$romweave" "$work/romweave.c" 0xFFFF "$work/in/*.s19" 2>&1 >/dev/null | tail -1)
imageBytes=$((20 * 65535))

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo "workload: 20 images, $(cat "$work"/in/*.s19 | wc -c) bytes in, $(stat -c %s "$work/romweave.c") bytes out, $runs interleaved runs"
echo "median wall time: romweave $(ratio "$romweaveMedian" 1000) ms, srec_cat $(ratio "$srecCatMedian" 1000) ms, I/O floor $(ratio "$floorMedian" 1000) ms"
echo "romweave / I/O floor: $(ratio "$romweaveMedian" "$floorMedian")"
echo "srec_cat / romweave: $(ratio "$srecCatMedian" "$romweaveMedian")"
echo "instructions per image byte (whole process): $(ratio "$instructions" "$imageBytes") ($instructions instructions)"
echo "peak memory: $peakKiB KiB"

echo "micro benchmarks (one full image, bytes per second of image):"
(cd "$work" && "$root/build/bench/romweave_benchmarks" --benchmark_min_time=0.5 2>/dev/null | grep -E 'FullImage')
