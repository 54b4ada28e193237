#!/usr/bin/env bats
# Dates against GNU date with the clock pinned: the unit tests of the
# approximate parser, the relative display and the current-time text run
# under faketime, and each compares its answers with GNU date's under the
# same pinned clock.

load test_helper

# Runs the pinned-clock unit tests with the clock stopped at one instant,
# given in seconds so that every process sees the same instant whatever
# zone it reads its time in.
run_pinned() {
    local seconds
    seconds=$(TZ=UTC date -d "$1" +%s)
    # faketime works by preloading a library, which a sanitizer build must
    # be told to accept.
    run env VOK_PINNED_NOW="$seconds" FAKETIME_FMT=%s ASAN_OPTIONS=verify_asan_link_order=0 \
        faketime -f "$seconds" "$VOK_UNIT_TESTS" --gtest_filter='DateFaketime*'
}

setup() {
    : "${VOK_BIN:?VOK_BIN must name the vok binary}"
    skip_on_windows "faketime cannot pin a Windows program's clock"
    VOK_UNIT_TESTS="${VOK_BUILD_DIR:-$(dirname "$VOK_BIN")}/vok_unit_tests"
    [ -x "$VOK_UNIT_TESTS" ] || skip "the unit tests are not built beside vok"
    cd "$BATS_TEST_TMPDIR" || return 1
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
