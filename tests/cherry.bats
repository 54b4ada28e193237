#!/usr/bin/env bats
# cherry: the commits of a branch not in its upstream, '-' when the same
# change is already upstream (applied there with other context), '+' when
# not; the limit, equal ends, and the configured upstream.

load test_helper

setup() {
    common_setup
    export VOK_AUTHOR_NAME="Mira Oduya" VOK_AUTHOR_EMAIL="mira@oduya.example"
    export VOK_COMMITTER_NAME="Mira Oduya" VOK_COMMITTER_EMAIL="mira@oduya.example"
    vok init -q repo
    cd repo
    vok symbolic-ref HEAD refs/heads/main
    printf '%s\n' 1 2 3 4 5 6 7 8 9 10 11 12 >list.txt
    printf 'notes\n' >notes.txt
    vok add list.txt notes.txt
    vok commit -q -m "Base"
    base=$(vok rev-parse HEAD)
    # The topic: two changes.
    vok checkout -q -b topic
    sed -i 's/^2$/two/' list.txt
    vok commit -q -a -m "Spell two"
    T1=$(vok rev-parse HEAD)
    printf 'more notes\n' >>notes.txt
    vok commit -q -a -m "More notes"
    T2=$(vok rev-parse HEAD)
    # Upstream: an unrelated change near the end, then the first topic
    # change made again on top of it.
    vok checkout -q main
    sed -i 's/^11$/eleven/' list.txt
    vok commit -q -a -m "Spell eleven"
    sed -i 's/^2$/two/' list.txt
    vok commit -q -a -m "Spell two, upstream"
}

@test "changes already upstream are '-', the others '+', oldest first" {
    run --separate-stderr vok cherry main topic
    assert_success
    assert_output "- $T1
+ $T2"
    run --separate-stderr vok cherry -v --abbrev main topic
    assert_output "- ${T1:0:7} Spell two
+ ${T2:0:7} More notes"
    # A limit hides the commits at or below it.
    run --separate-stderr vok cherry main topic "$T1"
    assert_output "+ $T2"
    # Equal ends print nothing.
    run --separate-stderr vok cherry topic topic
    assert_success
    assert_output ""
}

@test "without arguments the configured upstream is used, or the usage is shown" {
    vok checkout -q topic
    run --separate-stderr vok cherry
    assert_failure 129
    [[ "$stderr" == *"Could not find a tracked remote branch"* ]]
    vok config branch.topic.remote .
    vok config branch.topic.merge refs/heads/main
    run --separate-stderr vok cherry
    assert_success
    assert_output "- $T1
+ $T2"
    run --separate-stderr vok cherry no-such-branch topic
    assert_failure 128
}
