#!/usr/bin/env bats
# Content conversion on the way in (hash-object, update-index) and on the
# way out (checkout-index): line endings by the text, crlf and eol
# attributes and core.autocrlf, $Id$ keywords, and filter drivers. Each
# case round-trips a file and compares the blob and the checked-out bytes
# with cmp; blob ids are checked against sha1sum.

load test_helper

blob_id() {
    { printf 'blob %d\0' "$(wc -c <"$1")"; cat "$1"; } | sha1sum | cut -d' ' -f1
}

# case_repo NAME ATTRIBUTES SETTINGS: a fresh repository for one case,
# the current directory, with ATTRIBUTES for the file "f" (may be empty)
# and SETTINGS, key=value pairs separated by ';', in its configuration.
case_repo() {
    local name=$1 attributes=$2 settings=$3
    echo "case: $name"
    rm -rf "$TEST_ROOT/case" && mkdir "$TEST_ROOT/case" && cd "$TEST_ROOT/case"
    vok init -q . >/dev/null
    [ -z "$attributes" ] || printf 'f %s\n' "$attributes" >.vok/info/attributes
    local setting
    local -a list
    IFS=';' read -ra list <<<"$settings"
    for setting in "${list[@]}"; do
        vok config "${setting%%=*}" "${setting#*=}"
    done
}

# conversion_case NAME ATTRIBUTES SETTINGS INPUT BLOB OUTPUT
# ATTRIBUTES: the attributes of the file "f" (may be empty); SETTINGS:
# key=value settings for the repository configuration, separated by ';';
# INPUT, BLOB, OUTPUT:
# printf formats of the working-tree file, the blob it is stored as, and
# the file checkout-index writes back.
conversion_case() {
    local name=$1 attributes=$2 settings=$3 input=$4 blob=$5 output=$6
    case_repo "$name" "$attributes" "$settings"
    printf "$input" >f
    printf "$blob" >expected.blob
    printf "$output" >expected.out

    id=$(vok hash-object -w f)
    [ "$id" = "$(blob_id expected.blob)" ]
    vok cat-file blob "$id" >stored
    cmp stored expected.blob
    vok update-index --add f
    [ "$(vok ls-files -s f | cut -d' ' -f2)" = "$id" ]
    rm f
    vok checkout-index f
    cmp f expected.out
}

@test "line endings, binary content and keywords round-trip as the attributes say" {
    conversion_case "text, CRLF in: stored with LF, written with LF" \
        text "" 'a\r\nb\r\n' 'a\nb\n' 'a\nb\n'
    conversion_case "text with eol=crlf" \
        "text eol=crlf" "" 'a\nb\n' 'a\nb\n' 'a\r\nb\r\n'
    conversion_case "text with eol=crlf, CRLF in" \
        "text eol=crlf" "" 'a\r\nb\r\n' 'a\nb\n' 'a\r\nb\r\n'
    conversion_case "eol=lf over core.autocrlf" \
        "text eol=lf" "core.autocrlf=true" 'a\r\nb\n' 'a\nb\n' 'a\nb\n'
    conversion_case "binary (-text) is never touched" \
        -text "core.autocrlf=true" 'a\r\nb\r\n' 'a\r\nb\r\n' 'a\r\nb\r\n'
    conversion_case "auto with core.autocrlf: text converts both ways" \
        text=auto "core.autocrlf=true" 'a\r\nb\r\n' 'a\nb\n' 'a\r\nb\r\n'
    conversion_case "auto: a NUL makes it binary" \
        text=auto "core.autocrlf=true" 'a\0b\r\n' 'a\0b\r\n' 'a\0b\r\n'
    conversion_case "auto: a lone CR leaves it alone" \
        text=auto "core.autocrlf=true" 'a\rb\r\n' 'a\rb\r\n' 'a\rb\r\n'
    conversion_case "auto: a trailing ^Z is no sign of binary" \
        text=auto "core.autocrlf=true" 'a\r\nb\r\n\032' 'a\nb\n\032' 'a\r\nb\r\n\032'
    conversion_case "no attribute, core.autocrlf=true guesses" \
        "" "core.autocrlf=true" 'a\r\nb\r\n' 'a\nb\n' 'a\r\nb\r\n'
    conversion_case "no attribute, core.autocrlf=input converts on the way in only" \
        "" "core.autocrlf=input" 'a\r\nb\r\n' 'a\nb\n' 'a\nb\n'
    conversion_case "no attribute, no setting: bytes as they are" \
        "" "" 'a\r\nb\r\n' 'a\r\nb\r\n' 'a\r\nb\r\n'
    conversion_case "core.eol=crlf for text files" \
        text "core.eol=crlf" 'a\nb\n' 'a\nb\n' 'a\r\nb\r\n'

    # $Id$ expands to the id of the blob it is stored in, and an expanded
    # marker collapses again on the way in.
    printf 'x $Id$ y\n' >"$TEST_ROOT/keyword.blob"
    keyword=$(blob_id "$TEST_ROOT/keyword.blob")
    conversion_case "ident expands and collapses" \
        ident "" 'x $Id$ y\n' 'x $Id$ y\n' "x \$Id: $keyword \$ y\n"
    conversion_case "ident collapses an old expansion" \
        ident "" 'x $Id: 0123 $ y\n' 'x $Id$ y\n' "x \$Id: $keyword \$ y\n"
}

