#!/usr/bin/env bash
# Compiles and links romweave's output with real compilers: GCC as C89 (the header), C99, C11,
# gnu89 and C++, Clang, two prefixed tables in one program, tables placed and aligned (a section,
# _Alignas) and SDCC for the S08; each with the program's U8 and U16 and with <stdint.h>'s types
# (--types=stdint), whose tables must need nothing from the program and lie in read-only memory.
# What the programs print (every row and byte) and what the linked files hold is checked against
# the S-records themselves (tests/compiled-table/images.py, objcopy the second reader).
# Usage: compiled-table-test.sh ROMWEAVE SOURCE_DIR
# Exits 77 (skipped) when every other check passed but sdcc is missing.
set -euo pipefail
tool=$(realpath "$1")
source=$(realpath "$2")
fixtures=$source/tests/compiled-table
source "$source/tests/script-support.sh"
warnings=(-Wall -Wextra -Werror)
# The groups (run_group) share only the files generated before them.

# The boot table holds the examples, protected from 0xF000; the app table, protected from
# 0x2000, an image with a gap and a record that crosses the protected start, an empty image
# and a one-byte image at address 0.
mkdir -p "$scratch/fw/boot" "$scratch/fw/app" "$scratch/bin"
cp "$source"/examples/*.s19 "$scratch/fw/boot/"
cp "$fixtures"/*.s19 "$scratch/fw/app/"
for image in "$scratch"/fw/*/*.s19; do
    objcopy -I srec -O binary --gap-fill 0xFF "$image" "$scratch/bin/$(basename "$image").bin"
done
{
    python3 "$fixtures/images.py" expect boot_ 0xF000 "$scratch/fw/boot" "$scratch/bin"
    python3 "$fixtures/images.py" expect app_ 0x2000 "$scratch/fw/app" "$scratch/bin"
} >"$scratch/expected.txt"

# generate DIR NAME OPTION... writes DIR/src/NAME.c with the prefix NAME_, run from the scratch
# directory so that the names are relative; with --header, the header goes to DIR/inc/NAME.h.
generate() {
    local dir=$1 name=$2
    shift 2
    local address mask
    case $name in
        boot) address=0xF000 mask="$scratch/fw/boot/*.s19" ;;
        app) address=0x2000 mask="$scratch/fw/app/*.s19" ;;
        none) address=0xF000 mask="$scratch/fw/app/*.none" ;;
    esac
    mkdir -p "$scratch/$dir/src" "$scratch/$dir/inc"
    (cd "$scratch" && "$tool" --quiet --prefix="${name}_" "$@" "$dir/src/$name.c" "$address" "$mask") ||
        fail "romweave --prefix=${name}_ $* $dir/src/$name.c: status $?"
}

for name in boot app; do
    generate headers "$name" --header="headers/inc/$name.h" --crc32
    generate plain "$name" --crc32
    generate placed "$name" --header="placed/inc/$name.h" --crc32 \
        --storage='__attribute__((aligned(64), section(".flash_images")))'
    generate aligned "$name" --header="aligned/inc/$name.h" --crc32 --storage='_Alignas(64)'
    generate code "$name" --header="code/inc/$name.h" --crc32 --storage=__code
    generate stdint-headers "$name" --types=stdint --header="stdint-headers/inc/$name.h" --crc32
    generate stdint-plain "$name" --types=stdint --crc32
    generate stdint-placed "$name" --types=stdint --header="stdint-placed/inc/$name.h" --crc32 \
        --storage='__attribute__((aligned(64), section(".flash_images")))'
    generate stdint-aligned "$name" --types=stdint --header="stdint-aligned/inc/$name.h" --crc32 \
        --storage='_Alignas(64)'
    generate stdint-code "$name" --types=stdint --header="stdint-code/inc/$name.h" --crc32 --storage=__code
done

# The compiler flags that give a variant's files their types: U8 and U16 from types.h, or
# nothing for <stdint.h>'s.
types_of() {
    case $1 in
        stdint-*) ;;
        *) echo "-include $fixtures/types.h" ;;
    esac
}

# Runs PROGRAM and compares what it prints with what the S-records hold.
check_program_output() {
    local program=$1 what=$2
    "$program" >"$program.out" || fail "$what: the program failed"
    diff -u "$scratch/expected.txt" "$program.out" >"$program.diff" ||
        fail "$what: the rows differ from the images:"$'\n'"$(cat "$program.diff")"
}

