#!/usr/bin/env bash
# 32-bit images (--address-bits=32) against two other readers: random images at flash, RAM and
# top-of-memory addresses, written as S-records and Intel HEX by srec_cat and objcopy, go through
# romweave; the generated C is compiled with GCC (the program's U8 and U32, and <stdint.h>'s)
# and what it prints, every row and byte, is checked against objcopy's reading of the same file
# (tests/wide-images/images.py). Also: the 16-bit reading unchanged, the image size limit, and
# the option errors.
# Usage: wide-images-test.sh ROMWEAVE SOURCE_DIR
# WIDE_IMAGES_SEED draws other images; a failure names the seed it ran with.
set -euo pipefail
tool=$(realpath "$1")
source=$(realpath "$2")
fixtures=$source/tests/wide-images
source "$source/tests/script-support.sh"
seed=${WIDE_IMAGES_SEED:-1302}
warnings=(-Wall -Wextra -Werror -pedantic-errors)

command -v srec_cat >/dev/null || fail "srec_cat is not installed (Debian: apt-get install srecord)"
plan=$scratch/plan fw=$scratch/fw oracle=$scratch/oracle
mkdir -p "$plan" "$fw" "$oracle"
python3 "$fixtures/images.py" plan "$seed" "$plan"

# write_image FILE WRITER LENGTH ADDRESS:PIECE...: the image file, written by srec_cat or objcopy
# from the pieces' binaries with LENGTH data bytes a record (objcopy's Intel HEX has 16).
write_image() {
    local file=$1 writer=$2 length=$3
    shift 3
    local inputs=() piece
    for piece in "$@"; do
        inputs+=("$plan/${piece#*:}" -Binary -offset "${piece%%:*}")
    done
    case $writer in
        srec_cat-s1) srec_cat "${inputs[@]}" -o "$file" -Motorola -address-length=2 -obs "$length" ;;
        srec_cat-s2) srec_cat "${inputs[@]}" -o "$file" -Motorola -address-length=3 -obs "$length" ;;
        srec_cat-s3) srec_cat "${inputs[@]}" -o "$file" -Motorola -address-length=4 -obs "$length" ;;
        srec_cat-smallest) srec_cat "${inputs[@]}" -o "$file" -Motorola -obs "$length" ;;
        srec_cat-concat)
            # Each piece a file of its own, headers and all, with the next address length.
            local lengths=(2 4 3) k=0
            : >"$file"
            for piece in "$@"; do
                srec_cat "$plan/${piece#*:}" -Binary -offset "${piece%%:*}" -o "$file.$k" -Motorola \
                    -address-length="${lengths[k % 3]}" -obs "$length"
                cat "$file.$k" >>"$file"
                rm "$file.$k"
                k=$((k + 1))
            done
            ;;
        srec_cat-ihex32) srec_cat "${inputs[@]}" -o "$file" -Intel -address-length=4 -obs "$length" ;;
        srec_cat-ihex20) srec_cat "${inputs[@]}" -o "$file" -Intel -address-length=3 -obs "$length" ;;
        objcopy-*)
            local sections=(--change-section-address ".data=${1%%:*}") first=$plan/${1#*:} k=1
            shift
            for piece in "$@"; do
                sections+=(--add-section ".p$k=$plan/${piece#*:}" --set-section-flags ".p$k=alloc,load,contents"
                    --change-section-address ".p$k=${piece%%:*}")
                k=$((k + 1))
            done
            case $writer in
                objcopy-srec) objcopy -I binary -O srec --srec-len="$length" "${sections[@]}" "$first" "$file" ;;
                objcopy-s3) objcopy -I binary -O srec --srec-len="$length" --srec-forceS3 "${sections[@]}" "$first" "$file" ;;
                objcopy-ihex) objcopy -I binary -O ihex "${sections[@]}" "$first" "$file" ;;
            esac
            ;;
        *) fail "unknown writer $writer" ;;
    esac
}

