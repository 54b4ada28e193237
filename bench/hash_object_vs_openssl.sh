#!/usr/bin/env bash
# `vok hash-object` on a 1 GiB file against `openssl sha1` on the same file,
# both timed in one run from the page cache. Prints both wall times, vok's
# peak memory, and the ratio of their speeds; the goals are a peak below
# 64 MiB and a speed of at least 0.9 times openssl's. With -w the object is
# also written (compressed), which openssl does not do; that figure is
# printed for information. Last, a 1 GiB text file with CRLF line ends is
# hashed and written where the attributes make it text, so that every CRLF
# becomes LF on the way in; its peak memory has the same goal.
#
# Usage: bench/hash_object_vs_openssl.sh [path/to/vok]   (default build/stage/bin/vok)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
vok=${1:-$here/build/stage/bin/vok}
[ -x "$vok" ] || { echo "no vok at $vok" >&2; exit 1; }
command -v openssl >/dev/null || { echo "openssl is not installed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
file=$work/data
head -c $((1 << 30)) /dev/urandom >"$file"
cat "$file" >/dev/null
expected=$({ printf 'blob %d\0' $((1 << 30)); cat "$file"; } | sha1sum | cut -d' ' -f1)

measure() { python3 "$here/bench/run_measured.py" "$@" 2>&1 >/dev/null | tail -1; }
field() { awk -v k="$1" '{ for (i = 1; i < NF; i++) if ($i == k) print $(i + 1) }'; }

# Best of three for each, taken in turns.
best_vok="" best_ssl="" peak=0
for _ in 1 2 3; do
    line=$(measure openssl sha1 "$file")
    t=$(field wall <<<"$line")
    best_ssl=$(awk -v t="$t" -v b="$best_ssl" 'BEGIN { print (b == "" || t < b) ? t : b }')
    line=$(measure "$vok" hash-object "$file")
    t=$(field wall <<<"$line")
    p=$(field peak_kib <<<"$line")
    best_vok=$(awk -v t="$t" -v b="$best_vok" 'BEGIN { print (b == "" || t < b) ? t : b }')
    [ "$p" -gt "$peak" ] && peak=$p
done
[ "$("$vok" hash-object "$file")" = "$expected" ] || { echo "vok hashed a different id" >&2; exit 1; }

mkdir "$work/repo"
(cd "$work/repo" && "$vok" init -q .)
line=$(cd "$work/repo" && measure "$vok" hash-object -w "$file")
write_wall=$(field wall <<<"$line")
write_peak=$(field peak_kib <<<"$line")

# 2^24 lines of 62 characters and CRLF: exactly 1 GiB.
text=$work/repo/text
printf '* text\n' >"$work/repo/.vok/info/attributes"
python3 -c '
import sys
line = b"a line of text that is stored with LF where it had CRLF, 62 c.\r\n"
with open(sys.argv[1], "wb") as out:
    for _ in range(1 << 12):
        out.write(line * (1 << 12))
' "$text"
[ "$(wc -c <"$text")" -eq $((1 << 30)) ] || { echo "the text file is not 1 GiB" >&2; exit 1; }
text_expected=$({ printf 'blob %d\0' $(((1 << 30) - (1 << 24))); tr -d '\r' <"$text"; } |
    sha1sum | cut -d' ' -f1)
line=$(cd "$work/repo" && measure "$vok" hash-object text)
crlf_wall=$(field wall <<<"$line")
crlf_peak=$(field peak_kib <<<"$line")
line=$(cd "$work/repo" && measure "$vok" hash-object -w text)
crlf_write_wall=$(field wall <<<"$line")
crlf_write_peak=$(field peak_kib <<<"$line")
[ "$(cd "$work/repo" && "$vok" hash-object text)" = "$text_expected" ] ||
    { echo "vok hashed the CRLF text to a different id" >&2; exit 1; }

printf 'openssl sha1:          %7.3f s\n' "$best_ssl"
printf 'vok hash-object:       %7.3f s, peak %d KiB (goal: below 65536 KiB)\n' "$best_vok" "$peak"
printf 'speed ratio:           %7.3f (goal: at least 0.9)\n' \
    "$(awk -v a="$best_ssl" -v b="$best_vok" 'BEGIN { print a / b }')"
printf 'vok hash-object -w:    %7.3f s, peak %d KiB\n' "$write_wall" "$write_peak"
printf 'CRLF text, converted:  %7.3f s, peak %d KiB (goal: below 65536 KiB)\n' "$crlf_wall" \
    "$crlf_peak"
printf 'the same, with -w:     %7.3f s, peak %d KiB (goal: below 65536 KiB)\n' \
    "$crlf_write_wall" "$crlf_write_peak"
