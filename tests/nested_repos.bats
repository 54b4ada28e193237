#!/usr/bin/env bats
# The nested repositories of a work tree through vok submodule: clone
# --recursive copies each one from the URL of the link configuration file
# (relative ones follow the superproject's remote) and checks out the
# commit its link records, the nested ones inside too; update brings moved
# and missing ones back to their links, fetching a recorded commit an
# existing one lacks, and names the repository and the commit when the
# fetch cannot bring it; the summary of status lists the
# commits a link moved by. URLs and paths that come with a repository are
# refused when they would be read as options or lead out of the work tree,
# and a copy that cannot be checked out is taken back.

load test_helper

setup() {
    common_setup
    export VOK_AUTHOR_NAME="Runa Halvorsen" VOK_AUTHOR_EMAIL="runa@halvorsen.example"
    export VOK_COMMITTER_NAME="Runa Halvorsen" VOK_COMMITTER_EMAIL="runa@halvorsen.example"
    mkdir src
    cd src
    for name in deep one two super; do
        vok init -q "$name"
        (cd "$name" && echo "$name 1" >f.txt && vok add f.txt && vok commit -q -m "$name 1")
    done
    # two holds deep; super holds one (below a directory) and two.
    (cd two && vok clone -q ../deep deep &&
        modules deep deep ../deep >.vokmodules &&
        vok add .vokmodules deep && vok commit -q -m "two: deep") 2>/dev/null
    (cd super && vok clone -q ../one lib/one && vok clone -q ../two two &&
        { modules one lib/one ../one && modules two two ../two; } >.vokmodules &&
        vok add .vokmodules lib/one two && vok commit -q -m "super: one and two") 2>/dev/null
    DEEP=$(head_of deep) ONE=$(head_of one) TWO=$(head_of two)
    # The sources move on: a copy must check out what the links record.
    for name in deep one; do
        (cd "$name" && echo "$name 2" >f.txt && vok commit -q -a -m "$name 2")
    done
    cd "$TEST_ROOT"
}

# modules NAME PATH [URL]: the link configuration of one nested repository.
modules() {
    printf '[submodule "%s"]\n\tpath = %s\n' "$1" "$2"
    [ -z "${3:-}" ] || printf '\turl = %s\n' "$3"
}

head_of() { (cd "$1" && vok rev-parse HEAD); }

@test "clone --recursive checks out every nested repository at its recorded commit" {
    run --separate-stderr vok clone --recursive src/super copy
    assert_success
    assert_line "Nested repository path 'lib/one': checked out '$ONE'"
    assert_line "Nested repository path 'deep': checked out '$DEEP'"
    cd copy
    [ "$(head_of lib/one)" = "$ONE" ]
    [ "$(head_of two)" = "$TWO" ]
    [ "$(head_of two/deep)" = "$DEEP" ]
    [ "$(cat lib/one/f.txt two/f.txt two/deep/f.txt)" = "$(printf 'one 1\ntwo 1\ndeep 1')" ]
    # Relative URLs follow the remote each superproject was copied from.
    [ "$(vok config submodule.one.url)" = "$(host_path "$TEST_ROOT/src/one")" ]
    [ "$(cd two && vok config submodule.deep.url)" = "$(host_path "$TEST_ROOT/src/deep")" ]
    for dir in . two; do
        [ -z "$(cd "$dir" && vok status --porcelain)" ]
    done
    # Nothing is left to do.
    run --separate-stderr vok submodule update --init --recursive
    assert_success
    assert_output ""
    # Without a remote, relative URLs follow the superproject's own place.
    cd ../src/super
    vok submodule init two
    [ "$(vok config submodule.two.url)" = "$(host_path "$TEST_ROOT/src/two")" ]
    [ -z "$(vok config submodule.one.url)" ]
}

