#!/usr/bin/env bats
# Dates as identity lines and reference-log entries carry them, written by
# no well-behaved writer: a zone that a sign and four digits cannot hold,
# or a time past the last second of 9999 (or no time at all), shows as no
# date, an empty text, in every command and date mode, never as a wrapped
# or made-up date; the edges that can be shown (a time shown before 1970,
# times past 32 bits and past 3000) show as GNU date shows them, alike on
# every system. The objects are written byte for byte by python.

load test_helper

# The stamps: the time and zone as the lines carry them, and the TZ in
# which GNU date shows the same wall clock, or "none" for no date.
STAMPS=(
    "1000000000 +2147483648|none"
    "1000000000 -2147483648|none"
    "1000000000 +99999999999|none"
    "1000000000 +10000|none"
    "99999999999999999999 +0000|none"
    "253402300800 +0000|none"
    "-1 +0000|none"
    "1000000000 +0960|XXX-10"
    "0 -0100|XXX+1"
    "4294967296 +0000|UTC"
    "32535216000 +0200|XXX-2"
    "253402300799 +0000|UTC"
)

# A chain of one commit per stamp, "row N" (author and committer dated by
# the stamp), whose file f gains the line "row N", so that each line of f
# comes from its own commit; tag tN on commit N, tagged at the stamp. The
# reference log of branch r holds three entries: a zone beyond four
# digits, a time past 9999, and the shown stamp with 60 minutes.
setup_file() {
    cd "$BATS_FILE_TMPDIR" || return 1
    HOME=$BATS_FILE_TMPDIR "$VOK_BIN" init -q repo >/dev/null
    cd repo || return 1
    local support="$BATS_TEST_DIRNAME/support" lines="" parent="" row stamp blob tree commit tag
    local -a commits=()
    for row in "${!STAMPS[@]}"; do
        stamp=${STAMPS[row]%|*}
        lines+="row $row"$'\n'
        blob=$(printf '%s' "$lines" | python3 "$support/write_object.py" .vok/objects blob)
        tree=$(printf '100644 %s f\n' "$blob" | python3 "$support/write_tree.py" .vok/objects)
        commit=$({
            printf 'tree %s\n' "$tree"
            [ -z "$parent" ] || printf 'parent %s\n' "$parent"
            printf 'author A U Thor <author@example.com> %s\n' "$stamp"
            printf 'committer C O Mitter <committer@example.com> %s\n\nrow %d\n' "$stamp" "$row"
        } | python3 "$support/write_object.py" .vok/objects commit)
        tag=$(printf 'object %s\ntype commit\ntag t%d\ntagger T Agger <tagger@example.com> %s\n\nrow %d\n' \
            "$commit" "$row" "$stamp" "$row" | python3 "$support/write_object.py" .vok/objects tag)
        printf '%s\n' "$tag" >".vok/refs/tags/t$row"
        commits+=("$commit")
        parent=$commit
    done
    printf '%s\n' "$parent" >.vok/refs/heads/main
    printf 'ref: refs/heads/main\n' >.vok/HEAD
    printf '%s\n' "${commits[2]}" >.vok/refs/heads/r
    mkdir -p .vok/logs/refs/heads
    {
        printf '%s %s R <r@example.com> 1000000000 +2147483648\tfirst\n' "$(printf '0%.0s' {1..40})" "${commits[0]}"
        printf '%s %s R <r@example.com> 99999999999999999999 +0000\tsecond\n' "${commits[0]}" "${commits[1]}"
        printf '%s %s R <r@example.com> 1000000000 +0960\tthird\n' "${commits[1]}" "${commits[2]}"
    } >.vok/logs/refs/heads/r
}

setup() {
    common_setup
    export TZ=UTC
    cd "$BATS_FILE_TMPDIR/repo" || return 1
}

# The date of stamp row $1 in display mode $2 as GNU date shows it, or
# nothing for a stamp shown as no date. A relative date stands as "ago".
shown_date() {
    local stamp=${STAMPS[$1]%|*} tz=${STAMPS[$1]#*|}
    local seconds=${stamp% *} zone=${stamp#* }
    [ "$tz" != none ] || return 0
    case $2 in
    default) LC_ALL=C TZ=$tz date -d "@$seconds" "+%a %b %-d %H:%M:%S %Y $zone" ;;
    iso) LC_ALL=C TZ=$tz date -d "@$seconds" "+%Y-%m-%d %H:%M:%S $zone" ;;
    rfc) LC_ALL=C TZ=$tz date -d "@$seconds" "+%a, %d %b %Y %H:%M:%S $zone" ;;
    short) LC_ALL=C TZ=$tz date -d "@$seconds" +%Y-%m-%d ;;
    local) LC_ALL=C TZ=UTC date -d "@$seconds" "+%a %b %-d %H:%M:%S %Y" ;;
    raw) printf '%s %s\n' "$seconds" "$zone" ;;
    relative) echo ago ;;
    esac
}

# One line per stamp row: "row N" and the row's date in each mode given,
# each after a '|'; sorted.
expected_rows() {
    local row mode line
    for row in "${!STAMPS[@]}"; do
        line="row $row"
        for mode in "$@"; do
            line+="|$(shown_date "$row" "$mode")"
        done
        printf '%s\n' "$line"
    done | sort
}

