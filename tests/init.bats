#!/usr/bin/env bats
# Repository creation: the skeleton, the probed settings, templates, shared
# repositories and re-initialisation.

load test_helper

FIXTURES="$BATS_TEST_DIRNAME/fixtures/init"

setup_file() {
    export VOK_CONFIG_NOSYSTEM=1
}

# Every test starts without a template (an empty variable names none) and
# with the usual file-creation mask, so that modes are predictable.
init_setup() {
    export VOK_TEMPLATE_DIR=
    umask 022
}

# The tree below a directory: one line of mode and relative path per entry.
listing() {
    find "$1" -printf '%M %P\n' | LC_ALL=C sort
}

# A setting that init probes, as the build under test finds it: files on
# Windows keep no execute bit and their names ignore case, and under Wine a
# Windows program makes no symbolic links.
probed() {
    case $1 in
        filemode | symlinks) if on_windows; then echo false; else echo true; fi ;;
        ignorecase) if on_windows; then echo true; else echo '<unset>'; fi ;;
    esac
}

# A listing of the fixtures as the build under test makes it: on Windows,
# where files carry no execute bit, executable files come out as plain ones.
expected_listing() {
    if on_windows; then
        sed 's/^-rwxr-xr-x /-rw-r--r-- /' "$1" | LC_ALL=C sort
    else
        cat "$1"
    fi
}

# The value of a key (section.name, as the reader lower-cases it) in a
# configuration file, or "<unset>". Fails when the key is given twice.
config_value() {
    python3 - "$1" "$2" <<'PY'
import re, sys
path, wanted = sys.argv[1], sys.argv[2].lower()
section, values = None, []
for raw in open(path, encoding="utf-8"):
    line = raw.strip()
    if not line or line[0] in "#;":
        continue
    m = re.fullmatch(r'\[([^\]"\s]+)(?:\s+"([^"]*)")?\]', line)
    if m:
        section = m.group(1).lower() + ("." + m.group(2) if m.group(2) else "")
        continue
    name, _, value = line.partition("=")
    if section and f"{section}.{name.strip().lower()}" == wanted:
        values.append(value.strip())
if len(values) > 1:
    sys.exit(f"{wanted} is given {len(values)} times")
print(values[0] if values else "<unset>")
PY
}

