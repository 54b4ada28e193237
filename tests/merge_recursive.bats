#!/usr/bin/env bats
# The recursive merge through merge-recursive (base -- head -- other):
# clean merges, content conflicts with their stages and markers, renames on
# one side and both, delete/modify, file against directory with the side
# names, criss-cross history with two bases, no common base, the subtree
# shift, hostile trees refused with nothing written outside, and a merge
# of disjoint directories that never reads the trees neither side touched.

load test_helper

setup() {
    common_setup
    export VOK_AUTHOR_NAME="Tobiah Quell" VOK_AUTHOR_EMAIL="tq@quell.example"
    export VOK_COMMITTER_NAME="Tobiah Quell" VOK_COMMITTER_EMAIL="tq@quell.example"
    export VOK_AUTHOR_DATE="@1760000000 +0000" VOK_COMMITTER_DATE="@1760000000 +0000"
    vok init -q repo
    cd repo
    vok symbolic-ref HEAD refs/heads/main
    printf 'l1\nl2\nl3\nl4\nl5\nl6\nl7\n' >poem.txt
    printf 'alpha\nbeta\ngamma\ndelta\nepsilon\nzeta\n' >greek.txt
    printf 'keep\n' >keep.txt
    vok add poem.txt greek.txt keep.txt
    vok commit -qm base
    vok branch side
    BASE=$(vok rev-parse HEAD)
}

# commit_on BRANCH MESSAGE COMMAND...: runs the shell command on BRANCH and
# commits every change.
commit_on() {
    local branch=$1 message=$2
    shift 2
    vok checkout -q "$branch"
    eval "$*"
    vok add -A . 2>/dev/null || vok add .
    vok commit -qam "$message"
}

# merge_side: merges side into main against their base: the exit status in
# $status, the output in $output.
merge_side() {
    vok checkout -q main
    run vok merge-recursive "$BASE" -- main side
}

@test "the scenario table: exit status, stages and files of each kind of merge" {
    # name | on main | on side | status | ls-files -u stages | file check
    while IFS='|' read -r name ours theirs want stages check; do
        rm -rf "../$name" && cp -R . "../$name" && pushd "../$name" >/dev/null
        commit_on main ours "$ours"
        commit_on side theirs "$theirs"
        merge_side
        [ "$status" -eq "$want" ] || { echo "$name: status $status"; echo "$output"; return 1; }
        got=$(vok ls-files -u | awk '{print $3 " " $4}' | tr '\n' ';')
        [ "$got" = "$stages" ] || { echo "$name: stages '$got'"; echo "$output"; return 1; }
        eval "$check" || { echo "$name: check failed"; echo "$output"; ls -la; return 1; }
        popd >/dev/null
    done <<'TABLE'
clean|sed -i.bak 1s/l1/L1/ poem.txt && rm poem.txt.bak|sed -i.bak 7s/l7/L7/ poem.txt && rm poem.txt.bak|0||head -1 poem.txt | grep -qx L1 && tail -1 poem.txt | grep -qx L7
content|sed -i.bak 3s/l3/ours3/ poem.txt && rm poem.txt.bak|sed -i.bak 3s/l3/theirs3/ poem.txt && rm poem.txt.bak|1|1 poem.txt;2 poem.txt;3 poem.txt;|grep -qx '<<<<<<< main' poem.txt && grep -qx '=======' poem.txt && grep -qx '>>>>>>> side' poem.txt && grep -qx ours3 poem.txt && grep -qx theirs3 poem.txt
rename-two|vok mv greek.txt letters.txt|vok mv greek.txt alphabet.txt|1|3 alphabet.txt;1 greek.txt;2 letters.txt;|test -f letters.txt && test -f alphabet.txt && ! test -e greek.txt
rename-one|vok mv greek.txt letters.txt && sed -i.bak 1s/alpha/ALPHA/ letters.txt && rm letters.txt.bak|vok mv greek.txt letters.txt && sed -i.bak 6s/zeta/ZETA/ letters.txt && rm letters.txt.bak|0||grep -qx ALPHA letters.txt && grep -qx ZETA letters.txt && ! test -e greek.txt && ! vok ls-files | grep -q greek
rename-modify|vok mv greek.txt letters.txt|sed -i.bak 6s/zeta/ZETA/ greek.txt && rm greek.txt.bak|0||grep -qx ZETA letters.txt && ! test -e greek.txt
delete-modify|vok rm -q keep.txt|echo changed >keep.txt|1|1 keep.txt;3 keep.txt;|grep -qx changed keep.txt
add-add|echo mine >new.txt|echo yours >new.txt|1|2 new.txt;3 new.txt;|grep -qx mine new.txt && grep -qx yours new.txt
file-dir|echo file >spot|mkdir spot && echo inner >spot/in.txt|1|2 spot;|grep -qx inner spot/in.txt && grep -qx file spot~main && vok ls-files -s | grep -q 'spot/in.txt'
dir-file|mkdir spot && echo inner >spot/in.txt|echo file >spot|1|3 spot;|grep -qx inner spot/in.txt && grep -qx file spot~side
TABLE
}

