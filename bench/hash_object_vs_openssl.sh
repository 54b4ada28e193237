#!/usr/bin/env bash
# `vok hash-object` on a 1 GiB file against `openssl sha1` on the same file,
# timed in turn from the page cache, best of three runs each. Prints both
# wall times, vok's peak memory, and the ratio of their times; the goals
# are a peak below 64 MiB and a speed of at least 0.95 times openssl's (a
# time ratio of at most 1/0.95). With -w the object is also written
# (compressed), which openssl does not do; that figure is printed for
# information. Last, a 1 GiB text file with CRLF line ends is hashed and
# written where the attributes make it text, so that every CRLF becomes LF
# on the way in; its peak memory has the same goal, as it has for a file
# whose keyword markers collapse (hash-object and add) and for one that a
# clean command (cat, tr) filters.
#
# Usage: bench/hash_object_vs_openssl.sh [path/to/vok]   (default build/stage/bin/vok)
set -euo pipefail

. "$(dirname "$0")/timing.sh"
bench_setup "${1:-}"
need openssl sha1sum
mib=$(sized 1024 64)
size=$((mib << 20))

file=$work/data
head -c "$size" /dev/urandom >"$file"
cat "$file" >/dev/null
expected=$({ printf 'blob %d\0' "$size"; cat "$file"; } | sha1sum | cut -d' ' -f1)

anchor "openssl sha1" openssl sha1 "$file"
measure "hash-object of $mib MiB" "<= 1.0526 and peak < 65536" "$vok" hash-object "$file"
[ "$(cat "$work/vok.out")" = "$expected" ] || { echo "vok hashed a different id" >&2; exit 1; }

mkdir "$work/repo"
cd "$work/repo"
"$vok" init -q .
# Each run writes the object anew.
unwritten() { rm -rf .vok/objects/??; }
before unwritten
measure "hash-object -w of $mib MiB" "" "$vok" hash-object -w "$file"

# Lines of 62 characters and CRLF: 2^24 of them make exactly 1 GiB.
text=$work/repo/text
printf '* text\n' >"$work/repo/.vok/info/attributes"
python3 -c '
import sys
line = b"a line of text that is stored with LF where it had CRLF, 62 c.\r\n"
with open(sys.argv[1], "wb") as out:
    for _ in range(int(sys.argv[2]) << 2):
        out.write(line * (1 << 12))
' "$text" "$mib"
[ "$(wc -c <"$text")" -eq "$size" ] || { echo "the text file is not $mib MiB" >&2; exit 1; }
text_expected=$({ printf 'blob %d\0' $((size - size / 64)); tr -d '\r' <"$text"; } |
    sha1sum | cut -d' ' -f1)
anchor none
measure "hash-object, CRLF text converted" "peak < 65536" "$vok" hash-object text
[ "$(cat "$work/vok.out")" = "$text_expected" ] ||
    { echo "vok hashed the CRLF text to a different id" >&2; exit 1; }
measure "hash-object -w, CRLF text converted" "peak < 65536" "$vok" hash-object -w text

# The same lines with a "$Id: ... $" marker in each and LF line ends, where
# the attributes ask for keywords: every marker collapses to "$Id$" on the
# way in, through hash-object and add. Then a clean command (cat, and tr
# changing every letter) filters the file: the same peak goal for all.
ident=$work/repo/ident
python3 -c '
import sys
line = b"a line with $Id: 0123456789abcdef $, that collapses on its way.\n"
assert len(line) == 64
with open(sys.argv[1], "wb") as out:
    for _ in range(int(sys.argv[2]) << 2):
        out.write(line * (1 << 12))
' "$ident" "$mib"
printf 'ident ident\nclean-cat filter=cat\nclean-tr filter=tr\n' >"$work/repo/.vok/info/attributes"
ident_expected=$({ printf 'blob %d\0' $((size - size / 64 * 19)); sed 's/\$Id: [^$]*\$/$Id$/' "$ident"; } |
    sha1sum | cut -d' ' -f1)
measure "hash-object, keywords collapsed" "peak < 65536" "$vok" hash-object ident
[ "$(cat "$work/vok.out")" = "$ident_expected" ] ||
    { echo "vok hashed the keywords to a different id" >&2; exit 1; }
measure "hash-object -w, keywords collapsed" "peak < 65536" "$vok" hash-object -w ident
# Each run stages the file anew.
unstaged() { rm -rf .vok/objects/?? .vok/index; }
before unstaged
measure "add, keywords collapsed" "peak < 65536" "$vok" add ident
[ "$("$vok" ls-files -s ident | cut -d' ' -f2)" = "$ident_expected" ] ||
    { echo "vok added the keywords as a different blob" >&2; exit 1; }

"$vok" config filter.cat.clean cat
"$vok" config filter.tr.clean 'tr a-z A-Z'
ln "$file" clean-cat
ln "$text" clean-tr
tr_expected=$({ printf 'blob %d\0' "$size"; tr a-z A-Z <"$text"; } | sha1sum | cut -d' ' -f1)
before unwritten
measure "hash-object -w, clean command cat" "peak < 65536" "$vok" hash-object -w clean-cat
[ "$(cat "$work/vok.out")" = "$expected" ] ||
    { echo "vok hashed the output of cat to a different id" >&2; exit 1; }
measure "hash-object -w, clean command tr" "peak < 65536" "$vok" hash-object -w clean-tr
[ "$(cat "$work/vok.out")" = "$tr_expected" ] ||
    { echo "vok hashed the output of tr to a different id" >&2; exit 1; }
before unstaged
measure "add, clean command tr" "peak < 65536" "$vok" add clean-tr
[ "$("$vok" ls-files -s clean-tr | cut -d' ' -f2)" = "$tr_expected" ] ||
    { echo "vok added the output of tr as a different blob" >&2; exit 1; }
