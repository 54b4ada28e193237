#!/usr/bin/env bats
# archive (tar and zip), get-tar-commit-id, tar-tree and the archive
# service. The archives are read back by GNU tar, bsdtar, unzip, zipinfo
# and python's tarfile and zipfile, never by vok itself, and compared with
# a checkout of the same tree.

load test_helper

setup() {
    common_setup
    umask 022
    export VOK_TEMPLATE_DIR=
    export VOK_AUTHOR_NAME="Odile Brackwater" VOK_AUTHOR_EMAIL="odile@example.org"
    export VOK_COMMITTER_NAME="Odile Brackwater" VOK_COMMITTER_EMAIL="odile@example.org"
    export VOK_AUTHOR_DATE="1712345678 +0200" VOK_COMMITTER_DATE="1712345678 +0200"
    vok init -q repo
    cd repo
}

# Stages everything in the work tree and commits it on main.
commit_all() {
    local paths
    paths=$(find . -path ./.vok -prune -o \( -type f -o -type l \) -print | sed 's|^\./||')
    # shellcheck disable=SC2086
    vok update-index --add $paths
    local tree commit
    tree=$(vok write-tree)
    commit=$(printf '%s\n' "${1:-snapshot}" | vok commit-tree "$tree")
    vok update-ref refs/heads/main "$commit"
    vok symbolic-ref HEAD refs/heads/main
    printf '%s' "$commit"
}

# The shared work tree: plain, empty, executable, compressible and
# incompressible files (the latter larger than one compression buffer),
# nested directories, a name beyond ASCII, a path too long for the plain
# tar name field, and symbolic links (not on Windows), one of them with a
# target longer than 100 bytes.
make_files() {
    printf 'alpha\n' >a.txt
    : >empty
    printf '#!/bin/sh\necho run\n' >run.sh
    chmod 755 run.sh
    mkdir -p deep/er/est
    printf 'deep\n' >deep/er/est/f
    printf 'caf\n' >café.txt
    python3 -c 'print("".join("line of text %d\n" % i for i in range(20000)), end="")' >text.log
    python3 -c 'import random, sys; r = random.Random(7); sys.stdout.buffer.write(bytes(r.getrandbits(8) for _ in range(300000)))' >noise.bin
    long=$(printf 'segment%.0s' {1..9})
    mkdir -p "$long/$long"
    printf 'far down\n' >"$long/$long/leaf.txt"
    if ! on_windows; then
        ln -s a.txt link
        ln -s "$long/$long/leaf.txt" longlink
    fi
}

checkout_to() {
    vok checkout-index -a --prefix="$1/"
}

# Every path below the directory with its type and permission bits (on
# Windows, whose files have no execute bits, the checkout's modes say
# nothing: only the types there).
listing() {
    local format='%P %y %m\n'
    on_windows && format='%P %y\n'
    (cd "$1" && find . -mindepth 1 -printf "$format" | LC_ALL=C sort)
}

@test "GNU tar and bsdtar extract the tar archive as the checkout, with the prefix" {
    make_files
    commit_all >/dev/null
    checkout_to ../checkout
    vok archive --prefix=top/ HEAD >../plain.tar
    vok archive --format=tar --prefix=top/ -o ../named.tar HEAD
    cmp ../plain.tar ../named.tar
    [ $(($(stat -c %s ../plain.tar) % 10240)) -eq 0 ]
    for tool in "tar -xf" "bsdtar -xf"; do
        rm -rf ../out && mkdir ../out
        (cd ../out && $tool ../plain.tar)
        [ "$(ls ../out)" = top ]
        diff -r --no-dereference ../checkout ../out/top
        diff <(listing ../checkout) <(listing ../out/top)
    done
}