@test "update checks out a link the superproject moved and copies a missing one again" {
    vok clone -q --recursive src/super copy >/dev/null 2>&1
    NEW=$(head_of src/one)
    (cd src/super && vok update-index --cacheinfo 160000 "$NEW" lib/one &&
        vok commit -q -m "one moved")
    cd copy
    vok fetch -q && vok merge -q origin/master
    rm -rf two && mkdir two
    run --separate-stderr vok submodule update
    assert_success
    assert_line "Nested repository path 'lib/one': checked out '$NEW'"
    [ "$(head_of lib/one)" = "$NEW" ]
    [ "$(head_of two)" = "$TWO" ]
    # Not recursive: deep is not copied into the new two.
    [ ! -e two/deep/.vok ]
    run --separate-stderr vok submodule update --bogus
    assert_failure 129
    run --separate-stderr vok submodule update lib/none
    assert_failure 1
    assert_equal "$stderr" "error: no nested repository is recorded at 'lib/none'"
}

@test "update fetches a recorded commit an existing nested repository lacks, from any branch, inside too" {
    vok clone -q --recursive src/super copy >/dev/null 2>&1
    # The sources move on after the copy: deep and one get new commits (deep's
    # on a branch that its HEAD does not name), two records the new deep,
    # super records the new one and two.
    (cd src/one && echo "one 3" >f.txt && vok commit -q -a -m "one 3")
    (cd src/deep && vok checkout -q -b topic && echo "deep 3" >f.txt &&
        vok commit -q -a -m "deep 3" && vok checkout -q master)
    DEEP3=$(cd src/deep && vok rev-parse topic) ONE3=$(head_of src/one)
    (cd src/two && vok update-index --cacheinfo 160000 "$DEEP3" deep && vok commit -q -m "deep 3")
    TWO2=$(head_of src/two)
    (cd src/super && vok update-index --cacheinfo 160000 "$ONE3" lib/one &&
        vok update-index --cacheinfo 160000 "$TWO2" two && vok commit -q -m "one 3, two 2")
    cd copy
    vok fetch -q && vok merge -q origin/master
    run --separate-stderr vok submodule update --recursive
    assert_success
    assert_line "Nested repository path 'lib/one': checked out '$ONE3'"
    assert_line "Nested repository path 'two': checked out '$TWO2'"
    assert_line "Nested repository path 'deep': checked out '$DEEP3'"
    [ "$(head_of lib/one)" = "$ONE3" ]
    [ "$(head_of two/deep)" = "$DEEP3" ]
    [ "$(cat lib/one/f.txt two/deep/f.txt)" = "$(printf 'one 3\ndeep 3')" ]
}

@test "a fetch that cannot bring the recorded commit names the repository and the commit" {
    vok clone -q --recursive src/super copy >/dev/null 2>&1
    (cd src/one && echo "one 3" >f.txt && vok commit -q -a -m "one 3")
    (cd src/two && echo "two 2" >f.txt && vok commit -q -a -m "two 2")
    (cd src/super/lib/one && echo unpublished >f.txt && vok commit -q -a -m unpublished)
    ONE3=$(head_of src/one) TWO2=$(head_of src/two) LOCAL=$(head_of src/super/lib/one)
    URL=$(cd copy && vok config submodule.one.url)
    cd copy
    # case: URL of one | commit recorded for one | for two | the error
    while IFS='|' read -r url one two error; do
        vok config -- submodule.one.url "$url"
        vok update-index --cacheinfo 160000 "$one" lib/one
        vok update-index --cacheinfo 160000 "$two" two
        run --separate-stderr vok submodule update
        assert_failure 1
        [[ $'\n'$stderr$'\n' == *$'\n'"error: $error"$'\n'* ]] || { echo "missing: $error"; echo "$stderr"; return 1; }
        # one stays where it was; two, after it, is still updated.
        [ "$(head_of lib/one)" = "$ONE" ]
        [ "$(head_of two)" = "$two" ]
    done <<EOT
$TEST_ROOT/nowhere|$ONE3|$TWO2|could not fetch $ONE3 into nested repository 'lib/one' from '$TEST_ROOT/nowhere'
--upload-pack=touch $TEST_ROOT/ran|$ONE3|$TWO|refusing the URL '--upload-pack=touch $TEST_ROOT/ran' of nested repository 'one': it begins with '-'
$URL|$LOCAL|$TWO2|nested repository 'lib/one' still lacks $LOCAL after fetching from '$URL'
EOT
    [ ! -e ../ran ]
}

