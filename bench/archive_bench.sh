#!/usr/bin/env bash
# Archives of a 20,000-file tree beside the usual tools.
#
# The tree holds 20,000 files (some executable) in 200 directories, their
# contents taken from the machine's headers and documentation
# (/usr/include, /usr/share/doc). It is committed, then checked out with
# checkout-index. Measured, best of three runs each, all writing to files:
# 1. vok archive --format=tar beside GNU tar -c of the checkout (goal: at
#    most 1.0x), with the objects loose and then packed;
# 2. vok archive --format=zip at levels 6 and 1 beside zip -r at the same
#    level (python3's zipfile when zip is missing) (goal: at most 1.0x).
# 3. one 200 MB file, loose and packed, as tar beside GNU tar: vok's peak
#    memory shows whether the writer holds the file whole.
# vok's peak memory is shown with each run.
#
# Usage: bench/archive_bench.sh [path/to/vok] [files]
#        (default build/stage/bin/vok, 20000)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/bench/timing.sh"
vok=$(realpath "${1:-$here/build/stage/bin/vok}")
files=${2:-20000}
[ -x "$vok" ] || { echo "no vok at $vok" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "GNU time is not installed at /usr/bin/time" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
exec 3>&1


echo "building the tree ($files files)..."
"$vok" init -q "$work/repo" 2>/dev/null
cd "$work/repo"
python3 - "$files" <<'EOF'
import os, re, sys
count = int(sys.argv[1])
sources = []
for top in ("/usr/include", "/usr/share/doc"):
    for root, dirs, names in os.walk(top):
        dirs.sort()
        for name in sorted(names):
            path = os.path.join(root, name)
            if os.path.isfile(path) and not os.path.islink(path) and os.path.getsize(path) < 1 << 20:
                sources.append(path)
if not sources:
    sys.exit("no source files found")
for i in range(count):
    directory = "d%03d/sub%d" % (i % 200, i % 3)
    os.makedirs(directory, exist_ok=True)
    base = re.sub(r"[^A-Za-z0-9._-]", "_", os.path.basename(sources[i % len(sources)]))
    target = os.path.join(directory, "f%05d_%s" % (i, base))
    with open(sources[i % len(sources)], "rb") as src, open(target, "wb") as out:
        out.write(src.read())
    if i % 50 == 0:
        os.chmod(target, 0o755)
EOF
find . -path ./.vok -prune -o -type f -print | sed 's|^\./||' | xargs "$vok" update-index --add
tree=$("$vok" write-tree)
commit=$(echo "bench tree" | "$vok" commit-tree "$tree")
"$vok" update-ref refs/heads/main "$commit"
"$vok" symbolic-ref HEAD refs/heads/main
"$vok" checkout-index -a --prefix="$work/checkout/"
printf 'files: %s, bytes: %s\n' "$("$vok" ls-tree -r HEAD | wc -l)" \
    "$(du -sb --exclude=.vok . | cut -f1)"

echo
echo "tar"
best "GNU tar -c of the checkout" tar -cf "$work/gnu.tar" -C "$work/checkout" .
gnu_tar=$best_seconds
best "vok archive --format=tar (loose objects)" sh -c '"$1" archive --format=tar HEAD >"$2"' - "$vok" "$work/vok.tar"
echo "  ratio to GNU tar: $(ratio "$best_seconds" "$gnu_tar")" >&3
"$vok" repack -a -d -q >/dev/null
best "vok archive --format=tar (packed)" sh -c '"$1" archive --format=tar HEAD >"$2"' - "$vok" "$work/vok.tar"
echo "  ratio to GNU tar: $(ratio "$best_seconds" "$gnu_tar")" >&3
[ "$("$vok" get-tar-commit-id <"$work/vok.tar")" = "$commit" ]

echo
echo "zip"
for level in 6 1; do
    if command -v zip >/dev/null; then
        best "zip -r -$level of the checkout" sh -c 'cd "$1" && rm -f "$2" && zip -q -r -"$3" "$2" .' - \
            "$work/checkout" "$work/tool.zip" "$level"
    else
        best "python3 zipfile (level $level) of the checkout" python3 -c '
import os, sys, zipfile
top, out, level = sys.argv[1], sys.argv[2], int(sys.argv[3])
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=level) as z:
    for root, dirs, names in os.walk(top):
        for name in dirs + names:
            path = os.path.join(root, name)
            z.write(path, os.path.relpath(path, top))' "$work/checkout" "$work/tool.zip" "$level"
    fi
    tool=$best_seconds
    best "vok archive --format=zip -$level (packed)" sh -c '"$1" archive --format=zip -"$3" HEAD >"$2"' - \
        "$vok" "$work/vok.zip" "$level"
    echo "  ratio to the zip tool: $(ratio "$best_seconds" "$tool");" \
        "sizes: $(stat -c %s "$work/vok.zip") vok, $(stat -c %s "$work/tool.zip") tool" >&3
done

echo
echo "one large file"
"$vok" init -q "$work/large" 2>/dev/null
cd "$work/large"
python3 -c '
import random, sys
r = random.Random(11)
words = [b"amber", b"quill", b"tessellate", b"orbit", b"fen", b"lantern", b"copse", b"drift"]
out = sys.stdout.buffer
total = 0
while total < 200 * 1024 * 1024:
    line = b" ".join(r.choice(words) for _ in range(12)) + b"\n"
    out.write(line)
    total += len(line)' >big.txt
"$vok" update-index --add big.txt
commit=$(echo "one large file" | "$vok" commit-tree "$("$vok" write-tree)")
"$vok" update-ref refs/heads/main "$commit"
"$vok" symbolic-ref HEAD refs/heads/main
mkdir "$work/large-checkout"
cp big.txt "$work/large-checkout/"
best "GNU tar -c of the 200 MB file" tar -cf "$work/gnu.tar" -C "$work/large-checkout" .
gnu_tar=$best_seconds
best "vok archive --format=tar, 200 MB file (loose)" sh -c '"$1" archive --format=tar HEAD >"$2"' - "$vok" "$work/vok.tar"
echo "  ratio to GNU tar: $(ratio "$best_seconds" "$gnu_tar")" >&3
"$vok" repack -a -d -q >/dev/null
best "vok archive --format=tar, 200 MB file (packed)" sh -c '"$1" archive --format=tar HEAD >"$2"' - "$vok" "$work/vok.tar"
echo "  ratio to GNU tar: $(ratio "$best_seconds" "$gnu_tar")" >&3
