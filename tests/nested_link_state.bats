#!/usr/bin/env bats
# Nested-repository links in status and the repository diffs: the state of
# a link's own work tree (modified and untracked content) found by running
# status inside it, the ignore modes given on the command line, and the
# per-link modes of the link configuration file and the ordinary
# configuration (the latter winning), each applied to its own link only.

load test_helper

setup() {
    common_setup
    export VOK_AUTHOR_NAME="Ines Kowalczyk" VOK_AUTHOR_EMAIL="ines@kowalczyk.example"
    export VOK_COMMITTER_NAME="Ines Kowalczyk" VOK_COMMITTER_EMAIL="ines@kowalczyk.example"
    vok init -q outer
    cd outer
    for name in one two; do
        vok init -q "lib/$name"
        (cd "lib/$name" && printf 'inner %s\n' "$name" >f.txt && vok add f.txt &&
            vok commit -q -m "inner $name")
    done
    printf 'top\n' >top.txt
    vok add top.txt lib/one lib/two
    vok commit -q -m "outer"
    printf 'changed\n' >>lib/one/f.txt  # modified content in one
    printf 'new\n' >lib/two/extra.txt    # untracked content in two
}

# The short status without the outer tree's untracked files, one line.
short() {
    vok status --porcelain "$@" | grep -v '^??' | paste -sd ';' -
}

@test "a link's own work tree is reported by its kind of change, per ignore mode" {
    run --separate-stderr vok status
    assert_success
    assert_line --regexp $'^#\tmodified: +lib/one \\(modified content\\)$'
    assert_line --regexp $'^#\tmodified: +lib/two \\(untracked content\\)$'
    # mode, expected short lines (untracked files of the outer tree are off)
    local cases=(
        "none| M lib/one; M lib/two"
        "untracked| M lib/one"
        "dirty|"
        "all|"
    )
    for c in "${cases[@]}"; do
        mode=${c%%|*} want=${c#*|}
        got=$(short --ignore-submodules="$mode")
        [ "$got" = "$want" ] || { echo "$mode: got '$got', want '$want'"; return 1; }
    done
    # Untracked files left out of the outer status are left out of the link too.
    [ "$(vok status --porcelain -uno)" = " M lib/one" ]
    # A new commit in the link is a change even when its work tree is ignored.
    (cd lib/two && vok add extra.txt && vok commit -q -m more)
    [ "$(short --ignore-submodules=dirty)" = " M lib/two" ]
    run --separate-stderr vok status --ignore-submodules=sometimes
    assert_failure 128
    [[ $stderr == *sometimes* ]]
    [ "$(vok diff-files --name-only --ignore-submodules=dirty)" = "lib/two" ]
}

@test "configured modes apply to their own link; the ordinary configuration wins over the file" {
    printf '[submodule "first"]\n\tpath = lib/one\n\tignore = dirty\n' >.vokmodules
    printf '[submodule "second"]\n\tpath = lib/two\n\tignore = sometimes\n' >>.vokmodules
    run --separate-stderr short
    assert_success
    assert_output " M lib/two"
    # The bad value is reported once and has no effect.
    [ "$(printf '%s\n' "$stderr" | grep -c "sometimes")" = 1 ]
    # A later path binding for the same name, and a value from the ordinary
    # configuration, replace the file's.
    vok config submodule.first.ignore none
    [ "$(short)" = " M lib/one; M lib/two" ]
    vok config submodule.third.path lib/two
    vok config submodule.third.ignore all
    [ "$(short)" = " M lib/one" ]
    # A mode given on the command line overrides every configured one.
    [ "$(short --ignore-submodules=none)" = " M lib/one; M lib/two" ]
}

@test "a link without a checked-out repository has no state; the child never sees our repository" {
    rm -rf lib/one
    mkdir lib/one
    run --separate-stderr short
    assert_success
    assert_output " M lib/two"
    # Variables that choose the outer repository are not passed down: the
    # nested status still looks at its own repository.
    top=$(host_path "$PWD")
    run --separate-stderr env VOK_DIR="$top/.vok" VOK_WORK_TREE="$top" \
        VOK_INDEX_FILE="$top/.vok/index" "$VOK_BIN" status --porcelain
    assert_success
    assert_line " M lib/two"
    refute_line --partial "lib/one"
}

@test "the nested summary comes from its own command; ignoring every link leaves it out" {
    vok config status.submodulesummary 3
    (cd lib/one && vok commit -q -a -m "one moved")
    run --separate-stderr vok status
    assert_success
    [ -z "$stderr" ]
    assert_line "# Nested repositories changed but not updated:"
    assert_line --regexp '^# Nested repository lib/one [0-9a-f]{7}\.\.[0-9a-f]{7}:$'
    assert_line "#   > one moved"
    run --separate-stderr vok status --ignore-submodules=all
    assert_success
    [ -z "$stderr" ]
    refute_line --partial "Nested repositor"
}
