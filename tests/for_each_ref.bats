#!/usr/bin/env bats
# for-each-ref: selection by patterns, sorting, counts, every field of
# commits and tags, the literal escapes of formats, and the four quoting
# styles read back by the interpreters they are meant for.

load test_helper
load ref_fixtures

# C1 <- C2, and M a merge of C2 and C1 with a multi-line message; branches
# main (M), ab/x (C1), abc (C2); an annotated tag v1 of M, a tag of the
# tag (v1-of-tag) and a lightweight tag light of C1.
listing_repo() {
    ref_repo
    C1=$(make_commit first 1600000000)
    C2=$(make_commit second 1600000100 "$C1")
    printf 'tree %s\nparent %s\nparent %s\nauthor Ilse Marwood <ilse.marwood@example.org> 1600000500 +0100\ncommitter Tamsin Okoro <tamsin.okoro@example.net> 1600000500 +0100\n\njoin the lines\n\n\nbody one\nbody two\n' \
        "$EMPTY_TREE" "$C2" "$C1" >merge
    M=$(store_object commit merge)
    printf 'object %s\ntype commit\ntag v1\ntagger Odile Brandt <odile@example.com> 1600000600 -0230\n\nfirst release\n\nnotes of it\n' \
        "$M" >tag1
    T1=$(store_object tag tag1)
    T2=$(make_tag_object v1-of-tag "$T1" tag 1600000700 "a tag of a tag")
    vok update-ref refs/heads/main "$M"
    vok update-ref refs/heads/ab/x "$C1"
    vok update-ref refs/heads/abc "$C2"
    vok update-ref refs/tags/v1 "$T1"
    vok update-ref refs/tags/v1-of-tag "$T2"
    vok update-ref refs/tags/light "$C1"
}

# The default display of a time in a zone (+HHMM), computed by python.
show_date() {
    python3 -c '
import datetime, sys
t, z = int(sys.argv[1]), sys.argv[2]
offset = (1 if z[0] == "+" else -1) * datetime.timedelta(hours=int(z[1:3]), minutes=int(z[3:5]))
d = datetime.datetime.fromtimestamp(t, datetime.timezone(offset))
print(d.strftime(sys.argv[3]).replace("@Z", z).replace("@D", str(d.day)))' "$@"
}

@test "for-each-ref lists every reference by name with the default format" {
    listing_repo
    run vok for-each-ref
    assert_success
    assert_output "$C1 commit	refs/heads/ab/x
$C2 commit	refs/heads/abc
$M commit	refs/heads/main
$C1 commit	refs/tags/light
$T1 tag	refs/tags/v1
$T2 tag	refs/tags/v1-of-tag"
}

@test "a dangling or cyclic symbolic reference is listed by name, skipped with a warning when its object is asked" {
    listing_repo
    vok symbolic-ref refs/remotes/o/HEAD refs/remotes/o/gone
    vok symbolic-ref refs/heads/loop-a refs/heads/loop-b
    vok symbolic-ref refs/heads/loop-b refs/heads/loop-a
    vok symbolic-ref refs/heads/to-main refs/heads/main
    dangling="refs/heads/loop-a refs/heads/loop-b refs/remotes/o/HEAD"
    # The name-like fields need no object: every reference is listed (a
    # chain that goes round ends nowhere: no target).
    run --separate-stderr vok for-each-ref --format='%(refname) %(symref)' refs/heads refs/remotes
    assert_success
    assert_output "refs/heads/ab/x 
refs/heads/abc 
refs/heads/loop-a 
refs/heads/loop-b 
refs/heads/main 
refs/heads/to-main refs/heads/main
refs/remotes/o/HEAD refs/remotes/o/gone"
    [ -z "$stderr" ]
    # A field of the object, in the format or as the sort key, skips them.
    local -a cases=(
        "|$C1 commit	refs/heads/ab/x;$C2 commit	refs/heads/abc;$M commit	refs/heads/main;$M commit	refs/heads/to-main"
        "--format=%(refname) --sort=objectsize|refs/heads/ab/x;refs/heads/abc;refs/heads/main;refs/heads/to-main"
    )
    for case in "${cases[@]}"; do
        run --separate-stderr vok for-each-ref ${case%%|*} refs/heads refs/remotes
        assert_success
        [ "$(paste -sd ';' <<<"$output")" = "${case#*|}" ] || { echo "$case: $output"; return 1; }
        for name in $dangling; do
            [[ "$stderr" == *"warning: ignoring dangling symbolic reference $name"* ]] ||
                { echo "no warning for $name: $stderr"; return 1; }
        done
    done
    # Only what the patterns select is looked at.
    run --separate-stderr vok for-each-ref refs/tags
    assert_success
    [ "${#lines[@]}" = 3 ] && [ -z "$stderr" ]
}