# The data records of an S-record file (S1 S2 S3), the address records of an Intel HEX file (02 04):
# each writer must have written the kinds its image is there for.
record_kinds() {
    case $1 in
        *.hex) cut -c8-9 "$1" | grep -E '0[24]' | sort -u | paste -sd, ;;
        *) grep -oE '^S[123]' "$1" | sort -u | paste -sd, ;;
    esac
}

declare -A file_of protected_of spelling_of
declare -A set_images
names=()
while read -r name writer set protected spelling length records pieces; do
    extension=srec
    [[ $writer != *ihex* ]] || extension=hex
    file=$fw/$name.$extension
    # shellcheck disable=SC2086 # the pieces are words
    write_image "$file" "$writer" "$length" $pieces
    kinds=$(record_kinds "$file")
    [[ $kinds == "$records" ]] || fail "$writer wrote $kinds into $name.$extension, not $records"
    objcopy -I "${extension/hex/ihex}" -O binary --gap-fill 0xFF "$file" "$oracle/$name.bin"
    objdump -h -I "${extension/hex/ihex}" "$file" >"$oracle/$name.sections"
    file_of[$name]=$file protected_of[$name]=$protected spelling_of[$name]=$spelling
    set_images[$set]+=" $name"
    names+=("$name")
done <"$plan/plan.txt"
# Intel HEX and S-records in one run, in turn.
set_images[auto]="top-hex mixed flash-hex sram-objcopy segment-hex high across-segment forced-s3"

# pairs SET [canonical]: the run's arguments for the images of SET, each protected start as the
# plan spells it (hex, decimal, octal, negative, or past 32 bits) or, with canonical, as 0x%08X.
pairs() {
    local name
    for name in ${set_images[$1]}; do
        if [[ ${2:-} == canonical ]]; then
            echo "${protected_of[$name]}"
        else
            echo "${spelling_of[$name]}"
        fi
        echo "${file_of[$name]}"
    done
}

# file_names SET: the images' file names, as the table's comments name them.
file_names() {
    local name
    for name in ${set_images[$1]}; do
        basename "${file_of[$name]}"
    done
}

# generate RUN SET [canonical] OPTION...: runs/RUN/table.c of the images of SET.
generate() {
    local run=$1 set=$2 spelling=
    shift 2
    if [[ ${1:-} == canonical ]]; then
        spelling=canonical
        shift
    fi
    mkdir -p "$scratch/runs/$run"
    local arguments
    mapfile -t arguments < <(pairs "$set" $spelling)
    (cd "$scratch/runs/$run" && "$tool" --quiet "$@" table.c "${arguments[@]}") ||
        fail "romweave $* runs/$run/table.c: status $?"
}

# run name          set      options
runs=(
    "srec           | srec     | --address-bits=32 --crc32"
    "srec-stdint    | srec     | --address-bits=32 --crc32 --types=stdint"
    "srec-header    | srec     | --address-bits=32 --crc32 --header=table.h"
    "objcopy        | objcopy  | --address-bits 32 --crc32"
    "objcopy-stdint | objcopy  | --types=stdint --address-bits 32 --crc32"
    "ihex           | ihex     | --address-bits=32 --crc32 --format=ihex"
    "ihex-stdint    | ihex     | --address-bits=32 --crc32 --format=ihex --types=stdint --header=table.h"
    "auto           | auto     | --address-bits=32 --crc32 --format=auto"
)

