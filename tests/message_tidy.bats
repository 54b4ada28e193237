#!/usr/bin/env bats
# The message clean-up filter against its table of cases.

load test_helper

FIXTURES="$BATS_TEST_DIRNAME/fixtures/tidy"

@test "every case of the table is cleaned up byte for byte" {
    local failed=0
    for input in "$FIXTURES"/*.in; do
        local name="${input%.in}"
        "$VOK_BIN" stripspace < "$input" > out.plain
        cmp -s out.plain "$name.out" || { echo "plain: $(basename "$name")"; failed=1; }
        if [ -f "$name.s.out" ]; then
            "$VOK_BIN" stripspace -s < "$input" > out.short
            "$VOK_BIN" stripspace --strip-comments < "$input" > out.long
            cmp -s out.short "$name.s.out" || { echo "-s: $(basename "$name")"; failed=1; }
            cmp -s out.long "$name.s.out" || { echo "--strip-comments: $(basename "$name")"; failed=1; }
        fi
    done
    [ "$failed" -eq 0 ]
}

@test "the clean-up agrees with an independent model on random text" {
    python3 - "$VOK_BIN" <<'PY'
import random, subprocess, sys

def tidy(data, drop):
    out, blanks = [], 0
    lines = data.split(b"\n")
    if lines and lines[-1] == b"":
        lines.pop()
    for line in lines:
        if drop and line.startswith(b"#"):
            continue
        kept = line.rstrip(b" \t\r\v\f")
        if not kept:
            blanks += 1
            continue
        if blanks and out:
            out.append(b"")
        out.append(kept)
        blanks = 0
    return b"".join(l + b"\n" for l in out)

rng = random.Random(7)
alphabet = [b"a", b"b", b" ", b"\t", b"\n", b"\n", b"#", b"\r", b"\xc3\xa9", b"\x00"]
for case in range(300):
    data = b"".join(rng.choice(alphabet) for _ in range(rng.randrange(0, 60)))
    for drop in (False, True):
        args = [sys.argv[1], "stripspace"] + (["-s"] if drop else [])
        got = subprocess.run(args, input=data, capture_output=True, check=True).stdout
        if got != tidy(data, drop):
            sys.exit(f"case {case} drop={drop}: {data!r} -> {got!r}, expected {tidy(data, drop)!r}")
PY
}

@test "-h prints the usage on standard output and exits with 129" {
    run --separate-stderr vok stripspace -h
    assert_failure 129
    [ -z "$stderr" ]
    [[ "${lines[0]}" == "usage: vok stripspace [-s | --strip-comments] < input" ]]
    [[ "$output" == *"-s, --strip-comments"* ]]
}

@test "every other argument is a usage error with the usage on standard error" {
    local args
    for args in "--strip" "-ss" "-s -s" "--no-strip-comments" "--strip-comments=yes" \
                "--" "-" "word" "-x" "--bogus" "-s extra" "--strip-comments -s"; do
        # shellcheck disable=SC2086
        run --separate-stderr vok stripspace $args < /dev/null
        [ "$status" -eq 129 ] || { echo "status $status for: $args"; return 1; }
        [ -z "$output" ] || { echo "output for: $args: $output"; return 1; }
        [[ "$stderr" == *"usage: vok stripspace [-s | --strip-comments] < input"* ]] ||
            { echo "stderr for: $args: $stderr"; return 1; }
    done
    # An empty argument is a stray word too.
    run --separate-stderr vok stripspace "" < /dev/null
    assert_failure 129
}

@test "unknown options are named before the usage" {
    run --separate-stderr vok stripspace --bogus < /dev/null
    assert_failure 129
    [[ "${stderr_lines[0]}" == "error: unknown option 'bogus'" ]]
    run --separate-stderr vok stripspace -x < /dev/null
    [[ "${stderr_lines[0]}" == "error: unknown switch 'x'" ]]
}