@test "an archive is the same bytes from loose objects and from a pack of delta chains" {
    # Versions of files that differ a little, so that the pack stores most
    # of them as deltas; small and larger than a streamed piece.
    local commits=()
    for round in 1 2 3 4; do
        python3 - "$round" <<'EOF'
import sys
n = int(sys.argv[1])
open("notes.txt", "w").write("".join("note %d of round %d\n" % (i, n if i % 97 == 0 else 0) for i in range(3000)))
open("ledger.txt", "w").write("".join("entry %d %s\n" % (i, "x" * (i % 7) if i % 1001 else "r%d" % n) for i in range(30000)))
EOF
        commits[round]=$(commit_all "round $round")
        vok archive --prefix=r$round/ HEAD >../loose-$round.tar
        vok archive --format=zip HEAD >../loose-$round.zip
    done
    vok repack -a -d -q
    [ -z "$(find .vok/objects -path '*/pack' -prune -o -type f -print)" ]
    vok verify-pack -v .vok/objects/pack/*.idx | grep -q '^chain length = 1: [1-9]'
    for round in 1 2 3 4; do
        vok archive --prefix=r$round/ "${commits[round]}" >../packed.tar
        cmp ../loose-$round.tar ../packed.tar
        vok archive --format=zip "${commits[round]}" >../packed.zip
        cmp ../loose-$round.zip ../packed.zip
    done
}

@test "an archive of many small files holds each one's bytes in order, from loose objects and from a pack" {
    # More files than are read ahead at once, small and large, so that the
    # read-ahead workers and the writer take turns many times.
    python3 - <<'EOF'
import os
for d in range(12):
    os.makedirs("d%02d" % d)
    for f in range(50):
        size = 300000 if f == 17 else 40 + (d * 50 + f) * 7
        open("d%02d/f%02d.txt" % (d, f), "w").write(("line %d %d\n" % (d, f)) * (size // 12))
EOF
    commit_all "many files" >/dev/null
    vok archive HEAD >../loose.tar
    tar -tf ../loose.tar | grep -v '/$' >../listed
    vok ls-tree -r --name-only HEAD >../expected
    diff ../expected ../listed
    mkdir ../out
    tar -xf ../loose.tar -C ../out
    diff -r --exclude=.vok . ../out
    vok repack -a -d -q
    [ -z "$(find .vok/objects -path '*/pack' -prune -o -type f -print)" ]
    vok archive HEAD >../packed.tar
    cmp ../loose.tar ../packed.tar
}

@test "the tar archive records the commit id; get-tar-commit-id and tarfile read it" {
    make_files
    commit=$(commit_all)
    vok archive HEAD >../a.tar
    run vok get-tar-commit-id <../a.tar
    assert_success
    assert_output "$commit"
    python3 - ../a.tar "$commit" <<'EOF'
import sys, tarfile
with tarfile.open(sys.argv[1]) as archive:
    assert archive.pax_headers.get("comment") == sys.argv[2], archive.pax_headers
    names = archive.getnames()
    assert "a.txt" in names and "deep/er/est/f" in names, names
    assert archive.getmember("a.txt").mtime == 1712345678
EOF
    # Verbose names each entry as it is written; a prefix keeps one '/'.
    vok archive -v --prefix=p// HEAD 2>../names >../p.tar
    diff ../names <(tar -tf ../p.tar)
    [ "$(head -n 1 ../names)" = p/ ]
}

@test "get-tar-commit-id fails quietly without a global header, and on short or extra input" {
    printf 'x\n' >a.txt
    vok update-index --add a.txt
    tree=$(vok write-tree)
    vok archive "$tree" >../tree.tar
    ( cd .. && tar -cf other.tar repo/a.txt )
    for archive in ../tree.tar ../other.tar; do
        run --separate-stderr vok get-tar-commit-id <"$archive"
        assert_failure 1
        assert_output ""
    done
    run --separate-stderr vok get-tar-commit-id < <(head -c 1000 ../tree.tar)
    assert_failure 128
    run --separate-stderr vok get-tar-commit-id extra <../tree.tar
    assert_failure 129
}