@test "patterns select whole leading components or shell patterns within components" {
    listing_repo
    local -a cases=(
        "refs/heads/ab|refs/heads/ab/x"
        "refs/heads/ab/|refs/heads/ab/x"
        "refs/heads/a|"
        "refs/tags/v1|refs/tags/v1"
        "refs/heads/*|refs/heads/abc refs/heads/main"
        "refs/*/ab*|refs/heads/abc"
        "refs/tags/v*|refs/tags/v1 refs/tags/v1-of-tag"
        "refs/heads/ab/ refs/tags/light|refs/heads/ab/x refs/tags/light"
    )
    for case in "${cases[@]}"; do
        # shellcheck disable=SC2086
        run vok for-each-ref --format='%(refname)' ${case%%|*}
        assert_success
        [ "$(echo $output)" = "${case#*|}" ] || { echo "$case: $output"; return 1; }
    done
}

@test "sorting, reversing and counting" {
    listing_repo
    # Sizes of ten and nine bytes: numbers order 9 before 10.
    printf 'ten bytes\n' >ten && B10=$(store_object blob ten)
    printf 'nine byt\n' >nine && B9=$(store_object blob nine)
    vok update-ref refs/blobs/a-ten "$B10"
    vok update-ref refs/blobs/b-nine "$B9"
    run vok for-each-ref --sort=objectsize --format='%(objectsize) %(refname)' refs/blobs
    assert_output "9 refs/blobs/b-nine
10 refs/blobs/a-ten"
    run vok for-each-ref --sort=-objectsize --format='%(refname)' refs/blobs
    assert_output "refs/blobs/a-ten
refs/blobs/b-nine"

    # Text order of the ids; only the last sort option counts.
    expected=$(printf '%s refs/blobs/a-ten\n%s refs/blobs/b-nine\n' "$B10" "$B9" | sort)
    run vok for-each-ref --sort=-refname --sort=objectname --format='%(objectname) %(refname)' refs/blobs
    assert_output "$expected"

    # Dates as numbers; the tagger date of commits is empty and sorts first.
    run vok for-each-ref --sort=-creatordate --format='%(refname)' refs/heads refs/tags/v1
    assert_output "refs/tags/v1
refs/heads/main
refs/heads/abc
refs/heads/ab/x"

    for case in "0:8" "2:2" "8:8" "99:8"; do
        run vok for-each-ref --count="${case%%:*}"
        assert_success
        [ "${#lines[@]}" -eq "${case##*:}" ]
    done
    run vok for-each-ref --count=2 --format='%(refname)'
    assert_output "refs/blobs/a-ten
refs/blobs/b-nine"
}

