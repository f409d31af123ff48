#!/usr/bin/env bash
# Runs the loader fuzzer for a bounded time: first over every regression fixture, then from a
# seed corpus made of the examples and the seeds beside this script. Any finding fails, and its
# input is left in the artifacts folder: copy it to regressions/. Usage: run-fuzzer.sh FUZZER SECONDS
set -euo pipefail
fuzzer=$(realpath "$1")
seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(dirname "$fuzzer")/fuzz-run
corpus=$work/corpus
mkdir -p "$corpus" "$work/artifacts"

# A corpus input starts with the protected start address, high byte first.
for example in "$here"/../../examples/*.s19; do
    { printf '\xf0\x00'; cat "$example"; } >"$corpus/$(basename "$example")"
done
cp "$here"/seeds/* "$corpus/"

# The loader's progress lines on standard error are closed off (-close_fd_mask=2); libFuzzer's
# and the sanitizers' reports still come through.
"$fuzzer" -close_fd_mask=2 -runs=0 "$here"/regressions/*
"$fuzzer" -close_fd_mask=2 -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=20000 \
    -artifact_prefix="$work/artifacts/" -print_final_stats=1 "$corpus"
