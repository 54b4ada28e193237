#!/usr/bin/env bats
# The staging command: named paths with new files, tracked changes only
# (-u) or everything (-A), ignored paths, dry runs, placeholders, refresh
# only, and the hand-over to an edited patch (the interactive program has
# tests of its own). The index is checked with ls-files and blob ids with sha1sum.

load test_helper

blob_id() {
    { printf 'blob %d\0' "$(wc -c <"$1")"; cat "$1"; } | sha1sum | cut -c1-40
}

setup() {
    common_setup
    vok init -q repo
    cd repo
    printf 'alpha\n' >a.txt
    mkdir -p sub
    printf 'beta\n' >sub/b.txt
    printf '*.log\n' >.vokignore
    printf 'noise\n' >debug.log
}

@test "named paths stage new and changed files with the ids of their content" {
    run --separate-stderr vok add a.txt sub
    assert_success
    run vok ls-files -s
    assert_output "100644 $(blob_id a.txt) 0	a.txt
100644 $(blob_id sub/b.txt) 0	sub/b.txt"
    # Nothing named: nothing added, and a hint.
    run --separate-stderr vok add
    assert_success
    [[ "$stderr" == *"Nothing specified, nothing added."* ]]
    # From a subdirectory paths are its own.
    printf 'gamma\n' >sub/c.txt
    (cd sub && vok add c.txt)
    run vok ls-files sub
    assert_output "sub/b.txt
sub/c.txt"
}

@test "the plain mode keeps removed files; -u and -A stage removals, -A new files too" {
    vok add a.txt sub
    rm a.txt
    printf 'changed\n' >sub/b.txt
    printf 'new\n' >new.txt
    vok add .
    run vok ls-files
    assert_output ".vokignore
a.txt
new.txt
sub/b.txt"
    [ "$(vok ls-files -s sub/b.txt | cut -d' ' -f2)" = "$(blob_id sub/b.txt)" ]
    printf 'later\n' >later.txt
    vok add -u
    run vok ls-files
    assert_output ".vokignore
new.txt
sub/b.txt"
    rm new.txt
    vok add -A
    run vok ls-files
    assert_output ".vokignore
later.txt
sub/b.txt"
    run --separate-stderr vok add -u -A
    assert_failure 128
}

@test "ignored paths: listed and refused without force, staged with it" {
    run --separate-stderr vok add debug.log
    assert_failure 128
    [[ "$stderr" == *"debug.log"* ]]
    [[ "$stderr" == *"Use -f"* ]]
    run vok ls-files
    assert_output ""
    vok add -f debug.log
    run vok ls-files
    assert_output "debug.log"
    # A pattern that matches nothing is fatal; with --ignore-missing in a
    # dry run an ignored one is listed as ignored and a plain one skipped.
    run --separate-stderr vok add missing.txt
    assert_failure 128
    [[ "$stderr" == *"did not match any files"* ]]
    run --separate-stderr vok add -n --ignore-missing missing.txt
    assert_success
    run --separate-stderr vok add -n --ignore-missing gone.log
    assert_failure 128
    [[ "$stderr" == *"gone.log"* ]]
    run --separate-stderr vok add --ignore-missing missing.txt
    assert_failure 128
}

@test "dry runs report and change nothing; placeholders record paths only" {
    vok add a.txt
    cp .vok/index ../index-before
    printf 'more\n' >>a.txt
    run --separate-stderr vok add -n -v a.txt sub
    assert_success
    assert_line "add 'a.txt'"
    assert_line "add 'sub/b.txt'"
    cmp .vok/index ../index-before
    [ ! -e .vok/index.lock ]
    vok add -N sub/b.txt
    run vok ls-files sub
    assert_output "sub/b.txt"
    # The placeholder's content is not staged: the file still differs.
    run vok diff-files --name-only
    assert_line "sub/b.txt"
}

@test "refresh only updates stat data and stages nothing" {
    vok add a.txt
    printf 'edited\n' >a.txt
    run --separate-stderr vok add --refresh a.txt
    assert_success
    [ "$(vok ls-files -s a.txt | cut -d' ' -f2)" != "$(blob_id a.txt)" ]
    run --separate-stderr vok add --refresh nothing-here
    assert_failure 128
}

@test "an edited patch that the user empties applies nothing" {
    vok add a.txt
    printf 'changed\n' >a.txt
    stub_program "$TEST_ROOT/empty-editor" empty
    VOK_EDITOR="$TEST_ROOT/empty-editor" run --separate-stderr vok add -e
    assert_failure 128
    [[ "$stderr" == *"empty patch"* ]]
    [ "$(vok ls-files -s a.txt | cut -d' ' -f2)" != "$(blob_id a.txt)" ]
    [ ! -e .vok/index.lock ]
}

@test "names the index refuses are not tracked; add and status say so once for each" {
    # One case a line: the rules that refuse the name (common: every host;
    # windows: with core.ignorecase and on Windows), the file made, and
    # the path the warning names.
    local cases='common|.VOK|.VOK
common|sub/.Vok|sub/.Vok
common|sub/.vOk/inner|sub/.vOk
windows|.vok.|.vok.
windows|sub/.vok |sub/.vok 
windows|VOK~1|VOK~1
windows|aux.txt|aux.txt
windows|name.|name.'
    local rules made shown
    while IFS='|' read -r rules made shown; do
        mkdir -p "$(dirname "$made")"
        printf 'x\n' >"$made"
    done <<<"$cases"
    local folding refused failed=0
    for folding in false true; do
        vok config core.ignorecase $folding
        rm -f .vok/index
        run --separate-stderr vok add .
        assert_success
        local add_stderr=$stderr
        run --separate-stderr vok status --porcelain
        assert_success
        local status_out=$output status_stderr=$stderr
        run vok ls-files
        local tracked=$output
        while IFS='|' read -r rules made shown; do
            refused=0
            if [ "$rules" = common ] || [ "$folding" = true ] || on_windows; then
                refused=1
            fi
            local line="warning: refusing to track '$shown': the name is not allowed in a repository"
            local in_add in_status in_index listed
            in_add=$(grep -cxF -- "$line" <<<"$add_stderr" || true)
            in_status=$(grep -cxF -- "$line" <<<"$status_stderr" || true)
            in_index=$(grep -cxF -- "$made" <<<"$tracked" || true)
            listed=$(grep -cF -- "?? $shown" <<<"$status_out" || true)
            if [ "$in_add$in_status$in_index$listed" != "$refused${refused}$((1 - refused))0" ]; then
                echo "ignorecase=$folding '$made': warned by add $in_add, by status $in_status, tracked $in_index, listed $listed"
                failed=1
            fi
        done <<<"$cases"
        # The repository directory itself is skipped without a word.
        [[ $add_stderr$status_stderr != *"'.vok'"* ]]
    done
    run vok ls-files a.txt sub/b.txt
    assert_output "a.txt
sub/b.txt"
    return $failed
}
