#!/usr/bin/env bats
# Large blobs (16 MiB and more) read in pieces: checkout and archives with
# and without conversion, hashing and adding converted files, cat-file,
# fsck, pack creation, diff and grep give the bytes, ids and matches that
# the content has, from loose objects and from packs.

load test_helper

# A little above the size from which blobs are read in pieces.
large_lines=2600000

# The id of a file's content as a blob, computed with sha1sum.
expected_id() {
    { printf 'blob %d\0' "$(wc -c <"$1")"; cat "$1"; } | sha1sum | cut -d' ' -f1
}

sum_of() {
    sha1sum "$1" | cut -d' ' -f1
}

# A repository with a committed large text file (keyword marker, letters
# and LF line ends) and a large binary one, their expected sums kept
# beside it.
make_repo() {
    vok init -q repo 2>/dev/null
    cd repo
    { printf 'head $Id$ of the text\n'; seq 1 "$large_lines"; printf 'last line\n'; } >text
    { printf 'bin\0ary'; seq 1 "$large_lines"; } >binary
    cp text ../text.orig
    cp binary ../binary.orig
    vok add text binary
    vok commit -q -m large
}

@test "a large blob checks out, cat-files and fscks with its own bytes, loose and packed" {
    make_repo
    text_id=$(expected_id ../text.orig)
    binary_id=$(expected_id ../binary.orig)
    for kind in loose packed; do
        if [ "$kind" = packed ]; then
            vok repack -a -d -q
            [ -z "$(find .vok/objects -path '*/objects/??/*' -type f)" ]
        fi
        rm text binary
        vok checkout -- text binary
        [ "$(sum_of text)" = "$(sum_of ../text.orig)" ]
        [ "$(sum_of binary)" = "$(sum_of ../binary.orig)" ]
        # Written whole: nothing is left beside the file.
        [ -z "$(find . -maxdepth 1 -name '.checkout_*')" ]
        run --separate-stderr vok status --porcelain
        assert_success
        assert_output ""

        vok cat-file blob "$text_id" >../out
        [ "$(sum_of ../out)" = "$(sum_of ../text.orig)" ]
        vok cat-file -p HEAD:binary >../out
        [ "$(sum_of ../out)" = "$(sum_of ../binary.orig)" ]
        printf '%s\n' "$binary_id" | vok cat-file --batch >../out
        { printf '%s blob %d\n' "$binary_id" "$(wc -c <../binary.orig)"; cat ../binary.orig
          printf '\n'; } >../expected
        [ "$(sum_of ../out)" = "$(sum_of ../expected)" ]
        vok show HEAD:text >../out
        [ "$(sum_of ../out)" = "$(sum_of ../text.orig)" ]
        vok fast-export HEAD >../out
        [ "$(exported_blob_ids ../out)" = "$(printf '%s\n' "$text_id" "$binary_id" | sort)" ]

        run --separate-stderr vok fsck --full
        assert_success
    done
}

# The ids of the blobs in a fast-export stream, sorted: the "data N" bytes
# of each blob command, hashed as a blob with python's hashlib.
exported_blob_ids() {
    python3 - "$1" <<'EOF'
import hashlib, sys
data = open(sys.argv[1], "rb").read()
at, ids, command = 0, [], None
while at < len(data):
    end = data.index(b"\n", at)
    line = data[at:end]
    at = end + 1
    word = line.split(b" ")[0]
    if word in (b"blob", b"commit", b"tag", b"reset"):
        command = word
    elif word == b"data":
        size = int(line[5:])
        if command == b"blob":
            ids.append(hashlib.sha1(b"blob %d\0" % size + data[at:at + size]).hexdigest())
        at += size
print("\n".join(sorted(ids)))
EOF
}