@test "every field of a commit and of a tag" {
    listing_repo
    vok config branch.main.remote origin
    vok config branch.main.merge refs/heads/trunk
    vok config remote.origin.fetch '+refs/heads/*:refs/remotes/origin/*'
    vok symbolic-ref refs/heads/alias refs/heads/main
    merge_date=$(show_date 1600000500 +0100 '%a %b @D %H:%M:%S %Y @Z')
    tag_date=$(show_date 1600000600 -0230 '%a %b @D %H:%M:%S %Y @Z')
    tag_iso=$(show_date 1600000600 -0230 '%Y-%m-%d %H:%M:%S @Z')
    tag_short=$(show_date 1600000600 -0230 '%Y-%m-%d')
    local -a commit_cases=(
        "refname|refs/heads/main"
        "refname:short|main"
        "upstream|refs/remotes/origin/trunk"
        "upstream:short|origin/trunk"
        "symref|"
        "flag|"
        "objecttype|commit"
        "objectsize|$(wc -c <merge)"
        "objectname|$M"
        "objectname:short|${M:0:7}"
        "tree|$EMPTY_TREE"
        "parent|$C2 $C1"
        "numparent|2"
        "author|Ilse Marwood <ilse.marwood@example.org> 1600000500 +0100"
        "authorname|Ilse Marwood"
        "authoremail|<ilse.marwood@example.org>"
        "authordate|$merge_date"
        "committer|Tamsin Okoro <tamsin.okoro@example.net> 1600000500 +0100"
        "committername|Tamsin Okoro"
        "committeremail|<tamsin.okoro@example.net>"
        "committerdate:raw|1600000500 +0100"
        "creator|Tamsin Okoro <tamsin.okoro@example.net> 1600000500 +0100"
        "creatordate|$merge_date"
        "tagger|"
        "tag|"
        "subject|join the lines"
        "body|body one
body two
"
        "contents|join the lines


body one
body two
"
        "*objectname|"
        "*refname|refs/heads/main^{}"
    )
    for case in "${commit_cases[@]}"; do
        run vok for-each-ref --format="[%(${case%%|*})]" refs/heads/main
        assert_success
        [ "$output" = "[${case#*|}]" ] || { echo "${case%%|*}: $output"; return 1; }
    done

    local -a tag_cases=(
        "objecttype|tag"
        "objectname|$T1"
        "tag|v1"
        "type|commit"
        "object|$M"
        "tagger|Odile Brandt <odile@example.com> 1600000600 -0230"
        "taggername|Odile Brandt"
        "taggeremail|<odile@example.com>"
        "taggerdate|$tag_date"
        "taggerdate:iso|$tag_iso"
        "taggerdate:short|$tag_short"
        "creator|Odile Brandt <odile@example.com> 1600000600 -0230"
        "creatordate:iso|$tag_iso"
        "author|"
        "tree|"
        "subject|first release"
        "body|notes of it
"
        "*objectname|$M"
        "*objecttype|commit"
        "*subject|join the lines"
        "*authorname|Ilse Marwood"
        "*numparent|2"
        "*tag|"
        "flag|"
    )
    for case in "${tag_cases[@]}"; do
        run vok for-each-ref --format="[%(${case%%|*})]" refs/tags/v1
        assert_success
        [ "$output" = "[${case#*|}]" ] || { echo "${case%%|*}: $output"; return 1; }
    done

    # A tag of a tag: '*' goes one level down only.
    run vok for-each-ref --format='%(*objecttype) %(*tag) %(*objectname)' refs/tags/v1-of-tag
    assert_output "tag v1 $T1"

    run vok for-each-ref --format='%(flag) %(symref) %(symref:short)' refs/heads/alias
    assert_output "symref refs/heads/main main"
    rm .vok/refs/heads/abc
    printf '# vok packed refs\n%s refs/heads/abc\n' "$C2" >.vok/packed-refs
    run vok for-each-ref --format='%(flag)' refs/heads/abc
    assert_output "packed"
}

@test "literal escapes of a format, and the formats and options refused" {
    listing_repo
    run vok for-each-ref --format='%%(refname) %25 %41%42 %zz %4 100%' refs/heads/main
    assert_success
    assert_output "%(refname) % AB %zz %4 100%"

    local -a refused=(
        "--format=%(refname|129|malformed format string %(refname"
        "--format=x%(refname)%()|128|malformed field name"
        "--format=%(nosuchfield)|128|unknown field name: nosuchfield"
        "--format=%(refname:long)|128|unknown refname format long"
        "--format=%(subject:short)|128|takes no format"
        "--format=%(authordate:sometime)|128|unknown date format sometime"
        "--sort=nosuchfield|128|unknown field name"
        "--count=-1|129|invalid --count argument"
        "--shell --tcl|129|more than one quoting style"
    )
    for case in "${refused[@]}"; do
        IFS='|' read -r args want_status message <<<"$case"
        # shellcheck disable=SC2086
        run --separate-stderr vok for-each-ref $args
        [ "$status" -eq "$want_status" ] || { echo "$args: $status"; return 1; }
        [[ "$stderr" == *"$message"* ]] || { echo "$args: $stderr"; return 1; }
    done
}