@test "a branch name with a slash gives its side name with '_', and a taken name a counter" {
    vok branch -m side topic/x
    # A file of that name is tracked already on both sides.
    echo taken >spot~topic_x
    vok add spot~topic_x
    vok commit -qm taken
    BASE=$(vok rev-parse HEAD)
    vok branch -f topic/x
    commit_on main dir 'mkdir spot && echo inner >spot/in.txt'
    commit_on topic/x file 'echo file >spot'
    run vok merge-recursive "$BASE" -- topic/x main
    [ "$status" -eq 1 ]
    [[ "$output" == *"Adding spot as spot~topic_x_0"* ]]
    grep -qx file spot~topic_x_0
    grep -qx taken spot~topic_x
    grep -qx inner spot/in.txt
}

@test "criss-cross history: two bases merged into a virtual ancestor" {
    commit_on main m1 'sed -i.bak 1s/l1/M1/ poem.txt && rm poem.txt.bak'
    commit_on side s1 'sed -i.bak 7s/l7/S7/ poem.txt && rm poem.txt.bak'
    m1=$(vok rev-parse main) s1=$(vok rev-parse side)
    # Each side merges the other's first commit: two merge bases.
    vok checkout -q main
    run vok merge-recursive "$BASE" -- main "$s1"
    [ "$status" -eq 0 ]
    tree=$(vok write-tree)
    mm=$(echo "merge s1" | vok commit-tree "$tree" -p "$m1" -p "$s1")
    vok update-ref refs/heads/main "$mm" && vok reset -q --hard main
    vok checkout -q side
    run vok merge-recursive "$BASE" -- side "$m1"
    [ "$status" -eq 0 ]
    tree=$(vok write-tree)
    sm=$(echo "merge m1" | vok commit-tree "$tree" -p "$s1" -p "$m1")
    vok update-ref refs/heads/side "$sm" && vok reset -q --hard side
    commit_on main m2 'sed -i.bak 3s/l3/M3/ poem.txt && rm poem.txt.bak'
    commit_on side s2 'sed -i.bak 5s/l5/S5/ greek.txt; sed -i.bak 5s/l5/S5/ poem.txt && rm -f *.bak'
    vok checkout -q main
    # The two bases given: they are merged with each other first.
    VOK_MERGE_VERBOSITY=5 run vok merge-recursive "$m1" "$s1" -- main side
    [ "$status" -eq 0 ]
    [[ "$output" == *"found 2 common ancestors"* ]]
    [[ "$output" == *"  Merging:"* ]]
    [ -z "$(vok ls-files -u)" ]
    [ "$(cat poem.txt)" = "$(printf 'M1\nl2\nM3\nl4\nS5\nl6\nS7')" ]
    # Without bases given, the command finds both itself.
    vok reset -q --hard main
    VOK_MERGE_VERBOSITY=5 run vok merge-recursive -- main side
    [ "$status" -eq 0 ]
    [[ "$output" == *"found 2 common ancestors"* ]]
    [ "$(cat poem.txt)" = "$(printf 'M1\nl2\nM3\nl4\nS5\nl6\nS7')" ]
}

