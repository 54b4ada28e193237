#!/usr/bin/env bats
# rerere: a conflict's pre-image recorded under the id of its normalised
# sides, the user's resolution recorded and replayed when the conflict comes
# back (also with the sides swapped), staging on request, forget, clear,
# expiry by age, status, diff, and the merge-state file.

load test_helper

setup() {
    common_setup
    export VOK_AUTHOR_NAME="Tomas Ilves" VOK_AUTHOR_EMAIL="tomas@ilves.example"
    export VOK_COMMITTER_NAME="Tomas Ilves" VOK_COMMITTER_EMAIL="tomas@ilves.example"
    vok init -q repo
    cd repo
    vok config rerere.enabled true
    printf '%s\n' one two three four five six seven eight nine >../base
    sed -e 's/^two$/zebra/' -e 's/^eight$/apple/' ../base >../ours
    sed -e 's/^two$/yak/' -e 's/^eight$/banana/' ../base >../theirs
    sed -e 's/^two$/yak and zebra/' -e 's/^eight$/apple pie/' ../base >../resolved
    base=$(vok hash-object -w ../base)
    ours=$(vok hash-object -w ../ours)
    theirs=$(vok hash-object -w ../theirs)
    vok add .
    vok commit -q --allow-empty -m start
    # Both regions' sides in byte order, each side followed by a NUL.
    id=$(printf 'yak\n\0zebra\n\0apple\n\0banana\n\0' | sha1sum | cut -c1-40)
}

# conflict PATH OURS THEIRS: the index holds the three stages of PATH and
# the file the text merge leaves with its markers.
conflict() {
    local path=$1 one=$2 two=$3
    printf '0 %s\t%s\n' 0000000000000000000000000000000000000000 "$path" |
        vok update-index --index-info
    printf '100644 %s 1\t%s\n100644 %s 2\t%s\n100644 %s 3\t%s\n' \
        "$base" "$path" "${!one}" "$path" "${!two}" "$path" | vok update-index --index-info
    mkdir -p "$(dirname "$path")"
    run --separate-stderr vok merge-file -p -L ours -L base -L theirs "../$one" ../base "../$two"
    [ "$status" -eq 1 ]
    printf '%s\n' "$output" >"$path"
}

@test "a resolution is recorded, then replayed when the conflict returns, sides swapped too" {
    conflict colours.txt ours theirs
    run --separate-stderr vok rerere
    assert_success
    [[ "$stderr" =~ "Recorded preimage for 'colours.txt'" ]]
    # The record's name is the SHA-1 of the normalised sides.
    [ -f ".vok/rr-cache/$id/preimage" ]
    [ "$(vok rerere status)" = colours.txt ]
    printf '%s\tcolours.txt\0' "$id" | cmp - .vok/MERGE_RR
    # The pre-image holds the regions without labels, sides in order.
    grep -qx '<<<<<<<' ".vok/rr-cache/$id/preimage"
    [ "$(sed -n '/^<<<<<<<$/,/^>>>>>>>$/p' ".vok/rr-cache/$id/preimage" | head -5 | tr '\n' ' ')" = \
        "<<<<<<< yak ======= zebra >>>>>>> " ]

    cp ../resolved colours.txt
    run --separate-stderr vok rerere
    assert_success
    [[ "$stderr" =~ "Recorded resolution for 'colours.txt'" ]]
    cmp ../resolved ".vok/rr-cache/$id/postimage"
    [ ! -s .vok/MERGE_RR ]
    vok add colours.txt
    vok commit -q -m resolved

    for sides in "ours theirs" "theirs ours"; do
        conflict colours.txt $sides
        run --separate-stderr vok rerere
        assert_success
        [[ "$stderr" =~ "Resolved 'colours.txt' using previous resolution." ]] || { echo "$sides: $stderr"; false; }
        cmp ../resolved colours.txt
        # Not staged unless asked for.
        [ "$(vok ls-files -u | wc -l)" -eq 3 ]
        [ "$(ls .vok/rr-cache)" = "$id" ]
    done
}

