#!/usr/bin/env bats
# Bisection: a driving script marks good, bad and skip through the
# bisection references until the helper names the first bad commit, every
# candidate checked against an independent python computation of the
# halving (tests/support/bisect_halving.py); the listing's bisection modes
# (the best commit, every candidate with its distance, shell variables);
# the ancestry check through merge bases and its exits.

load test_helper
load bisect_fixture

setup_file() {
    export VOK_CONFIG_NOSYSTEM=1
    export HOME="$BATS_FILE_TMPDIR/home"
    mkdir -p "$HOME"
    cd "$BATS_FILE_TMPDIR" || return 1
    build_bisect_fixture
}

setup() {
    common_setup
    export VOK_AUTHOR_NAME="Oriel Venn" VOK_AUTHOR_EMAIL="oriel@example.org"
    export VOK_COMMITTER_NAME="Oriel Venn" VOK_COMMITTER_EMAIL="oriel@example.org"
    cp -r "$BATS_FILE_TMPDIR/repo" "$TEST_ROOT/repo"
    cp "$BATS_FILE_TMPDIR/ids.txt" "$TEST_ROOT/ids.txt"
    cd "$TEST_ROOT/repo" || return 1
    declare -gA NAMES=()
    local name id
    while read -r name id; do
        printf -v "$name" '%s' "$id"
        NAMES[$id]=$name
    done <../ids.txt
    HALVING="python3 $VOK_SOURCE_DIR/tests/support/bisect_halving.py .vok/objects"
}

# halving BAD [good=ID]... [skip=ID]...: the python answer in ./halving.txt.
halving() {
    $HALVING "$@" >halving.txt
}

halving_value() {
    awk -v key="$1" '$1 == key { $1 = ""; sub(/^ /, ""); print }' halving.txt
}

halving_weight() {
    awk -v id="$1" '$1 == "weight" && $2 == id { print $3 }' halving.txt
}

mark() {
    case $1 in
    bad) vok update-ref refs/bisect/bad "$2" ;;
    *) vok update-ref "refs/bisect/$1-$2" "$2" ;;
    esac
}

# The verdicts as the references hold them: BAD and VERDICTS (good=ID and
# skip=ID words for the halving).
read_verdicts() {
    BAD=$(vok rev-parse refs/bisect/bad)
    VERDICTS=()
    local name id
    while read -r name id; do
        case $name in
        refs/bisect/good-*) VERDICTS+=("good=$id") ;;
        refs/bisect/skip-*) VERDICTS+=("skip=$id") ;;
        esac
    done < <(vok for-each-ref --format='%(refname) %(objectname)' refs/bisect/)
}

@test "a driven bisection with good, bad and skip names the first bad commit" {
    mark bad "$c20"
    mark good "$c2"
    local skipped_once=no steps=0 candidate weight all
    while :; do
        read_verdicts
        halving "$BAD" "${VERDICTS[@]}"
        run vok bisect--helper --next
        [ "$status" -ne 10 ] || break
        [ "$status" -eq 0 ] || fail "step ended with $status: $output"
        steps=$((steps + 1))
        [ "$steps" -le 12 ] || fail "the bisection does not end"

        # The candidate is one the halving allows, and it is checked out.
        candidate=$(cat .vok/bisect-expected)
        [[ " $(halving_value choose) " == *" $candidate "* ]] ||
            fail "step $steps chose ${NAMES[$candidate]}, the halving allows: $(halving_value choose)"
        [ "$(cat step.txt)" = "${NAMES[$candidate]}" ]
        [ "$(vok rev-parse HEAD)" = "$candidate" ]
        weight=$(halving_weight "$candidate")
        all=$(halving_value all)
        assert_line --index 0 --regexp "^Bisecting: $((all - weight - 1)) revisions? left to test after this \(roughly $(halving_value steps) steps?\)$"

        if [ "$skipped_once" = no ]; then
            skipped_once=yes
            mark skip "$candidate"
        elif [ "$(cat verdict.txt)" = broken ]; then
            mark bad "$candidate"
        else
            mark good "$candidate"
        fi
    done
    assert_line --index 0 "$c14 is the first bad commit"
    assert_output --partial "    c14"
    assert_output --regexp $'\n:100644 100644 [0-9a-f]{40} [0-9a-f]{40} M\tstep.txt'
    [ "$steps" -ge 3 ]
}

