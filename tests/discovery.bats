#!/usr/bin/env bats
# Repository discovery seen through the configuration command: the walk up
# from a subdirectory, the ceiling list, repository-link files, the
# variables that name the repository, and the format check.

load test_helper

# A repository layout made by hand in directory $1, with user.name $2 and
# format version $3 (default 0).
make_repo_dir() {
    mkdir -p "$1/objects" "$1/refs"
    echo "ref: refs/heads/master" > "$1/HEAD"
    printf '[core]\n\trepositoryformatversion = %s\n[user]\n\tname = %s\n' "${3:-0}" "$2" > "$1/config"
}

# A work tree at $1 whose repository directory is $1/.vok.
make_work_tree() {
    make_repo_dir "$1/.vok" "$2" "$3"
}

@test "from two levels down the configuration command reads the repository's value" {
    make_work_tree wt "Work Tree"
    mkdir -p wt/a/b
    cd wt/a/b
    run --separate-stderr vok config --get user.name
    assert_success
    assert_output "Work Tree"
    # Writing goes to the same file.
    run vok config user.email someone@example.org
    assert_success
    grep -q "email = someone@example.org" "$TEST_ROOT/wt/.vok/config"
}

@test "a ceiling directory below the repository hides it; one above it does not" {
    make_work_tree wt "Work Tree"
    mkdir -p wt/a/b
    cd wt/a/b
    local root
    root=$(host_path "$TEST_ROOT")
    local hidden=("$root/wt/a" "$root/wt/a/" "$root/wt" "$(host_path_list "$TEST_ROOT" "$TEST_ROOT/wt/a")")
    for ceiling in "${hidden[@]}"; do
        VOK_CEILING_DIRECTORIES="$ceiling" run --separate-stderr vok config --get user.name
        [ "$status" -eq 1 ] || { echo "ceiling '$ceiling' gave $status: $output"; return 1; }
        [ -z "$output" ] || { echo "ceiling '$ceiling' printed $output"; return 1; }
    done
    local open=("$root" "$root/w" "$root/wt/a/bb" "wt/a" "")
    for ceiling in "${open[@]}"; do
        VOK_CEILING_DIRECTORIES="$ceiling" run --separate-stderr vok config --get user.name
        [ "$status" -eq 0 ] || { echo "ceiling '$ceiling' gave $status"; return 1; }
        [ "$output" = "Work Tree" ] || { echo "ceiling '$ceiling' printed $output"; return 1; }
    done
}

@test "a repository-link file redirects discovery to its target" {
    make_repo_dir store.vok "Stored"
    for target in "../store.vok" "$TEST_ROOT/store.vok"; do
        rm -rf linked
        mkdir -p linked/sub
        printf 'vokdir: %s\r\n' "$target" > linked/.vok
        (
            cd linked/sub
            run --separate-stderr vok config --get user.name
            assert_success
            assert_output "Stored"
        )
    done
    cd linked/sub
    run vok config user.email stored@example.org
    assert_success
    grep -q "email = stored@example.org" "$TEST_ROOT/store.vok/config"
}

@test "a repository-link file that is too short, malformed or names no repository is fatal" {
    make_repo_dir store.vok "Stored"
    mkdir -p plain linked/sub
    local -a contents=("vokdir: " "vokdir:../store.vok" "where: ../store.vok" "vokdir: ../plain" "vokdir: ../missing")
    local -a messages=("no path in repository-link file" "invalid repository-link file format"
        "invalid repository-link file format" "not a vok repository: ../plain"
        "not a vok repository: ../missing")
    cd linked/sub
    for case_index in "${!contents[@]}"; do
        local content="${contents[$case_index]}" message="${messages[$case_index]}"
        printf '%s\n' "$content" > ../.vok
        run --separate-stderr vok config --get user.name
        [ "$status" -eq 128 ] || { echo "'$content' gave $status"; return 1; }
        [[ "$stderr" == "fatal: $message"* ]] || { echo "'$content': $stderr"; return 1; }
    done
}

