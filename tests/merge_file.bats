#!/usr/bin/env bats
# The three-file merge command: its results against GNU diff3 -m, the
# favour modes and marker sizes, where the result goes, and its exit
# statuses.

load test_helper

@test "three-version cases agree with diff3 -m" {
    python3 - "$VOK_BIN" <<'PY'
import re, subprocess, sys

vok = sys.argv[1]
five = b"one\ntwo\nthree\nfour\nfive\n"
# name, base, ours, theirs, conflicts expected, how our text relates to diff3's
cases = [
    ("edits far apart", five, b"ONE\ntwo\nthree\nfour\nfive\n", b"one\ntwo\nthree\nfour\nFIVE\n", 0, "same"),
    ("one side only", five, five, b"one\ntwo\n3\nfour\nfive\n", 0, "same"),
    ("insertion and removal far apart", five, b"zero\none\ntwo\nthree\nfour\nfive\n", b"one\ntwo\nthree\nfour\n", 0, "same"),
    ("no final newline anywhere", b"a\nb\nc\nd\ne", b"A\nb\nc\nd\ne", b"a\nb\nc\nd\nE", 0, "same"),
    ("one side adds the final newline", b"a\nb\nc\nd\ne", b"A\nb\nc\nd\ne", b"a\nb\nc\nd\ne\n", 0, "same"),
    ("one side drops the final newline", five, b"ONE\ntwo\nthree\nfour\nfive\n", b"one\ntwo\nthree\nfour\nfive", 0, "same"),
    ("both sides make the same edit", five, b"one\nTWO\nthree\nfour\nfive\n", b"one\nTWO\nthree\nfour\nfive\n", 0, "same"),
    ("both sides remove the same line", five, b"one\ntwo\nfour\nfive\n", b"one\ntwo\nfour\nfive\n", 0, "same"),
    ("the same edit inside a larger one of the other side", five, b"ONE\nTWO\nthree\nfour\nfive\n", b"one\nTWO\nthree\nfour\nfive\n", 1, "same"),
    ("both sides identical throughout", five, b"zero\none\nthree\nfour\n", b"zero\none\nthree\nfour\n", 0, "same"),
    ("empty base, the same text added", b"", b"new\ntext\n", b"new\ntext\n", 0, "same"),
    ("empty base, different texts", b"", b"left\n", b"right\n", 1, "same"),
    ("adjacent but not overlapping edits", five, b"one\nTWO\nthree\nfour\nfive\n", b"one\ntwo\nTHREE\nfour\nfive\n", 1, "same"),
    ("an edit against a removal of the same line", five, b"one\ntwo\n3\nfour\nfive\n", b"one\ntwo\nfour\nfive\n", 1, "same"),
    ("insertions at one place", five, b"one\ntwo\nmine\nthree\nfour\nfive\n", b"one\ntwo\nyours\nthree\nfour\nfive\n", 1, "same"),
    ("two conflicting regions", five, b"ONE\ntwo\nthree\nfour\nFIVE\n", b"1\ntwo\nthree\nfour\n5\n", 2, "same"),
    ("one side emptied", five, b"", b"one\ntwo\nthree\nfour\n5\n", 1, "same"),
    # diff3 writes the marker after an open last line on the same line; we end the line first.
    ("conflict at an open last line", five, five + b"six", five + b"6\n", 1, "newline before markers"),
]

def run(argv):
    done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return done.returncode, done.stdout

failed = False
for name, base, ours, theirs, conflicts, relation in cases:
    for path, text in (("ours", ours), ("base", base), ("theirs", theirs)):
        with open(path, "wb") as f:
            f.write(text)
    labels = ["-L", "ours", "-L", "base", "-L", "theirs"]
    for style, reference_style in (([], ["-E"]), (["--diff3"], [])):
        if style and conflicts == 0 and ours == theirs:
            continue  # diff3 -m brackets identical changes; we take them once
        status, ours_out = run([vok, "merge-file", "-p"] + style + labels + ["ours", "base", "theirs"])
        ref_status, ref_out = run(["diff3", "-m"] + reference_style + labels + ["ours", "base", "theirs"])
        if relation == "newline before markers":
            ref_out = re.sub(rb"(?<=[^\n])(\|{7} |={7}\n|>{7} )", rb"\n\1", ref_out)
        markers = sum(1 for line in ours_out.split(b"\n") if line.startswith(b"<<<<<<< "))
        problems = []
        if ours_out != ref_out:
            problems.append("text %r, diff3 %r" % (ours_out, ref_out))
        if markers != conflicts:
            problems.append("%d regions, expected %d" % (markers, conflicts))
        if status != (1 if conflicts else 0) or ref_status != status:
            problems.append("status %d, diff3 %d" % (status, ref_status))
        if problems:
            failed = True
            print("%s %s: %s" % (name, " ".join(style) or "two sides", "; ".join(problems)))
sys.exit(1 if failed else 0)
PY
}