@test "zip archives at levels 0, default and 9 pass unzip -t and zipinfo and hold the same files" {
    make_files
    commit=$(commit_all)
    checkout_to ../checkout
    local sizes=()
    for level in -0 "" -9; do
        rm -rf ../out ../py ../streamed && mkdir ../out ../py ../streamed
        vok archive --format=zip $level --prefix=top/ HEAD >../a.zip
        unzip -tq ../a.zip
        zipinfo ../a.zip >/dev/null
        [ "$(unzip -z ../a.zip | tail -n 1)" = "$commit" ]
        sizes+=("$(stat -c %s ../a.zip)")
        (cd ../out && unzip -q ../a.zip)
        diff -r --no-dereference ../checkout ../out/top
        diff <(listing ../checkout) <(listing ../out/top)
        # A reader that goes through the archive from the front, without the
        # central directory, finds where every entry ends.
        (cd ../streamed && bsdtar -xf - <../a.zip)
        diff -r --no-dereference ../checkout ../streamed/top
        python3 - ../a.zip ../checkout "$level" <<'EOF'
import os, stat, struct, sys, zipfile
archive, checkout, level = sys.argv[1:]
raw = open(archive, "rb").read()
seen = set()
with zipfile.ZipFile(archive) as z:
    assert z.testzip() is None
    for info in z.infolist():
        # The local header agrees with the central directory, unless a data
        # descriptor after deflated data carries the figures; stored data
        # never relies on one.
        (sig, _, flags, method, _, _, crc, csize, size, nlen, xlen) = struct.unpack_from(
            "<IHHHHHIIIHH", raw, info.header_offset)
        assert sig == 0x04034B50 and method == info.compress_type, info.filename
        if flags & 8:
            assert method == zipfile.ZIP_DEFLATED, info.filename
            end = info.header_offset + 30 + nlen + xlen + info.compress_size
            assert struct.unpack_from("<IIII", raw, end) == (
                0x08074B50, info.CRC, info.compress_size, info.file_size), info.filename
        else:
            assert (crc, csize, size) == (info.CRC, info.compress_size, info.file_size), info.filename
        name = info.filename[len("top/"):]
        mode = info.external_attr >> 16
        if info.is_dir():
            assert stat.S_ISDIR(mode) and os.path.isdir(os.path.join(checkout, name)), name
            continue
        path = os.path.join(checkout, name)
        data = z.read(info)
        if stat.S_ISLNK(mode):
            assert data == os.readlink(path).encode(), name
        else:
            assert data == open(path, "rb").read(), name
            assert stat.S_IMODE(mode) == stat.S_IMODE(os.stat(path).st_mode), name
        if level == "-0":
            assert info.compress_type == zipfile.ZIP_STORED, name
        seen.add(name)
expected = set()
for root, dirs, files in os.walk(checkout):
    for f in files + [d for d in dirs if os.path.islink(os.path.join(root, d))]:
        expected.add(os.path.relpath(os.path.join(root, f), checkout))
assert seen == expected, (seen ^ expected)
EOF
    done
    # The text compresses; the noise is stored or streamed at about its size.
    [ "${sizes[1]}" -lt $((sizes[0] - 250000)) ]
    [ "${sizes[2]}" -le "${sizes[1]}" ]
}

