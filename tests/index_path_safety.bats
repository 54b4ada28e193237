#!/usr/bin/env bats
# Every index command that takes a path from outside sends it through the
# path rule: update-index (arguments, standard input, entry lines,
# --cacheinfo, marks and permission changes), checkout-index (arguments and
# standard input), ls-files and check-attr. A refused path is an error
# naming it; what else the command was asked to do still happens (staged
# paths are written), and the exit status says that something was refused.
# With core.ignorecase (as on a Windows host) the Windows rules apply too.

load test_helper

# One case a line: the outcome without case folding, the outcome with it
# (refused or outside), then the path.
path_cases() {
    cat <<'EOF'
refused refused .vok
refused refused .vok/config
refused refused .VOK/hooks/pre-commit
refused refused d/.vOk/x
outside outside ../x
outside outside d/../../x
ok refused a\..\..\evil
ok refused .vok\hooks\x
ok refused C:evil
ok refused a:stream
ok refused .vok./config
ok refused .vok /config
ok refused VOK~1/config
ok refused CON
ok refused d/aux.txt
ok refused LPT9.log
EOF
}

setup() {
    common_setup
    vok init -q repo
    cd repo
    printf 'content\n' >a
    mkdir d
    printf 'in d\n' >d/f
    vok update-index --add a d/f
    blob=$(vok hash-object a)
}

# expect OUTCOME STATUS-WHEN-REFUSED PATH COMMAND...: runs the command and
# checks the outcome ("ok" means the rule let the path through; whatever
# the command then does with it is not judged here).
expect() {
    local outcome=$1 refused_status=$2 path=$3
    shift 3
    run --separate-stderr "$@"
    case $outcome in
    ok) [[ $stderr != *"invalid path"* ]] ;;
    # On Windows '\' is a separator and "x:" a drive: a path holding them
    # can also lie outside the work tree once joined.
    refused) { [ "$status" -eq "$refused_status" ] && [[ $stderr == *"invalid path"* ]]; } ||
        { on_windows && [ "$status" -eq 128 ] && [[ $stderr == *"outside"* ]]; } ;;
    outside) [ "$status" -eq 128 ] && [[ $stderr == *"outside"* ]] ;;
    esac || {
        printf '%s, path %q: expected %s, got %s: %s\n' "$*" "$path" "$outcome" "$status" "$stderr"
        return 1
    }
}

each_case() {
    local failed=0 plain folded path folding outcome
    while read -r plain folded path; do
        for folding in false true; do
            outcome=$plain
            # The Windows build follows the Windows rules in any case.
            [ "$folding" = true ] || on_windows && outcome=$folded
            "$@" "$folding" "$outcome" "$path" || failed=1
        done
    done < <(path_cases)
    return $failed
}

update_index_argument() {
    local folding=$1 outcome=$2 path=$3
    cp .vok/index index.before
    printf 'new\n' >new
    expect "$outcome" 1 "$path" vok -c core.ignorecase="$folding" update-index --add new "$path" || return 1
    # The path before the refused one is staged all the same (unless the
    # path lay outside the work tree, which is fatal).
    if [ "$outcome" = refused ] && [ "$status" -eq 1 ]; then
        [ -n "$(vok ls-files new)" ] || { echo "new not staged next to $path"; return 1; }
    fi
    [ -z "$(vok ls-files --full-name -- "$path" 2>/dev/null | grep -v '^a$\|^d/f$\|^new$')" ]
    cp index.before .vok/index
}

update_index_stdin() {
    local folding=$1 outcome=$2 path=$3
    printf '%s\n' "$path" >list
    expect "$outcome" 1 "$path" \
        bash -c 'exec "$VOK_BIN" -c core.ignorecase="$1" update-index --add --stdin <list' _ "$folding"
}

update_index_marks() {
    local folding=$1 outcome=$2 path=$3
    [ "$outcome" = ok ] && return 0
    local option
    for option in --force-remove --assume-unchanged --chmod=+x; do
        expect "$outcome" 1 "$path" vok -c core.ignorecase="$folding" update-index "$option" "$path" ||
            return 1
    done
}

