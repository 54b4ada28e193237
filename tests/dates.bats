#!/usr/bin/env bats
# Dates against GNU date with the clock pinned: the unit tests of the
# approximate parser, the relative display and the current-time text run
# under faketime, and each compares its answers with GNU date's under the
# same pinned clock. And what the commands that read dates make of days
# that do not exist and of counts that reach before 1970.

load test_helper

# Runs the pinned-clock unit tests with the clock stopped at one instant,
# given in seconds so that every process sees the same instant whatever
# zone it reads its time in.
run_pinned() {
    skip_on_windows "faketime cannot pin a Windows program's clock"
    VOK_UNIT_TESTS="${VOK_BUILD_DIR:-$(dirname "$VOK_BIN")}/vok_unit_tests"
    [ -x "$VOK_UNIT_TESTS" ] || skip "the unit tests are not built beside vok"
    local seconds
    seconds=$(TZ=UTC date -d "$1" +%s)
    # faketime works by preloading a library, which a sanitizer build must
    # be told to accept.
    run env VOK_PINNED_NOW="$seconds" FAKETIME_FMT=%s ASAN_OPTIONS=verify_asan_link_order=0 \
        faketime -f "$seconds" "$VOK_UNIT_TESTS" --gtest_filter='DateFaketime*'
}

setup() {
    common_setup
    export TZ=UTC
}

@test "pinned on a Sunday at noon: approximate dates and relative display agree with GNU date" {
    run_pinned '2026-03-15 12:00:00 UTC'
    assert_success
    assert_output --partial '[  PASSED  ] 3 tests.'
    refute_output --partial 'SKIPPED'
}

@test "pinned late on the last day of a month: the same agreement" {
    run_pinned '2026-07-31 23:45:10 UTC'
    assert_success
    assert_output --partial '[  PASSED  ] 3 tests.'
    refute_output --partial 'SKIPPED'
}

# A repository with one commit and its reference log.
one_commit() {
    export VOK_AUTHOR_NAME=A VOK_AUTHOR_EMAIL=a@example.com VOK_COMMITTER_NAME=C \
        VOK_COMMITTER_EMAIL=c@example.com
    vok init -q repo && cd repo || return 1
    printf 'a\n' >f
    vok add f
    vok commit -q -m one
}

@test "days that do not exist and times out of range are refused where GNU date refuses them" {
    one_commit
    local text
    for text in '2005-02-30 10:00:00 +0000' '2005-04-31 10:00:00 +0000' '2005-02-29 10:00:00 +0000' \
        '2005-13-13 10:00:00 +0000' '2005-01-00 10:00:00 +0000' '2005-01-01 25:00:00 +0000' \
        '2005-01-01 10:60:00 +0000' 'Feb 30 2005 10:00:00 +0000'; do
        run date -d "$text"
        assert_failure
        # A date of an identity is fatal; an expiry date is no date.
        VOK_AUTHOR_DATE=$text run vok commit-tree HEAD^{tree} <<<x
        assert_failure 128
        assert_output --partial "invalid date in VOK_AUTHOR_DATE: '$text'"
        run vok reflog expire --expire="$text" master
        assert_failure 128
        assert_output "fatal: '$text' is not a date"
    done
    # A leap day is a day.
    VOK_AUTHOR_DATE="2004-02-29 10:00:00 +0100" run vok commit-tree HEAD^{tree} <<<x
    assert_success
    run vok cat-file commit "$output"
    assert_line --index 1 "author A <a@example.com> $(date -d '2004-02-29 10:00:00 +0100' +%s) +0100"
}

@test "counts of units back that reach before 1970 give its start; plural weekdays count as one" {
    vok init -q repo && cd repo
    local text
    for text in '99999999999999999999 days ago' '300000000000 years ago' \
        '99999999999999999999 seconds ago' '10000000 weeks ago' '99999999999999999999 months ago'; do
        run vok rev-parse --since="$text"
        assert_success
        assert_output --max-age=0
    done
    # The days (the times of day follow the clock), against GNU date's.
    local row phrase gnu
    for row in '2 fridays ago|last friday -1 week' '2 friday ago|last friday -1 week' \
        'last fridays|last friday' '3 Mondays ago|last monday -2 weeks'; do
        phrase=${row%|*} gnu=${row#*|}
        run vok rev-parse --since="$phrase"
        assert_success
        assert_equal "$(date -d "@${output#--max-age=}" +%F)" "$(date -d "$gnu" +%F)"
    done
}
