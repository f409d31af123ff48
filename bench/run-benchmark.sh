#!/usr/bin/env bash
# Measures romweave on the standard workload (20 images of 64 KiB of random bytes, S19 with 32
# data bytes per record, protected start 0xFFFF), on one such image and on 20 images with 16 and
# with 8 data bytes per record, against a one-process floor that does the same input and output
# and nothing else (bench/IoFloor.cpp) and against srec_cat doing the same conversions; the call
# that romweave_add_flash_images makes (--quiet --strict --depfile) against the same floor; and 20
# masks without a wildcard against one "*.s19" mask in a folder of 100,000 files. All
# interleaved, each pair in alternating order, with each run's output flushed to disk
# (fdatasync, outside the timing) before the next run starts. Then counts instructions per
# image byte with callgrind (also with --strict, and for the same images as srec_cat's Intel HEX
# with 16 and 32 data bytes per record), system calls per input file with strace and the peak resident
# memory; and the 32-bit reading's workloads (S3 and Intel HEX at 0x08000000, 20 images of 256 KiB
# by callgrind, 20 of 1 MiB against the floor and by peak memory). Prints every goal, and exits 1
# when one is missed. A manual tool: CI does not run it.
# Usage: bench/run-benchmark.sh [ROUNDS]   (at least 30)
set -euo pipefail
rounds=${1:-30}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

need=()
for tool in srec_cat:srecord valgrind:valgrind objcopy:binutils /usr/bin/time:time strace:strace; do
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
mkdir "$work/in" "$work/in16" "$work/in8" "$work/hex16" "$work/hex32" "$work/one" "$work/srec" "$work/many" \
    "$work/wide32" "$work/wide16" "$work/wideHex16" "$work/mebi"
for i in $(seq -w 0 19); do
    head -c 65536 /dev/urandom >"$work/image.bin"
    objcopy -I binary -O srec --srec-len=32 "$work/image.bin" "$work/in/image$i.s19"
    objcopy -I binary -O srec --srec-len=16 "$work/image.bin" "$work/in16/image$i.s19"
    objcopy -I binary -O srec --srec-len=8 "$work/image.bin" "$work/in8/image$i.s19"
    srec_cat "$work/image.bin" -binary -o "$work/hex16/image$i.hex" -intel -line-length=44
    srec_cat "$work/image.bin" -binary -o "$work/hex32/image$i.hex" -intel -line-length=76
done
# The 32-bit reading's workloads: 20 images of 256 KiB at 0x08000000 as S3 with 32 and 16 data
# bytes per record and as Intel HEX with 04 records, and 20 images of 1 MiB as S3 (named *.s19,
# which is what the floor reads).
for i in $(seq -w 0 19); do
    head -c 262144 /dev/urandom >"$work/image.bin"
    objcopy -I binary -O srec --srec-forceS3 --srec-len=32 --change-addresses 0x08000000 "$work/image.bin" "$work/wide32/image$i.s3"
    objcopy -I binary -O srec --srec-forceS3 --srec-len=16 --change-addresses 0x08000000 "$work/image.bin" "$work/wide16/image$i.s3"
    objcopy -I binary -O ihex --change-addresses 0x08000000 "$work/image.bin" "$work/wideHex16/image$i.hex"
    head -c 1048576 /dev/urandom >"$work/image.bin"
    objcopy -I binary -O srec --srec-forceS3 --srec-len=32 --change-addresses 0x08000000 "$work/image.bin" "$work/mebi/image$i.s19"