# Compares the lines of $output, sorted, with the expected lines; relative
# dates ("N units ago", "in the future") compare as "ago".
rows_are() {
    diff -u <(printf '%s\n' "$1") \
        <(printf '%s\n' "$output" | sed -E 's/[^|]* ago(\||$)/ago\1/g; s/in the future/ago/g' | sort)
}

@test "log: the date placeholders in every date mode" {
    local mode
    for mode in default iso rfc short local raw relative; do
        run vok log --date="$mode" --format='%s|%ad|%cd' main
        assert_success
        rows_are "$(expected_rows "$mode" "$mode")"
    done
    # The fixed-mode placeholders; the time as written, or nothing without
    # digits.
    run vok log --format='%s|%ai|%aD|%ar|%at' main
    assert_success
    rows_are "$(expected_rows iso rfc relative | while IFS= read -r line; do
        row=${line%%|*}
        stamp=${STAMPS[${row#row }]%|*}
        time=${stamp% *}
        printf '%s|%s\n' "$line" "${time#-1}"
    done)"
}

@test "log, show and format-patch: the date lines of the built-in formats, of commits and tags" {
    # Each commit's "row N" line comes after its date lines.
    run vok log --pretty=fuller --date=iso main
    assert_success
    output=$(printf '%s\n' "$output" | awk '
        /^AuthorDate: / { author = substr($0, 13) }
        /^CommitDate: / { committer = substr($0, 13) }
        /^    row / { print substr($0, 5) "|" author "|" committer }')
    rows_are "$(expected_rows iso iso)"

    # A tag shows its tagger's date, then its commit's.
    run vok show -s --date=short $(printf 't%s ' "${!STAMPS[@]}")
    assert_success
    output=$(printf '%s\n' "$output" | awk '
        /^tag t/ { row = "row " substr($0, 6); count = 0 }
        /^Date:   / { date[count++] = substr($0, 9) }
        /^    row / { print row "|" date[0] "|" date[1] }')
    rows_are "$(expected_rows short short)"

    run vok format-patch --stdout --root main
    assert_success
    output=$(printf '%s\n' "$output" | awk '
        /^Date: / { date = substr($0, 7) }
        /^Subject: / { sub(/^Subject: \[PATCH [0-9]+\/[0-9]+\] /, ""); print $0 "|" date }')
    rows_are "$(expected_rows rfc)"
}

@test "for-each-ref: the tagger date in every mode, and the author and committer dates" {
    run vok for-each-ref --format='%(subject)|%(taggerdate)|%(taggerdate:iso)|%(taggerdate:rfc)|%(taggerdate:short)|%(taggerdate:local)|%(taggerdate:raw)|%(taggerdate:relative)' refs/tags
    assert_success
    rows_are "$(expected_rows default iso rfc short local raw relative)"
    run vok for-each-ref --format='%(subject)|%(authordate:iso)|%(committerdate:raw)' \
        refs/heads/main refs/heads/r
    assert_success
    rows_are "$(expected_rows iso raw | sed -n '/^row \(2\|11\)|/p')"
}

@test "cat-file: the tagger line of a tag in the default mode" {
    local row
    for row in "${!STAMPS[@]}"; do
        run vok cat-file -p "t$row"
        assert_success
        assert_line --index 3 "tagger T Agger <tagger@example.com> $(shown_date "$row" default)"
    done
}

@test "blame: the date column in a date mode, raw times and the porcelain times" {
    # Line N of f comes from commit "row N".
    run vok blame --date=rfc main -- f
    assert_success
    output=$(printf '%s\n' "$output" | sed -E 's/^\^?[0-9a-f]+ \(A U Thor (.*[^ ])? +[0-9]+\) (row [0-9]+)$/\2|\1/')
    rows_are "$(expected_rows rfc)"

    run vok blame -t main -- f
    assert_success
    output=$(printf '%s\n' "$output" | sed -E 's/^\^?[0-9a-f]+ \(A U Thor +(.*[^ ])? +[0-9]+\) (row [0-9]+)$/\2|\1/')
    rows_are "$(expected_rows raw)"

    # The machine-readable layout gives the time apart from the zone, and 0
    # for a time that cannot be shown (rows 4 to 6).
    run vok blame --porcelain main -- f
    assert_success
    output=$(printf '%s\n' "$output" | awk '
        /^author-time / { time = $2 } /^summary / { print substr($0, 9) "|" time }')
    rows_are "$(for row in "${!STAMPS[@]}"; do
        stamp=${STAMPS[row]%|*}
        case $row in 4 | 5 | 6) stamp=0 ;; esac
        printf 'row %d|%s\n' "$row" "${stamp% *}"
    done | sort)"
}

@test "reference logs: entries dated beyond the display are not read as entries, and lookups show no date for them" {
    # log -g reads the one well-formed entry.
    run vok log -g --date=iso --format='%gd %gs' r
    assert_success
    assert_line --index 0 "r@{$(shown_date 7 iso)} third"
    refute_output --partial first
    refute_output --partial second
    # A date before the log: the oldest line, whose zone has no date.
    run vok rev-parse 'r@{1990-01-01}'
    assert_success
    assert_line --index 0 "warning: log for 'r' only goes back to "
    # Entries by count back, each labelled with its date.
    run vok show-branch --reflog=3 r
    assert_success
    assert_line --index 0 --regexp '^! \[r@\{0\}\] \([0-9]+ years ago\) third$'
    assert_line --index 1 ' ! [r@{1}] () second'
    assert_line --index 2 '  ! [r@{2}] () first'
}