# Every name the header and the C file define starts with the prefix; the C file includes the
# header by its path from the C file's directory and leaves the type to it.
check_names() {
    local variant=$1 opening=$2 name
    for name in boot app; do
        local header=$scratch/$variant/inc/$name.h source_file=$scratch/$variant/src/$name.c
        [[ $(head -"$opening" "$source_file" | tail -1) == "#include \"../inc/$name.h\"" ]] ||
            fail "$name.c opens with '$(head -"$opening" "$source_file")', not the header's path from src/"
        if grep -q 'typedef' "$source_file"; then
            fail "$name.c defines the type that its header defines"
        fi
        local defined
        defined=$(
            grep -oE '^#(ifndef|define) [A-Za-z_][A-Za-z0-9_]*' "$header" | cut -d' ' -f2
            grep -oE '^ *\} *[A-Za-z_][A-Za-z0-9_]*;' "$header" | tr -d '}; '
            grep -E '^extern ' "$header" | grep -oE '[A-Za-z_][A-Za-z0-9_]*\[' | tr -d '['
        )
        [[ $(wc -l <<<"$defined") -ge 7 ]] || fail "$name.h: too few names found in: $defined"
        local stray
        stray=$(grep -v "^${name}_" <<<"$defined" || true)
        [[ -z $stray ]] || fail "$name.h defines names without the prefix ${name}_: $stray"
        # shellcheck disable=SC2046 # the flags are words
        gcc -std=c99 $(types_of "$variant") -c "$source_file" -o "$scratch/$variant-$name-names.o"
        stray=$(nm --defined-only "$scratch/$variant-$name-names.o" | awk '{print $3}' | grep -v "^${name}_" || true)
        [[ -z $stray ]] || fail "$name.c defines symbols without the prefix ${name}_: $stray"
    done
}

# build_separate CASE VARIANT C-COMPILER C-FLAGS MAIN-COMPILER MAIN-FLAGS: each C file of
# VARIANT compiled on its own, linked with main-headers.c, which sees the tables through their
# headers only.
build_separate() {
    local case=$1 variant=$2 table_compiler=$3 table_flags=$4 main_compiler=$5 main_flags=$6
    local out=$scratch/separate-$case name types
    types=$(types_of "$variant")
    mkdir -p "$out"
    for name in boot app; do
        # shellcheck disable=SC2086 # the flags are words
        $table_compiler $table_flags "${warnings[@]}" $types \
            -c "$scratch/$variant/src/$name.c" -o "$out/$name.o" 2>"$out/$name.log" ||
            fail "$case: $name.c does not compile with $table_compiler $table_flags:"$'\n'"$(cat "$out/$name.log")"
    done
    # shellcheck disable=SC2086
    $main_compiler $main_flags "${warnings[@]}" $types -I "$scratch/$variant/inc" -I "$fixtures" \
        -c "$fixtures/main-headers.c" -o "$out/main.o" 2>"$out/main.log" ||
        fail "$case: the headers do not compile with $main_compiler $main_flags:"$'\n'"$(cat "$out/main.log")"
    $main_compiler "$out/main.o" "$out/boot.o" "$out/app.o" -o "$out/program" 2>"$out/link.log" ||
        fail "$case: does not link:"$'\n'"$(cat "$out/link.log")"
    check_program_output "$out/program" "$case"
}

# build_single CASE VARIANT COMPILER FLAGS: both C files of VARIANT #included into main-single.c.
build_single() {
    local case=$1 variant=$2 compiler=$3 flags=$4
    local out=$scratch/single-$case
    mkdir -p "$out"
    # shellcheck disable=SC2046,SC2086
    $compiler $flags "${warnings[@]}" $(types_of "$variant") -I "$scratch/$variant/src" -I "$fixtures" \
        "$fixtures/main-single.c" -o "$out/program" 2>"$out/build.log" ||
        fail "$case: does not compile with $compiler $flags:"$'\n'"$(cat "$out/build.log")"
    check_program_output "$out/program" "$case"
}

