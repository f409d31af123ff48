#!/usr/bin/env bash
# Compiles and links romweave's output with real compilers: GCC as C89 (the header), C99, C11,
# gnu89 and C++, Clang, two prefixed tables in one program, tables placed and aligned (a section,
# _Alignas) and SDCC for the S08. What the programs print and what the linked files hold is
# checked against the S-records themselves (tests/compiled-table/images.py, objcopy the second
# reader).
# Usage: compiled-table-test.sh ROMWEAVE SOURCE_DIR
# Exits 77 (skipped) when every other check passed but sdcc is missing.
set -euo pipefail
tool=$(realpath "$1")
source=$(realpath "$2")
fixtures=$source/tests/compiled-table
source "$source/tests/script-support.sh"
warnings=(-Wall -Wextra -Werror)
failed_groups=()

# Each group runs in a subshell of its own, so that one fault does not hide the next.
run_group() {
    local name=$1
    shift
    set +e
    (
        set -e
        "$@"
    )
    local status=$?
    set -e
    if ((status == 0)); then
        echo "$name: ok"
    else
        failed_groups+=("$name")
    fi
}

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
done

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
    local name
    for name in boot app; do
        local header=$scratch/headers/inc/$name.h source_file=$scratch/headers/src/$name.c
        [[ $(head -1 "$source_file") == "#include \"../inc/$name.h\"" ]] ||
            fail "$name.c opens with '$(head -1 "$source_file")', not the header's path from src/"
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
        gcc -std=c99 -include "$fixtures/types.h" -c "$source_file" -o "$scratch/$name-names.o"
        stray=$(nm --defined-only "$scratch/$name-names.o" | awk '{print $3}' | grep -v "^${name}_" || true)
        [[ -z $stray ]] || fail "$name.c defines symbols without the prefix ${name}_: $stray"
    done
}

# build_separate CASE C-COMPILER C-FLAGS MAIN-COMPILER MAIN-FLAGS: each C file compiled on its
# own (the types come first through -include), linked with main-headers.c, which sees the
# tables through their headers only.
build_separate() {
    local case=$1 table_compiler=$2 table_flags=$3 main_compiler=$4 main_flags=$5
    local out=$scratch/separate-$case name
    mkdir -p "$out"
    for name in boot app; do
        # shellcheck disable=SC2086 # the flags are words
        $table_compiler $table_flags "${warnings[@]}" -include "$fixtures/types.h" \
            -c "$scratch/headers/src/$name.c" -o "$out/$name.o" 2>"$out/$name.log" ||
            fail "$case: $name.c does not compile with $table_compiler $table_flags:"$'\n'"$(cat "$out/$name.log")"
    done
    # shellcheck disable=SC2086
    $main_compiler $main_flags "${warnings[@]}" -I "$scratch/headers/inc" -I "$fixtures" \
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
    # shellcheck disable=SC2086
    $compiler $flags "${warnings[@]}" -I "$scratch/$variant/src" -I "$fixtures" \
        "$fixtures/main-single.c" -o "$out/program" 2>"$out/build.log" ||
        fail "$case: does not compile with $compiler $flags:"$'\n'"$(cat "$out/build.log")"
    check_program_output "$out/program" "$case"
}

# The C file has always used // comments, which ISO C89 does not have: it is compiled as C99,
# C11 or gnu89; the header, written for C89, is compiled as C89 itself.
separate_cases=(
    # case                     table compiler, flags               main compiler, flags
    "c89-header   | gcc | -std=c99 -pedantic-errors             | gcc | -std=c89 -pedantic-errors"
    "c99          | gcc | -std=c99 -pedantic-errors             | gcc | -std=c99 -pedantic-errors"
    "clang-c99    | clang | -std=c99 -pedantic-errors           | clang | -std=c99 -pedantic-errors"
    "c11          | gcc | -std=c11 -pedantic-errors             | gcc | -std=c11 -pedantic-errors"
    "gnu89        | gcc | -std=gnu89                            | gcc | -std=gnu89 -pedantic-errors"
    "c++          | g++ | -x c++ -std=c++17 -pedantic-errors    | g++ | -x c++ -std=c++17 -pedantic-errors"
    "c-table-c++  | gcc | -std=c99 -pedantic-errors             | g++ | -x c++ -std=c++17 -pedantic-errors"
)
single_cases=(
    # case                 generated files, compiler, flags
    "plain-c99     | plain   | gcc | -std=c99 -pedantic-errors"
    "plain-c11     | plain   | gcc | -std=c11 -pedantic-errors"
    "plain-c++     | plain   | g++ | -x c++ -std=c++17 -pedantic-errors"
    "headers-c99   | headers | gcc | -std=c99 -pedantic-errors"
    "headers-c++   | headers | g++ | -x c++ -std=c++17 -pedantic-errors"
)