trim() {
    local text=$1
    text=${text#"${text%%[![:space:]]*}"}
    echo "${text%"${text##*[![:space:]]}"}"
}

declare -A set_of
for row in "${runs[@]}"; do
    IFS='|' read -r run set options <<<"$row"
    run=$(trim "$run") set=$(trim "$set")
    set_of[$run]=$set
    # shellcheck disable=SC2086 # the options are words
    generate "$run" "$set" $options
done
for set in srec objcopy ihex auto; do
    # shellcheck disable=SC2046 # the names are words
    python3 "$fixtures/images.py" expect "$plan" "$oracle" $(file_names "$set") >"$scratch/expected-$set.txt" ||
        fail "seed $seed: the oracles disagree on the images of $set"
done

# check_compiled RUN: the program built with RUN's table prints what objcopy read.
check_compiled() {
    local run=$1 dir=$scratch/runs/$1 types=(-include "$fixtures/types.h")
    ! grep -q 'uint8_t' "$dir/table.c" || types=()
    if [[ -f $dir/table.h ]]; then
        gcc -std=c11 "${warnings[@]}" "${types[@]}" -c "$dir/table.c" -o "$dir/table.o" 2>"$dir/build.log" ||
            fail "$run: table.c does not compile:"$'\n'"$(cat "$dir/build.log")"
        gcc -std=c11 "${warnings[@]}" "${types[@]}" -DTABLE_HEADER='"table.h"' -I "$dir" \
            "$fixtures/print-table.c" "$dir/table.o" -o "$dir/program" 2>"$dir/build.log" ||
            fail "$run: does not build through table.h:"$'\n'"$(cat "$dir/build.log")"
    else
        gcc -std=c11 "${warnings[@]}" "${types[@]}" -DTABLE='"table.c"' -I "$dir" \
            "$fixtures/print-table.c" -o "$dir/program" 2>"$dir/build.log" ||
            fail "$run: does not compile:"$'\n'"$(cat "$dir/build.log")"
    fi
    "$dir/program" >"$dir/program.out" || fail "$run: the program failed"
    diff -u "$scratch/expected-${set_of[$run]}.txt" "$dir/program.out" >"$dir/program.diff" ||
        fail "seed $seed, $run: the rows differ from the images:"$'\n'"$(head -40 "$dir/program.diff" | cut -c1-200)"
}

# check_text RUN: the array rows, the caption, the table rows and the type, as text.
check_text() {
    local run=$1 dir=$scratch/runs/$1 kind=user type_file=$scratch/runs/$1/table.c
    ! grep -q 'uint8_t' "$dir/table.c" || kind=stdint
    [[ ! -f $dir/table.h ]] || type_file=$dir/table.h
    # shellcheck disable=SC2046 # the names are words
    python3 "$fixtures/images.py" check-text "$dir/table.c" "$type_file" "$kind" "$plan" "$oracle" \
        $(file_names "${set_of[$run]}") || fail "seed $seed, $run: the text is not as expected"
}

for row in "${runs[@]}"; do
    IFS='|' read -r run _ <<<"$row"
    run=$(trim "$run")
    run_group "compiled $run" check_compiled "$run"
    run_group "text $run" check_text "$run"
done

# Strict reading passes the writers' files and gives the same table; it takes the protected
# starts only as they fit in 32 bits.
check_strict() {
    local run set options
    for row in "srec | srec | --address-bits=32 --crc32" \
        "objcopy | objcopy | --address-bits=32 --crc32" \
        "ihex | ihex | --address-bits=32 --crc32 --format=ihex" \
        "auto | auto | --address-bits=32 --crc32 --format=auto"; do
        IFS='|' read -r run set options <<<"$row"
        run=$(trim "$run") set=$(trim "$set")
        # shellcheck disable=SC2086 # the options are words
        generate "strict-$run" "$set" canonical --strict $options
        cmp "$scratch/runs/$run/table.c" "$scratch/runs/strict-$run/table.c" ||
            fail "--strict $options wrote another table than without it"
    done
}
run_group "strict reading of the writers' files" check_strict

# Without --address-bits the 16-bit reading is what it was: the same file as --address-bits=16,
# for an S1 image and for one that mixes S1, S2 and S3; an S1 image has the same bytes in both
# readings.
check_16_bit_unchanged() {
    local out=$scratch/sixteen name options
    mkdir -p "$out"
    for name in s1-only mixed; do
        for options in "--quiet" "--quiet --crc32 --types=stdint"; do
            # shellcheck disable=SC2086 # the options are words
            "$tool" $options "$out/default.c" "${protected_of[$name]}" "${file_of[$name]}" ||
                fail "$name: romweave $options failed"
            # shellcheck disable=SC2086
            "$tool" $options --address-bits=16 "$out/sixteen.c" "${protected_of[$name]}" "${file_of[$name]}" ||
                fail "$name: romweave $options --address-bits=16 failed"
            cmp "$out/default.c" "$out/sixteen.c" ||
                fail "$name: $options and --address-bits=16 write different files"
        done
    done
    "$tool" --quiet "$out/16.c" "${protected_of[s1-only]}" "${file_of[s1-only]}"
    "$tool" --quiet --address-bits=32 "$out/32.c" "${protected_of[s1-only]}" "${file_of[s1-only]}"
    python3 "$fixtures/images.py" same-arrays "$out/16.c" "$out/32.c" ||
        fail "s1-only: the 16-bit and the 32-bit reading hold other bytes"
}
run_group "16-bit reading unchanged" check_16_bit_unchanged

# expect_refused STATUS OUTPUT WHAT ROMWEAVE-ARGUMENT...: romweave ends with STATUS, names WHAT
# on standard error, and leaves OUTPUT as it was.
expect_refused() {
    local status=$1 output=$2 what=$3 found=0
    shift 3
    cp "$output" "$output.before"
    "$tool" --quiet "$@" 2>"$output.err" || found=$?
    [[ $found == "$status" ]] || fail "romweave $*: status $found, expected $status"
    grep -qF -- "$what" "$output.err" || fail "romweave $*: no \"$what\" in: $(cat "$output.err")"
    cmp "$output.before" "$output" || fail "romweave $*: the existing output changed"
}

# Spans over the limit (16 MiB, or --max-image-size) fail the run with status 2 and replace
# nothing; a span of the limit itself passes, and so does a file whose far bytes lie above the
# protected start.
check_size_limit() {
    local out=$scratch/limit
    mkdir -p "$out"
    # 16 bytes at 0x08000000 and 16 at 0x09000000: 16 MiB and 16 bytes.
    srec_cat -generate 0x08000000 0x08000010 -constant 0x5A -generate 0x09000000 0x09000010 \
        -constant 0xA5 -o "$out/far.srec" -Motorola
    echo "old table" >"$out/table.c"
    expect_refused 2 "$out/table.c" far.srec --address-bits=32 --header="$out/table.h" \
        "$out/table.c" 0xFFFFFFFF "$out/far.srec"
    [[ ! -e $out/table.h ]] || fail "a refused image created the header"
    expect_refused 2 "$out/table.c" far.srec --address-bits=32 --max-image-size=0x100000F \
        "$out/table.c" 0xFFFFFFFF "$out/far.srec"
    "$tool" --quiet --address-bits=32 --max-image-size=0x1000010 "$out/big.c" 0xFFFFFFFF "$out/far.srec" ||
        fail "--max-image-size=0x1000010 refuses a span of 0x1000010"
    grep -qxF '   {0xFF, 0xFF, 0x08000000, 0x01000010, flashImage0}, // Created from far.srec' "$out/big.c" ||
        fail "the 16 MiB image's row is $(grep -F 'Created from' "$out/big.c")"
    # The closing brace ends the last row, or follows it on a line of its own.
    { grep -qxE '/\* 0x08000000 \*/ (0x5A,){16}' "$out/big.c" &&
        grep -qxE '/\* 0x09000000 \*/ (0xA5,){16}(\};)?' "$out/big.c"; } ||
        fail "the 16 MiB image does not begin with the bytes at 0x08000000 and end with those at 0x09000000"
    rm "$out/big.c"
    "$tool" --quiet --address-bits=32 "$out/cut.c" 0x08000010 "$out/far.srec" ||
        fail "the bytes above the protected start count towards the limit"
    grep -qF ', 0x08000000, 0x00000010, flashImage0}' "$out/cut.c" ||
        fail "the cut image's row is $(grep -F 'Created from' "$out/cut.c")"

    # The limit itself, in decimal and in hex, around the span of a small image.
    local size
    size=$(awk '$1 == 0 && $2 != "bytes" {print $5}' "$scratch/expected-objcopy.txt")
    size=$((16#$size))
    "$tool" --quiet --address-bits=32 --max-image-size=$size "$out/exact.c" \
        "${protected_of[flash-objcopy]}" "${file_of[flash-objcopy]}" ||
        fail "--max-image-size=$size refuses an image of $size bytes"
    expect_refused 2 "$out/table.c" flash-objcopy.srec --address-bits=32 \
        --max-image-size="$(printf '0x%X' $((size - 1)))" "$out/table.c" \
        "${protected_of[flash-objcopy]}" "${file_of[flash-objcopy]}"
    "$tool" --quiet --address-bits=32 --max-image-size=4294967295 "$out/widest.c" \
        "${protected_of[flash-objcopy]}" "${file_of[flash-objcopy]}" ||
        fail "--max-image-size=4294967295 is refused"
}
run_group "image size limit" check_size_limit

# Each call fails with its status and message and creates nothing: no output, header or
# dependency file.
check_option_errors() {
    local image=${file_of[s1-only]} out=$scratch/errors row arguments status message
    local cases=(
        # status | message                                                   | arguments
        "1 | Invalid address bits \"24\": --address-bits takes 16 or 32     | --address-bits=24 out.c 0x2000 $image"
        "1 | --address-bits                                                 | --address-bits= out.c 0x2000 $image"
        "1 | Invalid address bits \"out.c\": --address-bits takes 16 or 32  | --address-bits out.c 0x2000 $image"
        "1 | --address-bits                                                 | --address-bits"
        "1 | --max-image-size                                               | --max-image-size=4096 out.c 0x2000 $image"
        "1 | --max-image-size                                               | --address-bits=16 --max-image-size=4096 out.c 0x2000 $image"
        "1 | --max-image-size                                               | --address-bits=32 --max-image-size=0 out.c 0x2000 $image"
        "1 | --max-image-size                                               | --address-bits=32 --max-image-size=4294967296 out.c 0x2000 $image"
        "3 | Invalid protected start address                                | --strict --address-bits=32 out.c 0x100000000 $image"
        "3 | Invalid protected start address                                | --strict --address-bits=32 out.c 0x8000_0000 $image"
        "3 | Invalid protected start address                                | --strict --address-bits=32 out.c 32K $image"
        "3 | Invalid protected start address                                | --strict out.c 0x10000 $image"
    )
    for row in "${cases[@]}"; do
        IFS='|' read -r status message arguments <<<"$row"
        status=$(trim "$status") message=$(trim "$message")
        rm -rf "$out"
        mkdir -p "$out"
        local found=0
        # shellcheck disable=SC2086 # the arguments are words
        (cd "$out" && "$tool" --header=out.h --depfile=out.d $arguments) 2>"$scratch/errors.err" || found=$?
        [[ $found == "$status" ]] || fail "romweave $arguments: status $found, expected $status"
        grep -qF -- "$message" "$scratch/errors.err" ||
            fail "romweave $arguments: no '$message' in: $(cat "$scratch/errors.err")"
        [[ -z $(ls -A "$out") ]] || fail "romweave $arguments created $(ls -A "$out")"
    done
}
run_group "option errors" check_option_errors

report_groups
if ((${#failed_groups[@]})); then
    printf 'FAILED: %s\n' "${failed_groups[@]}" >&2
    exit 1
fi