@test "a date in the python style is one single-quoted literal" {
    listing_repo
    run vok for-each-ref --python --format='%(taggerdate:iso)' refs/tags/v1
    assert_output "'$(show_date 1600000600 -0230 '%Y-%m-%d %H:%M:%S @Z')'"
}

# The four styles are evaluated by their own interpreters: a reference name
# and a message holding every byte a name or a message may hold come back
# exactly.
@test "each quoting style reads back exactly in its language" {
    listing_repo
    name='refs/tags/q$x;y|z&(a)<b>"c'"'"'d!e{f}g`h#i=j%k'
    # Windows file names cannot hold '|', '<', '>' or '"' (the messages
    # below still do).
    on_windows && name='refs/tags/q$x;y&(a)'"'"'d!e{f}g`h#i=j%k'
    vok update-ref "$name" "$C1"
    python3 - <<'PY'
head = (b"tree 4b825dc642cb6eb9a060e54bf8d69288fbee4904\n"
        b"author Ilse Marwood <ilse.marwood@example.org> 1600000000 +0100\n"
        b"committer Tamsin Okoro <tamsin.okoro@example.net> 1600000000 +0100\n\n")
ascii = bytes(range(1, 128))
utf8 = "\u00e9t\u00e9 \u20ac \u00df".encode()
# Every byte for the byte-transparent readers, ASCII and UTF-8 for python3,
# whose source is UTF-8 text.
open("all-bytes", "wb").write(head + b"subject $HOME `x` \\\\ '\"\n" + bytes(range(1, 256)) + b"\n")
open("text-bytes", "wb").write(head + b"subject\r\n" + ascii + utf8 + b"\n")
PY
    vok update-ref refs/heads/all-bytes "$(store_object commit all-bytes)"
    vok update-ref refs/heads/text-bytes "$(store_object commit text-bytes)"
    python3 -c '
import sys
for name in ("all-bytes", "text-bytes"):
    data = open(name, "rb").read()
    open(name + ".want", "wb").write(data[data.index(b"\n\n") + 2:])'
    printf '%s' "$name" >name.want

    # sh
    for case in "refname:$name:name.want" "contents:refs/heads/all-bytes:all-bytes.want"; do
        IFS=: read -r field ref want <<<"$case"
        [ "$field" = refname ] && ref=$name
        vok for-each-ref --shell --format="v=%($field)" "$ref" >eval.sh
        sh -c '. ./eval.sh; printf %s "$v"' >got
        cmp got "$want"
    done

    # perl
    vok for-each-ref --perl --format='print %(refname);' "$name" >eval.pl
    perl eval.pl >got && cmp got name.want
    vok for-each-ref --perl --format='print %(contents);' refs/heads/all-bytes >eval.pl
    perl eval.pl >got && cmp got all-bytes.want

    # python
    for case in "refname:$name:name.want" "contents:refs/heads/text-bytes:text-bytes.want"; do
        IFS=: read -r field ref want <<<"$case"
        [ "$field" = refname ] && ref=$name
        vok for-each-ref --python --format="v = %($field)" "$ref" >eval.py
        python3 -c '
import sys
exec(open("eval.py", encoding="utf-8").read())
sys.stdout.buffer.write(v.encode())' >got
        cmp got "$want"
    done

    # tcl, read as bytes both through source and through eval
    for case in "refname:name.want" "contents:all-bytes.want"; do
        field=${case%%:*} want=${case#*:}
        [ "$field" = refname ] && ref=$name || ref=refs/heads/all-bytes
        vok for-each-ref --tcl --format="set v %($field)" "$ref" >eval.tcl
        printf '%s\n' 'source -encoding iso8859-1 eval.tcl' \
            'fconfigure stdout -translation binary -encoding iso8859-1' 'puts -nonewline $v' >source.tcl
        tclsh source.tcl >got && cmp got "$want"
        printf '%s\n' 'set f [open eval.tcl rb]' 'eval [read $f]' \
            'fconfigure stdout -translation binary -encoding iso8859-1' 'puts -nonewline $v' >eval2.tcl
        tclsh eval2.tcl >got && cmp got "$want"
    done
}