update_index_entries() {
    local folding=$1 outcome=$2 path=$3
    # Entry lines and --cacheinfo are not joined to a prefix: whatever the
    # rule refuses, and any "..", is refused there.
    [ "$outcome" = outside ] && outcome=refused
    [ "$outcome" = ok ] && return 0
    printf '100644 %s\t%s\n' "$blob" "$path" >lines
    expect "$outcome" 1 "$path" \
        bash -c 'exec "$VOK_BIN" -c core.ignorecase="$1" update-index --index-info <lines' _ "$folding" ||
        return 1
    expect "$outcome" 128 "$path" vok -c core.ignorecase="$folding" update-index --add \
        --cacheinfo 100644 "$blob" "$path" || return 1
    [ "$(vok ls-files | tr '\n' ' ')" = "a d/f " ]
}

checkout_index_paths() {
    local folding=$1 outcome=$2 path=$3
    [ "$outcome" = ok ] && return 0
    expect "$outcome" 1 "$path" vok -c core.ignorecase="$folding" checkout-index -f a "$path" ||
        return 1
    printf '%s\n' "$path" >list
    expect "$outcome" 1 "$path" \
        bash -c 'exec "$VOK_BIN" -c core.ignorecase="$1" checkout-index --stdin <list' _ "$folding"
}

ls_files_patterns() {
    local folding=$1 outcome=$2 path=$3
    expect "$outcome" 128 "$path" vok -c core.ignorecase="$folding" ls-files -- "$path"
}

check_attr_paths() {
    local folding=$1 outcome=$2 path=$3
    expect "$outcome" 1 "$path" vok -c core.ignorecase="$folding" check-attr text -- a "$path" ||
        return 1
    if [ "$outcome" = refused ]; then
        [[ $output == "a: text: unspecified" ]] || { echo "a not answered: $output"; return 1; }
    fi
}

@test "update-index refuses hostile paths from its arguments and keeps the rest" {
    each_case update_index_argument
}

@test "update-index refuses hostile paths from standard input" {
    each_case update_index_stdin
}

@test "update-index marks, removals and permission changes refuse hostile paths" {
    each_case update_index_marks
}

@test "update-index entry lines and --cacheinfo refuse hostile paths" {
    each_case update_index_entries
}

@test "checkout-index refuses hostile paths from its arguments and standard input" {
    each_case checkout_index_paths
}

@test "ls-files refuses hostile patterns" {
    each_case ls_files_patterns
}

@test "check-attr refuses hostile paths, and reads no attribute file through them" {
    each_case check_attr_paths
    mkdir -p ../outside
    printf '* text\n' >../outside/.vokattributes
    run --separate-stderr vok check-attr text -- ../outside/x
    assert_failure 128
    [[ $stderr == *"outside"* ]]
}

@test "an index file holding a refused path is refused by every command, with the way back" {
    vok commit -q -m "start" </dev/null
    # The entry of a renamed to a path the rule refuses, by the independent
    # index writer.
    python3 - "$VOK_SOURCE_DIR/index/file/testdata" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
import index_file
layout = index_file.parse(open(".vok/index", "rb").read())
layout["entries"][0]["path"] = ".VOK/a"
layout["extensions"] = []
open(".vok/index", "wb").write(index_file.build(layout))
PY
    local hint="fatal: the index file '.vok/index' is corrupt; remove it and run 'vok reset' to rebuild it from HEAD"
    local -a commands=("status" "ls-files" "reset --hard" "reset" "add a" "commit -q -m again" "diff")
    local command
    for command in "${commands[@]}"; do
        # shellcheck disable=SC2086
        run --separate-stderr vok $command
        [ "$status" -eq 128 ] && [[ $stderr == *"invalid path '.VOK/a'"* ]] &&
            [[ $stderr == *"$hint"* ]] || {
            echo "$command: $status: $stderr"
            return 1
        }
    done
    # The way back the message gives.
    rm .vok/index
    vok reset -q
    run vok ls-files
    assert_output "a
d/f"
    run vok status --porcelain
    assert_output ""
}
