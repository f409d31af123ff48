# What the shell tests share: a scratch directory that goes when the script ends, and fail.
# Sourced, after set -euo pipefail.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
    echo "FAILED: $*" >&2
    exit 1
}
