# The harness every benchmark script sources (not run): the set-up of a
# scratch directory and of the vok under test, the interleaved best-of-N
# timing of whole processes with their peak memory (GNU time), and the
# result rows, each printed for people and as one machine-readable line
# that bench/run-all collects. bench/README.md describes its use.
#
# Sourcing it sets $here (the top of the source tree), $bench_name (the
# script's name without .sh) and $bench_build (the build directory,
# $BENCH_BUILD or build/).
#
# Set-up
#   bench_setup [VOK [WORK]]   $vok: the program under test (default the vok
#                        of $bench_build), checked and made absolute; $work:
#                        WORK (kept), or a new scratch directory removed on
#                        exit; HOME=$work, no system configuration, a fixed
#                        author and committer; descriptor 3 is the script's
#                        standard output; $bench_runs: 3 (2 when quick)
#   sized FULL QUICK     FULL, or QUICK when BENCH_QUICK=1 (smaller data)
#   need COMMAND...      stops the script (status 77: skipped) naming the
#                        first command that is missing (bench/tools.txt)
#   skip REASON          stops the script as skipped
#   build_tool NAME      compiles bench/NAME.cc into $work/NAME with the host
#                        compiler and prints the path
#   at_exit COMMAND      a shell command the exit trap runs (the last
#                        registered first, so before the scratch directory
#                        is removed)
#   commit_all MESSAGE   stages every file of the current work tree, commits
#                        it as refs/heads/main (HEAD) and prints the commit
#   history_repo DIR OPTION...  a new repository DIR with the history of
#                        tests/support/make_history.py OPTION... as master;
#                        its tip in $work/head
#   flat_tree DIRECTORIES  the current directory becomes $work/tree, holding
#                        DIRECTORIES directories of 100 files
#                        (bench/make_flat_tree.py); $directories is the
#                        number, the paths are in $work/sorted.list and
#                        $work/shuffled.list, and $lstat_walk is the plain
#                        lstat walk the benchmarks of this tree are timed
#                        beside (bench/lstat_walk.cc, built)
#
# Timing (every command runs as a process under GNU time, standard input
# /dev/null, its output in $work/KEY.out and $work/KEY.err)
#   anchor NAME [OPTIONS] CMD...   the anchor of the measures that follow;
#                        "anchor none" for none
#   measure CASE GOAL [OPTIONS] CMD...   runs CMD and the anchor in turn,
#                        $bench_runs times each, and prints the row of the
#                        best times (keys vok and anchor)
#   timed KEY [OPTIONS] CMD...   registers a command for the next interleave
#   interleave           runs the registered commands in turn, $bench_runs
#                        rounds; then ${best_s[KEY]} is the best seconds,
#                        ${best_cpu_s[KEY]} the least processor seconds
#                        (user and system) and ${peak_kib[KEY]} the largest
#                        peak memory of KEY
#   before [FUNCTION]    FUNCTION KEY runs, untimed, before every timed run
#                        (a fresh copy, a new repository); without it, none
#   OPTIONS: --cd DIR (run there; DIR may be made by the before function),
#   --in FILE (standard input), --out FILE (standard output, say
#   /dev/null), --any-status (a failing status is no error; otherwise it
#   stops the script), --reports FIELD (the command times itself: its
#   seconds are word FIELD of its last output line).
#
# Results
#   row [--unit UNIT] CASE VALUE ANCHOR_NAME ANCHOR_VALUE GOAL [PEAK [ANCHOR_PEAK]]
#                        prints a result: VALUE beside ANCHOR_VALUE (both in
#                        UNIT, default s; "-" for no anchor), their ratio,
#                        the GOAL and whether it is met, the peaks in KiB.
#                        GOAL: "" for none, or clauses joined by " and ",
#                        each "[ratio|peak|value] OP NUMBER" with OP one of
#                        <= < >= > = (ratio when unnamed; peak in KiB).
#                        The machine-readable line: "@bench-row" and the
#                        fields benchmark, case, value, unit, anchor name,
#                        anchor value, ratio, goal, verdict, peak, anchor
#                        peak, separated by tabs ("-" when empty).
#   sum A B...           the sum of the numbers

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bench_name=$(basename "$0" .sh)
bench_build=${BENCH_BUILD:-$here/build}
export LC_NUMERIC=C

sized() { if [ "${BENCH_QUICK:-}" = 1 ]; then echo "$2"; else echo "$1"; fi; }

skip() {
    echo "$bench_name: skipped: $*" >&2
    exit 77
}

need() {
    local command
    for command in "$@"; do
        command -v "$command" >/dev/null ||
            skip "needs $command (bench/tools.txt; scripts/install-deps bench)"
    done
}