@test "criss-cross bases that conflict with each other: the conflicted text is the virtual base" {
    commit_on main m1 'sed -i.bak 3s/l3/M3/ poem.txt && rm poem.txt.bak'
    commit_on side s1 'sed -i.bak 3s/l3/S3/ poem.txt && rm poem.txt.bak'
    m1=$(vok rev-parse main) s1=$(vok rev-parse side)
    # Both sides resolve the clash of m1 and s1 the same way.
    for pair in "main $m1 $s1" "side $s1 $m1"; do
        set -- $pair
        vok checkout -q "$1"
        run vok merge-recursive "$BASE" -- "$1" "$3"
        [ "$status" -eq 1 ]
        printf 'l1\nl2\nX3\nl4\nl5\nl6\nl7\n' >poem.txt
        vok add poem.txt
        merged=$(echo "merge" | vok commit-tree "$(vok write-tree)" -p "$2" -p "$3")
        vok update-ref "refs/heads/$1" "$merged"
        vok reset -q --hard "$1"
    done
    commit_on main m2 'sed -i.bak 1s/l1/M1/ poem.txt && rm poem.txt.bak'
    commit_on side s2 'sed -i.bak 7s/l7/S7/ poem.txt && rm poem.txt.bak'
    vok checkout -q main
    VOK_MERGE_VERBOSITY=5 run vok merge-recursive "$m1" "$s1" -- main side
    [ "$status" -eq 0 ]
    # The inner merge of the bases met the conflict and went on.
    [[ "$output" == *"  CONFLICT (content): Merge conflict in poem.txt"* ]]
    [ -z "$(vok ls-files -u)" ]
    [ "$(cat poem.txt)" = "$(printf 'M1\nl2\nX3\nl4\nl5\nl6\nS7')" ]
}

@test "a side name the path rule refuses leaves the path conflicted, never gone" {
    commit_on main dir 'mkdir spot && echo inner >spot/in.txt'
    commit_on side file 'echo file >spot'
    vok checkout -q main
    # The merge command's name for the other side holds a ':', which the
    # Windows rules (in force with case folding) refuse in a path.
    vok config core.ignorecase true
    side=$(vok rev-parse side)
    export "VOK_HEAD_$side=they:re"
    run vok merge-recursive "$BASE" -- main "$side"
    [ "$status" -eq 1 ]
    [[ "$output" == *"spot~they:re"* ]]
    [ ! -e "spot~they:re" ]
    [ "$(vok ls-files -u | awk '{print $3 " " $4}')" = "3 spot" ]
    grep -qx inner spot/in.txt
}

@test "no common base: the sides merge against the empty tree" {
    vok checkout -q --orphan other 2>/dev/null || { vok symbolic-ref HEAD refs/heads/other; }
    vok rm -q --cached -r . >/dev/null
    rm -f poem.txt greek.txt keep.txt
    printf 'own\n' >keep.txt
    printf 'solo\n' >solo.txt
    vok add keep.txt solo.txt
    vok commit -qm unrelated
    vok checkout -q -f main
    run vok merge-recursive -- main other
    [ "$status" -eq 1 ]
    [ "$(vok ls-files -u | awk '{print $3 " " $4}' | tr '\n' ';')" = "2 keep.txt;3 keep.txt;" ]
    grep -qx solo solo.txt
    grep -qx own keep.txt && grep -qx keep keep.txt
}

@test "an id that is neither a commit nor a tree is an error, not a crash" {
    blob=$(vok rev-parse HEAD:keep.txt)
    run vok merge-recursive "$blob" -- main side
    [ "$status" -eq 128 ]
    run vok merge-recursive -- main "$blob"
    [ "$status" -eq 128 ]
    [[ "$output" == *"neither a commit nor a tree"* ]]
}

# mk_tree ENTRIES: a tree object built by python from "mode name id" lines.
mk_tree() {
    python3 - "$@" <<'PY'
import hashlib, os, sys, zlib
body = b""
for line in sys.argv[1:]:
    mode, name, hexid = line.split(" ")
    body += mode.encode() + b" " + name.encode() + b"\0" + bytes.fromhex(hexid)
data = b"tree %d\0" % len(body) + body
digest = hashlib.sha1(data).hexdigest()
path = os.path.join(".vok", "objects", digest[:2], digest[2:])
os.makedirs(os.path.dirname(path), exist_ok=True)
if not os.path.exists(path):
    open(path, "wb").write(zlib.compress(data))
print(digest)
PY
}

