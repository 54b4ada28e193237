#!/usr/bin/env bats
# Commit formats through rev-list: golden outputs of every built-in format
# over commits with a multi-paragraph message, an empty message, a Latin-1
# message and author (re-encoded, checked against iconv) and a UTF-8
# author; dates checked against GNU date with TZ; user-format
# placeholders, the author map and format aliases.

load test_helper

# The commits, written whole with hash-object so that every byte is ours.
#   P1  root, UTF-8 author, three paragraphs (one indented, trailing blanks)
#   P2  P1, an empty message
#   P3  P2, ISO-8859-1 message and author name with an encoding line
#   S   P1, a side commit
#   P4  P3 S, a merge
setup_file() {
    export VOK_CONFIG_NOSYSTEM=1
    export HOME="$BATS_FILE_TMPDIR/home"
    mkdir -p "$HOME"
    cd "$BATS_FILE_TMPDIR" || return 1
    "$VOK_BIN" init -q repo >/dev/null
    cd repo || return 1
    local empty_tree maelle tamsin
    empty_tree=$(printf '' | "$VOK_BIN" hash-object -w -t tree --stdin)
    maelle="Maëlle Ørskov <maelle@example.org>"
    tamsin="Tamsin Oakhurst <tamsin@example.net>"
    commit_object() {
        "$VOK_BIN" hash-object -w -t commit --stdin
    }
    P1=$(printf 'tree %s\nauthor %s 1700000000 +0100\ncommitter %s 1700086400 -0500\n\n%s\n' \
        "$empty_tree" "$maelle" "$tamsin" \
        $'Teach the parser about blocks\n\nThe parser now reads nested blocks and   \nkeeps their order.\n\n   Indented example line' |
        commit_object)
    P2=$(printf 'tree %s\nparent %s\nauthor %s 1700090000 +0100\ncommitter %s 1700090000 +0100\n\n' \
        "$empty_tree" "$P1" "$tamsin" "$tamsin" | commit_object)
    P3=$(printf 'tree %s\nparent %s\nauthor Jos\xe9 Pi\xf1eiro <jose@example.com> 1700100000 +0000\ncommitter %s 1700100000 +0000\nencoding ISO-8859-1\n\nCaf\xe9 cr\xe8me\n\nD\xe9tails ici.\n' \
        "$empty_tree" "$P2" "$tamsin" | commit_object)
    S=$(printf 'tree %s\nparent %s\nauthor %s 1700095000 +0100\ncommitter %s 1700095000 +0100\n\nside work\n' \
        "$empty_tree" "$P1" "$tamsin" "$tamsin" | commit_object)
    P4=$(printf 'tree %s\nparent %s\nparent %s\nauthor %s 1700200000 +0100\ncommitter %s 1700200000 +0100\n\nMerge side work\n' \
        "$empty_tree" "$P3" "$S" "$tamsin" "$tamsin" | commit_object)
    "$VOK_BIN" update-ref refs/heads/main "$P4"
    "$VOK_BIN" update-ref refs/tags/first "$P1"
    printf 'P1=%s\nP2=%s\nP3=%s\nS=%s\nP4=%s\nTREE=%s\n' "$P1" "$P2" "$P3" "$S" "$P4" "$empty_tree" >../ids.sh
}

setup() {
    common_setup
    . "$BATS_FILE_TMPDIR/ids.sh"
    cd "$BATS_FILE_TMPDIR/repo" || return 1
}

# The normal date display of seconds in a zone given as +HHMM or -HHMM.
normal_date() {
    TZ=$(zone_tz "$2") date -d "@$1" "+%a %b %-d %H:%M:%S %Y $2"
}
rfc_date() {
    TZ=$(zone_tz "$2") date -d "@$1" "+%a, %d %b %Y %H:%M:%S $2"
}
iso_date() {
    TZ=$(zone_tz "$2") date -d "@$1" "+%Y-%m-%d %H:%M:%S $2"
}
# A POSIX TZ value for a +HHMM zone (whose sign POSIX writes the other way).
zone_tz() {
    local sign=${1:0:1} hours=${1:1:2} minutes=${1:3:2}
    [ "$sign" = "+" ] && sign=- || sign=+
    printf 'UTC%s%s:%s' "$sign" "$hours" "$minutes"
}