_bench_at_exit=()
at_exit() { _bench_at_exit+=("$1"); }
_bench_exit() {
    local i
    for ((i = ${#_bench_at_exit[@]} - 1; i >= 0; i--)); do
        eval "${_bench_at_exit[i]}" || true
    done
}

# bench_check_optimized DIR: refuses a build that is unoptimized or carries
# the sanitizers, whose figures would say nothing about the program.
bench_check_optimized() {
    local cache=$1/CMakeCache.txt type sanitize
    [ -f "$cache" ] || return 0
    type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$cache")
    sanitize=$(sed -n 's/^VOK_SANITIZE:[A-Z]*=//p' "$cache")
    case $type in
        Release | RelWithDebInfo | MinSizeRel) ;;
        *) echo "the build in $1 is not optimized (build type '${type}'): configure it" \
            "with -DCMAKE_BUILD_TYPE=RelWithDebInfo" >&2; exit 1 ;;
    esac
    case $sanitize in
        ON | on | 1 | TRUE | true) echo "the build in $1 carries the sanitizers" >&2; exit 1 ;;
    esac
}

bench_setup() {
    vok=${1:-$bench_build/stage/bin/vok}
    [ -x "$vok" ] || { echo "no vok at $vok" >&2; exit 1; }
    vok=$(realpath "$vok")
    [ -n "${1:-}" ] || bench_check_optimized "$bench_build"
    need /usr/bin/time python3 awk
    if [ -n "${2:-}" ]; then
        work=$(realpath -m "$2")
        mkdir -p "$work"
    else
        work=$(mktemp -d)
        at_exit 'rm -rf "$work"'
    fi
    trap _bench_exit EXIT
    export VOK_CONFIG_NOSYSTEM=1 HOME="$work"
    export VOK_AUTHOR_NAME="Bench Writer" VOK_AUTHOR_EMAIL="bench.writer@example.org"
    export VOK_COMMITTER_NAME="Bench Writer" VOK_COMMITTER_EMAIL="bench.writer@example.org"
    exec 3>&1
    bench_runs=$(sized 3 2)
}

build_tool() {
    need c++
    c++ -O2 -o "$work/$1" "$here/bench/$1.cc"
    echo "$work/$1"
}

commit_all() {
    local commit
    find . -path ./.vok -prune -o -type f -print | sed 's|^\./||' | xargs "$vok" update-index --add
    commit=$(echo "$1" | "$vok" commit-tree "$("$vok" write-tree)")
    "$vok" update-ref refs/heads/main "$commit"
    "$vok" symbolic-ref HEAD refs/heads/main
    echo "$commit"
}

history_repo() {
    local dir=$1
    shift
    "$vok" init -q "$dir" 2>/dev/null
    (cd "$dir" && python3 "$here/tests/support/make_history.py" .vok/objects "$@" --head "$work/head" >/dev/null)
    "$vok" --vok-dir="$dir/.vok" update-ref refs/heads/master "$(cat "$work/head")"
}

flat_tree() {
    directories=$1
    lstat_walk=$(build_tool lstat_walk)
    mkdir "$work/tree"
    cd "$work/tree" || exit 1
    python3 "$here/bench/make_flat_tree.py" "$directories" "$work"
}

sum() { awk 'BEGIN { for (i = 1; i < ARGC; i++) s += ARGV[i]; print s }' "$@"; }

declare -gA best_s=() best_cpu_s=() peak_kib=() _bench_cmd=() _bench_dir=() _bench_in=() _bench_out=() _bench_any=() _bench_field=()
_bench_keys=()
_bench_before=
_bench_anchor=
_bench_anchor_args=()

before() { _bench_before=${1:-}; }

timed() {
    local key=$1 input=/dev/null output=$work/$1.out any=0 field=0 dir=
    shift
    while :; do
        case ${1-} in
            --cd) dir=$2; shift 2 ;;
            --in) input=$2; shift 2 ;;
            --out) output=$2; shift 2 ;;
            --any-status) any=1; shift ;;
            --reports) field=$2; shift 2 ;;
            *) break ;;
        esac
    done
    [ $# -gt 0 ] || { echo "$bench_name: timed $key: no command" >&2; exit 1; }
    _bench_keys+=("$key")
    _bench_cmd[$key]=$(printf '%q ' "$@")
    _bench_in[$key]=$input
    _bench_dir[$key]=$dir
    _bench_out[$key]=$output
    _bench_any[$key]=$any
    _bench_field[$key]=$field
}