@test "a keyword marker with a blank in its value is somebody else's and stays on checkout" {
    vok init -q .
    printf 'f ident\n' >.vok/info/attributes
    printf 'x $Id$ y $Id: by hand $\n' >blob
    id=$(vok hash-object -w --no-filters blob)
    vok update-index --add --cacheinfo 100644 "$id" f
    vok checkout-index f
    printf 'x $Id: %s $ y $Id: by hand $\n' "$id" >expected
    cmp f expected
}

@test "a filter driver cleans and smudges through real child processes" {
    skip_on_windows "tr here is a Linux program, which Wine cannot wait for"
    conversion_case "upper-casing clean, lower-casing smudge" \
        filter=case "filter.case.clean=tr a-z A-Z;filter.case.smudge=tr A-Z a-z" \
        'Mixed Case\n' 'MIXED CASE\n' 'mixed case\n'
}

@test "a failing filter keeps the content unfiltered with a warning naming it and the path" {
    vok init -q .
    printf 'f filter=broken\n' >.vok/info/attributes
    vok config filter.broken.clean 'exit 3'
    vok config filter.broken.smudge false
    printf 'content\n' >f
    run --separate-stderr vok hash-object -w f
    assert_success
    [ "$output" = "$(blob_id f)" ]
    # (On Windows no shell can run the command at all.)
    on_windows || [[ "$stderr" == *"filter 'exit 3' exited with status 3"* ]]
    [[ "$stderr" == *"warning: the filter 'broken' failed on 'f'"* ]]
    vok update-index --add f 2>/dev/null
    cp f expected
    rm f
    run --separate-stderr vok checkout-index f
    assert_success
    [[ "$stderr" == *"warning: the filter 'broken' failed on 'f'"* ]]
    cmp f expected
}

@test "a filter gets the path as a positional parameter, never inside its command text" {
    skip_on_windows "the shell here is a Linux program, which Wine cannot wait for"
    vok init -q .
    printf '* filter=named\n' >.vok/info/attributes
    vok config filter.named.clean 'printf "%s|" "$1"; cat'
    name='a b;touch pwned;$(touch pwned2)'
    printf 'body\n' >"$name"
    printf '%s|body\n' "$name" >expected
    id=$(vok hash-object -w "$name")
    vok cat-file blob "$id" | cmp - expected
    [ ! -e pwned ] && [ ! -e pwned2 ]
}

@test "core.safecrlf refuses, or warns about, line endings that would not come back" {
    vok init -q .
    printf 'f text eol=crlf\n' >.vok/info/attributes
    printf 'a\r\nb\n' >f
    vok config core.safecrlf true
    run --separate-stderr vok hash-object -w f
    assert_failure 128
    [[ "$stderr" == *"LF would be replaced by CRLF in f"* ]]
    # Hashing without storing does not check.
    run --separate-stderr vok hash-object f
    assert_success
    vok config core.safecrlf warn
    run --separate-stderr vok hash-object -w f
    assert_success
    [[ "$stderr" == *"warning: LF would be replaced by CRLF in f"* ]]
}

@test "--no-filters and --path choose the conversion of hash-object" {
    vok init -q .
    printf '*.txt text\n' >.vok/info/attributes
    printf 'a\r\n' >raw
    printf 'a\n' >lf
    [ "$(vok hash-object --path=x.txt raw)" = "$(blob_id lf)" ]
    [ "$(vok hash-object --no-filters raw)" = "$(blob_id raw)" ]
    [ "$(vok hash-object raw)" = "$(blob_id raw)" ]
    [ "$(vok hash-object --stdin --path=y.txt <raw)" = "$(blob_id lf)" ]
}

@test "a guessed text file whose staged blob holds CRs keeps them" {
    vok init -q .
    vok config core.autocrlf true
    printf 'a\r\nb\r\n' >f
    id=$(vok hash-object -w --no-filters f)
    vok update-index --add --cacheinfo 100644 "$id" f
    [ "$(vok hash-object f)" = "$id" ]
    # Without the staged blob the same content is converted.
    printf 'a\r\nb\r\n' >g
    [ "$(vok hash-object g)" != "$id" ]
}

