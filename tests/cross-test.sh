#!/usr/bin/env bash
# Cross-compiles examples/cross, a programmer's firmware that carries flash images, with one
# toolchain, in each way a build gets romweave (the installed package, found as a toolchain with
# CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY needs, or its sources through FetchContent) and with both
# generators. After each build it reads the table back out of the linked firmware and compares
# every row and every byte with the images; it follows them being touched, added and deleted.
# The Cortex-M's table is read with 32-bit addresses: its application lies at 0x08004000.
# Usage: cross-test.sh BUILD_DIR SOURCE_DIR sdcc-s08|avr-gcc|arm-none-eabi
# Exit status 77 (skipped) when the toolchain's compiler is not installed.
set -euo pipefail
# A failure inside $(...) ends the script too.
shopt -s inherit_errexit
build=$1
source=$2
toolchain=$3
# The bundled images' protected start; the application's is the top of its slot.
protected=$((0xF000))
app_name=app.s19 app_protected=$protected word_bytes=2

case $toolchain in
sdcc-s08) compiler=sdcc firmware=programmer.ihx target_flag=-ms08 ;;
avr-gcc) compiler=avr-gcc firmware=programmer.elf target_flag=-mmcu=atmega2560 ;;
arm-none-eabi)
    compiler=arm-none-eabi-gcc firmware=programmer.elf target_flag=-mcpu=cortex-m4
    app_name=app.hex app_protected=$((0x08010000)) word_bytes=4
    ;;
*)
    echo "unknown toolchain $toolchain" >&2
    exit 2
    ;;
esac
if ! command -v "$compiler" >/dev/null; then
    echo "$compiler is not installed: skipped"
    exit 77
fi

source "$(dirname "$0")/script-support.sh"
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null

# The lowest section address of an S-record or Intel HEX file, in hex.
lowest_address() { # format file
    objdump -b "$1" -h "$2" | awk '$2 ~ /^\.sec/ { print $4 }' | sort | head -1
}

# Hex bytes, without blanks, of COUNT bytes at OFFSET of a file.
hex_bytes() { # file offset count
    od -An -v -tx1 -j "$2" -N "$3" "$1" | tr -d ' \n'
}