# _bench_run KEY: one timed run of KEY's command.
_bench_run() {
    local key=$1 start end took kib user system cpu status=0 back=$PWD
    [ -z "$_bench_before" ] || "$_bench_before" "$key"
    eval "set -- ${_bench_cmd[$key]}"
    [ -z "${_bench_dir[$key]}" ] || cd "${_bench_dir[$key]}" || exit 1
    start=$EPOCHREALTIME
    /usr/bin/time -f '%M %U %S' -o "$work/.time" "$@" <"${_bench_in[$key]}" >"${_bench_out[$key]}" \
        2>"$work/$key.err" || status=$?
    end=$EPOCHREALTIME
    cd "$back" || exit 1
    if [ "$status" -ne 0 ] && [ "${_bench_any[$key]}" = 0 ]; then
        echo "$bench_name: $key failed with status $status: $*" >&2
        grep -v '^Command exited with non-zero status' "$work/$key.err" | tail -n 20 >&2
        exit 1
    fi
    if [ "${_bench_field[$key]}" = 0 ]; then
        took=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f", e - s }')
    else
        took=$(tail -n 1 "${_bench_out[$key]}" | awk -v f="${_bench_field[$key]}" '{ print $f }')
    fi
    read -r kib user system < <(tail -n 1 "$work/.time")
    cpu=$(sum "$user" "$system")
    if [ -z "${best_cpu_s[$key]}" ] || awk -v a="$cpu" -v b="${best_cpu_s[$key]}" 'BEGIN { exit !(a < b) }'; then
        best_cpu_s[$key]=$cpu
    fi
    if [ -z "${best_s[$key]}" ] || awk -v a="$took" -v b="${best_s[$key]}" 'BEGIN { exit !(a < b) }'; then
        best_s[$key]=$took
    fi
    [ "$kib" -le "${peak_kib[$key]}" ] || peak_kib[$key]=$kib
}

interleave() {
    local round key
    for key in "${_bench_keys[@]}"; do
        best_s[$key]=
        best_cpu_s[$key]=
        peak_kib[$key]=0
    done
    for ((round = 1; round <= bench_runs; round++)); do
        for key in "${_bench_keys[@]}"; do
            _bench_run "$key"
        done
    done
    _bench_keys=()
}

anchor() {
    if [ "$1" = none ]; then
        _bench_anchor=
        _bench_anchor_args=()
    else
        _bench_anchor=$1
        shift
        _bench_anchor_args=("$@")
    fi
}

measure() {
    local label=$1 goal=$2
    shift 2
    timed vok "$@"
    if [ -n "$_bench_anchor" ]; then
        timed anchor "${_bench_anchor_args[@]}"
    fi
    interleave
    if [ -n "$_bench_anchor" ]; then
        row "$label" "${best_s[vok]}" "$_bench_anchor" "${best_s[anchor]}" "$goal" \
            "${peak_kib[vok]}" "${peak_kib[anchor]}"
    else
        row "$label" "${best_s[vok]}" - - "$goal" "${peak_kib[vok]}"
    fi
}

_bench_header=
row() {
    local unit=s
    if [ "$1" = --unit ]; then
        unit=$2
        shift 2
    fi
    local line
    line=$(awk -v bench="$bench_name" -v name="$1" -v value="$2" -v unit="$unit" -v aname="$3" \
        -v avalue="$4" -v goal="$5" -v peak="${6:--}" -v apeak="${7:--}" '
        function number(v) {
            if (v == "-" || v == "") return "-"
            if (unit == "s") return sprintf(v + 0 < 0.01 && v + 0 > 0 ? "%.3g" : "%.3f", v)
            return sprintf(v == int(v) ? "%d" : "%.3g", v)
        }
        function holds(x, op, n) {
            if (x == "-" || x == "") return 0
            x += 0; n += 0
            return op == "<=" ? x <= n : op == "<" ? x < n : op == ">=" ? x >= n : op == ">" ? x > n : x == n
        }
        BEGIN {
            ratio = (avalue != "-" && avalue + 0 > 0) ? value / avalue : "-"
            verdict = "-"
            if (goal != "") {
                verdict = "met"
                count = split(goal, clauses, / and /)
                for (i = 1; i <= count; i++) {
                    words = split(clauses[i], w, " ")
                    if (words == 2) { w[3] = w[2]; w[2] = w[1]; w[1] = "ratio" }
                    x = w[1] == "peak" ? peak : w[1] == "value" ? value : ratio
                    if (!holds(x, w[2], w[3])) verdict = "not met"
                }
            }
            shown_ratio = ratio == "-" ? "-" : sprintf("%.2fx", ratio)
            shown_value = number(value) (unit == "" ? "" : " " unit)
            shown_anchor = avalue == "-" ? "-" : number(avalue) (unit == "" ? "" : " " unit)
            text = sprintf("%-46s %12s  %-34s %12s  %7s  %-18s %-8s %s", name, shown_value,
                (aname == "-" ? "" : aname), (avalue == "-" ? "" : shown_anchor), shown_ratio,
                goal, (goal == "" ? "" : verdict), (peak == "-" || peak == "" ? "" : peak " KiB"))
            sub(/ +$/, "", text)
            print text
            printf "@bench-row\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", bench, name,
                number(value), unit, aname, number(avalue), shown_ratio, (goal == "" ? "-" : goal),
                verdict, (peak == "" ? "-" : peak), (apeak == "" ? "-" : apeak)
        }')
    if [ -z "$_bench_header" ]; then
        _bench_header=1
        printf '%-46s %12s  %-34s %12s  %7s  %-18s %-8s %s\n' case vok anchor "" ratio goal "" "vok peak" >&3
    fi
    printf '%s\n' "$line" >&3
}
