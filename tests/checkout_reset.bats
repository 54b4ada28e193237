#!/usr/bin/env bats
# checkout and reset over a two-branch fixture: local changes carried or
# refused with nothing touched, branch creation and detached heads, the
# logs of branches left behind, path restores, files that cannot be
# written, hostile trees, and every reset mode.

load test_helper

# snapshot FILE: the index and every work-tree file with its checksum.
snapshot() {
    {
        sha1sum .vok/index
        cat .vok/HEAD
        find . -path ./.vok -prune -o -type f -print0 | sort -z | xargs -0 -r sha1sum
    } >"$1"
}

commit_all() {
    vok update-index --add --remove "$@"
    local tree parent=()
    tree=$(vok write-tree)
    if vok rev-parse -q --verify HEAD >/dev/null 2>&1; then
        parent=(-p HEAD)
    fi
    local id
    id=$(printf 'change\n' | vok commit-tree "$tree" "${parent[@]}")
    vok update-ref HEAD "$id"
}

setup() {
    common_setup
    vok init -q repo
    cd repo
    vok symbolic-ref HEAD refs/heads/main
    mkdir d
    printf 'alpha\n' >a
    printf 'first\n' >d/f
    printf 'keep\n' >k
    commit_all a d/f k
    main_commit=$(vok rev-parse HEAD)
    vok update-ref refs/heads/side HEAD
    vok symbolic-ref HEAD refs/heads/side
    printf 'first, on side\n' >d/f
    printf 'new on side\n' >d/g
    rm k
    commit_all d/f d/g k
    side_commit=$(vok rev-parse HEAD)
    mkdir ../on-side ../on-main
    cp -R a d ../on-side/
    vok symbolic-ref HEAD refs/heads/main
    vok read-tree -m -u "$side_commit" "$main_commit"
    cp -R a d k ../on-main/
}

@test "a switch carries a local change and refuses a conflicting one with nothing touched" {
    printf 'alpha, changed here\n' >a
    run --separate-stderr vok checkout side
    assert_success
    [ "$(cat .vok/HEAD)" = "ref: refs/heads/side" ]
    [ "$(cat a)" = "alpha, changed here" ]
    diff -r --exclude=a d ../on-side/d
    [ ! -e k ]
    assert_output "M	a"
    [[ "$stderr" == *"Switched to branch 'side'"* ]]
    # Refused: d/f changed here and between the branches; d/g untracked in
    # the way.
    local case
    for case in changed untracked; do
        vok checkout -q -f main
        if [ "$case" = changed ]; then
            printf 'mine\n' >d/f
        else
            printf 'mine\n' >d/g
        fi
        snapshot ../before
        run --separate-stderr vok checkout side
        assert_failure 1
        [[ "$stderr" == *"d/"* ]]
        snapshot ../after
        cmp ../before ../after
    done
}

@test "switching between two commits with the same tree touches no file" {
    local same
    same=$(printf 'same tree\n' | vok commit-tree "$(vok rev-parse "main^{tree}")" -p main)
    vok update-ref refs/heads/twin "$same"
    find . -path ./.vok -prune -o -exec touch -h -d '2001-01-01 00:00:00' {} +
    touch -d '2002-01-01 00:00:00' ../marker
    vok checkout -q twin
    vok checkout -q main
    [ -z "$(find . -path ./.vok -prune -o -newer ../marker -print)" ]
}