# Compares the bytes of a command's standard output with the expected text.
output_is() {
    local expected=$1
    shift
    "$@" >actual
    printf '%s' "$expected" >expected
    diff -u expected actual
}

P1_BODY='    Teach the parser about blocks

    The parser now reads nested blocks and
    keeps their order.

       Indented example line
'

@test "the medium, short, full and fuller formats" {
    output_is "commit $P1
Author: Maëlle Ørskov <maelle@example.org>
Date:   $(normal_date 1700000000 +0100)

$P1_BODY
" vok rev-list --pretty=medium --no-walk "$P1"
    # With no name the medium format is the default.
    output_is "commit $P1
Author: Maëlle Ørskov <maelle@example.org>
Date:   $(normal_date 1700000000 +0100)

$P1_BODY
" vok rev-list --pretty --no-walk "$P1"
    output_is "commit $P1
Author: Maëlle Ørskov <maelle@example.org>

    Teach the parser about blocks

" vok rev-list --pretty=short --no-walk "$P1"
    output_is "commit $P1
Author: Maëlle Ørskov <maelle@example.org>
Commit: Tamsin Oakhurst <tamsin@example.net>

$P1_BODY
" vok rev-list --pretty=full --no-walk "$P1"
    output_is "commit $P1
Author:     Maëlle Ørskov <maelle@example.org>
AuthorDate: $(normal_date 1700000000 +0100)
Commit:     Tamsin Oakhurst <tamsin@example.net>
CommitDate: $(normal_date 1700086400 -0500)

$P1_BODY
" vok rev-list --pretty=fuller --no-walk "$P1"
}

@test "the raw, one-line and mail formats" {
    output_is "commit $P1
tree $TREE
author Maëlle Ørskov <maelle@example.org> 1700000000 +0100
committer Tamsin Oakhurst <tamsin@example.net> 1700086400 -0500

$P1_BODY
" vok rev-list --pretty=raw --no-walk "$P1"
    # --header alone ends each entry with a NUL.
    vok rev-list --header --no-walk "$P1" >actual
    [ "$(tail -c 1 actual | od -An -c | tr -d ' ')" = '\0' ]
    [ "$(head -1 actual)" = "$P1" ]
    output_is "$P4 Merge side work
$P3 Café crème
$P2 
" vok rev-list --pretty=oneline --no-walk "$P4" "$P3" "$P2"
    output_is "commit $P1
From: =?UTF-8?q?Ma=C3=ABlle=20=C3=98rskov?= <maelle@example.org>
Date: $(rfc_date 1700000000 +0100)

Teach the parser about blocks

The parser now reads nested blocks and
keeps their order.

   Indented example line

" vok rev-list --pretty=email --no-walk "$P1"
    # The encoded sender decodes back to the name.
    run python3 -c 'import email.header, sys
word = sys.stdin.read().split("\n")[1][len("From: "):].rsplit(" <", 1)[0]
(raw, charset), = email.header.decode_header(word)
print(raw.decode(charset))' <actual
    assert_output "Maëlle Ørskov"
}

@test "a merge shows its parents; an empty message leaves no body" {
    output_is "commit $P4
Merge: $P3 $S
Author: Tamsin Oakhurst <tamsin@example.net>
Date:   $(normal_date 1700200000 +0100)

    Merge side work

" vok rev-list --pretty=medium --no-walk "$P4"
    output_is "commit $P4
Merge: ${P3:0:7} ${S:0:7}
Author: Tamsin Oakhurst <tamsin@example.net>

    Merge side work

" vok rev-list --pretty=short --abbrev=7 --no-walk "$P4"
    output_is "commit $P2
Author: Tamsin Oakhurst <tamsin@example.net>
Date:   $(normal_date 1700090000 +0100)

" vok rev-list --pretty=medium --no-walk "$P2"
    output_is "commit $P2
From: Tamsin Oakhurst <tamsin@example.net>
Date: $(rfc_date 1700090000 +0100)


" vok rev-list --pretty=email --no-walk "$P2"
}

