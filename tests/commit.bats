#!/usr/bin/env bats
# The commit command: a first commit, partial commits, merges and their
# parents, rewriting the previous commit, empty messages, templates, the
# committer trailer, the hooks (the rewrite hook's line), locks, and every
# object re-hashed by python.

load test_helper

setup() {
    common_setup
    export VOK_AUTHOR_NAME="Ines Farrow" VOK_AUTHOR_EMAIL="ines@farrow.example"
    export VOK_COMMITTER_NAME="Ines Farrow" VOK_COMMITTER_EMAIL="ines@farrow.example"
    export VOK_AUTHOR_DATE="@1770000000 +0100" VOK_COMMITTER_DATE="@1770000000 +0100"
    vok init -q repo
    cd repo
    vok symbolic-ref HEAD refs/heads/main
    printf 'one\n' >one.txt
    printf 'two\n' >two.txt
    vok add one.txt two.txt
}

# Every loose object inflates, has the header of its length and the id
# sha1sum gives.
check_objects() {
    python3 - <<'PY'
import hashlib, os, subprocess, zlib
bad = 0
for d in os.listdir(".vok/objects"):
    if len(d) != 2:
        continue
    for name in os.listdir(os.path.join(".vok/objects", d)):
        data = zlib.decompress(open(os.path.join(".vok/objects", d, name), "rb").read())
        header, body = data.split(b"\0", 1)
        kind, size = header.split(b" ")
        assert int(size) == len(body), (d + name)
        digest = subprocess.run(["sha1sum"], input=data, capture_output=True).stdout[:40].decode()
        if digest != d + name:
            bad += 1
print(bad)
PY
}