@test "a zip archive of more than 65535 entries ends with the large-archive records" {
    blob=$(printf 'same\n' | vok hash-object -w --stdin)
    tree=$(python3 -c '
import sys
for i in range(70000):
    print("100644 blob %s\tf%05d" % (sys.argv[1], i))' "$blob" | vok mktree)
    vok archive --format=zip "$tree" >../many.zip
    unzip -tq ../many.zip
    python3 - ../many.zip <<'EOF'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    names = z.namelist()
    assert len(names) == 70000, len(names)
    assert names[-1] == "f69999" and z.read("f12345") == b"same\n"
data = open(sys.argv[1], "rb").read()
assert data.rfind(b"PK\x06\x06") > 0 and data.rfind(b"PK\x06\x07") > 0
EOF
}

@test "a nested repository link becomes an empty directory in both formats" {
    blob=$(printf 'x\n' | vok hash-object -w --stdin)
    # The linked commit is not in this repository, as usual.
    tree=$(printf '100644 blob %s\ta\n160000 commit %s\tlinked\n' "$blob" \
        1234567890abcdef1234567890abcdef12345678 | vok mktree)
    vok archive "$tree" >../n.tar
    [ "$(tar -tvf ../n.tar | awk '{print substr($1, 1, 1), $NF}')" = $'- a\nd linked/' ]
    vok archive --format=zip "$tree" >../n.zip
    python3 -c '
import stat, sys, zipfile
info = zipfile.ZipFile(sys.argv[1]).getinfo("linked/")
assert info.is_dir() and stat.S_ISDIR(info.external_attr >> 16) and info.file_size == 0' ../n.zip
}

@test "paths longer than the tar name field, at every record-length boundary, survive" {
    # Built from objects alone: the paths are too long for some hosts' file
    # systems.
    blob=$(printf 'deep down\n' | vok hash-object -w --stdin)
    d1=$(printf 'a%.0s' {1..240}) d2=$(printf 'b%.0s' {1..240})
    d3=$(printf 'c%.0s' {1..240}) d4=$(printf 'd%.0s' {1..240})
    entries=""
    for length in 1 24 25 26 27 90 200; do
        entries+="100644 blob $blob"$'\t'"$(printf 'f%.0s' $(seq "$length"))"$'\n'
    done
    inner=$(printf '%s' "$entries" | vok mktree)
    t3=$(printf '040000 tree %s\t%s\n' "$inner" "$d4" | vok mktree)
    t2=$(printf '040000 tree %s\t%s\n' "$t3" "$d3" | vok mktree)
    t1=$(printf '040000 tree %s\t%s\n' "$t2" "$d2" | vok mktree)
    top=$(printf '040000 tree %s\t%s\n' "$t1" "$d1" | vok mktree)
    vok archive "$top" >../long.tar
    python3 - ../long.tar "$d1/$d2/$d3/$d4" <<'EOF'
import sys, tarfile
path = sys.argv[2]
want = [path[:i] for i in range(len(path)) if path[i] == "/"] + [path]
want += [path + "/" + "f" * n for n in sorted((1, 24, 25, 26, 27, 90, 200), key=lambda n: "f" * n)]
with tarfile.open(sys.argv[1]) as archive:
    got = [m.name for m in archive.getmembers()]
    for m in archive.getmembers():
        if m.isfile():
            assert archive.extractfile(m).read() == b"deep down\n"
assert got == want, (got, want)
EOF
    [ "$(tar -tf ../long.tar | tail -n 1)" = "$d1/$d2/$d3/$d4/$(printf 'f%.0s' {1..200})" ]
}

@test "option errors: formats, levels, missing tree-ish, remote use" {
    printf 'x\n' >a.txt
    commit_all >/dev/null
    run vok archive --list
    assert_success
    assert_output $'tar\nzip'
    while IFS='|' read -r want words message; do
        # shellcheck disable=SC2086
        run --separate-stderr vok archive $words
        assert_failure "$want"
        [[ $stderr == *"$message"* ]] || {
            echo "words: $words; stderr: $stderr"
            return 1
        }
        assert_output ""
    done <<'EOF'
128|--format=cpio HEAD|unknown archive format 'cpio'
128|-9 HEAD|format 'tar': -9
128|--format=tar -3 HEAD|format 'tar': -3
129|--format=zip|usage: vok archive
128|nothere|not a valid object name: nothere
128|--remote=elsewhere HEAD|remote archive service refused
EOF
}

@test "an output name ending in .zip in any letter case chooses zip; a given format still wins" {
    printf 'x\n' >a.txt
    commit_all >/dev/null
    vok archive -o ../one.ZIP HEAD
    unzip -tq ../one.ZIP
    vok archive -o ../two.Zip --format=tar HEAD
    tar -tf ../two.Zip >/dev/null
    vok archive -o ../three.tar.zipx HEAD
    tar -tf ../three.tar.zipx >/dev/null
}

@test "a path pattern that matches nothing is fatal before any output" {
    mkdir d
    printf 'x\n' >d/a
    printf 'y\n' >b
    commit_all >/dev/null
    run --separate-stderr vok archive HEAD d nothere
    assert_failure 128
    [[ $stderr == *"path not found: nothere"* ]]
    assert_output ""
    run --separate-stderr vok archive -o ../out.tar HEAD d/missing
    assert_failure 128
    [ ! -s ../out.tar ]
    vok archive HEAD d >../d.tar
    [ "$(tar -tf ../d.tar)" = $'d/\nd/a' ]
}

@test "from a subdirectory the archive holds that directory, patterns are relative to it" {
    mkdir -p sub/inner other
    printf 'one\n' >sub/one
    printf 'two\n' >sub/inner/two
    printf 'three\n' >other/three
    printf 'one export-ignore\n' >.vokattributes
    commit_all >/dev/null
    cd sub
    run vok archive HEAD
    assert_success
    [ "$(vok archive HEAD | tar -tf -)" = $'inner/\ninner/two' ]
    [ "$(vok archive HEAD inner | tar -tf -)" = $'inner/\ninner/two' ]
    run --separate-stderr vok archive HEAD ../other
    assert_failure 128
    [[ $stderr == *"outside the directory being archived"* ]]
}

@test "attributes leave paths out and expand placeholders, from the tree or the work tree" {
    mkdir -p keep skipdir
    printf 'kept\n' >keep/file
    printf 'not me\n' >skipdir/file
    printf 'nor me\n' >ignored.txt
    printf 'id $Format:%%H$ by $Format:%%an$ and $Format:%%h unclosed\n' >subst.txt
    printf '$Format:%%H$ stays\n' >plain.txt
    printf 'keyword $Id$\n' >ident.txt
    cat >.vokattributes <<'EOF'
skipdir export-ignore
ignored.txt export-ignore
subst.txt export-subst
ident.txt ident
EOF
    commit=$(commit_all)
    blob=$(vok hash-object ident.txt)
    short=$(printf '%s' "$commit" | cut -c1-7)
    for format in tar zip; do
        rm -rf ../out && mkdir ../out
        vok archive --format=$format -o ../a.$format HEAD
        if [ $format = tar ]; then (cd ../out && tar -xf ../a.tar); else (cd ../out && unzip -q ../a.zip); fi
        [ "$(cd ../out && find . -type f | LC_ALL=C sort | tr '\n' ' ')" = \
            "./.vokattributes ./ident.txt ./keep/file ./plain.txt ./subst.txt " ]
        [ "$(cat ../out/subst.txt)" = "id $commit by Odile Brackwater and \$Format:%h unclosed" ]
        [ "$(cat ../out/plain.txt)" = "\$Format:%H\$ stays" ]
        [ "$(cat ../out/ident.txt)" = "keyword \$Id: $blob \$" ]
    done
    # The work tree's attributes count only when asked for.
    printf 'keep export-ignore\n' >.vokattributes
    [ "$(vok archive HEAD | tar -tf - | grep -c '^keep/')" -eq 2 ]
    [ "$(vok archive --worktree-attributes HEAD | tar -tf - | grep -c '^keep/' || true)" -eq 0 ]
    [ "$(vok archive --worktree-attributes HEAD | tar -tf - | grep -c '^skipdir/')" -eq 2 ]
    # A bare tree has no commit to expand placeholders for.
    tree=$(vok rev-parse 'HEAD^{tree}')
    vok archive "$tree" subst.txt | tar -xOf - subst.txt >../bare.txt
    cmp subst.txt ../bare.txt
}

@test "files larger than a streamed piece are converted as a checkout would write them" {
    # Over 256 KiB, with a keyword and a placeholder on its first line.
    python3 -c '
import sys
sys.stdout.write("head $Id$ and $Format:%H$\n")
sys.stdout.write("".join("row %d of the ledger\n" % i for i in range(20000)))' >big.txt
    blob=$(vok hash-object -w big.txt)
    while IFS='|' read -r attributes config change; do
        # No POSIX shell can be a child of a Windows program to run a filter.
        [[ $config == filter.* ]] && on_windows && continue
        printf '%s\n' "$attributes" >.vokattributes
        vok update-index --add big.txt .vokattributes
        commit=$(echo converted | vok commit-tree "$(vok write-tree)")
        for format in tar zip; do
            # shellcheck disable=SC2086
            vok ${config:+-c "$config"} archive --format=$format -o ../a.$format "$commit"
            if [ $format = tar ]; then
                tar -xOf ../a.tar big.txt >../got
            else
                unzip -p ../a.zip big.txt >../got
            fi
            python3 - big.txt ../got "$change" "$blob" "$commit" <<'EOF'
import sys
source, got, change, blob, commit = sys.argv[1:]
data = open(source, "rb").read()
if change == "crlf":
    data = data.replace(b"\n", b"\r\n")
elif change == "upper":
    data = data.upper()
elif change == "ident":
    data = data.replace(b"$Id$", b"$Id: " + blob.encode() + b" $", 1)
elif change == "subst":
    data = data.replace(b"$Format:%H$", commit.encode(), 1)
else:
    assert change == "none", change
assert open(got, "rb").read() == data, (change, open(got, "rb").read()[:80])
EOF
        done
    done <<'EOF'
||none
big.txt text eol=crlf||crlf
big.txt text|core.autocrlf=true|crlf
big.txt -text|core.autocrlf=true|none
big.txt filter=upper|filter.upper.smudge=tr a-z A-Z|upper
big.txt ident||ident
big.txt export-subst||subst
EOF
}

# Peak resident memory in KiB (GNU time) of vok run with the arguments.
peak_kib() {
    /usr/bin/time -f '%M' -o ../peak "$VOK_BIN" "$@" >/dev/null
    tail -n 1 ../peak
}

@test "a large file streams: the archive holds its bytes and memory stays well below its size" {
    skip_on_windows "the peak memory of a program under Wine says nothing about vok"
    # Freed memory is reused at once, also under the address sanitizer.
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=0"
    python3 -c '
import random, sys
r = random.Random(5)
words = [b"sable", b"marl", b"quince", b"wold", b"tarn", b"osier", b"brae", b"fell"]
out = sys.stdout.buffer
for _ in range(64 * 1024 * 1024 // 96):
    out.write(b" ".join(r.choice(words) for _ in range(16)) + b"\n")' >big.txt
    printf 'small\n' >small.txt
    size_kib=$(($(stat -c %s big.txt) / 1024))
    want=$(sha1sum <big.txt)
    vok update-index --add small.txt
    small=$(echo small | vok commit-tree "$(vok write-tree)")
    vok update-index --add big.txt
    large=$(echo large | vok commit-tree "$(vok write-tree)")
    for store in loose packed; do
        if [ $store = packed ]; then
            vok update-ref refs/heads/main "$large"
            vok update-ref refs/heads/small "$small"
            vok repack -a -d -q
        fi
        for format in tar zip-0 zip-1; do
            case $format in
            tar) words=(--format=tar) ;;
            *) words=(--format=zip "-${format#zip-}") ;;
            esac
            base=$(peak_kib archive "${words[@]}" -o ../small.out "$small")
            peak=$(peak_kib archive "${words[@]}" -o ../big.out "$large")
            [ $((peak - base)) -lt $((size_kib / 2)) ] || {
                echo "$store $format: peak $peak KiB (small: $base) for a file of $size_kib KiB"
                return 1
            }
            if [ $format = tar ]; then
                got=$(tar -xOf ../big.out big.txt | sha1sum)
            else
                unzip -tq ../big.out
                got=$(unzip -p ../big.out big.txt | sha1sum)
            fi
            [ "$got" = "$want" ]
        done
    done
}