@test "a Latin-1 commit is shown in UTF-8, or as stored without re-encoding" {
    printf 'commit %s\nAuthor: Jos\xe9 Pi\xf1eiro <jose@example.com>\nDate:   %s\n\n    Caf\xe9 cr\xe8me\n\n    D\xe9tails ici.\n\n' \
        "$P3" "$(normal_date 1700100000 +0000)" | iconv -f ISO-8859-1 -t UTF-8 >expected
    vok rev-list --pretty=medium --no-walk "$P3" >actual
    diff -u expected actual
    # The raw form loses the encoding line once the text is UTF-8.
    vok rev-list --pretty=raw --no-walk "$P3" >actual
    run grep -c '^encoding' actual
    assert_output 0
    iconv -f UTF-8 -t UTF-8 actual >/dev/null
    # With re-encoding off the stored bytes come out, encoding line included.
    vok rev-list --pretty=raw --encoding=none --no-walk "$P3" >actual
    grep -q '^encoding ISO-8859-1$' actual
    grep -q "$(printf 'Caf\xe9')" actual
    # A UTF-8 commit asked for in Latin-1.
    vok rev-list --pretty=short --encoding=ISO-8859-1 --no-walk "$P1" | iconv -f ISO-8859-1 -t UTF-8 >actual
    grep -q '^Author: Maëlle Ørskov' actual
    # The configured output encoding applies too; the option wins over it.
    vok -c i18n.logoutputencoding=ISO-8859-1 rev-list --format=%an --no-walk "$P1" >actual
    [ "$(tail -1 actual)" = "$(printf 'Ma\xeblle \xd8rskov')" ]
    vok -c i18n.logoutputencoding=ISO-8859-1 rev-list --encoding=UTF-8 --format=%an --no-walk "$P1" >actual
    [ "$(tail -1 actual)" = "Maëlle Ørskov" ]
    # In the mail format the 8-bit text brings MIME headers.
    vok rev-list --pretty=email --no-walk "$P3" >actual
    grep -q '^From: =?UTF-8?q?Jos=C3=A9=20Pi=C3=B1eiro?= <jose@example.com>$' actual
    grep -q '^Content-Type: text/plain; charset=UTF-8$' actual
}

@test "date modes agree with GNU date in the zone of the commit and in TZ" {
    local mode expected
    while read -r mode expected; do
        run vok rev-list --format=%ad --date="$mode" --no-walk "$P1"
        assert_line -n 1 "$expected"
    done <<EOF
default $(normal_date 1700000000 +0100)
iso $(iso_date 1700000000 +0100)
rfc $(rfc_date 1700000000 +0100)
short $(TZ=UTC-1 date -d @1700000000 +%Y-%m-%d)
raw 1700000000 +0100
EOF
    run env TZ=MST7 "$VOK_BIN" rev-list --format=%cd --date=local --no-walk "$P1"
    assert_line -n 1 "$(TZ=MST7 date -d @1700086400 '+%a %b %-d %H:%M:%S %Y')"
    run vok rev-list --format='%aD|%ai|%at|%cD|%ci|%ct' --no-walk "$P1"
    assert_line -n 1 "$(rfc_date 1700000000 +0100)|$(iso_date 1700000000 +0100)|1700000000|$(rfc_date 1700086400 -0500)|$(iso_date 1700086400 -0500)|1700086400"
    run vok rev-list --format=%ar --no-walk "$P1"
    assert_line -n 1 --regexp ' ago$'
    run vok rev-list --date=sometime --no-walk "$P1"
    assert_failure 128
}