@test "random edits of distinct lines agree with diff3 -m" {
    python3 - "$VOK_BIN" <<'PY'
import random, re, subprocess, sys

vok = sys.argv[1]
rng = random.Random(23)
failed = 0
for trial in range(100):
    pool = [b"line %d\n" % i for i in range(1000)]
    rng.shuffle(pool)
    base = pool[:rng.randint(0, 30)]
    fresh = iter(pool[30:])
    def edit(lines):
        out = list(lines)
        for _ in range(rng.randint(0, 4)):
            op, at = rng.choice("idc"), rng.randint(0, len(out))
            if op == "i":
                out[at:at] = [next(fresh) for _ in range(rng.randint(1, 3))]
            elif op == "d":
                del out[at:at + rng.randint(1, 2)]
            elif at < len(out):
                out[at] = next(fresh)
        return out
    texts = [b"".join(edit(base)), b"".join(base), b"".join(edit(base))]
    if rng.random() < 0.3:
        texts = [t[:-1] for t in texts]
    for name, text in zip(("ours", "base", "theirs"), texts):
        with open(name, "wb") as f:
            f.write(text)
    for style, reference_style in (([], ["-E"]), (["--diff3"], [])):
        ref = subprocess.run(["diff3", "-m"] + reference_style + ["ours", "base", "theirs"], capture_output=True)
        if b"<<<<<<< base\n" in ref.stdout:
            continue  # diff3 -m brackets changes that both sides made alike; we take them once
        ours = subprocess.run([vok, "merge-file", "-p"] + style + ["ours", "base", "theirs"], capture_output=True)
        # diff3 glues a marker to an open last line; we end the line first
        expected = re.sub(rb"(?<=[^\n])(\|{7} |={7}\n|>{7} )", rb"\n\1", ref.stdout)
        if ours.stdout != expected or ours.returncode != ref.returncode:
            failed += 1
            print("trial %d %s: %r gave %r (%d), diff3 %r (%d)" % (trial, style, texts, ours.stdout, ours.returncode, expected, ref.returncode))
sys.exit(1 if failed else 0)
PY
}

@test "the result goes over the current file, labelled with the file names" {
    printf 'a\nb\nc\n' > base
    printf 'a\nB\nc\n' > current
    printf 'a\nb!\nc\n' > other
    cp current before
    run vok merge-file current base other
    assert_failure 1
    assert_equal "$(cat current)" "$(printf 'a\n<<<<<<< current\nB\n=======\nb!\n>>>>>>> other\nc')"
    # -p leaves the file alone
    cp before current
    run vok merge-file -p --diff3 current base other
    assert_failure 1
    assert_output "$(printf 'a\n<<<<<<< current\nB\n||||||| base\nb\n=======\nb!\n>>>>>>> other\nc')"
    cmp current before
}

@test "favour modes and the marker size" {
    printf 'a\nb\nc\n' > base
    printf 'a\nB\nc\n' > current
    printf 'a\nb!\nc\n' > other
    for mode in ours theirs union; do
        run vok merge-file -p "--$mode" current base other
        assert_success
        case $mode in
            ours) assert_output "$(printf 'a\nB\nc')" ;;
            theirs) assert_output "$(printf 'a\nb!\nc')" ;;
            union) assert_output "$(printf 'a\nB\nb!\nc')" ;;
        esac
    done
    run vok merge-file -p --marker-size=3 -L mine current base other
    assert_failure 1
    assert_output "$(printf 'a\n<<< mine\nB\n===\nb!\n>>> other\nc')"
}

@test "exit statuses: conflicts give 1 however many, errors 2, misuse 129" {
    python3 - <<'PY'
# 300 separate conflicting regions: an exit status of the raw count would be 44.
with open("base", "w") as f:
    f.write("".join("keep %d\nline %d\n" % (i, i) for i in range(300)))
with open("current", "w") as f:
    f.write("".join("keep %d\nmine %d\n" % (i, i) for i in range(300)))
with open("other", "w") as f:
    f.write("".join("keep %d\nyours %d\n" % (i, i) for i in range(300)))
PY
    run vok merge-file -p current base other
    assert_failure 1
    [ "$(printf '%s\n' "$output" | grep -c '^<<<<<<< current$')" -eq 300 ]

    printf 'same\n' > a
    cp a b
    run vok merge-file a a b
    assert_success

    run vok merge-file a missing b
    assert_failure 2
    assert_output --partial "missing"
    run vok merge-file -q a missing b
    assert_failure 2
    assert_output ""

    printf 'bin\0ary\n' > blob
    cp a before
    run vok merge-file a blob b
    assert_failure 2
    assert_output --partial "binary"
    cmp a before

    run vok merge-file a b
    assert_failure 129
    run vok merge-file -L 1 -L 2 -L 3 -L 4 a a b
    assert_failure 129
    assert_output --partial "'4'"
}

@test "inside a repository: its conflict style, paths from a subdirectory" {
    vok init -q repo
    mkdir repo/sub
    cd repo/sub
    printf 'a\nb\nc\n' > base
    printf 'a\nB\nc\n' > current
    printf 'a\nb!\nc\n' > other
    vok config merge.conflictstyle diff3
    run vok merge-file current base other
    assert_failure 1
    assert_equal "$(cat current)" "$(printf 'a\n<<<<<<< current\nB\n||||||| base\nb\n=======\nb!\n>>>>>>> other\nc')"
}