@test "status lists the new commits of a moved link, staged and not, within the limit" {
    vok clone -q --recursive src/super copy >/dev/null 2>&1
    cd copy
    (cd lib/one && for n in a b; do echo "$n" >>f.txt && vok commit -q -a -m "one $n"; done)
    vok add lib/one
    (cd lib/one && echo c >>f.txt && vok commit -q -a -m "one c")
    B=$(cd lib/one && vok rev-parse HEAD~1) C=$(head_of lib/one)
    vok config status.submodulesummary true
    run --separate-stderr vok status
    assert_success
    [ -z "$stderr" ]
    summary=$(printf '%s\n' "$output" | sed -n '/^# Nested repositor/,$p' | sed '/^[^#]/,$d')
    assert_equal "$summary" "$(printf '%s\n' \
        "# Nested repository changes to be committed:" "#" \
        "# Nested repository lib/one ${ONE:0:7}..${B:0:7}:" "#   > one b" "#   > one a" "#" \
        "# Nested repositories changed but not updated:" "#" \
        "# Nested repository lib/one ${B:0:7}..${C:0:7}:" "#   > one c" "#")"
    vok config status.submodulesummary 1
    run --separate-stderr vok status
    assert_line "#   > one b"
    refute_line "#   > one a"
    # A person's summary: the commit against the work tree.
    run --separate-stderr vok submodule summary
    assert_success
    assert_output "$(printf '%s\n' "Nested repository lib/one ${ONE:0:7}..${C:0:7}:" \
        "  > one c" "  > one b" "  > one a")"
}

@test "URLs and paths that come with a repository are refused; a copy that fails is taken back" {
    cd src
    vok init -q bad
    cd bad
    for link in nourl dash lost; do
        vok clone -q ../one "$link" 2>/dev/null
    done
    (cd lost && echo unpublished >>f.txt && vok commit -q -a -m unpublished)
    {
        modules nourl nourl
        modules dash dash "--upload-pack=touch $TEST_ROOT/ran"
        modules lost lost ../one
        modules outside ../outside ../one
        modules inside .vok/inner ../one
    } >.vokmodules
    vok add .vokmodules nourl dash lost
    vok commit -q -m links
    cd "$TEST_ROOT"
    run --separate-stderr vok clone --recursive src/bad copy
    assert_failure 1
    for line in \
        "error: no URL is given for nested repository 'nourl' (path 'nourl') in .vokmodules" \
        "error: refusing the URL '--upload-pack=touch $TEST_ROOT/ran' of nested repository 'dash': it begins with '-'" \
        "warning: ignoring nested repository 'outside' of .vokmodules: its path '../outside' is not allowed" \
        "warning: ignoring nested repository 'inside' of .vokmodules: its path '.vok/inner' is not allowed" \
        "error: could not check out $(head_of src/bad/lost) in nested repository 'lost'"; do
        [[ $'\n'$stderr$'\n' == *$'\n'"$line"$'\n'* ]] || { echo "missing: $line"; echo "$stderr"; return 1; }
    done
    # The superproject stays; each link is an empty directory again.
    [ "$(cd copy && vok rev-parse HEAD)" = "$(head_of src/bad)" ]
    for link in nourl dash lost; do
        [ -d "copy/$link" ] && [ -z "$(ls -A "copy/$link")" ]
    done
    [ ! -e ran ] && [ ! -e outside ] && [ ! -e copy/.vok/inner ]
    # Only the URL that passed its checks was registered.
    [ "$(cd copy && vok config --get-regexp '^submodule\.' | cut -d' ' -f1)" = submodule.lost.url ]
}

@test "a link whose path leads through a symbolic link is refused" {
    skip_on_windows "the tests make no symbolic links there"
    vok clone -q src/super copy
    mkdir elsewhere
    cd copy
    rm -rf lib
    ln -s ../elsewhere lib
    run --separate-stderr vok submodule update --init
    assert_failure 1
    [[ $stderr == *"error: refusing nested repository path 'lib/one': "* ]]
    [ -z "$(ls -A ../elsewhere)" ]
    [ "$(head_of two)" = "$TWO" ]
}
