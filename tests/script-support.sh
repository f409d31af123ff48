# What the shell tests share: a scratch directory that goes when the script ends, and fail.
# Sourced, after set -euo pipefail.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

# Groups of checks that run at once, each in a subshell of its own, so that one fault does not
# hide the next: run_group NAME COMMAND... starts one; report_groups waits for them all, shows
# their output in order and adds the name of each that failed to failed_groups.
failed_groups=()
group_names=()
group_pids=()
run_group() {
    local name=$1
    shift
    (
        set -e
        "$@"
    ) >"$scratch/group-${#group_names[@]}.log" 2>&1 &
    group_pids+=($!)
    group_names+=("$name")
}

report_groups() {
    local i
    for i in "${!group_pids[@]}"; do
        if wait "${group_pids[$i]}"; then
            cat "$scratch/group-$i.log"
            echo "${group_names[$i]}: ok"
        else
            cat "$scratch/group-$i.log" >&2
            failed_groups+=("${group_names[$i]}")
        fi
    done
}