@test "branches: -b, -B, an existing name, a detached head and the lines about it" {
    vok checkout -q -b topic side
    [ "$(cat .vok/HEAD)" = "ref: refs/heads/topic" ]
    [ "$(vok rev-parse topic)" = "$side_commit" ]
    run --separate-stderr vok checkout -b topic main
    assert_failure 128
    [[ "$stderr" == *"'topic' already exists"* ]]
    run --separate-stderr vok checkout -B topic main
    assert_success
    [[ "$stderr" == *"Switched to and reset branch 'topic'"* ]]
    [ "$(vok rev-parse topic)" = "$main_commit" ]
    # "HEAD", named or implied, leaves the head on its branch: no word of
    # detaching it.
    local args
    for args in HEAD ""; do
        run --separate-stderr vok checkout $args
        assert_success
        [ "$(cat .vok/HEAD)" = "ref: refs/heads/topic" ]
        [[ "$stderr" != *detached* ]] || { echo "checkout $args: $stderr"; false; }
    done
    run --separate-stderr vok checkout "$side_commit"
    assert_success
    [ "$(cat .vok/HEAD)" = "$side_commit" ]
    [[ "$stderr" == *"The head is now detached"* ]]
    [[ "$stderr" == *"HEAD is now at ${side_commit:0:7} change"* ]]
    run --separate-stderr vok checkout main
    [[ "$stderr" == *"Previous HEAD position was ${side_commit:0:7} change"* ]]
    run --separate-stderr vok checkout main
    [[ "$stderr" == *"Already on 'main'"* ]]
    # A branch without history keeps the index and files of the old commit.
    vok checkout -q --orphan fresh
    [ "$(cat .vok/HEAD)" = "ref: refs/heads/fresh" ]
    run vok rev-parse -q --verify HEAD
    assert_failure
    diff -r --exclude=.vok . ../on-main
}

@test "a new branch: a start it cannot be made from is refused before anything moves" {
    vok checkout -q side
    # Both a branch and a tag are named "twin".
    vok update-ref refs/heads/twin main
    vok update-ref refs/tags/twin side
    local args
    for args in "-t -b x $main_commit" "-t -b x" "-b x twin"; do
        snapshot ../before
        run --separate-stderr vok checkout $args
        assert_failure 128
        snapshot ../after
        cmp ../before ../after || { echo "checkout $args moved: $stderr"; false; }
        run vok rev-parse -q --verify refs/heads/x
        assert_failure
    done
    # The merge base of a symmetric difference starts a branch too.
    vok checkout -q -b base main...side
    [ "$(vok rev-parse base)" = "$main_commit" ]
    [ "$(cat .vok/HEAD)" = "ref: refs/heads/base" ]
}

@test "the log of the branch left behind: kept while the branch is stored, loose or packed" {
    # branch | how it is stored when left | log kept
    local cases="
loose|loose|yes
packed|packed|yes
gone|neither|no
"
    local failed=0 name how kept
    while IFS='|' read -r name how kept; do
        [ -n "$name" ] || continue
        vok update-ref -m "made" "refs/heads/$name" main
        vok checkout -q "$name"
        case $how in
        packed) vok pack-refs --all --prune ;;
        neither) rm ".vok/refs/heads/$name" ;;
        esac
        vok checkout -q main
        if [ -f ".vok/logs/refs/heads/$name" ]; then got=yes; else got=no; fi
        if [ "$got" != "$kept" ]; then
            echo "$name ($how): log kept $got"
            failed=1
        fi
    done <<<"$cases"
    [ "$failed" = 0 ]
}

@test "path restores: from the index, from a commit, unmatched paths and missing stages" {
    printf 'scribble\n' >a
    rm d/f
    vok checkout -- a d/f
    diff -r --exclude=.vok . ../on-main
    vok checkout side -- d/g
    [ "$(cat d/g)" = "new on side" ]
    [ -n "$(vok ls-files d/g)" ]
    run --separate-stderr vok checkout -- no-such-path
    assert_failure 1
    [[ "$stderr" == *"no-such-path"* ]]
    # An unmerged path: stages 1 and 3 only.
    local blob
    blob=$(vok hash-object -w a)
    printf '0 %s 0\ta\n100644 %s 1\ta\n100644 %s 3\ta\n' "$blob" "$blob" "$blob" |
        vok update-index --index-info
    run --separate-stderr vok checkout --ours -- a
    assert_failure 1
    [[ "$stderr" == *"path 'a' does not have our version"* ]]
    vok checkout --theirs -- a
    [ "$(cat a)" = alpha ]
}