@test "hostile trees: a '..' entry and a path through a symbolic link write nothing outside" {
    mkdir -p ../outside
    blob=$(printf 'evil\n' | vok hash-object -w --stdin)
    base=$(vok rev-parse HEAD^{tree})
    keep=$(vok rev-parse HEAD:keep.txt)
    poem=$(vok rev-parse HEAD:poem.txt)
    greek=$(vok rev-parse HEAD:greek.txt)
    inner=$(mk_tree "100644 evil.txt $blob")
    dotdot=$(mk_tree "40000 .. $inner" "100644 greek.txt $greek" "100644 keep.txt $keep" "100644 poem.txt $poem")
    run vok merge-recursive "$base" -- main "$dotdot"
    echo "$output"
    [ "$status" -ne 0 ]
    [ ! -e ../evil.txt ]
    [ -z "$(vok ls-files -u)" ]

    # A symbolic link in the work tree where the other side adds a directory.
    skip_on_windows "symbolic links"
    ln -s ../outside link
    linked=$(mk_tree "100644 greek.txt $greek" "100644 keep.txt $keep" "40000 link $inner" "100644 poem.txt $poem")
    run vok merge-recursive "$base" -- main "$linked"
    [ ! -e ../outside/evil.txt ]
    [ ! -L link ] || [ "$status" -ne 0 ]
}

@test "a link on our side where the other side renames into it: the file is not written through it" {
    skip_on_windows "symbolic links"
    mkdir -p ../outside
    commit_on side moved 'mkdir -p dir && vok mv keep.txt dir/keep.txt'
    vok checkout -q main
    ln -s ../outside dir
    run vok merge-recursive "$BASE" -- main side
    [ ! -e ../outside/keep.txt ]
    [ ! -L dir ] || [ "$status" -ne 0 ]
}

@test "disjoint directories: the trees neither side touched are never read" {
    mkdir -p left right still/deeper
    echo l >left/a && echo r >right/b && echo s >still/s && echo d >still/deeper/d
    vok add left right still
    vok commit -qm dirs
    vok branch -f side
    commit_on main left 'echo L >left/a'
    commit_on side right 'echo R >right/b'
    vok checkout -q main
    # Remove the tree objects of the untouched directory: reading one fails.
    dirs=$(vok rev-parse HEAD~1)
    for id in $(vok ls-tree -r -t HEAD still | awk '$2 == "tree" {print $3}') \
              $(vok ls-tree HEAD still | awk '{print $3}'); do
        rm -f ".vok/objects/${id:0:2}/${id:2}"
    done
    run vok ls-tree -r HEAD still
    [ "$status" -ne 0 ]
    run vok merge-recursive "$dirs" -- main side
    echo "$output"
    [ "$status" -eq 0 ]
    grep -qx L left/a && grep -qx R right/b && grep -qx s still/s
    [ "$(vok ls-files | wc -l)" -eq 7 ]
}

@test "the subtree shift: the other project lines up under its directory" {
    vok checkout -q --orphan lib 2>/dev/null || vok symbolic-ref HEAD refs/heads/lib
    vok rm -q --cached -r . >/dev/null
    rm -f poem.txt greek.txt keep.txt
    printf 'v1\nx\ny\n' >lib.c && printf 'doc\n' >README
    vok add lib.c README && vok commit -qm lib1
    lib1=$(vok rev-parse lib)
    printf 'v1\nx\ny\nz\n' >lib.c && vok commit -qam lib2
    vok checkout -q -f main
    vok read-tree --prefix=vendor/ "$lib1"
    vok checkout-index -a
    vok commit -qm "vendor lib"
    run vok merge-subtree "$lib1" -- main lib
    [ "$status" -eq 0 ]
    [ "$(tail -1 vendor/lib.c)" = z ]
    [ ! -e lib.c ]
    run vok merge-recursive --subtree=vendor "$lib1" -- main lib
    [ "$status" -eq 0 ]
}

@test "usage, unknown strategy options and more than two heads" {
    run vok merge-recursive main
    [ "$status" -eq 129 ]
    run vok merge-recursive --bogus -- main side
    [ "$status" -eq 128 ]
    [[ "$output" == *"--bogus"* ]]
    run vok merge-recursive main -- main side side
    [ "$status" -eq 128 ]
}

@test "the ours and theirs preferences settle a text conflict" {
    commit_on main ours 'sed -i.bak 3s/l3/ours3/ poem.txt && rm poem.txt.bak'
    commit_on side theirs 'sed -i.bak 3s/l3/theirs3/ poem.txt && rm poem.txt.bak'
    vok checkout -q main
    base=$BASE
    run vok merge-recursive --ours "$base" -- main side
    [ "$status" -eq 0 ]
    grep -qx ours3 poem.txt && ! grep -q theirs3 poem.txt
    vok reset -q --hard main
    run vok merge-recursive --theirs "$base" -- main side
    [ "$status" -eq 0 ]
    grep -qx theirs3 poem.txt
}