@test "the commit that resolves a conflict records its resolution" {
    conflict colours.txt ours theirs
    vok rerere 2>/dev/null
    cp ../resolved colours.txt
    vok add colours.txt
    run --separate-stderr vok commit -q -m resolved
    assert_success
    [[ "$stderr" =~ "Recorded resolution for 'colours.txt'" ]]
    cmp ../resolved ".vok/rr-cache/$id/postimage"
    [ -z "$(vok rerere status)" ]
}

@test "automatic staging: the option or the setting stages the replayed file" {
    conflict colours.txt ours theirs
    vok rerere 2>/dev/null
    cp ../resolved colours.txt
    vok rerere 2>/dev/null
    resolved_id=$(vok hash-object ../resolved)
    for how in option setting; do
        conflict colours.txt theirs ours
        if [ "$how" = option ]; then
            run --separate-stderr vok rerere --rerere-autoupdate
        else
            run --separate-stderr vok -c rerere.autoupdate=true rerere
        fi
        assert_success
        [[ "$stderr" =~ "Staged 'colours.txt' using previous resolution." ]]
        assert_equal "$(vok ls-files -s colours.txt)" "100644 $resolved_id 0	colours.txt"
    done
    # The negated option wins over the setting.
    conflict colours.txt ours theirs
    run --separate-stderr vok -c rerere.autoupdate=true rerere --no-rerere-autoupdate
    [[ "$stderr" =~ "Resolved 'colours.txt' using previous resolution." ]]
    [ "$(vok ls-files -u | wc -l)" -eq 3 ]
}

