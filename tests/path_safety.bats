#!/usr/bin/env bats
# Repository paths given on the command line go through the same rule as
# paths read from index files and trees: the repository directory in any
# case is refused everywhere, and with core.ignorecase (as on a Windows
# host) so are backslashes, colons, trailing dots and spaces, short names,
# device names and control bytes. Paths are joined and normalised first, so
# "a/./b" names "a/b" and "../x" lies outside.

load test_helper

# One case a line: what happens without case folding, what happens with
# it (ok, refused, outside), then the path. A path holding a tab or a
# newline is given below, outside the table.
path_cases() {
    cat <<'EOF'
refused refused .vok
refused refused .vok/config
refused refused .VOK/hooks/x
refused refused d/.vOk/x
ok refused a\..\..\evil
ok refused .vok\hooks\x
ok refused C:evil
ok refused c:/x
ok refused a:stream
ok refused .vok::$INDEX_ALLOCATION/config
ok refused .vok./config
ok refused .vok /config
ok refused .. /x
ok refused d/x.
ok refused VOK~1/config
ok refused vok~1
ok refused CON
ok refused nul
ok refused d/aux.txt
ok refused com1
ok refused LPT9.log
outside outside ../x
outside outside d/../../x
ok ok a
ok ok d/
ok ok ./a
ok ok d//f
ok ok d/../a
ok ok .vokx
ok ok vok~
ok ok console
EOF
}

# Runs vok with the case-folding setting; checks the outcome for the path.
check_outcome() {
    local folding=$1 outcome=$2 path=$3
    shift 3
    run --separate-stderr vok -c core.ignorecase="$folding" "$@"
    case $outcome in
    ok) [ "$status" -eq 0 ] ;;
    refused) [ "$status" -eq 128 ] && [[ $stderr == *"invalid path"* ]] ;;
    outside) [ "$status" -eq 128 ] && [[ $stderr == *"outside"* ]] ;;
    esac || {
        printf 'folding %s, path %q: expected %s, got %s: %s\n' \
            "$folding" "$path" "$outcome" "$status" "$stderr"
        return 1
    }
}

# The outcome on Windows, where the host's rule holds whatever the setting
# says, and a command that joins the path to where it runs first reads a
# drive prefix and backslashes as path syntax, as python's ntpath does: a
# path that then leads out of the work tree is outside it.
windows_outcome() {
    local folded=$1 path=$2 joins=$3
    if [ "$joins" = joins ] && python3 -c '
import ntpath, sys
drive, rest = ntpath.splitdrive(sys.argv[1])
rest = ntpath.normpath(rest) if rest else "."
sys.exit(0 if drive or rest == ".." or rest.startswith("..\\") else 1)' "$path"; then
        echo outside
    else
        echo "$folded"
    fi
}

new_repo() {
    vok init -q repo 2>/dev/null
    cd repo
    printf 'content\n' >a
    blob=$(vok hash-object -w a)
    sub=$(printf '100644 blob %s\tf\n' "$blob" | vok mktree)
    tree=$(printf '100644 blob %s\ta\n040000 tree %s\td\n' "$blob" "$sub" | vok mktree)
}

@test "ls-tree refuses path arguments the path rule refuses" {
    new_repo
    local failed=0 plain folded path
    while read -r plain folded path; do
        if on_windows; then
            folded=$(windows_outcome "$folded" "$path" joins) plain=$folded
        fi
        check_outcome false "$plain" "$path" ls-tree "$tree" -- "$path" || failed=1
        check_outcome true "$folded" "$path" ls-tree "$tree" -- "$path" || failed=1
    done < <(path_cases)
    local plain_control=ok
    on_windows && plain_control=refused
    for path in $'tab\there' $'new\nline' $'x\001'; do
        check_outcome false "$plain_control" "$path" ls-tree "$tree" -- "$path" || failed=1
        check_outcome true refused "$path" ls-tree "$tree" -- "$path" || failed=1
    done
    [ "$failed" -eq 0 ]
    # What is listed for an accepted path is still right.
    run --separate-stderr vok ls-tree "$tree" -- ./d//f
    assert_success
    assert_output "$(printf '100644 blob %s\td/f' "$blob")"
}

@test "hash-object refuses a --path the path rule refuses" {
    new_repo
    local failed=0 plain folded path
    while read -r plain folded path; do
        # Normalising is left to the commands that join paths.
        [ "$plain" = outside ] && continue
        case $path in ./* | *//* | */../* | d/) continue ;; esac
        on_windows && plain=$folded
        check_outcome false "$plain" "$path" hash-object --path="$path" a || failed=1
        check_outcome true "$folded" "$path" hash-object --path="$path" a || failed=1
    done < <(path_cases)
    [ "$failed" -eq 0 ]
    run --separate-stderr vok hash-object --path=d/f a
    assert_success
    assert_output "$blob"
}