expect_config() {
    local file=$1
    shift
    local key expected actual
    while [ $# -gt 0 ]; do
        key=$1 expected=$2
        shift 2
        actual=$(config_value "$file" "$key")
        [ "$actual" = "$expected" ] || {
            echo "$key: expected '$expected', found '$actual'"
            return 1
        }
    done
}

# Builds a template directory with nested files, executable hooks and
# entries whose names begin with '.', which are never copied.
make_template() {
    local dir=$1
    mkdir -p "$dir/hooks" "$dir/info" "$dir/.hidden-dir"
    echo "Unnamed repository" > "$dir/description"
    printf '#!/bin/sh\nexit 0\n' > "$dir/hooks/pre-commit"
    printf '#!/bin/sh\nexit 0\n' > "$dir/hooks/post-commit"
    chmod 755 "$dir/hooks/pre-commit" "$dir/hooks/post-commit"
    echo '*.o' > "$dir/info/exclude"
    echo secret > "$dir/.hidden"
    echo secret > "$dir/.hidden-dir/file"
}

@test "a plain repository gets the skeleton, a head on master and the probed settings" {
    init_setup
    run vok init
    assert_success
    assert_output "Initialized empty vok repository in $(host_path "$(pwd -P)")/.vok/"
    diff -u "$FIXTURES/skeleton.list" <(listing .vok)
    cmp .vok/HEAD <(printf 'ref: refs/heads/master\n')
    expect_config .vok/config \
        core.repositoryformatversion 0 \
        core.filemode "$(probed filemode)" \
        core.bare false \
        core.logallrefupdates true \
        core.symlinks "$(probed symlinks)" \
        core.ignorecase "$(probed ignorecase)" \
        core.worktree '<unset>' \
        core.sharedrepository '<unset>'
}

# 0 when Windows marks path hidden (Wine keeps the mark in an extended
# attribute of the file).
dos_hidden() {
    python3 -c 'import os, sys
try:
    value = os.getxattr(sys.argv[1], "user.DOSATTRIB").split(b"\0")[0]
except OSError:
    sys.exit(1)
sys.exit(0 if int(value, 16) & 2 else 1)' "$1"
}

# hidden_is PATH yes|no: fails unless PATH is hidden, or not, as said.
hidden_is() {
    local hidden=no
    dos_hidden "$1" && hidden=yes
    [ "$hidden" = "$2" ] || { echo "$1: hidden $hidden, expected $2" >&2; return 1; }
}

@test "the hidden-files setting marks the repository directory and, when asked, new dot-files" {
    init_setup
    # The setting given to init, the word it records, whether the
    # repository directory and whether a dot-file checked out later are hidden.
    while read -r given recorded repo_hidden dot_hidden; do
        rm -rf r
        if [ "$given" = - ]; then vok init -q r; else vok -c core.hidedotfiles="$given" init -q r; fi
        printf 'skip.me\n' >r/.vokignore
        (cd r && vok add .vokignore && rm .vokignore && vok checkout-index .vokignore)
        [ "$(cat r/.vokignore)" = skip.me ]
        if ! on_windows; then
            # Names beginning with '.' hide themselves: nothing is recorded.
            [ "$(vok config -f r/.vok/config --get core.hidedotfiles || echo '<unset>')" = '<unset>' ]
            continue
        fi
        [ "$(vok config -f r/.vok/config --get core.hidedotfiles)" = "$recorded" ]
        hidden_is r/.vok "$repo_hidden"
        hidden_is r/.vokignore "$dot_hidden"
    done <<'ROWS'
- dotVokOnly yes no
dotVokOnly dotVokOnly yes no
true true yes yes
false false no no
ROWS
}

@test "a bare repository gets the skeleton in the directory itself" {
    init_setup
    run vok init --bare project.vok
    assert_success
    assert_output "Initialized empty vok repository in $(host_path "$(pwd -P)")/project.vok/"
    diff -u "$FIXTURES/skeleton.list" <(listing project.vok)
    cmp project.vok/HEAD <(printf 'ref: refs/heads/master\n')
    expect_config project.vok/config \
        core.bare true \
        core.filemode "$(probed filemode)" \
        core.logallrefupdates '<unset>' \
        core.worktree '<unset>'
    [ ! -e project.vok/.vok ]
}

@test "a shared repository is group-writable and records the setting" {
    skip_on_windows "file modes"
    init_setup
    run vok init --shared
    assert_success
    assert_output "Initialized empty shared vok repository in $(host_path "$(pwd -P)")/.vok/"
    diff -u "$FIXTURES/shared.list" <(listing .vok)
    expect_config .vok/config \
        core.sharedrepository 1 \
        receive.denynonfastforwards true

    mkdir exact && cd exact
    run vok init --shared=0640 --bare
    assert_success
    assert_output "Initialized empty shared vok repository in $(host_path "$(pwd -P)")/"
    diff -u "$FIXTURES/exact-shared.list" <(listing .)
    expect_config config core.sharedrepository 0640 core.bare true
}

@test "each shared word is written as the setting it stands for" {
    init_setup
    local word expected
    while read -r word expected; do
        run vok init -q "--shared=$word" "repo-$word"
        assert_success
        expect_config "repo-$word/.vok/config" core.sharedrepository "$expected" ||
            { echo "--shared=$word"; return 1; }
    done <<'EOF'
group 1
true 1
1 1
all 2
world 2
everybody 2
2 2
0664 0664
0600 0600
umask <unset>
false <unset>
0 <unset>
EOF
    run vok init --shared=0460 bad
    assert_failure 128
}

@test "re-initialising keeps the head and existing files and writes the settings again" {
    init_setup
    make_template tpl
    vok init -q --template=tpl
    printf 'ref: refs/heads/topic\n' > .vok/HEAD
    echo "My project" > .vok/description
    rm .vok/hooks/post-commit
    printf '[core]\n\trepositoryformatversion = 0\n\tfilemode = false\n\tbare = false\n' > .vok/config

    run vok init --template=tpl
    assert_success
    assert_output "Reinitialized existing vok repository in $(host_path "$(pwd -P)")/.vok/"
    cmp .vok/HEAD <(printf 'ref: refs/heads/topic\n')
    [ "$(cat .vok/description)" = "My project" ]
    # What is missing is copied again.
    [ -f .vok/hooks/post-commit ]
    on_windows || [ -x .vok/hooks/post-commit ]
    expect_config .vok/config \
        core.repositoryformatversion 0 \
        core.filemode "$(probed filemode)" \
        core.bare false
}

@test "the template tree is copied with its modes, leaving out names beginning with '.'" {
    init_setup
    make_template "$TEST_ROOT/tpl"
    run vok init --template="$TEST_ROOT/tpl" absolute
    assert_success
    diff -u <(expected_listing "$FIXTURES/templated.list") <(listing absolute/.vok)
    cmp absolute/.vok/hooks/pre-commit "$TEST_ROOT/tpl/hooks/pre-commit"
    cmp absolute/.vok/info/exclude "$TEST_ROOT/tpl/info/exclude"

    # A relative template names a directory below where the command started,
    # even when a directory argument is entered first.
    run vok init --template=tpl relative
    assert_success
    refute_output --partial "warning"
    diff -u <(expected_listing "$FIXTURES/templated.list") <(listing relative/.vok)

    # The variable, then the configured directory, stand in for the option.
    VOK_TEMPLATE_DIR="$TEST_ROOT/tpl" vok init -q from-variable
    diff -u <(expected_listing "$FIXTURES/templated.list") <(listing from-variable/.vok)
    unset VOK_TEMPLATE_DIR
    printf '[init]\n\ttemplatedir = ~/../tpl\n' > "$HOME/.vokconfig"
    vok init -q from-config
    diff -u <(expected_listing "$FIXTURES/templated.list") <(listing from-config/.vok)
}

@test "a missing template or one of another format version is not used" {
    init_setup
    run vok init --template=no-such-dir missing
    assert_success
    assert_output --partial "warning: templates not found in"
    assert_output --partial "Initialized empty vok repository in"
    diff -u "$FIXTURES/skeleton.list" <(listing missing/.vok)

    make_template tpl
    printf '[core]\n\trepositoryformatversion = 1\n' > tpl/config
    run vok init --template=tpl future
    assert_success
    assert_output --partial "version 1"
    diff -u "$FIXTURES/skeleton.list" <(listing future/.vok)
    expect_config future/.vok/config core.repositoryformatversion 0
}

@test "a template's own configuration file becomes the repository's" {
    init_setup
    make_template tpl
    printf '[core]\n\trepositoryformatversion = 0\n[user]\n\tname = Template\n' > tpl/config
    vok init -q --template=tpl
    expect_config .vok/config user.name Template core.filemode "$(probed filemode)"
}

@test "the repository-directory variable decides where and whether bare" {
    init_setup
    mkdir top
    VOK_DIR=top/.vok run vok init
    assert_success
    assert_output "Initialized empty vok repository in $(host_path "$(pwd -P)")/top/.vok/"
    expect_config top/.vok/config core.bare false core.worktree '<unset>'
    # Absolute, as a user of the host types it.
    mkdir typed
    VOK_DIR="$(typed_host_path "$(pwd -P)/typed/.vok")" run vok init
    assert_success
    assert_output "Initialized empty vok repository in $(host_path "$(pwd -P)")/typed/.vok/"
    expect_config typed/.vok/config core.bare false core.worktree '<unset>'

    VOK_DIR=store run vok init
    assert_success
    expect_config store/config core.bare true
    [ ! -e store/.vok ]

    mkdir here && cd here
    VOK_DIR=. run vok init
    assert_success
    expect_config config core.bare true
}

@test "a work tree elsewhere is recorded, and refused together with --bare" {
    init_setup
    mkdir tree repo
    VOK_DIR=repo/.vok VOK_WORK_TREE=tree run vok init -q
    assert_success
    expect_config repo/.vok/config core.bare false core.worktree "$(host_path "$(cd tree && pwd -P)")"

    VOK_WORK_TREE=tree run vok init --bare other
    assert_failure 128
    assert_output --partial "VOK_WORK_TREE"
    assert_output --partial "VOK_DIR"
    [ ! -e other/HEAD ]
}

@test "a directory argument is made with its leading directories" {
    init_setup
    run vok init -q a/b/c
    assert_success
    assert_output ""
    diff -u "$FIXTURES/skeleton.list" <(listing a/b/c/.vok)
    expect_config a/b/c/.vok/config core.worktree '<unset>'

    touch plain-file
    run vok init plain-file/sub
    assert_failure 128
    run vok init plain-file
    assert_failure 128
    run vok init one two
    assert_failure 129
}

@test "symbolic links in the template are copied as links" {
    skip_on_windows "symbolic links"
    init_setup
    make_template tpl
    ln -s description tpl/about
    ln -s ../description tpl/hooks/about
    ln -s "$TEST_ROOT/nowhere" tpl/dangling
    run vok init -q --template=tpl linked
    assert_success
    [ "$(readlink linked/.vok/about)" = description ]
    [ "$(readlink linked/.vok/hooks/about)" = ../description ]
    [ "$(readlink linked/.vok/dangling)" = "$TEST_ROOT/nowhere" ]
    [ "$(cat linked/.vok/about)" = "Unnamed repository" ]
}

@test "a failed init takes back what it made and keeps what was there" {
    init_setup
    make_template tpl
    # A template configuration that cannot be read stops the run once the
    # skeleton and the template are in place.
    printf '[core\n' > tpl/config
    mkdir existing here
    echo mine > existing/own-file
    local failed=0 dir
    for dir in new/deep existing; do
        run vok init --template=tpl "$dir"
        [ "$status" -eq 128 ] || { echo "$dir: status $status: $output"; failed=1; }
    done
    [ ! -e new ] || { echo "new/ is left"; failed=1; }
    [ "$(listing existing)" = "$(printf -- '-rw-r--r-- own-file\nd%s \n' rwxr-xr-x)" ] ||
        { echo "existing/:"; listing existing; failed=1; }
    (cd here && vok init --template=../tpl 2>/dev/null) && failed=1
    [ -z "$(ls -A here)" ] || { echo "here/ is not empty"; failed=1; }
    VOK_WORK_TREE=tree run vok init --bare other
    [ "$status" -eq 128 ] && [ ! -e other ] || { echo "other/ is left"; failed=1; }

    # Re-initialising: what the run copied goes, what was there stays.
    vok init -q again
    echo "My project" > again/.vok/description
    # The template's info/ meets a file of that name half-way through the copy.
    rm tpl/config
    touch again/.vok/info
    before=$(listing again)
    run vok init --template=tpl again
    [ "$status" -ne 0 ] || { echo "re-init: status 0"; failed=1; }
    [ "$(listing again)" = "$before" ] || { diff <(echo "$before") <(listing again); failed=1; }
    [ "$(cat again/.vok/description)" = "My project" ] || failed=1
    [ "$failed" -eq 0 ]
}