@test "files that cannot be written: the switch and a hard reset fail after moving the index" {
    local missing=0123456789012345678901234567890123456789 blob tree broken
    blob=$(vok hash-object -w a)
    tree=$(printf '100644 %s a\n100644 %s m\n' "$blob" "$missing" |
        python3 "$BATS_TEST_DIRNAME/support/write_tree.py" .vok/objects)
    broken=$(printf 'broken\n' | vok commit-tree "$tree" -p main)
    vok update-ref refs/heads/broken "$broken"
    run --separate-stderr vok checkout -q broken
    assert_failure 1
    [ "$(cat .vok/HEAD)" = "ref: refs/heads/broken" ]
    [[ "$(vok ls-files)" == "a"$'\n'"m" ]]
    [ ! -e m ]
    vok checkout -q -f main
    run --separate-stderr vok reset -q --hard broken
    assert_failure 1
    [ "$(vok rev-parse HEAD)" = "$broken" ]
    [[ "$(vok ls-files)" == "a"$'\n'"m" ]]
}

@test "checkout refuses commits with hostile tree entries and writes nothing" {
    local write="python3 $BATS_TEST_DIRNAME/support/write_tree.py .vok/objects"
    local blob inner link
    blob=$(vok hash-object -w a)
    inner=$(printf '100644 %s config\n' "$blob" | $write)
    link=$(printf '%s' "$BATS_TEST_TMPDIR/outside" | vok hash-object -w --stdin)
    # name | entries | refused only under the Windows rules
    local cases="
.VOK|040000 $inner .VOK|no
.vok.|040000 $inner .vok.|yes
a/../b|100644 $blob a/../b|no
link then a file below it|120000 $link l;040000 $inner l|no
a\\b|100644 $blob a\\b|yes
c:x|100644 $blob c:x|yes
"
    local failed=0 name entries windows_only
    while IFS='|' read -r name entries windows_only; do
        [ -n "$name" ] || continue
        if [ "$windows_only" = yes ] && ! on_windows; then
            vok config core.ignorecase true
        else
            vok config core.ignorecase false
        fi
        local tree commit
        tree=$(printf '%s\n' "${entries//;/$'\n'}" | $write)
        commit=$(printf 'hostile\n' | vok commit-tree "$tree")
        snapshot ../before
        run vok checkout "$commit"
        snapshot ../after
        if [ "$status" = 0 ] || ! cmp -s ../before ../after || [ -e "$BATS_TEST_TMPDIR/outside" ] ||
            [ -e .vok/config/config ] || [ -e b ]; then
            echo "$name: status $status"
            failed=1
        fi
    done <<<"$cases"
    [ "$failed" = 0 ]
}

@test "reset: each mode on the head, the index, the working tree and the logs" {
    # mode | HEAD after | index like | work tree like
    local cases="
--soft|main|side|side
--mixed|main|main|side
--hard|main|main|main
--merge|main|main|main
--keep|main|main|main
"
    local failed=0 mode head index files
    while IFS='|' read -r mode head index files; do
        [ -n "$mode" ] || continue
        vok checkout -q -f side
        vok checkout -q -B work side
        run --separate-stderr vok reset $mode main
        [ "$status" = 0 ] || { echo "$mode: status $status $stderr"; failed=1; continue; }
        local want_head want_tree
        eval "want_head=\$${head}_commit"
        [ "$(vok rev-parse HEAD)" = "$want_head" ] || { echo "$mode: HEAD"; failed=1; }
        [ "$(vok rev-parse ORIG_HEAD)" = "$side_commit" ] || { echo "$mode: ORIG_HEAD"; failed=1; }
        eval "want_tree=\$${index}_commit"
        [ "$(vok write-tree)" = "$(vok rev-parse "$want_tree^{tree}")" ] ||
            { echo "$mode: index"; failed=1; }
        diff -r --exclude=.vok . "../on-$files" >/dev/null || { echo "$mode: files"; failed=1; }
        local line
        line=$(tail -n 1 .vok/logs/refs/heads/work)
        [[ "$line" == "$side_commit $main_commit "*"	reset $mode main: updating HEAD" ]] ||
            [[ "$line" == "$side_commit $main_commit "*"	reset main: updating HEAD" ]] ||
            { echo "$mode: log line '$line'"; failed=1; }
    done <<<"$cases"
    [ "$failed" = 0 ]
}