@test "rev-list --bisect keeps the best commit; --bisect-all lists every candidate by distance" {
    mark bad "$c20"
    mark good "$c2"
    halving "$c20" "good=$c2"
    run vok rev-list --bisect
    assert_success
    [ "${#lines[@]}" -eq 1 ]
    [[ " $(halving_value choose) " == *" ${lines[0]} "* ]]

    run vok rev-list "$c20" "^$c2" --bisect-all
    assert_success
    local all expected="" id weight distance
    all=$(halving_value all)
    [ "${#lines[@]}" -eq "$all" ]
    while read -r id weight; do
        distance=$((weight < all - weight ? weight : all - weight))
        expected+="$distance $id"$'\n'
    done < <(awk '$1 == "weight" { print $2, $3 }' halving.txt)
    expected=$(printf '%s' "$expected" | sort -k1,1nr -k2,2)
    local got
    got=$(printf '%s\n' "${lines[@]}" | sed -E 's/^([0-9a-f]{40}) \(dist=([0-9]+)\)$/\2 \1/')
    [ "$got" = "$expected" ] || fail "$(diff <(echo "$expected") <(echo "$got"))"
}

@test "rev-list --bisect-vars prints assignments that sh evaluates" {
    halving "$c20" "good=$c9"
    run vok rev-list --bisect-vars "$c20" "^$c9"
    assert_success
    printf '%s\n' "$output" >vars.sh
    run sh -c '. ./vars.sh && printf "%s %s %s %s %s %s\n" "$bisect_candidate" \
        "$bisect_remaining" "$bisect_if_good" "$bisect_if_bad" "$bisect_total" "$bisect_steps"'
    assert_success
    read -r candidate remaining if_good if_bad total steps <<<"$output"
    local weight all
    all=$(halving_value all)
    weight=$(halving_weight "$candidate")
    [[ " $(halving_value choose) " == *" $candidate "* ]]
    [ "$total" = "$all" ]
    [ "$if_bad" = $((weight - 1)) ]
    [ "$if_good" = $((all - weight - 1)) ]
    [ "$remaining" = $(((all - weight > weight ? all - weight : weight) - 1)) ]
    [ "$steps" = "$(halving_value steps)" ]

    # Nothing left to test: no output and status 1.
    run vok rev-list --bisect-vars "$c9" "^$c9"
    [ "$status" -eq 1 ]
    [ -z "$output" ]
}

@test "bisection corner cases end with their statuses" {
    # Without good commits the whole history of the bad one is searched.
    mark bad "$c1"
    run vok bisect--helper --next
    [ "$status" -eq 10 ]
    assert_line --index 0 "$c1 is the first bad commit"

    # The good commit is the bad one: nothing left.
    mark good "$c1"
    run vok bisect--helper --next
    [ "$status" -eq 1 ]
    assert_output "$c1 was both good and bad"

    # Everything left is skipped.
    vok update-ref -d "refs/bisect/good-$c1"
    mark bad "$c4"
    mark good "$c2"
    mark skip "$c3"
    mark skip "$c4"
    run vok bisect--helper --next
    [ "$status" -eq 2 ]
    assert_line "$c3"
    assert_line "$c4"

    run vok bisect--helper
    [ "$status" -eq 129 ]
}

@test "a good commit beside the bad line sends the bisection to the merge base first" {
    mark bad "$c11"
    mark good "$s2"
    run vok bisect--helper --next
    assert_success
    assert_line --index 0 "Bisecting: a merge base must be tested"
    [ "$(cat .vok/bisect-expected)" = "$c5" ]
    [ "$(cat step.txt)" = c5 ]
    [ ! -e .vok/bisect-ancestry-checked ]

    # When the merge bases are all good, the same run goes on to the
    # candidates, which must not be disturbed by the checks before them.
    mark good "$c8"
    halving "$c11" "good=$s2" "good=$c8"
    run vok bisect--helper --next
    assert_success
    [[ " $(halving_value choose) " == *" $(cat .vok/bisect-expected) "* ]]
    [ -f .vok/bisect-ancestry-checked ]
}

@test "a bad merge base is reported, with its own status when it was the candidate" {
    mark bad "$c5"
    mark good "$c10"
    run vok bisect--helper --next
    [ "$status" -eq 1 ]
    assert_output --partial "not ancestors of the bad"
    printf '%s\n' "$c5" >.vok/bisect-expected
    run vok bisect--helper --next
    [ "$status" -eq 3 ]
    assert_output --partial "The merge base $c5 is bad."
}

@test "saved path limits narrow the candidates; unreadable quoting is fatal" {
    # Every commit changes step.txt; only c14 changes verdict.txt.
    mark bad "$c20"
    mark good "$c2"
    printf "'verdict.txt'\n" >.vok/bisect-paths
    run vok bisect--helper --next
    assert_success
    assert_line --index 0 "Bisecting: 0 revisions left to test after this (roughly 0 steps)"
    [ "$(cat .vok/bisect-expected)" = "$c14" ]
    mark bad "$c14"
    run vok bisect--helper --next
    [ "$status" -eq 10 ]
    assert_line --index 0 "$c14 is the first bad commit"

    printf "'verdict.txt\n" >.vok/bisect-paths
    run vok bisect--helper --next
    [ "$status" -eq 128 ]
    assert_output --partial "line 1"
}