# The C file has always used // comments, which ISO C89 does not have: it is compiled as C99,
# C11 or gnu89; the header, written for C89, is compiled as C89 itself.
c99='-std=c99 -pedantic-errors' c11='-std=c11 -pedantic-errors' cxx='-x c++ -std=c++17 -pedantic-errors'
separate_cases=(
    # case                  generated files  table compiler, flags  main compiler, flags
    "c89-header           | headers        | gcc   | $c99           | gcc     | -std=c89 -pedantic-errors"
    "c99                  | headers        | gcc   | $c99           | gcc     | $c99"
    "clang-c99            | headers        | clang | $c99           | clang   | $c99"
    "c11                  | headers        | gcc   | $c11           | gcc     | $c11"
    "gnu89                | headers        | gcc   | -std=gnu89     | gcc     | -std=gnu89 -pedantic-errors"
    "c++                  | headers        | g++   | $cxx           | g++     | $cxx"
    "c-table-c++          | headers        | gcc   | $c99           | g++     | $cxx"
    "stdint-c99           | stdint-headers | gcc   | $c99           | gcc     | $c99"
    "stdint-c11           | stdint-headers | gcc   | $c11           | gcc     | $c11"
    "stdint-clang-c99     | stdint-headers | clang | $c99           | clang   | $c99"
    "stdint-clang-c11     | stdint-headers | clang | $c11           | clang   | $c11"
    "stdint-c-table-c++   | stdint-headers | gcc   | $c99           | g++     | $cxx"
    "stdint-c++           | stdint-headers | g++   | $cxx           | g++     | $cxx"
    "stdint-clang-c++     | stdint-headers | clang | $c11           | clang++ | $cxx"
)
single_cases=(
    # case                 generated files, compiler, flags
    "plain-c99          | plain          | gcc   | $c99"
    "plain-c11          | plain          | gcc   | $c11"
    "plain-c++          | plain          | g++   | $cxx"
    "headers-c99        | headers        | gcc   | $c99"
    "headers-c++        | headers        | g++   | $cxx"
    "stdint-plain-c99   | stdint-plain   | gcc   | $c99"
    "stdint-plain-c11   | stdint-plain   | clang | $c11"
    "stdint-plain-c++   | stdint-plain   | clang++ | $cxx"
    "stdint-headers-c11 | stdint-headers | gcc   | $c11"
)

trim() {
    local text=$1
    text=${text#"${text%%[![:space:]]*}"}
    echo "${text%"${text##*[![:space:]]}"}"
}

for row in "${separate_cases[@]}"; do
    IFS='|' read -r case variant table_compiler table_flags main_compiler main_flags <<<"$row"
    case=$(trim "$case")
    run_group "separate $case" build_separate "$case" "$(trim "$variant")" "$(trim "$table_compiler")" \
        "$(trim "$table_flags")" "$(trim "$main_compiler")" "$(trim "$main_flags")"
done
for row in "${single_cases[@]}"; do
    IFS='|' read -r case variant compiler flags <<<"$row"
    case=$(trim "$case")
    run_group "single $case" build_single "$case" "$(trim "$variant")" "$(trim "$compiler")" "$(trim "$flags")"
done
run_group "prefixed names" check_names headers 1
# With <stdint.h>'s types the C file includes it first, then the header.
run_group "prefixed names, stdint" check_names stdint-headers 2

# The C file written through a symbolic link to a deeper directory: the compiler resolves the
# include's .. from the directory the file really is in, whichever name it is compiled by.
# Fails today: the include is "../inc/boot.h", counted from the link's own name.
check_include_through_link() {
    local out=$scratch/linked
    mkdir -p "$out/real/deep" "$out/inc"
    ln -s real/deep "$out/link"
    (cd "$scratch" && "$tool" --quiet --prefix=boot_ --header=linked/inc/boot.h linked/link/boot.c \
        0xF000 "$scratch/fw/boot/*.s19") || fail "linked: romweave failed"
    local path
    for path in link/boot.c real/deep/boot.c; do
        gcc -std=c99 -include "$fixtures/types.h" -c "$out/$path" -o "$out/boot.o" 2>"$out/build.log" ||
            fail "linked: $path does not compile, its first line is '$(head -1 "$out/$path")':"$'\n'"$(cat "$out/build.log")"
    done
}
run_group "header include through a linked directory" check_include_through_link

# The storage text opens every definition and every declaration: the arrays, the table and the
# CRC table, each image's count plus two.
check_storage_text() {
    local variant storage name
    for variant in placed aligned code stdint-placed stdint-aligned stdint-code; do
        case ${variant#stdint-} in
            placed) storage='__attribute__((aligned(64), section(".flash_images")))' ;;
            aligned) storage='_Alignas(64)' ;;
            code) storage=__code ;;
        esac
        for name in boot app; do
            local count lines
            count=$(awk -v p="count ${name}_" '$0 ~ "^" p " " {print $3}' "$scratch/expected.txt")
            lines=$(grep -E '^[^/ ].*\[\] = \{' "$scratch/$variant/src/$name.c")
            [[ $(grep -c . <<<"$lines") == $((count + 2)) ]] ||
                fail "$variant/$name.c: $((count + 2)) definitions expected:"$'\n'"$lines"
            local bad
            bad=$(while IFS= read -r line; do [[ $line == "$storage "* ]] || echo "$line"; done <<<"$lines")
            [[ -z $bad ]] || fail "$variant/$name.c: definitions without the storage text first:"$'\n'"$bad"
            lines=$(grep '^extern ' "$scratch/$variant/inc/$name.h")
            [[ $(grep -c . <<<"$lines") == $((count + 2)) ]] ||
                fail "$variant/$name.h: $((count + 2)) declarations expected:"$'\n'"$lines"
            bad=$(while IFS= read -r line; do [[ $line == "extern $storage "* ]] || echo "$line"; done <<<"$lines")
            [[ -z $bad ]] || fail "$variant/$name.h: declarations without the storage text after extern:"$'\n'"$bad"
        done
    done
}
run_group "storage text" check_storage_text