@test "a damaged object fails the archive with an error naming it" {
    python3 -c 'print("".join("entry %d\n" % i for i in range(40000)), end="")' >big.txt
    # Large enough to be hashed on a second thread while it is read.
    python3 -c 'print("".join("row %d\n" % i for i in range(200000)), end="")' >huge.txt
    printf 'small\n' >small.txt
    commit=$(commit_all)
    for name in big huge small; do
        blob=$(vok rev-parse "HEAD:$name.txt")
        file=.vok/objects/${blob:0:2}/${blob:2}
        cp "$file" "../$name.good"
        # The same size, one byte changed: the id no longer matches.
        python3 - "$file" <<'EOF'
import os, sys, zlib
path = sys.argv[1]
raw = bytearray(zlib.decompress(open(path, "rb").read()))
raw[-3] ^= 0x20
os.chmod(path, 0o644)
open(path, "wb").write(zlib.compress(bytes(raw)))
EOF
        for format in tar zip; do
            run --separate-stderr vok archive --format=$format -o ../a.out "$commit"
            assert_failure 128
            [[ $stderr == *"$blob"* ]] || {
                echo "$name $format: $stderr"
                return 1
            }
        done
        cp "../$name.good" "$file"
    done
}

@test "placeholders stop expanding once they have added 16 MiB to a file" {
    printf '$Format:%%B$\n%.0s' {1..300} >many.txt
    printf 'many.txt export-subst\n' >.vokattributes
    vok update-index --add many.txt .vokattributes
    tree=$(vok write-tree)
    # A message of 64 KiB: 300 expansions would add over 19 MiB.
    commit=$(python3 -c 'print("m" * 65535)' | vok commit-tree "$tree")
    run --separate-stderr vok archive "$commit"
    assert_success
    [[ $stderr == *"many.txt': placeholders past the first 16 MiB"* ]]
    vok archive "$commit" 2>/dev/null | tar -xOf - many.txt >../many.out
    expanded=$(grep -c '^m' ../many.out)
    kept=$(grep -c '^\$Format:%B\$$' ../many.out)
    [ "$expanded" -eq 257 ] && [ "$kept" -eq 43 ]
}