@test "forget removes the resolution and opens the conflict again" {
    # The conflict in the index's stages, or resolved and staged (its stages
    # kept in the index's resolve-undo record).
    for how in stages staged; do
        conflict colours.txt ours theirs
        vok rerere 2>/dev/null
        cp ../resolved colours.txt
        vok rerere 2>/dev/null
        [ -f ".vok/rr-cache/$id/postimage" ]
        if [ $how = stages ]; then
            conflict colours.txt ours theirs
        else
            vok add colours.txt
        fi
        run --separate-stderr vok rerere forget colours.txt
        assert_success
        [[ "$stderr" =~ "Forgot resolution for 'colours.txt'" ]] || { echo "$how: $stderr"; false; }
        [ ! -e ".vok/rr-cache/$id/postimage" ]
        [ -f ".vok/rr-cache/$id/preimage" ]
        [ "$(vok rerere status)" = colours.txt ]
        # Nothing left to forget.
        run --separate-stderr vok rerere forget colours.txt
        [[ "$stderr" =~ "no remembered resolution for 'colours.txt'" ]]
        rm -rf .vok/rr-cache/* .vok/MERGE_RR
    done
    run --separate-stderr vok rerere forget
    assert_failure 129
}

@test "clear drops the open conflicts' records and the merge state, resolved ones stay" {
    conflict colours.txt ours theirs
    vok rerere 2>/dev/null
    cp ../resolved colours.txt
    vok rerere 2>/dev/null
    # A second conflict, still open.
    sed -i 's/^yak$/yeti/' ../theirs
    theirs=$(vok hash-object -w ../theirs)
    conflict other.txt ours theirs
    vok rerere 2>/dev/null
    [ "$(ls .vok/rr-cache | wc -l)" -eq 2 ]
    open_id=$(cut -c1-40 .vok/MERGE_RR)
    run --separate-stderr vok rerere clear
    assert_success
    [ ! -e .vok/MERGE_RR ]
    [ "$(ls .vok/rr-cache)" = "$id" ]
    [ ! -e ".vok/rr-cache/$open_id" ]
}

@test "gc expires records by age: resolved after 60 days, unresolved after 15, or as configured" {
    mk() { mkdir -p ".vok/rr-cache/$1"; printf 'x\n' >".vok/rr-cache/$1/$2"; touch -d "$3 days ago" ".vok/rr-cache/$1/$2"; }
    r70=$(printf '%040d' 1); r30=$(printf '%040d' 2); u20=$(printf '%040d' 3); u5=$(printf '%040d' 4)
    mk "$r70" postimage 70; mk "$r70" preimage 1
    mk "$r30" postimage 30
    mk "$u20" preimage 20
    mk "$u5" preimage 5
    mkdir .vok/rr-cache/not-a-record
    run --separate-stderr vok rerere gc
    assert_success
    [ "$(ls .vok/rr-cache | tr '\n' ' ')" = "$r30 $u5 not-a-record " ]
    run --separate-stderr vok -c gc.rerereresolved=10 -c gc.rerereunresolved=2 rerere gc
    assert_success
    [ "$(ls .vok/rr-cache)" = not-a-record ]
}

@test "diff shows the pre-image against the file; unknown words are usage errors" {
    conflict colours.txt ours theirs
    vok rerere 2>/dev/null
    sed -i 's/^zebra$/zebra crossing/' colours.txt
    run --separate-stderr vok rerere diff
    assert_success
    [[ "$output" == "--- a/colours.txt"$'\n'"+++ b/colours.txt"$'\n'"@@ "* ]]
    [[ "$output" =~ $'\n'"+<<<<<<< ours"$'\n' ]]
    [[ "$output" =~ $'\n'"-yak"$'\n' ]]
    [[ "$output" =~ $'\n'"+zebra crossing"$'\n' ]]
    run --separate-stderr vok rerere tidy
    assert_failure 129
}

@test "the merge-state file holds paths longer than 258 bytes" {
    long=$(printf 'folder-%02d/' $(seq 1 30))colours.txt
    [ "${#long}" -gt 258 ]
    conflict "$long" ours theirs
    vok rerere 2>/dev/null
    [ "$(vok rerere status)" = "$long" ]
    cp ../resolved "$long"
    run --separate-stderr vok rerere
    assert_success
    [[ "$stderr" =~ "Recorded resolution for '$long'" ]]
}

@test "a corrupt merge-state file is fatal" {
    for bad in "nothex\tpath" "$id\t../outside.txt" "$id\t.vok/config" "$id path"; do
        printf "$bad\0" >.vok/MERGE_RR
        run --separate-stderr vok rerere status
        assert_failure 128
        [[ "$stderr" =~ "corrupt MERGE_RR" ]]
    done
}

@test "a conflicted path behind a symbolic link is neither replayed nor recorded" {
    skip_on_windows "symbolic links"
    conflict colours.txt ours theirs
    vok rerere 2>/dev/null
    cp ../resolved colours.txt
    vok rerere 2>/dev/null
    # The same conflict at a path whose directory leads out of the tree.
    mkdir ../outside
    ln -s ../outside linked
    conflict linked/colours.txt ours theirs
    cp linked/colours.txt ../conflicted
    run --separate-stderr vok rerere
    assert_success
    [[ "$stderr" =~ "beyond a symbolic link" ]]
    [[ ! "$stderr" =~ "Resolved" ]]
    cmp ../conflicted ../outside/colours.txt
    [ -z "$(vok rerere status)" ]
}

@test "off when disabled, or unset without the record directory; the directory switches it on" {
    conflict colours.txt ours theirs
    vok config rerere.enabled false
    rm -rf .vok/rr-cache .vok/MERGE_RR
    run --separate-stderr vok rerere
    assert_success
    [ ! -e .vok/rr-cache ] && [ ! -e .vok/MERGE_RR ]
    vok config --unset rerere.enabled
    vok rerere 2>/dev/null
    [ ! -e .vok/rr-cache ] && [ ! -e .vok/MERGE_RR ]
    mkdir .vok/rr-cache
    run --separate-stderr vok rerere
    [[ "$stderr" =~ "Recorded preimage for 'colours.txt'" ]]
}