# check_placement COMPILER VARIANT TABLE-STD MAIN-STD SECTION ALIGNMENT: every array, the table
# and the CRC table of VARIANT at a multiple of ALIGNMENT in the linked program, and in SECTION
# unless it is empty. The program is linked at fixed addresses, as a firmware is: a
# position-independent one would keep a table of pointers in .data.rel.ro, relocated at start-up.
check_placement() {
    local compiler=$1 variant=$2 table_std=$3 main_std=$4 section=$5 alignment=$6
    local out=$scratch/$variant-$compiler in=$scratch/$variant name types
    types=$(types_of "$variant")
    mkdir -p "$out"
    for name in boot app; do
        # shellcheck disable=SC2086 # the flags are words
        $compiler "$table_std" -pedantic-errors "${warnings[@]}" $types -fno-pie \
            -c "$in/src/$name.c" -o "$out/$name.o" 2>"$out/$name.log" ||
            fail "$variant: $name.c does not compile:"$'\n'"$(cat "$out/$name.log")"
    done
    # shellcheck disable=SC2086
    $compiler "$main_std" -pedantic-errors "${warnings[@]}" $types -fno-pie -I "$in/inc" -I "$fixtures" \
        -c "$fixtures/main-headers.c" -o "$out/main.o" 2>"$out/main.log" ||
        fail "$variant: the headers do not compile:"$'\n'"$(cat "$out/main.log")"
    $compiler -no-pie "$out/main.o" "$out/boot.o" "$out/app.o" -o "$out/program" 2>"$out/link.log" ||
        fail "$variant: does not link:"$'\n'"$(cat "$out/link.log")"
    check_program_output "$out/program" "$variant"
    objdump -t "$out/program" >"$out/symbols.txt"
    local count symbol
    for name in boot app; do
        count=$(awk -v p="count ${name}_" '$0 ~ "^" p " " {print $3}' "$scratch/expected.txt")
        local symbols=("${name}_flashImages" "${name}_flashImageCrc32")
        for ((i = 0; i < count; ++i)); do
            symbols+=("${name}_flashImage$i")
        done
        for symbol in "${symbols[@]}"; do
            local address found_section
            read -r address found_section < <(awk -v s="$symbol" '$NF == s {print $1, $(NF-2)}' "$out/symbols.txt") || true
            [[ -n ${address:-} ]] || fail "$variant: $symbol is not in the symbol table"
            [[ -z $section || $found_section == "$section" ]] ||
                fail "$variant: $symbol is in $found_section, not $section"
            ((16#$address % alignment == 0)) || fail "$variant: $symbol at 0x$address is not aligned to $alignment"
        done
    done
}
run_group "placed in .flash_images, aligned" check_placement gcc placed -std=c99 -std=c89 .flash_images 64
# _Alignas is C11's, so this header is compiled as C11.
run_group "_Alignas(64)" check_placement gcc aligned -std=c11 -std=c11 "" 64
# With <stdint.h>'s types everything is const: read-only without a storage text, and placed
# with one beside nothing writable.
run_group "stdint in .rodata" check_placement gcc stdint-headers -std=c99 -std=c99 .rodata 1
run_group "stdint in .rodata, clang" check_placement clang stdint-headers -std=c11 -std=c11 .rodata 1
run_group "stdint placed in .flash_images, aligned" check_placement gcc stdint-placed -std=c99 -std=c99 .flash_images 64
run_group "stdint placed, clang" check_placement clang stdint-placed -std=c11 -std=c11 .flash_images 64
run_group "stdint _Alignas(64)" check_placement gcc stdint-aligned -std=c11 -std=c11 "" 64

# A run without images: its header holds no zero-size array, which C89 and -pedantic refuse.
check_empty_header() {
    local types compiler std
    for types in user stdint; do
        local out=$scratch/none-$types flags=()
        generate "none-$types" none --types="$types" --crc32 --header="none-$types/inc/none.h"
        [[ $types == stdint ]] || flags=(-include "$fixtures/types.h")
        for compiler in gcc clang; do
            for std in c89 c99; do
                $compiler -std=$std -pedantic-errors "${warnings[@]}" "${flags[@]}" -I "$out/inc" \
                    -c "$fixtures/main-empty.c" -o "$out/main.o" 2>"$out/main.log" ||
                    fail "$types types: the header does not compile with $compiler -std=$std:"$'\n'"$(cat "$out/main.log")"
            done
        done
    done
}
run_group "header of a table without images" check_empty_header

# check_sdcc VARIANT: the S08 program of VARIANT's tables, whose types come as -D macros, or
# from <stdint.h>; the linked .ihx must hold every array, row and CRC at the map's address in
# code memory.
check_sdcc() {
    local variant=$1
    local out=$scratch/$variant-sdcc in=$scratch/$variant name types=()
    [[ $variant == stdint-* ]] || types=(-DU8='const unsigned char' -DU16='const unsigned short')
    mkdir -p "$out"
    for name in boot app; do
        sdcc -ms08 -c "${types[@]}" -o "$out/$name.rel" "$in/src/$name.c" >"$out/$name.log" 2>&1 ||
            fail "sdcc: $name.c does not compile:"$'\n'"$(cat "$out/$name.log")"
    done
    sdcc -ms08 -c "${types[@]}" -I "$in/inc" -I "$fixtures" -o "$out/main.rel" "$fixtures/main-sdcc.c" \
        >"$out/main.log" 2>&1 || fail "sdcc: the headers do not compile:"$'\n'"$(cat "$out/main.log")"
    sdcc -ms08 --code-loc 0x1000 --out-fmt-ihx -o "$out/program.ihx" \
        "$out/main.rel" "$out/boot.rel" "$out/app.rel" >"$out/link.log" 2>&1 ||
        fail "sdcc: does not link:"$'\n'"$(cat "$out/link.log")"
    python3 "$fixtures/images.py" sdcc boot_ 0xF000 "$scratch/fw/boot" "$out/program.map" "$out/program.ihx"
    python3 "$fixtures/images.py" sdcc app_ 0x2000 "$scratch/fw/app" "$out/program.map" "$out/program.ihx"
}
sdcc_missing=false
if command -v sdcc >/dev/null; then
    run_group "sdcc s08, __code" check_sdcc code
    run_group "sdcc s08, stdint, __code" check_sdcc stdint-code
    # const alone puts the stdint tables in code memory too.
    run_group "sdcc s08, stdint" check_sdcc stdint-headers
else
    sdcc_missing=true
fi

report_groups
if ((${#failed_groups[@]})); then
    printf 'FAILED: %s\n' "${failed_groups[@]}" >&2
    exit 1
fi
if $sdcc_missing; then
    echo "SKIPPED: sdcc is not installed; the S08 build was not checked"
    exit 77
fi