@test "a first commit has no parents; later ones chain; objects hash to their names" {
    run --separate-stderr vok commit -q -m "Start"
    assert_success
    assert_output ""
    [ -z "$(vok log -1 --format=%P)" ]
    first=$(vok rev-parse HEAD)
    printf 'more\n' >>one.txt
    vok commit -q -a -m "Grow"
    [ "$(vok log -1 --format=%P)" = "$first" ]
    [ "$(vok log --format=%s)" = "Grow
Start" ]
    [ "$(check_objects)" = 0 ]
    [ -z "$(ls .vok/*.lock 2>/dev/null)" ]
    # The head's log names what each commit was.
    cut -f2 .vok/logs/refs/heads/main 2>/dev/null || cut -f2 .vok/logs/HEAD
    [ "$(cut -f2 .vok/logs/HEAD | tail -1)" = "commit: Grow" ]
}

@test "a partial commit records the named paths and leaves the rest staged" {
    vok commit -q -m "Start"
    printf 'one changed\n' >one.txt
    printf 'two changed\n' >two.txt
    vok add one.txt two.txt
    printf 'one changed again\n' >one.txt
    vok commit -q -m "Only one" one.txt
    # The commit holds the work tree's one.txt and the head's two.txt.
    [ "$(vok cat-file blob HEAD:one.txt)" = "one changed again" ]
    [ "$(vok cat-file blob HEAD:two.txt)" = "two" ]
    # The index keeps the other staged change.
    run vok status -s
    assert_output "M  two.txt"
    run --separate-stderr vok commit -q -m "Nothing" no-such-path
    assert_failure 1
    [ -z "$(ls .vok/*.lock 2>/dev/null)" ]
}

@test "empty and template-only messages abort with status 1; the clean-up word must match whole" {
    run --separate-stderr vok commit -q -m ""
    assert_failure 1
    [[ "$stderr" == *"empty commit message"* ]]
    printf '# Say what changed\n\n' >../template
    printf 'Why:\n' >>../template
    cat >../keep-editor <<'SH'
#!/bin/sh
exit 0
SH
    chmod +x ../keep-editor
    if ! on_windows; then
        VOK_EDITOR=../keep-editor run --separate-stderr vok commit -q -t ../template
        assert_failure 1
    fi
    run --separate-stderr vok commit -q -m "x" --cleanup=verb
    assert_failure 128
    run --separate-stderr vok commit -q -m "  A message   " --cleanup=verbatim
    assert_success
    [ "$(vok cat-file commit HEAD | grep -c "^  A message   $")" = 1 ]
    [ -z "$(vok rev-parse --verify -q HEAD~1)" ]
}

@test "the committer trailer is added once, joining a trailer paragraph" {
    vok commit -q -s -m "Subject" -m "Body text."
    run vok log -1 --format=%B
    assert_output "Subject

Body text.

Signed-off-by: Ines Farrow <ines@farrow.example>"
    printf 'x\n' >>one.txt
    vok commit -q -a -s -m "Subject" -m "Reviewed-by: Someone Else <se@else.example>"
    run vok log -1 --format=%B
    assert_output "Subject

Reviewed-by: Someone Else <se@else.example>
Signed-off-by: Ines Farrow <ines@farrow.example>"
    printf 'y\n' >>one.txt
    vok commit -q -a -s -m "Subject" -m "Signed-off-by: Ines Farrow <ines@farrow.example>"
    [ "$(vok log -1 --format=%B | grep -c Signed-off-by)" = 1 ]
}

@test "a merge takes its parents from the merge state; rewriting it keeps them" {
    vok commit -q -m "Base"
    base=$(vok rev-parse HEAD)
    printf 'side\n' >side.txt
    vok add side.txt
    vok commit -q -m "Side"
    side=$(vok rev-parse HEAD)
    vok reset -q --hard "$base"
    printf 'main\n' >main.txt
    vok add main.txt
    vok commit -q -m "Main"
    main=$(vok rev-parse HEAD)
    printf 'side\n' >side.txt
    vok add side.txt
    printf '%s\n' "$side" >.vok/MERGE_HEAD
    printf 'Merge the side\n' >.vok/MERGE_MSG
    vok commit -q -F .vok/MERGE_MSG
    [ "$(vok log -1 --format=%P)" = "$main $side" ]
    [ ! -e .vok/MERGE_HEAD ]
    # A parent reachable from the others is dropped unless the mode keeps all.
    printf '%s\n%s\n' "$base" "$side" >.vok/MERGE_HEAD
    vok commit -q --allow-empty -m "Again"
    [ "$(vok log -1 --format=%P)" = "$(vok rev-parse HEAD~1)" ]
    merge=$(vok rev-parse HEAD~1)
    vok reset -q --soft "$merge"
    vok commit -q --amend -m "Merge, reworded"
    [ "$(vok log -1 --format=%P)" = "$main $side" ]
}

@test "rewriting the previous commit tells the rewrite hook both ids" {
    vok commit -q -m "First"
    old=$(vok rev-parse HEAD)
    mkdir -p .vok/hooks
    stub_program .vok/hooks/post-rewrite 'out ../rewrite.args' 'args %s' 'out ../rewrite.input' 'cat'
    vok commit -q --amend -m "First, reworded"
    new=$(vok rev-parse HEAD)
    [ "$(cat ../rewrite.args)" = "amend" ]
    [ "$(cat ../rewrite.input)" = "$old $new" ]
    # Rewriting an ordinary commit into its parent's tree is refused.
    printf 'two, once more\n' >two.txt
    vok commit -q -a -m "Second"
    vok update-index --cacheinfo 100644 "$(vok rev-parse HEAD~1:two.txt)" two.txt
    run --separate-stderr vok commit -q --amend -m "Second, undone"
    assert_failure 1
    [[ "$stderr" == *"--allow-empty"* ]]
    [ "$(vok log -1 --format=%s)" = "Second" ]
}

@test "a file staged by the hook before the commit is not lost" {
    vok commit -q -m "First"
    mkdir -p .vok/hooks
    export HOOK_PROGRAM LATE_FILE
    HOOK_PROGRAM=$(program_under_test)
    stub_program .vok/hooks/pre-commit 'run "$HOOK_PROGRAM" add "$LATE_FILE"'
    # The index itself, and the one that commit -a writes for the hook; the
    # file the hook stages is new each time.
    for all in "" -a; do
        LATE_FILE=late$all.txt
        printf 'late\n' >"$LATE_FILE"
        printf 'changed %s\n' "$all" >one.txt
        [ -n "$all" ] || vok add one.txt
        # shellcheck disable=SC2086
        vok commit -q $all -m "Second $all"
        [ "$(vok cat-file blob HEAD:one.txt)" = "changed $all" ]
        [ "$(vok cat-file blob "HEAD:$LATE_FILE")" = "late" ]
        run vok status -s -uno
        assert_output ""
        [ -z "$(ls .vok/*.lock 2>/dev/null)" ]
    done
    # A hook that refuses ends the commit with status 1 and leaves no lock.
    stub_program .vok/hooks/pre-commit 'exit 1'
    printf 'again\n' >one.txt
    vok add one.txt
    run --separate-stderr vok commit -q -m "Refused"
    assert_failure 1
    [ -z "$(ls .vok/*.lock 2>/dev/null)" ]
    run --separate-stderr vok commit -q -n -m "Skipped the hook"
    assert_success
}

@test "the summary line names the branch, marks a root commit and counts the changes" {
    run --separate-stderr vok commit -m "Start"
    assert_success
    id=$(vok rev-parse --short HEAD)
    assert_output "[main (root-commit)] $id: Start
 2 files changed, 2 insertions(+), 0 deletions(-)
 create mode 100644 one.txt
 create mode 100644 two.txt"
    printf 'more\n' >>one.txt
    run --separate-stderr vok commit -a -m "Grow"
    assert_line --index 0 "[main] $(vok rev-parse --short HEAD): Grow"
    vok checkout -q --detach 2>/dev/null || vok checkout -q "$(vok rev-parse HEAD)"
    printf 'again\n' >>one.txt
    run --separate-stderr vok commit -a -m "Detached"
    assert_line --index 0 --partial "[detached HEAD] "
}

@test "dry runs and status formats show what would be committed" {
    run --separate-stderr vok commit --dry-run
    assert_success
    assert_line "#	new file:   one.txt"
    run --separate-stderr vok commit --short
    assert_success
    assert_output "A  one.txt
A  two.txt"
    [ -z "$(vok rev-parse --verify -q HEAD)" ]
    vok commit -q -m "Start"
    run --separate-stderr vok commit --porcelain
    assert_failure 1
}

@test "a commit killed at any moment never leaves the head naming a missing object" {
    skip_on_windows "processes are killed with a POSIX signal"
    vok commit -q -m "Start"
    for trial in $(seq 1 20); do
        printf 'trial %s\n' "$trial" >>one.txt
        vok add one.txt
        vok commit -q -m "Trial $trial" &
        pid=$!
        # Anywhere from at once to well after the commit would be done.
        sleep "0.00$((RANDOM % 10))$((RANDOM % 10))"
        kill -9 "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        head=$(vok rev-parse HEAD)
        vok cat-file -e "$head"
        vok cat-file -e "$head^{tree}"
        # A killed command leaves its lock files; they are the user's to
        # remove, and nothing else is half-written.
        rm -f .vok/index.lock .vok/HEAD.lock .vok/refs/heads/*.lock
    done
    run --separate-stderr vok fsck
    assert_success
}

@test "notes follow a rewritten commit when a notes reference is named for rewrites" {
    vok commit -q -m "Noted"
    vok notes add -m "a note to keep" HEAD
    vok config notes.rewriteRef refs/notes/commits
    vok commit -q --amend -m "Noted, reworded"
    run --separate-stderr vok notes show HEAD
    assert_success
    assert_output "a note to keep"
    # With copying turned off for this kind of rewrite the note stays behind.
    vok config notes.rewrite.amend false
    vok commit -q --amend -m "Noted, reworded twice"
    run --separate-stderr vok notes show HEAD
    assert_failure
}

@test "a named path behind a symbolic link is committed as removed, never read from outside" {
    skip_on_windows "symbolic links"
    mkdir sub
    printf 'inside\n' >sub/f.txt
    vok add sub/f.txt
    vok commit -q -m "Start"
    mkdir ../outside
    printf 'outside secret\n' >../outside/f.txt
    rm -rf sub
    ln -s ../outside sub
    vok commit -q -m "Only sub/f.txt" sub/f.txt
    run vok ls-tree -r --name-only HEAD
    refute_line "sub/f.txt"
    # Nothing of the outside file reached the object store.
    ! vok cat-file -e "$(printf 'outside secret\n' | vok hash-object --stdin)"
}

@test "the index a commit writes keeps the trees of what it committed" {
    mkdir -p d/e
    printf 'deep\n' >d/e/f.txt
    vok add d
    vok commit -q -m "first"
    printf 'more\n' >>two.txt
    vok commit -q -a -m "second"
    # The index's tree extension, read by python: the root's id is the
    # commit's tree, and every directory's id is its tree.
    python3 - "$(vok rev-parse HEAD^{tree})" "$(vok rev-parse HEAD:d)" "$(vok rev-parse HEAD:d/e)" <<'PY'
import struct, sys
data = open(".vok/index", "rb").read()
count = struct.unpack(">I", data[8:12])[0]
pos = 12
for _ in range(count):
    flags = struct.unpack(">H", data[pos + 60:pos + 62])[0]
    end = data.index(b"\0", pos + 62)
    pos += (end - pos + 8) // 8 * 8
trees = {}
while pos < len(data) - 20:
    sig, size = data[pos:pos + 4], struct.unpack(">I", data[pos + 4:pos + 8])[0]
    body = data[pos + 8:pos + 8 + size]
    pos += 8 + size
    if sig != b"TREE":
        continue
    at, stack = 0, []
    while at < len(body):
        nul = body.index(b"\0", at)
        name = body[at:nul].decode()
        nl = body.index(b"\n", nul)
        entries, subtrees = map(int, body[nul + 1:nl].split())
        at = nl + 1
        tid = None
        if entries >= 0:
            tid = body[at:at + 20].hex()
            at += 20
        while stack and stack[-1][1] == 0:
            stack.pop()
        prefix = "/".join(s[0] for s in stack if s[0])
        path = (prefix + "/" + name if prefix else name)
        if stack:
            stack[-1][1] -= 1
        trees[path] = tid
        stack.append([name, subtrees])
want = {"": sys.argv[1], "d": sys.argv[2], "d/e": sys.argv[3]}
assert trees == want, (trees, want)
PY
}

@test "with the trees kept, staged changes below unchanged-looking directories still show" {
    mkdir -p a/b c
    for f in a/one a/b/two a/b/three c/four; do printf '%s\n' "$f" >"$f"; done
    vok add a c
    vok commit -q -m "dirs"
    blob=$(printf 'other\n' | vok hash-object -w --stdin)
    # how the index is changed | the expected name-status line
    local cases=(
        "printf 'x\n' >>a/b/two; vok add a/b/two|M	a/b/two"
        "vok update-index --cacheinfo 100644 $blob a/b/three|M	a/b/three"
        "vok rm -q --cached c/four|D	c/four"
        "vok mv a/one a/b/one|R100	a/one	a/b/one"
        "printf 'n\n' >a/b/new; vok add a/b/new|A	a/b/new"
    )
    for c in "${cases[@]}"; do
        vok reset -q --hard
        eval "${c%%|*}"
        got=$(vok diff-index --cached -M --name-status HEAD)
        [ "$got" = "${c#*|}" ] || { echo "${c%%|*}: got '$got'"; return 1; }
        [ "$(vok status --porcelain -uno | wc -l)" -ge 1 ]
    done
}

@test "the rename limit warns only when files came or went, and never under -q" {
    stub_program "$TEST_ROOT/editor" "append Change them all"
    export VOK_EDITOR="$TEST_ROOT/editor"
    local limit="exceed the rename limit" i
    # More files than the status (200) and the summary (100) compare.
    for i in $(seq 1 210); do printf 'first %d\n' "$i" >"f$i"; done
    vok add .
    vok commit -q -m "many files"
    # Every file rewritten, none added or removed: nothing to pair up.
    for i in $(seq 1 210); do printf 'second %d\n' "$i" >"f$i"; done
    vok add -u
    for command in "status" "commit --dry-run" "commit -q"; do
        # shellcheck disable=SC2086
        run --separate-stderr vok $command
        assert_success
        [[ $stderr != *"$limit"* ]] || { echo "$command: $stderr"; return 1; }
    done
    for i in $(seq 1 210); do printf 'third %d\n' "$i" >"f$i"; done
    run --separate-stderr vok commit -a -m "rewrites"
    assert_success
    [[ $stderr != *"$limit"* ]]
    # Files removed and others added: the search is cut short and said so,
    # except under -q.
    rm f*
    for i in $(seq 1 210); do printf 'fourth %d\n' "$i" >"g$i"; done
    vok add -A
    for command in "status" "commit --dry-run"; do
        # shellcheck disable=SC2086
        run --separate-stderr vok $command
        assert_success
        [ "$(grep -c "$limit" <<<"$stderr")" -eq 1 ] || { echo "$command: $stderr"; return 1; }
    done
    run --separate-stderr vok commit -q
    assert_success
    [[ $stderr != *"$limit"* ]]
    [ "$(vok log -1 --format=%s)" = "Change them all" ]
}