@test "a repository with format version 1 is refused" {
    make_work_tree future "Future" 1
    mkdir -p future/sub
    cd future/sub
    # A command that can do without a repository is warned.
    run --separate-stderr vok config --get user.name
    [[ "$stderr" == *"warning: expected repository format version <= 0, found 1"* ]]
    [[ "$stderr" == *"warning: please upgrade vok"* ]]
    # Creation over it stops.
    cd ..
    run --separate-stderr vok init
    [ "$status" -eq 128 ]
    [[ "$stderr" == *"fatal: expected repository format version 0, found 1"* ]]
    grep -q "repositoryformatversion = 1" .vok/config
}

@test "the repository-directory and work-tree variables name the repository" {
    make_work_tree wt "Work Tree"
    mkdir -p plain wt/a
    cd plain
    VOK_DIR="$TEST_ROOT/wt/.vok" run --separate-stderr vok config --get user.name
    assert_success
    assert_output "Work Tree"
    VOK_DIR="../wt/.vok" VOK_WORK_TREE="../wt" run --separate-stderr vok config --get user.name
    assert_success
    assert_output "Work Tree"
    run --separate-stderr vok --vok-dir="$TEST_ROOT/wt/.vok" config --get user.name
    assert_output "Work Tree"
    # A directory that is no repository leaves the command without one.
    VOK_DIR="$TEST_ROOT/plain" run --separate-stderr vok config --get user.name
    [ "$status" -eq 1 ]
    [ -z "$output" ]
    # A value too long for the names inside it is refused outright.
    VOK_DIR="/$(long_name $(($(path_limit) - 39)) d)" run --separate-stderr vok config --get user.name
    [ "$status" -eq 128 ]
    [ "$stderr" = "fatal: VOK_DIR is too long" ]
}

@test "inside a bare repository and below it the repository is found" {
    make_repo_dir bare.vok "Bare"
    mkdir -p bare.vok/refs/heads
    for dir in bare.vok bare.vok/refs/heads; do
        (
            cd "$dir"
            run --separate-stderr vok config --get user.name
            assert_success
            assert_output "Bare"
        )
    done
}

@test "a drive letter in the other case names the same place: paths, top, ceiling, alternates" {
    on_windows || skip "only Windows paths have drive letters"
    vok init -q repo
    mkdir -p repo/sub
    echo one >repo/f.txt
    local here top
    here=$(typed_host_path "$TEST_ROOT/repo" z)
    top=$(typed_host_path "$TEST_ROOT/repo")
    run env VOK_TEST_CWD="$here" "$VOK_BIN" add "$top\\f.txt"
    assert_success
    echo two >>repo/f.txt
    # Each case: the variables set, the current directory (as the program
    # is started in it), the words and the first line they print. The
    # repository is found with a lower-case drive; what the words and the
    # variables name has an upper-case one.
    local failed=0 case settings cwd words want got
    for case in \
        "|$here|ls-files $top\\f.txt|f.txt" \
        "|$here\\sub|ls-files $top\\f.txt|../f.txt" \
        "|$here\\sub|diff --name-only $top\\f.txt|f.txt" \
        "VOK_DIR=$top\\.vok VOK_WORK_TREE=$top|$here\\sub|rev-parse --show-prefix|sub/" \
        "VOK_CEILING_DIRECTORIES=$top|$here\\sub|rev-parse --show-prefix|fatal: not a vok repository (or any of the parent directories): .vok"; do
        IFS='|' read -r settings cwd words want <<<"$case"
        got=$(env $settings VOK_TEST_CWD="$cwd" "$VOK_BIN" $words 2>&1 | head -1)
        [ "$got" = "$want" ] || { echo "$settings in $cwd: vok $words: got '$got', want '$want'"; failed=1; }
    done
    [ "$failed" = 0 ]
    # The repository's own object directory listed as an alternate in the
    # other case is the same directory, scanned once.
    typed_host_path "$TEST_ROOT/repo/.vok/objects" >repo/.vok/objects/info/alternates
    run --separate-stderr env VOK_TEST_CWD="$here" "$VOK_BIN" fsck -v
    assert_success
    [ "$(grep -c '^Checking object directory' <<<"$stderr")" -eq 1 ]
}