# What the table should hold for an image: "load size hw sw" in hex on standard output, its
# bytes in OUT. objcopy reads the records (S-records, or Intel HEX for a .hex); only the bytes
# below the protected start are kept (one byte a record, S3 with its full address, so that none
# straddles it), gaps are 0xFF.
expected_image() { # image protected out
    local image=$1 protected=$2 out=$3 line format=srec
    [[ $image != *.hex ]] || format=ihex
    objcopy -I "$format" -O srec --srec-len=1 --srec-forceS3 "$image" "$out.one"
    while IFS= read -r line; do
        line=${line%$'\r'}
        if [[ $line == S3* ]] && ((16#${line:4:8} >= protected)); then
            continue
        fi
        echo "$line"
    done <"$out.one" >"$out.kept"
    objcopy -I srec -O binary --gap-fill 0xff "$out.kept" "$out"
    local load size offset
    load=$((16#$(lowest_address srec "$out.kept")))
    size=$(stat -c %s "$out")
    offset=$(byte_of_image "$out" "$load" $((protected - 2)))
    printf "%0$((2 * word_bytes))x %0$((2 * word_bytes))x %s %s\n" "$load" "$size" \
        "$(byte_of_image "$out" "$load" $((protected - 16#$offset)))" \
        "$(byte_of_image "$out" "$load" $((protected - 16#$offset + 1)))"
}

# The byte at ADDRESS of an image that starts at LOAD, 0xFF where it holds none.
byte_of_image() { # bytes load address
    local size
    size=$(stat -c %s "$1")
    if (($3 < $2 || $3 >= $2 + size)); then
        echo ff
    else
        hex_bytes "$1" $(($3 - $2)) 1
    fi
}

# The firmware's memory as the table's pointers see it: "BASE TABLE BIG_ENDIAN" on standard
# output (base of MEMORY and the table's address, in decimal), the bytes in MEMORY.
firmware_memory() { # build_dir memory
    local dir=$1 memory=$2 base table size
    case $toolchain in
    sdcc-s08)
        objcopy -I ihex -O binary --gap-fill 0xff "$dir/$firmware" "$memory"
        base=$((16#$(lowest_address ihex "$dir/$firmware")))
        table=$(sdcc_table_address "$dir/programmer.map")
        echo "$base $table 1"
        ;;
    avr-gcc)
        # avr-gcc copies the table to RAM: its pointers are data addresses, 0x800000 in the ELF.
        avr-objcopy -O binary -j .data "$dir/$firmware" "$memory"
        base=$((16#$(avr-objdump -h "$dir/$firmware" | awk '$2 == ".data" { print $4 }') - 0x800000))
        table=$((16#$(avr-nm "$dir/$firmware" | awk '$3 == "flashImages" { print $1 }') - 0x800000))
        echo "$base $table 0"
        ;;
    arm-none-eabi)
        # The table is const and stays in flash with its arrays, in .text (cortex-m.ld).
        arm-none-eabi-objcopy -O binary -j .text "$dir/$firmware" "$memory"
        read -r size base < <(arm-none-eabi-objdump -h "$dir/$firmware" | awk '$2 == ".text" { print $3, $4 }')
        base=$((16#$base)) size=$((16#$size))
        table=$((16#$(arm-none-eabi-nm "$dir/$firmware" | awk '$3 == "flashImages" { print $1 }')))
        ((table >= base && table < base + size)) ||
            fail "$label: flashImages is not in flash: $(arm-none-eabi-nm "$dir/$firmware" | grep flashImages)"
        echo "$base $table 0"
        ;;
    esac
}

# Where SDCC's map puts the table in flash. The table is const (TYPES stdint), so it is a code
# symbol ("C:"); a writable one would be copied to RAM at start-up.
sdcc_table_address() { # map
    local table
    table=$(awk '$1 == "C:" && $3 == "_flashImages" { print $2 }' "$1")
    [[ -n $table ]] || fail "$label: flashImages is not in code memory: $(grep _flashImages "$1")"
    echo $((16#$table))
}

# A value from its bytes' hex digits in memory order.
word() { # hex big_endian
    local hex=$1 value=""
    if (($2)); then
        echo "$hex"
        return
    fi
    while [[ -n $hex ]]; do
        value=${hex:0:2}$value
        hex=${hex:2}
    done
    echo "$value"
}

# The protected start that the table reads an image below.
protected_start() { # image
    if [[ $1 == "$app" ]]; then echo "$app_protected"; else echo "$protected"; fi
}

# Row ROW of the table in memory (versions, then the load address, the size and the pointer,
# each of WORD_BYTES at a multiple of it) matches the image, and so does the row's text in the
# C file; the bytes it points at are the image's.
check_row() { # base table big_endian row image text
    local base=$1 table=$2 big=$3 row=$4 image=$5 text=$6 want got found load size hw sw pointer
    local w=$((2 * word_bytes))
    want=$(expected_image "$image" "$(protected_start "$image")" "$scratch/expected")
    got=$(hex_bytes "$scratch/memory" $((table - base + 4 * word_bytes * row)) $((4 * word_bytes)))
    found="$(word "${got:w:w}" "$big") $(word "${got:2*w:w}" "$big") ${got:0:2} ${got:2:2}"
    [[ $found == "$want" ]] || fail "$label: row $row (${image##*/}) is \"$found\", the image gives \"$want\""
    read -r load size hw sw <<<"${want^^}"
    [[ $text == "   {0x$hw, 0x$sw, 0x$load, 0x$size, flashImage$row}, // Created from ${image##*/}" ]] ||
        fail "$label: row $row (${image##*/}) reads \"$text\" in the C file, the image gives \"$want\""
    size=$((16#$size))
    pointer=$((16#$(word "${got:3*w:w}" "$big")))
    [[ $(hex_bytes "$scratch/memory" $((pointer - base)) "$size") == $(hex_bytes "$scratch/expected" 0 "$size") ]] ||
        fail "$label: row $row (${image##*/}): the firmware's bytes differ from the image's"
}

# The linked firmware's table has one row per image, in this order.
check_firmware() { # build_dir image...
    local dir=$1 layout base table big texts row=0 image
    shift
    layout=$(firmware_memory "$dir" "$scratch/memory")
    read -r base table big <<<"$layout"
    mapfile -t texts < <(grep "// Created from" "$dir/$table_name")
    ((${#texts[@]} == $#)) || fail "$label: ${#texts[@]} rows in the table, $# images"
    for image in "$@"; do
        check_row "$base" "$table" "$big" "$row" "$image" "${texts[row]}"
        row=$((row + 1))
    done
}

# Prints the build log; its status is the build's.
build_firmware() {
    cmake --build "$1" 2>&1
}

# What a build that should have nothing to do must not print.
rebuilt='Generating flash image table|Building C object|Linking C executable'

# A build with nothing to do: no step runs and neither the table nor the firmware changes.
check_no_op() { # build_dir
    local before after log
    before=$(stat -c %y "$1/$table_name" "$1/$firmware")
    log=$(build_firmware "$1") || fail "$label: no-op build: $log"
    if grep -Eq "$rebuilt" <<<"$log"; then
        fail "$label: a build with nothing to do did work: $log"
    fi
    after=$(stat -c %y "$1/$table_name" "$1/$firmware")
    [[ $before == "$after" ]] || fail "$label: a build with nothing to do changed the table or the firmware"
}

# Builds and expects the table regenerated and the firmware to hold these images.
build_and_check() { # build_dir what image...
    local dir=$1 what=$2 log
    shift 2
    log=$(build_firmware "$dir") || fail "$label: build after $what: $log"
    grep -q "Generating flash image table" <<<"$log" || fail "$label: $what did not regenerate the table"
    check_firmware "$dir" "$@"
}

# way: package-dir (romweave_DIR, plain find_package), package (NO_CMAKE_FIND_ROOT_PATH),
# sources (FetchContent, the tool built for the host), sources-env (the same with the toolchain
# file named by the environment), executable (FetchContent and ROMWEAVE_EXECUTABLE).
run_case() { # way generator
    local way=$1 generator=$2
    label="$toolchain, $way, $generator"
    local tree=$scratch/${way}-${generator// /-}
    cp -r "$source/examples" "$tree"
    local project=$tree/cross dir=$tree/cross/build images=$tree
    local configure=(-S "$project" -B "$dir" -G "$generator")
    [[ $way == sources-env ]] || configure+=(-DCMAKE_TOOLCHAIN_FILE="$project/$toolchain.cmake")
    case $way in
    package-dir)
        sed -i 's/ NO_CMAKE_FIND_ROOT_PATH)/)/' "$project/CMakeLists.txt"
        grep -q 'find_package(romweave 1 CONFIG REQUIRED)' "$project/CMakeLists.txt" || fail "$label: no plain find_package"
        configure+=(-Dromweave_DIR="$scratch/prefix/lib/cmake/romweave")
        ;;
    package) configure+=(-DCMAKE_PREFIX_PATH="$scratch/prefix") ;;
    sources) configure+=(-DROMWEAVE_SOURCE_DIR="$source") ;;
    sources-env)
        # The toolchain from the environment for the whole case: the host tool's build, which
        # runs during the build, must not take it.
        configure+=(-DROMWEAVE_SOURCE_DIR="$source")
        export CMAKE_TOOLCHAIN_FILE=$project/$toolchain.cmake
        # As a firmware build script exports the target's compiler and its flags, which the
        # host's compiler would refuse.
        export CC=$compiler CFLAGS=$target_flag CXXFLAGS=$target_flag
        ;;
    executable) configure+=(-DROMWEAVE_SOURCE_DIR="$source" -DROMWEAVE_EXECUTABLE="$scratch/prefix/bin/romweave") ;;
    esac
    table_name=flash_images.c
    cmake "${configure[@]}" >/dev/null || fail "$label: configure"

    local app=$dir/made/$app_name
    build_and_check "$dir" "the first build" "$images"/blink-hw3-sw1{2,3}.s19 "$images/echo-hw4-sw01.s19" "$app"
    local host_tool=$dir/_deps/romweave-build/host/romweave
    case $way in
    sources*)
        "$host_tool" --version >/dev/null || fail "$label: the tool does not run on the build machine"
        check_no_op "$dir"
        # A relinked tool regenerates the table.
        rm "$host_tool"
        build_and_check "$dir" "a relinked tool" "$images"/blink-hw3-sw1{2,3}.s19 "$images/echo-hw4-sw01.s19" "$app"
        ;;
    executable) [[ ! -e $dir/_deps/romweave-build/host ]] || fail "$label: a tool was built despite ROMWEAVE_EXECUTABLE" ;;
    esac
    check_no_op "$dir"

    touch "$images/blink-hw3-sw12.s19"
    build_and_check "$dir" "a touched image" "$images"/blink-hw3-sw1{2,3}.s19 "$images/echo-hw4-sw01.s19" "$app"

    # A new image that the echo mask reads below 0xF000: a copy of the application's, or on the
    # Cortex-M, whose application lies far above, of the bundled echo image.
    local copied=$app
    [[ $toolchain != arm-none-eabi ]] || copied=$images/echo-hw4-sw01.s19
    cp "$copied" "$images/echo-made.s19"
    build_and_check "$dir" "a new image" "$images"/blink-hw3-sw1{2,3}.s19 "$images"/echo-{hw4-sw01,made}.s19 "$app"

    rm "$images/blink-hw3-sw12.s19"
    build_and_check "$dir" "a deleted image" "$images/blink-hw3-sw13.s19" "$images"/echo-{hw4-sw01,made}.s19 "$app"
    if [[ $generator == "Unix Makefiles" ]]; then
        # CMake's Makefile generator keeps a deleted image among the dependencies it gathered,
        # and regenerates until they are gathered afresh: the README's remedy.
        rm "$dir/CMakeFiles/flash_images_generate.dir/compiler_depend.internal"
    fi
    check_no_op "$dir"

    # The table and its dependency file in a directory that a mask searches.
    table_name=made/flash_images.c
    cmake "$dir" -DFLASH_TABLE="$table_name" >/dev/null || fail "$label: configure with the table among the images"
    build_and_check "$dir" "moving the table among the images" "$images/blink-hw3-sw13.s19" "$images"/echo-{hw4-sw01,made}.s19 "$app"
    check_no_op "$dir"
    unset CMAKE_TOOLCHAIN_FILE CC CFLAGS CXXFLAGS
    echo "$label: ok"
}

# The toolchain's package mode bites: the prefix alone does not find the installed package.
bare=$scratch/bare
mkdir -p "$bare"
cat >"$bare/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(bare C)
find_package(romweave 1 CONFIG REQUIRED)
EOF
if cmake -S "$bare" -B "$bare/build" -DCMAKE_TOOLCHAIN_FILE="$source/examples/cross/$toolchain.cmake" \
    -DCMAKE_PREFIX_PATH="$scratch/prefix" >/dev/null 2>&1; then
    fail "$toolchain: the package was found inside the target's root path"
fi

# A ROMWEAVE_EXECUTABLE that names no file stops the configuration.
mkdir -p "$scratch/missing"
cp -r "$source/examples" "$scratch/missing/examples"
if log=$(cmake -S "$scratch/missing/examples/cross" -B "$scratch/missing/build" -DROMWEAVE_SOURCE_DIR="$source" \
    -DCMAKE_TOOLCHAIN_FILE="$source/examples/cross/$toolchain.cmake" -DROMWEAVE_EXECUTABLE="$scratch/none" 2>&1); then
    fail "$toolchain: a ROMWEAVE_EXECUTABLE that names no file was taken"
fi
grep -q "ROMWEAVE_EXECUTABLE names no file" <<<"$log" || fail "$toolchain: no message for a missing ROMWEAVE_EXECUTABLE: $log"

run_case package-dir Ninja
run_case package "Unix Makefiles"
run_case sources Ninja
run_case sources-env "Unix Makefiles"
run_case executable Ninja
