#!/usr/bin/env bash
# A parent project that adds romweave with add_subdirectory keeps its own flags, language level
# and build type: romweave's settings stay on romweave's targets, and romweave's targets are
# built as the parent builds (no build type of romweave's own).
# Usage: parent-project-test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
source "$(dirname "$0")/script-support.sh"

mkdir -p "$scratch/parent"
cat >"$scratch/parent/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(parent C CXX)
add_subdirectory("$source_dir" romweave EXCLUDE_FROM_ALL)
add_executable(parent_tool parent.cpp)
CMAKE
echo 'int main() { return 0; }' >"$scratch/parent/parent.cpp"

# Prints the compile command of the source file whose path ends in $2, from the database in $1.
compile_command() {
    python3 - "$1/compile_commands.json" "$2" <<'PYTHON'
import json, sys
for entry in json.load(open(sys.argv[1])):
    if entry["file"].endswith(sys.argv[2]):
        print(entry["command"])
        break
else:
    sys.exit("no compile command for " + sys.argv[2])
PYTHON
}

for build_type in "" Debug; do
    tree=$scratch/build-${build_type:-none}
    cmake -S "$scratch/parent" -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" \
        -DCMAKE_CXX_FLAGS=-DPARENT_FLAG -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
    parent=$(compile_command "$tree" /parent.cpp)
    own=$(compile_command "$tree" /SafeOutput.cpp)
    for option in -Wall -Wpedantic -std=c++17 -std=gnu++17; do
        [[ " $parent " != *" $option "* ]] || fail "build type '$build_type': the parent's target got $option: $parent"
    done
    [[ " $own " == *" -Wpedantic "* && " $own " == *" -std=c++17 "* ]] ||
        fail "build type '$build_type': romweave's own target lacks its settings: $own"
    [[ " $own " == *" -DPARENT_FLAG "* ]] || fail "build type '$build_type': the parent's flags did not reach romweave: $own"
    cached=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$tree/CMakeCache.txt")
    [[ "$cached" == "$build_type" ]] || fail "the parent's build type '$build_type' became '$cached'"
    if [[ -z "$build_type" ]]; then
        [[ " $own " != *" -O3 "* ]] || fail "romweave chose a build type of its own in a parent without one: $own"
    else
        [[ " $own " == *" -g "* ]] || fail "romweave's targets are not built as Debug: $own"
    fi
done
echo "parent project: ok"
