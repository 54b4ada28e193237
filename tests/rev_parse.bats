#!/usr/bin/env bats
# The revision-argument command over the shared fixture history: the main
# mode's classes and name forms, ranges and parent forms, verification,
# reference lists, repository questions, date options, and the quoting
# and option-specification modes, whose output must survive eval in sh
# whatever bytes the arguments hold.

load test_helper
load history_fixture

setup_file() {
    export VOK_CONFIG_NOSYSTEM=1
    export HOME="$BATS_FILE_TMPDIR/home"
    mkdir -p "$HOME"
    cd "$BATS_FILE_TMPDIR" || return 1
    build_history_fixture
    mkdir -p repo/sub/deeper
    printf 'present\n' >repo/sub/file.txt
}

setup() {
    common_setup
    load_history_ids "$BATS_FILE_TMPDIR"
    cd "$BATS_FILE_TMPDIR/repo" || return 1
}

# Arguments that a shell would mangle unless quoted with care.
hostile_args() {
    HOSTILE=("it's" 'two  blanks' $'new\nline' '!bang' '$HOME' '`id`' '\back\\slash' '"dq"' \
        "'" "''" '' ' ' '*' '-- --' $'tab\there' 'trailing\')
}

# Evaluates "set -- <quoted>" in sh and prints each argument NUL-ended.
eval_in_sh() {
    sh -c 'eval "set -- $1"; for a; do printf "%s\0" "$a"; done' sh "$1"
}

@test "revisions, ranges and parent forms print as ids" {
    local failures=0 expected args got
    while IFS=';' read -r expected args; do
        local name
        for name in A B C M1 M2 D E E2 F G O V1; do
            args=${args//\{$name\}/${!name}}
            expected=${expected//\{$name\}/${!name}}
        done
        read -ra argv <<<"$args"
        got=$(vok rev-parse "${argv[@]}" | tr '\n' ' ')
        if [ "$got" != "$expected " ]; then
            echo "rev-parse $args: got '$got' wanted '$expected '"
            failures=$((failures + 1))
        fi
    done <<'EOF'
{O};main
{O} {E};main topic
{O} ^{E};topic..main
{O} ^{O};main..
{O} {F} ^{F};side...main
{E} {D} ^{C} ^{B};{D}...{E}
{O} ^{E2} ^{E} ^{F};main^!
{E2} {E} {F};main^@
^{O};^main
{O} ^{E};--not ^main topic
{D};v1^{commit}
{V1};v1
{O};--verify main
{O};--default main
{O} --;--default main --
EOF
    [ "$failures" -eq 0 ]
}

@test "the short form and abbreviation bounds" {
    run vok rev-parse --short main
    assert_output "${O:0:7}"
    run vok rev-parse --short=2 main
    assert_output "${O:0:4}"
    run vok rev-parse --short=50 main
    assert_output "$O"
    run vok rev-parse --short main topic
    assert_failure 128
}

@test "verify wants exactly one revision" {
    run vok rev-parse --verify main
    assert_success
    assert_output "$O"
    run vok rev-parse --verify main topic
    assert_failure 128
    assert_output --partial "single revision"
    run vok rev-parse --verify -q main topic
    assert_failure 1
    assert_output ""
    run vok rev-parse --quiet --verify no-such-name
    assert_failure 1
    run vok rev-parse --verify sub/file.txt
    assert_failure 128
    run vok rev-parse --verify
    assert_failure 128
    run vok rev-parse --verify --default topic
    assert_output "$E"
}

@test "file names, options and the class filters" {
    run vok rev-parse main sub/file.txt
    assert_output "$(printf '%s\nsub/file.txt' "$O")"
    # After the first file name every argument must be a file.
    run vok rev-parse sub/file.txt main
    assert_failure 128
    run vok rev-parse main no-such-file
    assert_failure 128
    # After the end-of-options word nothing is checked.
    run vok rev-parse main -- no-such-file
    assert_output "$(printf '%s\n--\nno-such-file' "$O")"
    # The default is printed before the first file name.
    run vok rev-parse --default topic sub/file.txt
    assert_output "$(printf '%s\nsub/file.txt' "$E")"
    run vok rev-parse --revs-only main --topo-order --stat sub/file.txt
    assert_output "$(printf '%s\n--topo-order' "$O")"
    run vok rev-parse --no-revs main --topo-order --stat sub/file.txt
    assert_output "$(printf -- '--stat\nsub/file.txt')"
    run vok rev-parse --flags main --topo-order -5 --stat sub/file.txt
    assert_output "$(printf -- '%s\n--topo-order\n-5\n--stat' "$O")"
    run vok rev-parse --no-flags main --topo-order sub/file.txt
    assert_output "$(printf '%s\nsub/file.txt' "$O")"
    run vok rev-parse --revs-only -n 3 main
    assert_output "$(printf -- '-n\n3\n%s' "$O")"
    run vok rev-parse -n
    assert_failure 128
}

@test "symbolic names and abbreviated reference names" {
    run vok rev-parse --symbolic main ^topic v1
    assert_output "$(printf 'main\n^topic\nv1')"
    run vok rev-parse --symbolic-full-name main ^topic v1 "$A"
    assert_output "$(printf 'refs/heads/main\n^refs/heads/topic\nrefs/tags/v1')"
    run vok rev-parse --abbrev-ref refs/heads/main heads/side
    assert_output "$(printf 'main\nside')"
    run vok rev-parse --abbrev-ref=strict main
    assert_output "main"
    run vok rev-parse --abbrev-ref=sloppy main
    assert_failure 128
    # A name that is a branch and a tag at once is ambiguous.
    vok update-ref refs/tags/side "$F"
    run vok -c core.warnambiguousrefs=true rev-parse --symbolic-full-name side
    vok update-ref -d refs/tags/side
    assert_output --partial "ambiguous"
}

@test "reference lists as revisions" {
    run vok rev-parse --branches
    assert_output "$(ids_of O F E)"
    run vok rev-parse --symbolic --branches=s*
    assert_output "refs/heads/side"
    run vok rev-parse --symbolic --tags
    assert_output "$(printf 'refs/tags/light\nrefs/tags/v1')"
    run vok rev-parse --symbolic --remotes
    assert_output "refs/remotes/origin/extra"
    run vok rev-parse --symbolic --glob='refs/t*/*'
    assert_output "$(printf 'refs/tags/light\nrefs/tags/v1')"
    run vok rev-parse --all
    assert_line "$G"
    assert_line "$V1"
    vok update-ref refs/bisect/bad "$O"
    vok update-ref refs/bisect/good-one "$B"
    run vok rev-parse --bisect
    vok update-ref -d refs/bisect/bad
    vok update-ref -d refs/bisect/good-one
    assert_output "$(printf '%s\n^%s' "$O" "$B")"
}

# The output with every line in the shell's path form.
unix_lines() {
    local line
    while IFS= read -r line; do
        printf '%s\n' "$(host_path_to_unix "$line")"
    done <<<"$1"
}

@test "questions about the repository" {
    run vok rev-parse --show-toplevel --show-prefix --show-cdup --vok-dir --is-inside-work-tree \
        --is-inside-vok-dir --is-bare-repository
    output=$(unix_lines "$output")
    assert_output "$(printf '%s\n\n.vok\ntrue\nfalse\nfalse' "$PWD")"
    cd sub/deeper
    run vok rev-parse --show-toplevel --show-prefix --show-cdup --vok-dir
    output=$(unix_lines "$output")
    assert_output "$(printf '%s\nsub/deeper/\n../../\n%s/.vok' "$BATS_FILE_TMPDIR/repo" "$BATS_FILE_TMPDIR/repo")"
    cd ../../.vok
    run vok rev-parse --is-inside-vok-dir --is-inside-work-tree
    assert_output "$(printf 'true\nfalse')"
    cd "$BATS_TEST_TMPDIR"
    run vok rev-parse --show-toplevel
    assert_failure 128
}

@test "date options become seconds" {
    run vok rev-parse --since='2023-11-14 22:13:20 +0000' --until=@1700000500 --after=@1600000005 \
        --before=@1600000006
    assert_output "$(printf -- '--max-age=%s\n--min-age=1700000500\n--max-age=1600000005\n--min-age=1600000006' \
        "$(date -d '2023-11-14 22:13:20 +0000' +%s)")"
    run vok rev-parse --no-flags --since=@1600000005
    assert_output ""
}

@test "the local environment variables are listed" {
    run vok rev-parse --local-env-vars
    assert_success
    assert_line "VOK_DIR"
    assert_line "VOK_OBJECT_DIRECTORY"
    assert_line "VOK_INDEX_FILE"
    refute_line "HOME"
}

@test "quoted words survive eval in sh" {
    hostile_args
    local expected=$BATS_TEST_TMPDIR/expected actual=$BATS_TEST_TMPDIR/actual
    printf '%s\0' "${HOSTILE[@]}" >"$expected"
    # The shell-quoting mode, outside a repository too.
    (cd "$BATS_TEST_TMPDIR" && eval_in_sh "$(vok rev-parse --sq-quote "${HOSTILE[@]}")") >"$actual"
    cmp "$expected" "$actual"
    # The main mode with --sq, after the end of options.
    eval_in_sh "$(vok rev-parse --sq -- "${HOSTILE[@]}")" >"$actual"
    printf '%s\0' -- "${HOSTILE[@]}" >"$expected"
    cmp "$expected" "$actual"
    eval_in_sh "$(vok rev-parse --sq main ^topic)" >"$actual"
    printf '%s\0' "$O" "^$E" >"$expected"
    cmp "$expected" "$actual"
}

OPTION_SPEC='demo-script [options] <args>...

A script that takes a few options.
--
q,quiet        say less
v              talk more
name=          a name to use
level?         an optional level
only-long      a long option alone
keep!          cannot be turned off
secret*        not listed in the help
 Group heading
w,width=       a width'

@test "the option-specification mode parses a script's arguments" {
    run vok rev-parse --parseopt -- -q -v --name=x --level --level=3 --no-only-long --keep -w 5 \
        file1 --secret <<<"$OPTION_SPEC"
    assert_success
    assert_output "set -- -q -v --name 'x' --level --level '3' --no-only-long --keep -w '5' --secret -- 'file1'"
    # Option values and words that need quoting survive eval.
    hostile_args
    local value
    for value in "${HOSTILE[@]}"; do
        run vok rev-parse --parseopt -- --name "$value" -- "$value" <<<"$OPTION_SPEC"
        assert_success
        eval_in_sh "${output#set -- }" >"$BATS_TEST_TMPDIR/actual"
        printf '%s\0' --name "$value" -- "$value" >"$BATS_TEST_TMPDIR/expected"
        cmp "$BATS_TEST_TMPDIR/expected" "$BATS_TEST_TMPDIR/actual"
    done
    # The end of options can be kept, and parsing can stop at a word.
    run vok rev-parse --parseopt --keep-dashdash -- -q -- -v <<<"$OPTION_SPEC"
    assert_output "set -- -q -- '--' '-v'"
    run vok rev-parse --parseopt --stop-at-non-option -- word -q <<<"$OPTION_SPEC"
    assert_output "set -- -- 'word' '-q'"
}

@test "the option-specification mode refuses what it cannot use" {
    run vok rev-parse --parseopt -- --no-keep <<<"$OPTION_SPEC"
    assert_failure 129
    run vok rev-parse --parseopt -- --bogus <<<"$OPTION_SPEC"
    assert_failure 129
    run vok rev-parse --parseopt -- --name <<<"$OPTION_SPEC"
    assert_failure 129
    run vok rev-parse --parseopt -q <<<"$OPTION_SPEC"
    assert_failure 129
    run vok rev-parse --parseopt -- <<<"usage only"
    assert_failure 128
    assert_output --partial "premature end of input"
    run vok rev-parse --parseopt -- <<<"--"
    assert_failure 128
    assert_output --partial "no usage"
    # Help is a here-document for the script to eval.
    run vok rev-parse --parseopt -- -h <<<"$OPTION_SPEC"
    assert_failure 129
    assert_line -n 0 'cat <<\EOF'
    assert_line "usage: demo-script [options] <args>..."
    assert_line "Group heading"
    refute_line --partial "secret"
    run sh -c 'eval "$("$0" rev-parse --parseopt -- -h <"$1"|| echo exit $?)"' "$VOK_BIN" \
        <(printf '%s\n' "$OPTION_SPEC")
    assert_failure 129
    assert_line "    -q, --quiet           say less"
}