# Checks text out under each attributes|expected-file case.
check_out_as() {
    for c in "$@"; do
        printf 'text %s\n' "${c%%|*}" >.vokattributes
        rm text
        vok checkout -- text 2>../err || { cat ../err; false; }
        [ "$(sum_of text)" = "$(sum_of "${c#*|}")" ] || { echo "${c%%|*}"; false; }
    done
}

@test "a large blob checks out converted as its attributes ask, loose and packed" {
    make_repo
    id=$(expected_id ../text.orig)
    # The expected bytes, made by other tools: CRLF line ends, the marker
    # expanded, both.
    sed 's/$/\r/' ../text.orig >../crlf.expected
    sed "1s/\\\$Id\\\$/\$Id: $id \$/" ../text.orig >../ident.expected
    sed 's/$/\r/' ../ident.expected >../both.expected
    cases=("text eol=crlf|../crlf.expected" "ident|../ident.expected"
           "ident text eol=crlf|../both.expected" "text=auto eol=crlf|../crlf.expected"
           "-text|../text.orig")
    check_out_as "${cases[@]}"
    vok repack -a -d -q
    check_out_as "${cases[@]}"
}

@test "a large blob checks out through a smudge command, or as it is when the command fails" {
    skip_on_windows "the shell here is a Linux program, which Wine cannot wait for"
    make_repo
    vok config filter.up.smudge 'tr a-z A-Z'
    vok config filter.broken.smudge 'cat >/dev/null; exit 3'
    tr a-z A-Z <../text.orig >../up.expected
    sed 's/$/\r/' ../up.expected >../upcrlf.expected
    check_out_as "filter=up|../up.expected" "filter=up eol=crlf|../upcrlf.expected" \
        "filter=broken|../text.orig"
}

@test "a large loose blob whose content does not match its id: fsck names it, nothing is checked out" {
    make_repo
    id=$(expected_id ../binary.orig)
    object=.vok/objects/${id:0:2}/${id:2}
    # The same header and size with one byte changed at the end.
    python3 - "$object" <<'EOF'
import sys, zlib
path = sys.argv[1]
data = bytearray(zlib.decompress(open(path, "rb").read()))
data[-1] ^= 1
open(path, "wb").write(zlib.compress(bytes(data), 1))
EOF
    run --separate-stderr vok fsck
    assert_failure
    [[ $stderr == *"$id: object corrupt or missing"* ]]
    for command in "cat-file blob $id" "show $id" "fast-export HEAD"; do
        run --separate-stderr vok $command
        assert_failure
        [[ $stderr == *"object $id is damaged: its content does not match its id"* ]]
    done
    # A checkout of it leaves neither the file nor a part of it behind.
    rm binary
    run --separate-stderr vok checkout -- binary
    assert_failure
    [ ! -e binary ]
    [ -z "$(find . -maxdepth 1 -name '.checkout_*')" ]
}

@test "grep of a revision counts the matches in a large blob, loose and packed" {
    make_repo
    # Lines starting 12345, and the last line: counted by GNU grep.
    expected=$(grep -c -e '^12345' -e '^last line$' ../text.orig)
    [ "$expected" -eq 112 ]
    for kind in loose packed; do
        if [ "$kind" = packed ]; then
            vok repack -a -d -q
        fi
        # Searched by worker threads, and (-p keeps it on one) by the
        # program's own thread.
        for how in "" -p; do
            run --separate-stderr vok grep -c $how -e '^12345' -e '^last line$' HEAD -- text
            assert_success
            assert_output "HEAD:text:$expected"
        done
    done
}

@test "pack creation stores a large blob whole from loose objects and packs, within a size limit" {
    make_repo
    printf 'more\n' >>text
    vok commit -q -a -m edited
    text_id=$(expected_id text)
    for how in "repack -a -d -q" "repack -a -d -f -q" "repack -a -d -q --max-pack-size=10m"; do
        vok $how
        for pack in .vok/objects/pack/*.idx; do
            run --separate-stderr vok verify-pack -v "$pack"
            assert_success
            # Neither version of the large text is a delta.
            refute_output --regexp "blob +[0-9]+ +[0-9]+ +[0-9]+ +[0-9]+ [0-9a-f]{40}$"
        done
        vok cat-file blob "$text_id" >out
        [ "$(sum_of out)" = "$(sum_of text)" ]
        run --separate-stderr vok fsck --full
        assert_success
    done
    # The size limit split the two large texts apart.
    [ "$(ls .vok/objects/pack/*.pack | wc -l)" -ge 2 ]
}

@test "diff judges a large blob binary from its first bytes and compares large text lines" {
    make_repo
    printf 'x' >>binary
    printf 'added\n' >>text
    vok commit -q -a -m edited
    run --separate-stderr vok diff HEAD~ HEAD -- binary
    assert_success
    assert_line "Binary files a/binary and b/binary differ"
    size=$(wc -c <../binary.orig)
    run --separate-stderr vok diff --stat HEAD~ HEAD -- binary
    assert_success
    assert_line " binary | Bin $size -> $((size + 1)) bytes"
    run --separate-stderr vok diff HEAD~ HEAD -- text
    assert_success
    assert_line "+added"
    # A binary patch of it: literals both ways, read back by an
    # independent decoder and by apply.
    vok diff --binary --full-index HEAD~ HEAD -- binary >../patch
    method=$(python3 "$VOK_SOURCE_DIR/tests/support/binary_patch.py" ../patch ../binary.orig ../out)
    [ "$method" = literal ]
    [ "$(sum_of ../out)" = "$(sum_of binary)" ]
    method=$(python3 "$VOK_SOURCE_DIR/tests/support/binary_patch.py" ../patch binary ../out reverse)
    [ "$method" = literal ]
    [ "$(sum_of ../out)" = "$(sum_of ../binary.orig)" ]
    vok apply -R ../patch
    [ "$(sum_of binary)" = "$(sum_of ../binary.orig)" ]
    vok checkout -- binary
    # The same binary blob on both sides shows nothing.
    vok mv binary moved
    vok commit -q -m moved
    run --separate-stderr vok diff --no-renames HEAD~ HEAD
    assert_success
    assert_line "Binary files a/binary and /dev/null differ"
}

# Lines of 64 bytes, one chunk each for rename scoring: numbers from $1
# to $2 (not included), with the prefix $3 when given (so that the line
# is another one of the same length).
numbered_lines() {
    awk -v from="$1" -v to="$2" -v tag="${3:-}" \
        'BEGIN { f = "%s%0" (63 - length(tag)) "d\n"; for (k = from; k < to; k++) printf f, tag, k }'
}

@test "rename detection scores a large file read in pieces, loose, packed and in the work tree" {
    vok init -q repo 2>/dev/null
    cd repo
    # 280,000 lines, a little above the size from which blobs are read in
    # pieces; an edit of the last tenth keeps 90% of the bytes, of the last
    # fifth 80%.
    numbered_lines 0 280000 >big
    size=$(wc -c <big)
    vok add big
    vok commit -q -m big
    vok mv big big2
    { numbered_lines 0 252000; numbered_lines 252000 280000 x; } >big2
    vok add big2
    run --separate-stderr vok status
    assert_success
    assert_line --regexp "^#	renamed: +big -> big2$"
    run --separate-stderr vok diff -M --cached --name-status
    assert_output "R090	big	big2"
    # The work-tree file is read in pieces too.
    { numbered_lines 0 224000; numbered_lines 224000 280000 y; } >big2
    run --separate-stderr vok diff -M HEAD --name-status
    assert_output "R080	big	big2"
    vok add big2
    vok commit -q -m moved
    for kind in loose packed; do
        [ "$kind" = loose ] || vok repack -a -d -q
        run --separate-stderr vok diff -M HEAD~ HEAD --name-status
        assert_output "R080	big	big2"
        run --separate-stderr vok log -M --name-status --format=%s -1
        assert_output "$(printf 'moved\n\nR080\tbig\tbig2')"
    done
    # A large file that shares nothing with the removed one is no rename.
    vok rm -q big2
    head -c "$size" /dev/urandom >other
    vok add other
    vok commit -q -m replaced
    run --separate-stderr vok diff -M HEAD~ HEAD --name-status
    assert_output "$(printf 'D\tbig2\nA\tother')"
    on_windows && return
    # Scored from signatures alone: memory stays well below the file's
    # size beyond what the same diff takes without renames.
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=0"
    for how in -M --no-renames; do
        /usr/bin/time -f %M -o ../peak$how "$VOK_BIN" diff $how HEAD~2 HEAD~ --name-status >../out$how
    done
    grep -q "^R080" ../out-M
    peak=$(tail -n 1 ../peak-M) base=$(tail -n 1 ../peak--no-renames)
    [ $((peak - base)) -lt $((size / 2048)) ] ||
        { echo "peak $peak KiB (no renames: $base) for a file of $((size / 1024)) KiB"; false; }
}

# A large text file f.big (CRLF line ends, keyword markers in all their
# forms, some cut by the pieces it is read in) and a small one f.small of
# the same kind, and for each attributes case the blobs they should make:
# f.<size>.<case>, computed here.
make_incoming() {
    python3 - <<'PY'
import re
def collapse(data):
    return re.sub(rb"\$Id:[^$\n]*\$", b"$Id$", data)
cases = {
    "ident": collapse,
    "ident-text": lambda d: collapse(d.replace(b"\r\n", b"\n")),
    "ident-clean": lambda d: collapse(d.replace(b"e", b"E")),
    "clean-text": lambda d: d.replace(b"e", b"E").replace(b"\r\n", b"\n"),
}
def content(size):
    parts, n, length = [], 0, 0
    while length < size:
        line = b"line %d, $Id: old value %d $ then $Id$ and $$Id:x$$\r\n" % (n, n % 7)
        if n % 1000 == 3:
            line += b"$Id: spans\r\nlines $ and a lone $Id: and " + b"w" * (n % 977) + b"\r\n"
        parts.append(line)
        length += len(line)
        n += 1
    return b"".join(parts) + b"tail $Id: never closed"
for size, name in ((20 << 20, "big"), (3000, "small")):
    data = content(size)
    open("f." + name, "wb").write(data)
    for case, convert in cases.items():
        open("f.%s.%s" % (name, case), "wb").write(convert(data))
PY
}

@test "a large file's keywords collapse and its clean command runs in pieces, as a small file's" {
    vok init -q .
    make_incoming
    vok config filter.ee.clean 'tr e E'
    cases=("ident|ident" "ident text|ident-text")
    on_windows || cases+=("ident filter=ee|ident-clean" "filter=ee text|clean-text")
    for c in "${cases[@]}"; do
        printf 'f %s\n' "${c%%|*}" >.vok/info/attributes
        for size in big small; do
            expected=f.$size.${c#*|}
            id=$(expected_id "$expected")
            cp "f.$size" f
            [ "$(vok hash-object f)" = "$id" ] || { echo "$c $size"; false; }
            [ "$(vok hash-object -w f)" = "$id" ]
            vok cat-file blob "$id" | cmp - "$expected"
            rm -rf .vok/objects/??
            vok add f
            run --separate-stderr vok ls-files -s f
            assert_output "100644 $id 0	f"
            vok cat-file blob "$id" | cmp - "$expected"
        done
    done
}

@test "a clean command that fails on a large file leaves it unfiltered, with nothing half-written" {
    skip_on_windows "the shell here is a Linux program, which Wine cannot wait for"
    vok init -q .
    make_incoming
    vok config filter.fails.clean 'cat >/dev/null; exit 3'
    vok config filter.early.clean 'head -c 100'
    # Whether it fails or stops reading, the content is used as it was.
    cases=("fails|the filter 'cat >/dev/null; exit 3' exited with status 3"
           "early|cannot feed the input of the filter 'head -c 100'")
    cp f.big f
    id=$(expected_id f.big.ident)
    for c in "${cases[@]}"; do
        printf 'f ident filter=%s\n' "${c%%|*}" >.vok/info/attributes
        rm -rf .vok/objects/??
        run --separate-stderr vok hash-object -w f
        assert_success
        assert_output "$id"
        [[ "$stderr" == *"error: ${c#*|}"* ]] || { echo "$stderr"; false; }
        [[ "$stderr" == *"warning: the filter '${c%%|*}' failed on 'f': its content is used unfiltered"* ]]
        # The one object, whole, and nothing else.
        run find .vok/objects -type f
        assert_output ".vok/objects/${id:0:2}/${id:2}"
        vok cat-file blob "$id" | cmp - f.big.ident
    done
    # A small file's failure reads the same.
    printf 'f ident filter=fails\n' >.vok/info/attributes
    run --separate-stderr vok hash-object -w f
    large_errors=$stderr
    cp f.small f
    run --separate-stderr vok hash-object -w f
    assert_output "$(expected_id f.small.ident)"
    [ "$stderr" = "$large_errors" ]
}

# Archives the large text in the format (tar, zip, or zip-0: stored, which
# reads the content twice) under each attributes|expected file case,
# checking what python's tar and zip readers take out of it.
archive_as() {
    local format=$1 level=()
    shift
    [ "$format" = zip-0 ] && level=(-0)
    for c in "$@"; do
        printf 'text %s\n' "${c%%|*}" >.vokattributes
        run --separate-stderr env "$spool_setting=$(host_path "$PWD/../spool")" \
            "$VOK_BIN" archive --worktree-attributes --format="${format%-0}" "${level[@]}" \
            -o ../out.archive HEAD text
        assert_success
        python3 - "$format" ../out.archive ../out <<'PY'
import sys, tarfile, zipfile
kind, archive, out = sys.argv[1:]
if kind == "tar":
    data = tarfile.open(archive).extractfile("text").read()
else:
    data = zipfile.ZipFile(archive).read("text")
open(out, "wb").write(data)
PY
        [ "$(sum_of ../out)" = "$(sum_of "${c#*|}")" ] || { echo "$c $format"; false; }
        [ -z "$(ls -A ../spool)" ]
    done
}

@test "an archive converts a large file in pieces as checkout does" {
    make_repo
    mkdir ../spool
    # On Windows the temporary directory is named by a variable of its own.
    spool_setting=TMPDIR
    on_windows && spool_setting=VOK_TEST_TMPDIR
    id=$(expected_id ../text.orig)
    sed 's/$/\r/' ../text.orig >../crlf.expected
    sed "1s/\\\$Id\\\$/\$Id: $id \$/" ../text.orig >../ident.expected
    sed 's/$/\r/' ../ident.expected >../both.expected
    both="ident text eol=crlf|../both.expected"
    cases=("ident|../ident.expected" "text eol=crlf|../crlf.expected" "$both")
    if ! on_windows; then
        vok config filter.up.smudge 'tr a-z A-Z'
        vok config filter.broken.smudge 'cat >/dev/null; exit 3'
        tr a-z A-Z <../ident.expected >../up.expected
        cases+=("ident filter=up|../up.expected" "filter=broken|../text.orig")
    fi
    archive_as tar "${cases[@]}"
    archive_as zip "$both"
    archive_as zip-0 "$both"
    vok repack -a -d -q
    archive_as tar "$both"
}

@test "an archive expands the placeholders of a large file in pieces, as over the whole file" {
    export VOK_AUTHOR_NAME="Odile Brackwater" VOK_AUTHOR_EMAIL="odile@example.org"
    vok init -q repo 2>/dev/null
    cd repo
    mkdir ../spool
    spool_setting=TMPDIR
    on_windows && spool_setting=VOK_TEST_TMPDIR
    # About 20 MiB, with placeholders (and dollars that open none) cut at
    # every place by the 128 KiB pieces content is read and written in, and
    # one left open at the end.
    python3 - >text <<'PY'
import sys
piece = 128 << 10
marks = [b"$Format:%H$", b"[$Format:%an$]", b"$Format:%h$$Format:%s$", b"$ lone $", b"$Forma$"]
cuts = [(mark, cut) for mark in marks for cut in range(len(mark) + 1)]
out = bytearray()
row = 0
for k in range(1, 160):
    mark, cut = cuts[k % len(cuts)]
    start = k * piece - cut
    while len(out) < start:
        out += b"row %d of the ledger\n" % row
        row += 1
    del out[start:]
    out += mark
out += b"\nend $Format:%H never closed\n"
sys.stdout.buffer.write(out)
PY
    printf 'small\n' >small
    vok add text small
    vok commit -q -m "Ledger of rows"
    # The expansion, made here from the rule: a placeholder runs from its
    # opening text to the next '$'.
    python3 - "$(vok rev-parse HEAD)" <<'PY'
import re, sys
commit = sys.argv[1].encode()
fields = {b"%H": commit, b"%h": commit[:7], b"%an": b"Odile Brackwater", b"%s": b"Ledger of rows"}
def expand(data):
    out, at = bytearray(), 0
    while (start := data.find(b"$Format:", at)) >= 0 and (end := data.find(b"$", start + 8)) >= 0:
        out += data[at:start] + re.sub(rb"%(H|h|an|s)", lambda m: fields[m.group(0)], data[start + 8:end])
        at = end + 1
    return bytes(out + data[at:])
data = open("text", "rb").read()
open("../subst.expected", "wb").write(expand(data))
open("../crlf.expected", "wb").write(expand(data.replace(b"\n", b"\r\n")))
PY
    grep -q 'end \$Format:%H never closed' ../subst.expected
    cases=("export-subst|../subst.expected" "export-subst text eol=crlf|../crlf.expected")
    archive_as tar "${cases[@]}"
    archive_as zip "${cases[@]}"
    archive_as zip-0 "${cases[@]}"
    vok repack -a -d -q
    archive_as tar "${cases[@]}"
    on_windows && return
    # In pieces: memory stays well below the file's size.
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=0"
    size_kib=$(($(wc -c <text) / 1024))
    for c in "${cases[@]}"; do
        printf 'text %s\nsmall %s\n' "${c%%|*}" "${c%%|*}" >.vokattributes
        for f in small text; do
            /usr/bin/time -f %M -o ../peak.$f "$VOK_BIN" archive --worktree-attributes \
                -o ../out.archive HEAD $f
        done
        peak=$(tail -n 1 ../peak.text) base=$(tail -n 1 ../peak.small)
    [ $((peak - base)) -lt $((size_kib / 2)) ] ||
            { echo "$c: peak $peak KiB (small: $base) for a file of $size_kib KiB"; false; }
    done
}

# From make_repo's commit and a small file: branch side changes the large
# binary file near its start and the small file at its end; with "both",
# the current branch then changes the large file a little further on. The
# bytes of each version are kept beside the repository (base, ours, theirs).
make_merge() {
    make_repo
    printf 'one\ntwo\n' >small
    vok add small
    vok commit -q -m small
    cp binary ../base
    main=$(vok rev-parse --abbrev-ref HEAD)
    vok checkout -q -b side
    printf y | dd of=binary bs=1 seek=5000 conv=notrunc status=none
    printf 'one\ntwo\nside\n' >small
    vok commit -q -a -m side
    cp binary ../theirs
    vok checkout -q "$main"
    if [ "$1" = both ]; then
        printf x | dd of=binary bs=1 seek=1000 conv=notrunc status=none
        vok commit -q -a -m ours
    fi
    cp binary ../ours
}

@test "a merge of a large binary file changed on both sides keeps ours, conflicted, not read whole" {
    make_merge both
    stages=$(printf '100644 %s %d\tbinary\n' "$(expected_id ../base)" 1 \
        "$(expected_id ../ours)" 2 "$(expected_id ../theirs)" 3)
    printf 'one\ntwo\nside\n' >../small.merged
    small_id=$(expected_id ../small.merged)
    # attributes of the binary file | the warning ("-": none)
    while IFS='|' read -r attributes warning; do
        printf 'binary %s\n' "$attributes" >.vok/info/attributes
        run --separate-stderr vok merge side
        [ "$status" -eq 1 ] || { echo "$attributes: status $status"; false; }
        assert_line "CONFLICT (content): Merge conflict in binary"
        if [ "$warning" = - ]; then
            [[ "$stderr" != *"cannot merge"* ]] || { echo "$attributes: $stderr"; false; }
        else
            [[ "$stderr" == *"warning: cannot merge binary files: binary $warning"* ]] ||
                { echo "$attributes: $stderr"; false; }
        fi
        [ "$(vok ls-files -s binary)" = "$stages" ]
        [ "$(sum_of binary)" = "$(sum_of ../ours)" ]
        [ "$(vok ls-files -s small)" = "$(printf '100644 %s 0\tsmall' "$small_id")" ]
        [ "$(sum_of small)" = "$(sum_of ../small.merged)" ]
        vok reset -q --hard
    done <<'EOF'
-diff|(HEAD vs. side)
binary|-
merge=union|( vs. )
merge=binary|-
EOF
    on_windows && return
    # Judged from the first bytes: memory stays well below the file's size.
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=0"
    rm .vok/info/attributes
    size_kib=$(($(wc -c <binary) / 1024))
    /usr/bin/time -f %M -o ../peak.base "$VOK_BIN" status --porcelain >/dev/null
    /usr/bin/time -f %M -o ../peak.merge "$VOK_BIN" merge side >/dev/null 2>&1 || true
    peak=$(tail -n 1 ../peak.merge) base=$(tail -n 1 ../peak.base)
    [ $((peak - base)) -lt $((size_kib / 2)) ] ||
        { echo "merge: peak $peak KiB (status: $base) for a file of $size_kib KiB"; false; }
    [ "$(vok ls-files -s binary)" = "$stages" ]
    [ "$(sum_of binary)" = "$(sum_of ../ours)" ]
}

@test "a merge takes a large binary file changed on one side only, without a conflict" {
    make_merge one
    run --separate-stderr vok merge side
    assert_success
    [ "$(vok ls-files -s binary)" = "$(printf '100644 %s 0\tbinary' "$(expected_id ../theirs)")" ]
    [ "$(sum_of binary)" = "$(sum_of ../theirs)" ]
    [ "$(cat small)" = "$(printf 'one\ntwo\nside')" ]
    run --separate-stderr vok status --porcelain
    assert_output ""
}

@test "a criss-cross merge of a large binary file keeps the common version in the merged ancestor" {
    make_repo
    main=$(vok rev-parse --abbrev-ref HEAD)
    vok checkout -q -b a
    printf a | dd of=binary bs=1 seek=1000 conv=notrunc status=none
    vok commit -q -a -m a
    a=$(vok rev-parse HEAD)
    vok checkout -q -b c "$main"
    printf c | dd of=binary bs=1 seek=5000 conv=notrunc status=none
    vok commit -q -a -m c
    c=$(vok rev-parse HEAD)
    # Each side merges the other's first commit, resolved with a change of
    # its own.
    for merge in "c $a" "a $c"; do
        set -- $merge
        vok checkout -q "$1"
        run --separate-stderr vok merge "$2"
        [ "$status" -eq 1 ]
        printf '%s' "$1" >>binary
        vok commit -q -a -m "merged into $1"
    done
    cp binary ../theirs
    vok checkout -q c
    cp binary ../ours
    run --separate-stderr vok merge a
    [ "$status" -eq 1 ]
    inner="binary (Temporary merge branch 1 vs. Temporary merge branch 2)"
    [[ "$stderr" == *"warning: cannot merge binary files: $inner"* ]]
    assert_line "CONFLICT (content): Merge conflict in binary"
    [ "$(vok ls-files -s binary)" = "$(printf '100644 %s %d\tbinary\n' \
        "$(expected_id ../binary.orig)" 1 "$(expected_id ../ours)" 2 "$(expected_id ../theirs)" 3)" ]
    [ "$(sum_of binary)" = "$(sum_of ../ours)" ]
}

@test "a 1 GiB file checks out and hashes on Windows" {
    on_windows || skip "the 32-bit Windows build is where memory runs out first"
    vok init -q repo 2>/dev/null
    cd repo
    truncate -s 1G big
    expected=$(expected_id big)
    vok add big
    vok commit -q -m big
    rm big
    vok checkout -- big
    [ "$(wc -c <big)" -eq 1073741824 ]
    [ "$(vok hash-object big)" = "$expected" ]
    [ "$(expected_id big)" = "$expected" ]
}
