#!/usr/bin/env bats
# name-rev and describe: names of commits in the ancestry forms of revision
# expressions, and the nearest tag with its depth.

load test_helper
load ref_fixtures

# First parents A - B - C - M - E on main; a side line B - S1 - S2 merged
# as M's second parent. Annotated tags v0.1 on A, v0.2 and v0.2-again
# (tagged later) on C; the lightweight tag light on S1; outer, a tag of the
# tag v0.1 (tagged before it).
naming_repo() {
    ref_repo
    A=$(make_commit a 1600000000)
    B=$(make_commit b 1600000100 "$A")
    C=$(make_commit c 1600000200 "$B")
    S1=$(make_commit s1 1600000250 "$B")
    S2=$(make_commit s2 1600000260 "$S1")
    M=$(make_commit m 1600000300 "$C" "$S2")
    E=$(make_commit e 1600000400 "$M")
    vok update-ref refs/heads/main "$E"
    vok symbolic-ref HEAD refs/heads/main
    TA=$(make_tag_object v0.1 "$A" commit 1600000150 "first")
    vok update-ref refs/tags/v0.1 "$TA"
    vok update-ref refs/tags/v0.2 "$(make_tag_object v0.2 "$C" commit 1600000210 "second")"
    vok update-ref refs/tags/v0.2-again "$(make_tag_object v0.2-again "$C" commit 1600000220 "again")"
    vok update-ref refs/tags/light "$S1"
    vok update-ref refs/tags/outer "$(make_tag_object outer "$TA" tag 1600000120 "of a tag")"
}

@test "name-rev writes first-parent steps as ~N and other parents as ^N" {
    naming_repo
    local -a cases=("E|main" "M|main~1" "C|main~2" "B|main~3" "A|main~4" "S2|main~1^2"
                    "S1|main~1^2~1")
    for case in "${cases[@]}"; do
        name=${case%%|*}
        run vok name-rev --refs=refs/heads/main "${!name}"
        assert_success
        [ "$output" = "${!name} ${case#*|}" ] || { echo "$case: $output"; return 1; }
        # The name is a revision that leads back to the commit.
        vok cat-file commit "${case#*|}" >named
        [ "$(object_id commit named)" = "${!name}" ]
    done
}

@test "name-rev through tags: the nearest reference wins, tags of tags are followed" {
    naming_repo
    run vok name-rev --tags "$C" "$B" "$A" "$S1" "$E"
    assert_success
    assert_output "$C tags/v0.2^0
$B tags/light~1
$A tags/outer^0
$S1 tags/light
$E unnameable"
    run vok name-rev --tags --name-only "$C" "$S2"
    assert_output "v0.2^0
unnameable"
    run vok name-rev --refs='refs/tags/v0.1' --name-only "$B"
    assert_output "unnameable"

    # Ties keep the reference visited first.
    run vok name-rev --name-only "$C"
    assert_output "tags/v0.2^0"
    run vok name-rev --name-only --no-undefined --always "$E"
    assert_output "main"
    run vok name-rev --tags --no-undefined --always --name-only "$E"
    assert_output "${E:0:7}"
    run --separate-stderr vok name-rev --tags --no-undefined "$E"
    assert_failure 128
}

@test "name-rev annotates the ids of standard input and leaves other hex runs alone" {
    naming_repo
    printf 'merge %s here\n%s0 too long\nx%sy inside a word\n' "$M" "$C" "$B" >input
    run vok name-rev --refs=refs/heads/main --stdin <input
    assert_success
    assert_output "merge $M (main~1) here
${C}0 too long
x${B} (main~3)y inside a word"
    run vok name-rev --refs=refs/heads/main --stdin --name-only <input
    assert_output "merge main~1 here
${C}0 too long
xmain~3y inside a word"
}

@test "name-rev --all names what was read; arguments that are no commits are passed over" {
    naming_repo
    run vok name-rev --all --refs=refs/heads/main
    assert_success
    assert_line "$S1 main~1^2~1"
    assert_line "$EMPTY_TREE unnameable"
    run --separate-stderr vok name-rev nothing-here "$EMPTY_TREE" "$M"
    assert_success
    assert_output "$M main~1"
    [[ "$stderr" == *"nothing-here is no object name"* ]]
    [[ "$stderr" == *"$EMPTY_TREE is no commit"* ]]
    run vok name-rev --all "$M"
    assert_failure 129
    run vok name-rev --all --stdin
    assert_failure 129
}