trim() {
    local text=$1
    text=${text#"${text%%[![:space:]]*}"}
    echo "${text%"${text##*[![:space:]]}"}"
}

for row in "${separate_cases[@]}"; do
    IFS='|' read -r case table_compiler table_flags main_compiler main_flags <<<"$row"
    case=$(trim "$case")
    run_group "separate $case" build_separate "$case" "$(trim "$table_compiler")" "$(trim "$table_flags")" \
        "$(trim "$main_compiler")" "$(trim "$main_flags")"
done
for row in "${single_cases[@]}"; do
    IFS='|' read -r case variant compiler flags <<<"$row"
    case=$(trim "$case")
    run_group "single $case" build_single "$case" "$(trim "$variant")" "$(trim "$compiler")" "$(trim "$flags")"
done
run_group "prefixed names" check_names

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
    for variant in placed aligned code; do
        case $variant in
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

# check_placement VARIANT TABLE-STD MAIN-STD SECTION: every array, the table and the CRC table of VARIANT at
# a multiple of 64 in the linked program, and in SECTION unless it is empty.
# "placed" fails today: GCC and Clang reject its file with "section type conflict", since the
# table (writable, its data pointer is not const) shares the section with the const arrays.
check_placement() {
    local variant=$1 table_std=$2 main_std=$3 section=$4
    local out=$scratch/$variant name
    for name in boot app; do
        gcc "$table_std" -pedantic-errors "${warnings[@]}" -include "$fixtures/types.h" \
            -c "$out/src/$name.c" -o "$out/$name.o" 2>"$out/$name.log" ||
            fail "$variant: $name.c does not compile:"$'\n'"$(cat "$out/$name.log")"
    done
    gcc "$main_std" -pedantic-errors "${warnings[@]}" -I "$out/inc" -I "$fixtures" \
        -c "$fixtures/main-headers.c" -o "$out/main.o" 2>"$out/main.log" ||
        fail "$variant: the headers do not compile:"$'\n'"$(cat "$out/main.log")"
    gcc "$out/main.o" "$out/boot.o" "$out/app.o" -o "$out/program" || fail "$variant: does not link"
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
            ((16#$address % 64 == 0)) || fail "$variant: $symbol at 0x$address is not aligned to 64"
        done
    done
}
run_group "placed in .flash_images, aligned" check_placement placed -std=c99 -std=c89 .flash_images
# _Alignas is C11's, so this header is compiled as C11.
run_group "_Alignas(64)" check_placement aligned -std=c11 -std=c11 ""

# S08 with the tables in __code: the types come as -D macros for the C files and through
# types.h for the main; the linked .ihx must hold every array, row and CRC at the map's address.
check_sdcc() {
    local out=$scratch/code name
    for name in boot app; do
        sdcc -ms08 -c -DU8='const unsigned char' -DU16='const unsigned short' \
            -o "$out/$name.rel" "$out/src/$name.c" >"$out/$name.log" 2>&1 ||
            fail "sdcc: $name.c does not compile:"$'\n'"$(cat "$out/$name.log")"
    done
    sdcc -ms08 -c -I "$out/inc" -I "$fixtures" -o "$out/main.rel" "$fixtures/main-sdcc.c" >"$out/main.log" 2>&1 ||
        fail "sdcc: the headers do not compile:"$'\n'"$(cat "$out/main.log")"
    sdcc -ms08 --code-loc 0x1000 --out-fmt-ihx -o "$out/program.ihx" \
        "$out/main.rel" "$out/boot.rel" "$out/app.rel" >"$out/link.log" 2>&1 ||
        fail "sdcc: does not link:"$'\n'"$(cat "$out/link.log")"
    python3 "$fixtures/images.py" sdcc boot_ 0xF000 "$scratch/fw/boot" "$out/program.map" "$out/program.ihx"
    python3 "$fixtures/images.py" sdcc app_ 0x2000 "$scratch/fw/app" "$out/program.map" "$out/program.ihx"
}
sdcc_missing=false
if command -v sdcc >/dev/null; then
    run_group "sdcc s08" check_sdcc
else
    sdcc_missing=true
fi

if ((${#failed_groups[@]})); then
    printf 'FAILED: %s\n' "${failed_groups[@]}" >&2
    exit 1
fi
if $sdcc_missing; then
    echo "SKIPPED: sdcc is not installed; the S08 build was not checked"
    exit 77
fi
