#!/usr/bin/env bash
# Runs one fuzz target of build/fuzz for a bounded time: first over its regression fixtures
# (regressions/NAME), then from a seed corpus (seeds/NAME, and the examples for the loader).
# Any finding fails, and its input is left in the artifacts folder: add it to regressions/NAME.
# Usage: run-fuzzer.sh loader|command-line SECONDS
set -euo pipefail
name=$1
seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
fuzzer=$root/build/fuzz/romweave_${name//-/_}_fuzzer
work=$root/build/fuzz/run-$name
corpus=$work/corpus
mkdir -p "$corpus" "$work/artifacts" "$work/tmp"
# The targets' scratch files stay inside the build tree, even after a crash.
export TMPDIR=$work/tmp

cp "$here/seeds/$name"/* "$corpus/"
if [[ $name == loader ]]; then
    # A loader input starts with the protected start address, high byte first.
    for example in "$root"/examples/*.s19; do
        { printf '\xf0\x00'; cat "$example"; } >"$corpus/$(basename "$example")"
    done
fi

# The tool's progress lines on standard error are closed off (-close_fd_mask=2); libFuzzer's
# and the sanitizers' reports still come through.
"$fuzzer" -close_fd_mask=2 -runs=0 "$here/regressions/$name"/*
"$fuzzer" -close_fd_mask=2 -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=20000 \
    -artifact_prefix="$work/artifacts/" -print_final_stats=1 "$corpus"
