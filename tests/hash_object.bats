#!/usr/bin/env bats
# The object hashing command: ids, writing loose objects, input choices.

load test_helper

# The id of content (a file) as an object of type, computed with sha1sum.
expected_id() {
    local type=$1 file=$2
    { printf '%s %d\0' "$type" "$(wc -c <"$file")"; cat "$file"; } | sha1sum | cut -d' ' -f1
}

inflate() {
    python3 -c 'import sys,zlib; sys.stdout.buffer.write(zlib.decompress(open(sys.argv[1],"rb").read()))' "$1"
}

@test "hashing a file prints the id of header and content, outside a repository, writing nothing" {
    printf 'hello\nworld\n' >plain
    printf '' >empty
    printf 'a\0b\r\n' >binary
    for f in plain empty binary; do
        run --separate-stderr vok hash-object "$f"
        assert_success
        assert_output "$(expected_id blob "$f")"
    done
    [ ! -e .vok ]
}

@test "-w stores a zlib file that inflates to header and content" {
    vok init -q repo 2>/dev/null
    cd repo
    printf 'stored content\n' >file
    run --separate-stderr vok hash-object -w file
    assert_success
    id=$(expected_id blob file)
    assert_output "$id"
    object=".vok/objects/${id:0:2}/${id:2}"
    [ -f "$object" ]
    # Stored objects are never written again: read-only.
    file_mode_is "$object" 444
    inflate "$object" >inflated
    { printf 'blob %d\0' "$(wc -c <file)"; cat file; } >expected
    cmp inflated expected
    # Writing it again succeeds and leaves no temporary files behind.
    run vok hash-object -w file
    assert_success
    [ "$(find .vok/objects -type f | wc -l)" -eq 1 ]
}

@test "ids and stored files for sizes around the hash block and a large mapped file" {
    vok init -q repo 2>/dev/null
    cd repo
    # 55, 56 and 64 bytes sit at the edges of one SHA-1 block with its
    # padding; 40 KiB is read through a file mapping.
    for n in 55 56 64 40960; do
        head -c "$n" /dev/urandom >"size$n"
        run --separate-stderr vok hash-object -w "size$n"
        assert_success
        id=$(expected_id blob "size$n")
        assert_output "$id"
        inflate ".vok/objects/${id:0:2}/${id:2}" >inflated
        { printf 'blob %d\0' "$n"; cat "size$n"; } | cmp - inflated
    done
    run --separate-stderr bash -c 'cat size40960 | "$VOK_BIN" hash-object --stdin'
    assert_success
    assert_output "$(expected_id blob size40960)"
}

@test "files over several mapped windows hash as sha1sum says, by path, as input, staged, converted" {
    vok init -q repo 2>/dev/null
    cd repo
    # A window is 8 MiB: one whole, one and a byte, two and a page.
    local -a sizes=($((8 << 20)) $(((8 << 20) + 1)) $(((16 << 20) + 4097)))
    for n in "${sizes[@]}"; do
        head -c "$n" /dev/urandom >"size$n"
        id=$(expected_id blob "size$n")
        run --separate-stderr vok hash-object "size$n"
        assert_output "$id"
        run --separate-stderr vok hash-object --stdin <"size$n"
        assert_output "$id"
        run --separate-stderr bash -c 'cat "$1" | "$VOK_BIN" hash-object --stdin' _ "size$n"
        assert_output "$id"
        vok add "size$n"
        [ "$(vok ls-files -s "size$n" | cut -d' ' -f2)" = "$id" ]
    done
    id=$(vok hash-object -w "size${sizes[1]}")
    inflate ".vok/objects/${id:0:2}/${id:2}" >inflated
    { printf 'blob %d\0' "${sizes[1]}"; cat "size${sizes[1]}"; } | cmp - inflated

    # Text: lines with LF alone hash as they are; with CRLF, as the bytes
    # without the CRs.
    printf '* text\n' >.vok/info/attributes
    python3 -c '
import sys
line = b"a line of text, stored with LF where it had CRLF\r\n"
data = line * ((17 << 20) // len(line))
open("crlf", "wb").write(data)
open("lf", "wb").write(data.replace(b"\r\n", b"\n"))
'
    tr -d '\r' <crlf >expected
    [ "$(vok hash-object crlf)" = "$(expected_id blob expected)" ]
    [ "$(vok hash-object lf)" = "$(expected_id blob lf)" ]
    [ "$(vok hash-object --no-filters crlf)" = "$(expected_id blob crlf)" ]
}

@test "--stdin, --stdin-paths with quoted names, and -t with any content" {
    printf 'from stdin' >input
    run --separate-stderr vok hash-object --stdin <input
    assert_success
    assert_output "$(expected_id blob input)"

    # Contents are not checked against the type: they are hashed as given.
    printf 'not a tree' >bogus
    for type in tree commit tag; do
        run --separate-stderr vok hash-object -t "$type" bogus
        assert_success
        assert_output "$(expected_id "$type" bogus)"
    done

    printf 'one' >'a b'
    skip_on_windows "TAB in file names"
    printf 'two' >'tab	name'
    printf 'a b\n"tab\\tname"\n' >list
    run --separate-stderr vok hash-object --stdin-paths <list
    assert_success
    assert_line --index 0 "$(expected_id blob 'a b')"
    assert_line --index 1 "$(expected_id blob 'tab	name')"
}

@test "bad types, unreadable inputs and bad quotes are fatal; option conflicts are usage errors" {
    printf 'x' >file
    run --separate-stderr vok hash-object -t blobby file
    assert_failure 128
    [ -z "$output" ]

    run --separate-stderr vok hash-object no-such-file
    assert_failure 128

    run --separate-stderr vok hash-object --stdin-paths <<<'"unterminated'
    assert_failure 128

    local -a cases=(
        "--stdin --stdin"
        "--stdin-paths --stdin"
        "--stdin-paths file"
        "--stdin-paths --path=file"
        "--path=file --no-filters file"
    )
    for args in "${cases[@]}"; do
        # shellcheck disable=SC2086
        run --separate-stderr vok hash-object $args </dev/null
        [ "$status" -eq 129 ] || { echo "'$args' gave $status"; return 1; }
        [[ "$stderr" == *"usage: vok hash-object"* ]] || { echo "no usage for '$args'"; return 1; }
    done
}

@test "-w outside a repository is fatal" {
    printf 'x' >file
    run --separate-stderr vok hash-object -w file
    assert_failure 128
}