done
cp "$work/in/image00.s19" "$work/one/"
# The literal-mask folder: the 20 images among 99,980 empty files that no mask names.
cp "$work"/in/*.s19 "$work/many/"
(cd "$work/many" && seq -f 'other%06g.txt' 1 99980 | xargs touch)
literalPairs=()
for i in $(seq -w 0 19); do
    literalPairs+=(0xFFFF "$work/many/image$i.s19")
done
"$romweave" "$work/out20.c" 0xFFFF "$work/in/*.s19" 2>/dev/null
"$romweave" "$work/out1.c" 0xFFFF "$work/one/*.s19" 2>/dev/null
"$romweave" "$work/out16.c" 0xFFFF "$work/in16/*.s19" 2>/dev/null
"$romweave" "$work/out8.c" 0xFFFF "$work/in8/*.s19" 2>/dev/null
size20=$(stat -c %s "$work/out20.c")
size1=$(stat -c %s "$work/out1.c")
size16=$(stat -c %s "$work/out16.c")
size8=$(stat -c %s "$work/out8.c")
"$romweave" --address-bits=32 "$work/outMebi.c" 0x08100000 "$work/mebi/*.s19" 2>/dev/null
sizeMebi=$(stat -c %s "$work/outMebi.c")
head -c "$size20" /dev/urandom >"$work/output-sized"

romweave20() { "$romweave" "$work/out20.c" 0xFFFF "$work/in/*.s19" 2>/dev/null; }
# As romweave_add_flash_images calls it; it writes the same output.
cmakeCall() { "$romweave" --quiet --strict --depfile "$work/out20.d" "$work/strict20.c" 0xFFFF "$work/in/*.s19"; }
romweave1() { "$romweave" "$work/out1.c" 0xFFFF "$work/one/*.s19" 2>/dev/null; }
floor20() { "$floor" "$work/floor20.c" "$size20" "$work/in"; }
floor1() { "$floor" "$work/floor1.c" "$size1" "$work/one"; }
romweave16() { "$romweave" "$work/out16.c" 0xFFFF "$work/in16/*.s19" 2>/dev/null; }
floor16() { "$floor" "$work/floor16.c" "$size16" "$work/in16"; }
romweave8() { "$romweave" "$work/out8.c" 0xFFFF "$work/in8/*.s19" 2>/dev/null; }
floor8() { "$floor" "$work/floor8.c" "$size8" "$work/in8"; }
romweaveMebi() { "$romweave" --address-bits=32 "$work/outMebi.c" 0x08100000 "$work/mebi/*.s19" 2>/dev/null; }
floorMebi() { "$floor" "$work/floorMebi.c" "$sizeMebi" "$work/mebi"; }
literalMasks() { "$romweave" "$work/literal.c" "${literalPairs[@]}" 2>/dev/null; }
wildcardMask() { "$romweave" "$work/wildcard.c" 0xFFFF "$work/many/*.s19" 2>/dev/null; }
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

# Runs a pair side by side, appending each one's time to its array; odd rounds run the second
# first. The first command after a large write and its flush pays for some of its aftermath
# (about 0.3 ms on this machine), so a fixed order would favour whichever always runs second.
pair() {
    local -n firstTimes=$1 secondTimes=$4
    if ((round % 2 == 0)); then
        firstTimes+=("$(timed "$2" "$3")")
        secondTimes+=("$(timed "$5" "$6")")
    else
        secondTimes+=("$(timed "$5" "$6")")
        firstTimes+=("$(timed "$2" "$3")")
    fi
}

declare -a r20 f20 r1 f1 sc cf r16 f16 r8 f8 lm wm cc fc rm fm
for ((round = 0; round < rounds; round++)); do
    pair cc "$work/strict20.c" cmakeCall fc "$work/floor20.c" floor20
    pair r16 "$work/out16.c" romweave16 f16 "$work/floor16.c" floor16
    pair r8 "$work/out8.c" romweave8 f8 "$work/floor8.c" floor8
    pair lm "$work/literal.c" literalMasks wm "$work/wildcard.c" wildcardMask
    pair r20 "$work/out20.c" romweave20 f20 "$work/floor20.c" floor20
    pair r1 "$work/out1.c" romweave1 f1 "$work/floor1.c" floor1
    pair sc "$work/srec/image00.c" srecCat cf "$work/cat-copy" catFloor
    pair rm "$work/outMebi.c" romweaveMebi fm "$work/floorMebi.c" floorMebi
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
# What srec_cat / romweave could be at most: no run doing the floor's input and output is faster.
srecFloorRatio=$(ratios sc f20)
catRatio=$(ratios r20 cf)
ratio16=$(ratios r16 f16)
ratio8=$(ratios r8 f8)
literalRatio=$(ratios lm wm)
cmakeRatio=$(ratios cc fc)
mebiRatio=$(ratios rm fm)
cmp -s "$work/literal.c" "$work/wildcard.c" || { echo "the literal masks wrote another output" >&2; exit 1; }
cmp -s "$work/strict20.c" "$work/out20.c" || { echo "the strict run wrote another output" >&2; exit 1; }
# instructionsOf OUTPUT MASK [OPTION...]
instructionsOf() {
    local output=$1 mask=$2
    shift 2
    valgrind --tool=callgrind --callgrind-out-file=/dev/null \
        "$romweave" "$@" "$output" 0xFFFF "$mask" 2>&1 | awk '/Collected :/ { print $NF }'
}
instructions=$(instructionsOf "$work/callgrind.c" "$work/in/*.s19")
instructions16=$(instructionsOf "$work/callgrind16.c" "$work/in16/*.s19")
instructions8=$(instructionsOf "$work/callgrind8.c" "$work/in8/*.s19")
strictInstructions=$(instructionsOf "$work/strict.c" "$work/in/*.s19" --strict)
strictInstructions16=$(instructionsOf "$work/strict16.c" "$work/in16/*.s19" --strict)
strictInstructions8=$(instructionsOf "$work/strict8.c" "$work/in8/*.s19" --strict)
hexInstructions16=$(instructionsOf "$work/hex16.c" "$work/hex16/*.hex" --format=ihex)
hexInstructions32=$(instructionsOf "$work/hex32.c" "$work/hex32/*.hex" --format=ihex)
strictHexInstructions16=$(instructionsOf "$work/strictHex16.c" "$work/hex16/*.hex" --format=ihex --strict)
strictHexInstructions32=$(instructionsOf "$work/strictHex32.c" "$work/hex32/*.hex" --format=ihex --strict)
# wideInstructionsOf OUTPUT MASK [OPTION...]: the 32-bit workloads, protected from 0x08040000.
wideInstructionsOf() {
    local output=$1 mask=$2
    shift 2
    valgrind --tool=callgrind --callgrind-out-file=/dev/null \
        "$romweave" --address-bits=32 "$@" "$output" 0x08040000 "$mask" 2>&1 | awk '/Collected :/ { print $NF }'
}
wideInstructions32=$(wideInstructionsOf "$work/wide32.c" "$work/wide32/*.s3")
wideInstructions16=$(wideInstructionsOf "$work/wide16.c" "$work/wide16/*.s3")
wideHexInstructions16=$(wideInstructionsOf "$work/wideHex16.c" "$work/wideHex16/*.hex" --format=ihex)
cmp -s "$work/wide32.c" "$work/wide16.c" || { echo "S3 with 16 per record wrote another output" >&2; exit 1; }
# Strict and plain runs of each workload write the same bytes.
for pair in callgrind.c:strict.c callgrind16.c:strict16.c callgrind8.c:strict8.c hex16.c:strictHex16.c \
    hex32.c:strictHex32.c; do
    cmp -s "$work/${pair%%:*}" "$work/${pair#*:}" || { echo "${pair#*:} differs from ${pair%%:*}" >&2; exit 1; }
done
perByteOf() { awk -v i="$1" 'BEGIN { printf "%.2f", i / (20 * 65535) }'; }
ratioOf() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
widePerByteOf() { awk -v i="$1" 'BEGIN { printf "%.2f", i / (20 * 262144) }'; }
widePerByte32=$(widePerByteOf "$wideInstructions32")
widePerByte16=$(widePerByteOf "$wideInstructions16")
wideHexPerByte16=$(widePerByteOf "$wideHexInstructions16")
perByte=$(perByteOf "$instructions")
perByte16=$(perByteOf "$instructions16")
perByte8=$(perByteOf "$instructions8")
hexPerByte16=$(perByteOf "$hexInstructions16")
hexPerByte32=$(perByteOf "$hexInstructions32")
strictRatio=$(ratioOf "$strictInstructions" "$instructions")
strictRatio16=$(ratioOf "$strictInstructions16" "$instructions16")
strictRatio8=$(ratioOf "$strictInstructions8" "$instructions8")
strictHexRatio16=$(ratioOf "$strictHexInstructions16" "$hexInstructions16")
strictHexRatio32=$(ratioOf "$strictHexInstructions32" "$hexInstructions32")
# System calls of a whole run (strace -c), and per input file: what 19 more images add.
callsOf() { strace -c -f -o "$work/strace.txt" "$@" 2>/dev/null && awk '$NF == "total" { print $4 }' "$work/strace.txt"; }
romweaveCalls20=$(callsOf "$romweave" "$work/out20.c" 0xFFFF "$work/in/*.s19")
romweaveCalls1=$(callsOf "$romweave" "$work/out1.c" 0xFFFF "$work/one/*.s19")
floorCalls20=$(callsOf "$floor" "$work/floor20.c" "$size20" "$work/in")
floorCalls1=$(callsOf "$floor" "$work/floor1.c" "$size1" "$work/one")
romweavePerFile=$(awk -v a="$romweaveCalls20" -v b="$romweaveCalls1" 'BEGIN { printf "%.2f", (a - b) / 19 }')
floorPerFile=$(awk -v a="$floorCalls20" -v b="$floorCalls1" 'BEGIN { printf "%.2f", (a - b) / 19 }')
extraPerFile=$(awk -v a="$romweavePerFile" -v b="$floorPerFile" 'BEGIN { printf "%.2f", a - b }')
peakKiB=$(/usr/bin/time -f %M "$romweave" "$work/out20.c" 0xFFFF "$work/in/*.s19" 2>&1 >/dev/null | tail -1)
peakMebiKiB=$(/usr/bin/time -f %M "$romweave" --address-bits=32 "$work/outMebi.c" 0x08100000 "$work/mebi/*.s19" 2>&1 >/dev/null | tail -1)

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(df -T "$work" | awk 'NR == 2 { print $2 }') scratch"
echo "workload: 20 images, $(cat "$work"/in/*.s19 | wc -c) bytes in, $size20 bytes out; $rounds interleaved rounds"
echo "median times: romweave $(ms "${r20[@]}"), floor $(ms "${f20[@]}"), srec_cat $(ms "${sc[@]}"); one image: romweave $(ms "${r1[@]}"), floor $(ms "${f1[@]}")"
echo "romweave / one-process floor, 20 images: $(fixed "$ratio20")"
echo "romweave / one-process floor, 1 image:   $(fixed "$ratio1")"
echo "romweave / cat floor, 20 images:          $(fixed "$catRatio")"
echo "srec_cat / romweave:                      $(fixed "$srecRatio") (srec_cat / floor, its ceiling: $(fixed "$srecFloorRatio"))"
echo "16 data bytes per record: romweave $(ms "${r16[@]}"), floor $(ms "${f16[@]}"), ratio $(fixed "$ratio16")"
echo "8 data bytes per record:  romweave $(ms "${r8[@]}"), floor $(ms "${f8[@]}"), ratio $(fixed "$ratio8")"
echo "folder of 100,000 files: 20 literal masks $(ms "${lm[@]}"), one *.s19 mask $(ms "${wm[@]}"), ratio $(fixed "$literalRatio")"
echo "--quiet --strict --depfile: romweave $(ms "${cc[@]}"), floor $(ms "${fc[@]}"), ratio $(fixed "$cmakeRatio")"
echo "instructions per image byte (callgrind, whole process): $perByte ($instructions); 16 per record $perByte16 ($instructions16); 8 per record $perByte8 ($instructions8)"
echo "Intel HEX instructions per image byte: 16 per record $hexPerByte16 ($hexInstructions16); 32 per record $hexPerByte32 ($hexInstructions32)"
echo "--strict / plain instructions: S-records 32 / 16 / 8 per record $strictRatio / $strictRatio16 / $strictRatio8; Intel HEX 16 / 32 per record $strictHexRatio16 / $strictHexRatio32"
echo "system calls (strace -c -f): romweave $romweaveCalls20 for 20 images, $romweaveCalls1 for 1; floor $floorCalls20 and $floorCalls1"
echo "system calls per input file: romweave $romweavePerFile, floor $floorPerFile, beyond the floor $extraPerFile"
echo "peak resident memory: $peakKiB KiB"
echo "32-bit reading, 20 images of 256 KiB at 0x08000000, instructions per image byte: S3 32 per record $widePerByte32 ($wideInstructions32); S3 16 per record $widePerByte16 ($wideInstructions16); Intel HEX 16 per record $wideHexPerByte16 ($wideHexInstructions16)"
echo "32-bit reading, 20 images of 1 MiB: romweave $(ms "${rm[@]}"), floor $(ms "${fm[@]}"), ratio $(fixed "$mebiRatio"); peak resident memory $peakMebiKiB KiB"

target() {
    if awk -v v="$2" -v l="$4" "BEGIN { exit !(v $3 l) }"; then
        echo "target met:    $1 ($2 $3 $4)"
    else
        echo "target missed: $1 ($2, wanted $3 $4)"
        missed=1
    fi
}
missed=0
target "romweave / floor, 20 images" "$(fixed "$ratio20")" "<=" 1.12
target "romweave / floor, 1 image" "$(fixed "$ratio1")" "<=" 1.2
target "instructions per image byte" "$perByte" "<=" 6
target "romweave / floor, 16 data bytes per record" "$(fixed "$ratio16")" "<=" 1.2
target "instructions per image byte, 16 per record" "$perByte16" "<=" 8
target "romweave / floor, 8 data bytes per record" "$(fixed "$ratio8")" "<=" 1.35
target "instructions per image byte, 8 per record" "$perByte8" "<=" 12
target "Intel HEX instructions per image byte, 16 per record" "$hexPerByte16" "<=" 9
target "Intel HEX instructions per image byte, 32 per record" "$hexPerByte32" "<=" 7
target "--strict / plain instructions, S-records, 32 per record" "$strictRatio" "<=" 1.15
target "--strict / plain instructions, S-records, 8 per record" "$strictRatio8" "<=" 1.15
target "--strict / plain instructions, Intel HEX, 16 per record" "$strictHexRatio16" "<=" 1.15
target "--quiet --strict --depfile / floor, 20 images" "$(fixed "$cmakeRatio")" "<=" 1.3
target "20 literal masks / one *.s19 mask, 100,000 files" "$(fixed "$literalRatio")" "<=" 2
target "system calls per input file beyond the floor" "$extraPerFile" "<=" 2
target "srec_cat / romweave" "$(fixed "$srecRatio")" ">=" 40
target "peak memory, KiB" "$peakKiB" "<=" 4096
target "32-bit: S3 instructions per image byte, 32 per record" "$widePerByte32" "<=" 7
target "32-bit: S3 instructions per image byte, 16 per record" "$widePerByte16" "<=" 9.5
target "32-bit: Intel HEX instructions per image byte, 16 per record" "$wideHexPerByte16" "<=" 10
target "32-bit: romweave / floor, 20 images of 1 MiB" "$(fixed "$mebiRatio")" "<=" 1.3
target "32-bit: peak memory, 20 images of 1 MiB, KiB" "$peakMebiKiB" "<=" 5120
exit "$missed"
