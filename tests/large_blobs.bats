#!/usr/bin/env bats
# Large blobs (16 MiB and more) read in pieces: checkout and archives with
# and without conversion, hashing and adding converted files, cat-file,
# show, fast-export, fsck, pack creation and diff give the bytes and ids
# that the content has, from loose objects and from packs. Searches, rename
# detection and merges are in large_blob_comparisons.bats.

load test_helper
load large_blob_fixture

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