@test "describe counts the commits since the nearest annotated tag" {
    naming_repo
    local -a cases=(
        # arguments | output
        "E|v0.2-again-4-g${E:0:7}"
        "|v0.2-again-4-g${E:0:7}"
        "C|v0.2-again"
        "--long C|v0.2-again-0-g${C:0:7}"
        "B|v0.1-1-g${B:0:7}"
        "S1|v0.1-2-g${S1:0:7}"
        "--tags S1|light"
        "--tags S2|light-1-g${S2:0:7}"
        "--match=v0.1 E|v0.1-6-g${E:0:7}"
        "--abbrev=0 E|v0.2-again"
        "--abbrev=10 B|v0.1-1-g${B:0:10}"
        "--all E|heads/main"
        "--all M|tags/light-3-g${M:0:7}"
        "--contains B|light~1"
        "--contains --match=v0.2 B|v0.2~1"
        "--exact-match C|v0.2-again"
        "E B|v0.2-again-4-g${E:0:7}
v0.1-1-g${B:0:7}"
    )
    for case in "${cases[@]}"; do
        args=${case%%|*}
        words=()
        for word in $args; do
            [[ $word =~ ^[A-Z][0-9]?$ ]] && word=${!word}
            words+=("$word")
        done
        run vok describe "${words[@]}"
        assert_success
        [ "$output" = "${case#*|}" ] || { echo "[$args] $output"; return 1; }
    done
}

@test "describe refuses what it cannot name, unless --always" {
    naming_repo
    Z=$(make_commit lonely 1600000900)
    vok update-ref refs/heads/lonely "$Z"
    run --separate-stderr vok describe "$Z"
    assert_failure 128
    [[ "$stderr" == *"no tag can describe $Z"* ]]
    run vok describe --always "$Z"
    assert_output "${Z:0:7}"

    vok update-ref refs/tags/only-light "$Z"
    Y=$(make_commit above 1600000950 "$Z")
    run --separate-stderr vok describe "$Y"
    assert_failure 128
    [[ "$stderr" == *"lightweight tags can: try --tags"* ]]
    run vok describe --tags "$Y"
    assert_output "only-light-1-g${Y:0:7}"

    run --separate-stderr vok describe --exact-match "$E"
    assert_failure 128
    run vok describe --long --abbrev=0 "$E"
    assert_failure 128
    run vok describe "$EMPTY_TREE"
    assert_failure 128

    # The working-tree mark: for the head only, and only when the work tree
    # differs from the head's tree.
    run vok describe --dirty "$E"
    assert_failure 128
    clean=$(vok describe)
    vok read-tree main
    run --separate-stderr vok describe --dirty
    assert_success
    assert_output "$clean"
    printf 'new\n' >added.txt
    vok update-index --add added.txt
    run --separate-stderr vok describe --dirty
    assert_output "$clean-dirty"
    run --separate-stderr vok describe --dirty=.changed
    assert_output "$clean.changed"
}

@test "an annotated tag whose own name differs from its reference is shown by its own name" {
    naming_repo
    vok update-ref refs/tags/renamed "$(vok show-ref -s --verify refs/tags/v0.1)"
    vok update-ref -d refs/tags/v0.1
    vok update-ref -d refs/tags/outer
    run --separate-stderr vok describe "$B"
    assert_success
    assert_output "v0.1-1-g${B:0:7}"
    [[ "$stderr" == *"the tag 'renamed' is named 'v0.1' in its object"* ]]
}

@test "naming stays off the call stack on a long history" {
    naming_repo
    python3 - "$A" <<'PY'
import hashlib, os, sys, zlib
parent = sys.argv[1]
for i in range(60000):
    body = ("tree 4b825dc642cb6eb9a060e54bf8d69288fbee4904\nparent %s\n"
            "author A <a@example.org> %d +0000\ncommitter A <a@example.org> %d +0000\n\nc%d\n"
            % (parent, 1600001000 + i, 1600001000 + i, i)).encode()
    raw = b"commit %d\0" % len(body) + body
    parent = hashlib.sha1(raw).hexdigest()
    os.makedirs(".vok/objects/" + parent[:2], exist_ok=True)
    with open(".vok/objects/%s/%s" % (parent[:2], parent[2:]), "wb") as f:
        f.write(zlib.compress(raw, 1))
open("tip", "w").write(parent)
PY
    vok update-ref refs/heads/long "$(cat tip)"
    (ulimit -s 1024; vok name-rev --refs=refs/heads/long "$A") >named
    [ "$(cat named)" = "$A long~60000" ]
    run vok describe "$(cat tip)"
    assert_output "v0.1-60000-g$(cut -c1-7 tip)"
}
