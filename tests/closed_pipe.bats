#!/usr/bin/env bats
# A reader that goes away before a command has written everything: the
# command ends quietly with status 0, whichever command and route wrote.

load test_helper

setup_file() {
    export FIXTURE="$BATS_FILE_TMPDIR/repo"
    mkdir -p "$FIXTURE"
    cd "$FIXTURE" || return 1
    "$VOK_BIN" init -q
    # Two thousand commits, every one with a change, and one long file for
    # the line-origin listing: each command below writes far more than a
    # pipe holds.
    python3 "$BATS_TEST_DIRNAME/support/make_history.py" .vok/objects --commits 2000 --files 40 \
        --head "$BATS_FILE_TMPDIR/head"
    "$VOK_BIN" update-ref refs/heads/master "$(cat "$BATS_FILE_TMPDIR/head")"
    "$VOK_BIN" read-tree HEAD
    seq 1 20000 > long.txt
    "$VOK_BIN" add long.txt
    "$VOK_BIN" commit -q -m long
    "$VOK_BIN" rev-list --objects --all | cut -c1-40 > "$BATS_FILE_TMPDIR/objects"
}

setup() {
    common_setup
    cd "$FIXTURE" || return 1
}

# The commands of the table, one a line.
commands='log
log --oneline
log -p
rev-list --all --objects
diff HEAD~1999 HEAD
show HEAD~300..HEAD
cat-file --batch
ls-files -s
grep -e 1 HEAD
blame long.txt'

@test "every command ends quietly with status 0 when its reader has gone" {
    local failed=0 words status_line
    while IFS= read -r words; do
        # shellcheck disable=SC2086
        status_line=$("$VOK_BIN" $words <"$BATS_FILE_TMPDIR/objects" 2>"$TEST_ROOT/err" |
            head -n 1 >/dev/null; echo "${PIPESTATUS[0]}")
        if [ "$status_line" != 0 ] || [ -s "$TEST_ROOT/err" ]; then
            echo "$words: status $status_line: $(head -c 300 "$TEST_ROOT/err")"
            failed=1
        fi
    done <<<"$commands"
    [ "$failed" -eq 0 ]
}

@test "a pager that quits at once ends the command quietly with status 0" {
    # On Windows the pager is a Windows program reading a Windows pipe.
    if on_windows; then
        stub_program "$TEST_ROOT/quitter" 'exit 0'
    else
        printf '#!/bin/sh\nexit 0\n' > "$TEST_ROOT/quitter"
        chmod +x "$TEST_ROOT/quitter"
    fi
    local failed=0 words shown
    for words in "log" "log -p" "rev-list --all --objects"; do
        shown=$(on_terminal "VOK_PAGER='$TEST_ROOT/quitter' '$VOK_BIN' -p $words </dev/null; echo status \$?")
        [[ "$shown" == *"status 0"* && "$shown" != *fatal* ]] ||
            { echo "$words: $shown"; failed=1; }
    done
    [ "$failed" -eq 0 ]
}