# Writes a loose object of the type with the content read from standard
# input; prints its id.
raw_object() {
    python3 -c '
import hashlib, os, sys, zlib
kind, objects = sys.argv[1], sys.argv[2]
body = sys.stdin.buffer.read()
raw = b"%s %d\0" % (kind.encode(), len(body)) + body
name = hashlib.sha1(raw).hexdigest()
os.makedirs(os.path.join(objects, name[:2]), exist_ok=True)
with open(os.path.join(objects, name[:2], name[2:]), "wb") as f:
    f.write(zlib.compress(raw))
print(name)' "$1" .vok/objects
}

@test "a tree entry name the path rule refuses is never written into an archive" {
    blob=$(printf 'payload\n' | vok hash-object -w --stdin)
    fine=$(printf '100644 blob %s\tfine\n' "$blob" | vok mktree)
    for name in .. . .vok .VOK a/b ''; do
        tree=$(python3 -c '
import sys
blob, fine, name = sys.argv[1:]
entries = [(b"100644", b"aaa", blob), (b"100644", name.encode(), blob), (b"40000", b"zzz", fine)]
sys.stdout.buffer.write(b"".join(m + b" " + n + b"\0" + bytes.fromhex(i) for m, n, i in entries))
' "$blob" "$fine" "$name" | raw_object tree)
        for format in tar zip; do
            run --separate-stderr vok archive --format=$format "$tree"
            assert_failure
            [[ $stderr == *"not a valid path"* || $stderr == *"corrupt tree"* ]] || {
                echo "name '$name': $stderr"
                return 1
            }
            assert_output ""
        done
    done
}

@test "tar-tree runs the tar archive with a base directory and shows the command it stands for" {
    printf 'x\n' >a.txt
    commit=$(commit_all)
    run --separate-stderr vok tar-tree HEAD base
    assert_success
    [[ $stderr == *"vok 'archive' '--format=tar' '--prefix=base/' 'HEAD'"* ]]
    vok tar-tree HEAD base 2>/dev/null >../t.tar
    [ "$(tar -tf ../t.tar)" = $'base/\nbase/a.txt' ]
    [ "$(vok get-tar-commit-id <../t.tar)" = "$commit" ]
    [ "$(vok tar-tree HEAD 2>/dev/null | tar -tf -)" = a.txt ]
    run --separate-stderr vok tar-tree
    assert_failure 129
    run --separate-stderr vok tar-tree HEAD base extra
    assert_failure 129
}

@test "the archive service refuses with one packet line, under both its names" {
    for word in upload-archive upload-tar; do
        run --separate-stderr vok "$word" .
        assert_failure 128
        assert_output "0024NACK unable to spawn subprocess"
        [[ $stderr == *"cannot serve an archive"* ]]
    done
}