# large_case NAME ATTRIBUTES SETTINGS CONTENT CONVERSION [CHECKOUT]
# CONTENT (crlf: only CRLF line ends; lone: a lone CR and a CR at the very
# end besides) is written by python over several 128 KiB pieces, with a
# CRLF split across each piece boundary; CONVERSION (none, crlf-to-lf,
# drop-cr, upper-crlf-to-lf, collapse-crlf-to-lf) makes the expected blob
# the same way, independently of vok. CHECKOUT (blob: the blob as it is,
# lf-to-crlf: every LF of it with a CR) is what checkout-index writes back.
large_case() {
    local name=$1 attributes=$2 settings=$3 content=$4 conversion=$5 checkout=${6:-}
    case_repo "$name" "$attributes" "$settings"
    python3 - "$content" "$conversion" "$checkout" <<'PY'
import re, sys
content, conversion, checkout = sys.argv[1], sys.argv[2], sys.argv[3]
piece = 128 * 1024
data = bytearray()
line = 0
while len(data) < 3 * piece + 5000:
    boundary = (len(data) // piece + 1) * piece
    if boundary - len(data) < 200:
        # The CR is the last byte of a piece, its LF the first of the next.
        data += b"q" * (boundary - len(data) - 1) + b"\r\n"
        if content == "lone":
            data += b"lone CR\rhere\r\n"
    else:
        data += b"line %d of the quarry log, $Id: old value $\r\n" % line
    line += 1
if content == "lone":
    data += b"ends in a CR\r"
open("f", "wb").write(data)
if conversion == "crlf-to-lf":
    data = data.replace(b"\r\n", b"\n")
elif conversion == "drop-cr":
    data = data.replace(b"\r", b"")
elif conversion == "upper-crlf-to-lf":
    data = data.upper().replace(b"\r\n", b"\n")
elif conversion == "collapse-crlf-to-lf":
    data = re.sub(rb"\$Id: [^$\n]* \$", b"$Id$", data.replace(b"\r\n", b"\n"))
open("expected.blob", "wb").write(data)
if checkout == "lf-to-crlf":
    data = re.sub(rb"(?<!\r)\n", b"\r\n", bytes(data))
open("expected.out", "wb").write(data)
PY
    [ "$(wc -c <f)" -gt 393216 ]
    [ "$(vok hash-object f)" = "$(blob_id expected.blob)" ]
    id=$(vok hash-object -w f)
    [ "$id" = "$(blob_id expected.blob)" ]
    vok cat-file blob "$id" | cmp - expected.blob
    [ -n "$checkout" ] || return 0
    vok update-index --add f
    rm f
    vok checkout-index f
    cmp f expected.out
}

@test "files larger than a read piece convert exactly as small ones do" {
    large_case "text: every CRLF becomes LF, split ones too" \
        text "" crlf crlf-to-lf blob
    large_case "text: a lone CR and a CR at the very end stay" \
        text "" lone crlf-to-lf blob
    large_case "text with eol=crlf: LF in the blob, CRLF written back" \
        "text eol=crlf" "" lone crlf-to-lf lf-to-crlf
    large_case "auto with core.autocrlf: every CR goes, and comes back" \
        text=auto "core.autocrlf=true" crlf drop-cr lf-to-crlf
    large_case "auto: a lone CR anywhere leaves the file as it is" \
        text=auto "core.autocrlf=true" lone none blob
    large_case "binary: never touched" \
        -text "core.autocrlf=true" crlf none blob
    large_case "keywords collapse after the line endings" \
        "text ident" "" crlf collapse-crlf-to-lf
    on_windows || large_case "a clean command's output converts as well" \
        "text filter=up" "filter.up.clean=tr a-z A-Z" crlf upper-crlf-to-lf
}

@test "a refused large file leaves no spooled clean output behind" {
    vok init -q .
    printf 'f text eol=crlf filter=pass\n' >.vok/info/attributes
    # On Windows, where the Linux cat cannot be waited for, the stand-in.
    local filter=cat setting=TMPDIR
    if on_windows; then
        filter=$HOME/pass setting=VOK_TEST_TMPDIR
        stub_program "$filter" cat
    fi
    vok config filter.pass.clean "$filter"
    vok config core.safecrlf true
    python3 -c 'open("f", "wb").write(b"with CRLF\r\n" * 30000 + b"and a lone LF\n")'
    mkdir spool
    run --separate-stderr env "$setting=$(host_path "$PWD/spool")" "$VOK_BIN" hash-object -w f
    assert_failure 128
    [[ "$stderr" == *"LF would be replaced by CRLF in f"* ]]
    [ -z "$(ls -A spool)" ]
}