@test "a hard reset puts back files in a directory whose cached tree is valid" {
    vok checkout -q -f side
    vok write-tree >/dev/null # the index vouches for d/ and the top
    # Changed in place at the same size and made executable, removed,
    # and a staged change next to them; an untracked file stays.
    printf 'FIRST, ON SIDE\n' >d/f
    chmod +x d/f
    rm d/g
    printf 'alpha, staged\n' >a
    vok update-index a
    printf 'mine\n' >d/u
    run --separate-stderr vok reset -q --hard
    assert_success
    [ "$(vok write-tree)" = "$(vok rev-parse "side^{tree}")" ]
    [ "$(cat d/f)" = "first, on side" ]
    [ ! -x d/f ]
    [ "$(cat d/g)" = "new on side" ]
    [ "$(cat a)" = "alpha" ]
    [ "$(cat d/u)" = "mine" ]
    run vok status --porcelain
    assert_output "?? d/u"
}

@test "a hard reset writes the index only when it changes, with its checksum and the new stat data" {
    vok checkout -q -f side
    vok reset -q --hard
    # The mtime the index file records for a path, and whether its trailer
    # is the SHA-1 of the rest (read by python's struct and hashlib).
    recorded() {
        python3 - "$1" <<'PY'
import hashlib, struct, sys
data = open('.vok/index', 'rb').read()
ok = hashlib.sha1(data[:-20]).digest() == data[-20:]
count = struct.unpack('>I', data[8:12])[0]
at = 12
for _ in range(count):
    mtime = struct.unpack('>I', data[at + 8:at + 12])[0]
    flags = struct.unpack('>H', data[at + 60:at + 62])[0]
    path = data[at + 62:at + 62 + (flags & 0xfff)].decode()
    if path == sys.argv[1]:
        print(mtime, 'ok' if ok else 'bad')
    at += (62 + len(path) + 8) & ~7
PY
    }
    # case | what is done first | the index file kept
    local cases="
nothing|:|yes
a file touched|touch -d '2001-02-03 04:05:06' d/f|no
a file changed|printf 'other\n' >d/f|no
"
    local failed=0 name action kept before
    while IFS='|' read -r name action kept; do
        [ -n "$name" ] || continue
        eval "$action"
        before=$(ls -i --full-time .vok/index)
        vok reset -q --hard
        if [ -e .vok/index.lock ] || [ "$(cat d/f)" != "first, on side" ] ||
            [ "$(recorded d/f)" != "$(python3 -c 'import os; print(int(os.lstat("d/f").st_mtime))') ok" ] ||
            { [ "$kept" = yes ] && [ "$(ls -i --full-time .vok/index)" != "$before" ]; }; then
            echo "$name: $(recorded d/f), $(ls -i --full-time .vok/index) after $before"
            failed=1
        fi
    done <<<"$cases"
    [ "$failed" = 0 ]
}

@test "reset --keep carries a local change; --keep and --soft refuse during a merge" {
    vok checkout -q -B work side
    printf 'alpha, changed here\n' >a
    vok reset -q --keep main
    [ "$(cat a)" = "alpha, changed here" ]
    [ "$(vok rev-parse HEAD)" = "$main_commit" ]
    vok update-ref MERGE_HEAD side
    snapshot ../before
    for mode in --soft --keep; do
        run --separate-stderr vok reset $mode side
        assert_failure 128
        [[ "$stderr" == *"in the middle of a merge"* ]]
    done
    snapshot ../after
    cmp ../before ../after
    [ "$(vok rev-parse HEAD)" = "$main_commit" ]
}

@test "reset with paths: entries go back to the commit's, files stay" {
    vok update-index --add --remove k
    printf 'staged\n' >a
    vok update-index a
    vok reset -q side -- k a
    # k is not in side: out of the index, still in the work tree.
    [ -z "$(vok ls-files k)" ]
    [ -f k ]
    [ "$(vok ls-files -s a | cut -d' ' -f2)" = "$(vok rev-parse side:a)" ]
    [ "$(cat a)" = staged ]
    [ "$(vok rev-parse HEAD)" = "$main_commit" ]
}

@test "a branch without history whose log cannot be made fails and leaves the head" {
    vok config core.logallrefupdates false
    rm -rf .vok/logs/refs/heads
    mkdir -p .vok/logs/refs
    printf 'in the way\n' >.vok/logs/refs/heads
    run --separate-stderr vok checkout -l --orphan fresh
    assert_failure 1
    [[ "$stderr" == *"'fresh'"* ]]
    [ "$(cat .vok/HEAD)" = "ref: refs/heads/main" ]
}