@test "user-format placeholders" {
    local format expected failures=0
    while IFS='|' read -r format expected; do
        vok rev-list --abbrev=7 --format="$format" --no-walk "$P1" | sed 1d >actual
        if [ -n "$expected" ]; then printf '%b\n' "$expected"; fi >expected
        diff -u expected actual || { echo "format: $format"; failures=$((failures + 1)); }
    done <<EOF
%H %h|$P1 ${P1:0:7}
%T %t|$TREE ${TREE:0:7}
[%P] [%p]|[] []
%an / %ae / %cn / %ce|Maëlle Ørskov / maelle@example.org / Tamsin Oakhurst / tamsin@example.net
%s|Teach the parser about blocks
%f|Teach-the-parser-about-blocks
%b|The parser now reads nested blocks and   \nkeeps their order.\n\n   Indented example line\n
%e|
%m%d|> (tag: first)
a%nb %% %x41 %Z|a\nb % A %Z
%Cred%Cgreen%Cblue%Creset%C(bold blue)|\033[31m\033[32m\033[34m\033[m\033[1;34m
%w(20,2,4)%s|  Teach the parser\n    about blocks
x%+sx|x\nTeach the parser about blocksx
x% sx|x Teach the parser about blocksx
x%n%-ex|xx
%w(|%w(
EOF
    vok rev-list --format=%P%p --abbrev=7 --no-walk "$P4" | sed 1d >actual
    [ "$(cat actual)" = "$P3 $S${P3:0:7} ${S:0:7}" ]
    vok rev-list --format=%e --no-walk "$P3" | sed 1d >actual
    [ "$(cat actual)" = "ISO-8859-1" ]
    [ "$failures" -eq 0 ]
}

@test "file-name subjects keep letters, digits, dots and underscores" {
    local subject expected tree id
    tree=$TREE
    while IFS='|' read -r subject expected; do
        id=$(printf 'tree %s\nauthor A Writer <w@example.org> 1700000000 +0000\ncommitter A Writer <w@example.org> 1700000000 +0000\n\n%s\n' \
            "$tree" "$subject" | vok hash-object -w -t commit --stdin)
        run vok rev-list --format=%f --no-walk "$id"
        assert_line -n 1 "$expected"
    done <<'EOF'
Fix: reader/writer .. done.|Fix-reader-writer-.-done
  leading blanks|leading-blanks
a..b...c|a.b.c
trailing dash -|trailing-dash
under_score v1.2|under_score-v1.2
EOF
}

@test "the author map rewrites names and e-mails" {
    printf '%s\n' '# repo-abbrev: /srv' \
        'Maëlle Canon <canon@example.org> <MAELLE@example.org>' \
        'Tamsin O. <tamsin@example.net>' >.mailmap
    run vok rev-list --format='%aN <%aE>|%cN <%cE>|%an' --no-walk "$P1"
    rm .mailmap
    assert_line -n 1 "Maëlle Canon <canon@example.org>|Tamsin O. <tamsin@example.net>|Maëlle Ørskov"
    # The configured file is read too.
    printf 'Other Name <maelle@example.org>\n' >"$BATS_TEST_TMPDIR/map"
    run vok -c mailmap.file="$BATS_TEST_TMPDIR/map" rev-list --format='%aN <%aE>' --no-walk "$P1"
    assert_line -n 1 "Other Name <maelle@example.org>"
}

@test "format names, prefixes and aliases" {
    run vok rev-list --pretty=ful --no-walk "$P1"
    assert_line "Commit: Tamsin Oakhurst <tamsin@example.net>"
    run vok rev-list --pretty=e --no-walk "$P1"
    assert_line --partial "From: "
    run vok rev-list --pretty=nonsense --no-walk "$P1"
    assert_failure 128
    run vok -c pretty.brief='format:[%s]' -c pretty.chain=brief rev-list --pretty=chain --no-walk "$P1"
    assert_output "commit $P1
[Teach the parser about blocks]"
    run vok -c pretty.loud='%s!' rev-list --pretty=loud -n 2 main
    assert_output "commit $P4
Merge side work!
commit $P3
Café crème!"
    run vok -c pretty.ping=pong -c pretty.pong=ping rev-list --pretty=ping --no-walk "$P1"
    assert_failure 128
    assert_output --partial "loop"
    # A built-in name cannot be redefined.
    run vok -c pretty.short='format:%H' rev-list --pretty=short --no-walk "$P1"
    assert_line "Author: Maëlle Ørskov <maelle@example.org>"
    run vok rev-list --format='tformat:%h' --abbrev=4 -n 2 main
    assert_output "commit $P4
${P4:0:4}
commit $P3
${P3:0:4}"
}
