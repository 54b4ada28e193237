#!/usr/bin/env bats
# rm: the checks that keep content (against the file and the head commit),
# --cached, -r and the directories it prunes, unmatched patterns, dry runs,
# refused paths, a symbolic link in a leading directory, and files that
# cannot be removed.

load test_helper

setup() {
    common_setup
    export VOK_CONFIG_NOSYSTEM=1 VOK_TEMPLATE_DIR=
    export VOK_AUTHOR_NAME="Joss Amberley" VOK_AUTHOR_EMAIL=joss.amberley@example.org
    export VOK_COMMITTER_NAME="Joss Amberley" VOK_COMMITTER_EMAIL=joss.amberley@example.org
    vok init -q repo 2>/dev/null
    cd repo
    mkdir -p d/e
    for f in a b d/x d/y d/e/z; do printf '%s\n' "$f" >"$f"; done
    vok update-index --add a b d/x d/y d/e/z
    vok update-ref refs/heads/master "$(echo base | vok commit-tree "$(vok write-tree)")"
    cp -r . ../pristine
}

# Each case runs in a fresh copy of the repository: the set-up commands,
# then rm; then the exit status, a part of standard error, the index and
# the files left are compared.
@test "content checks, --cached, -f, -r and patterns" {
    # set-up (shell) | rm words | status | stderr part | index after | files after
    while IFS='|' read -r prepare words wanted message index files; do
        cd .. && rm -rf repo && cp -r pristine repo && cd repo
        eval "$prepare"
        set -f # patterns reach vok unexpanded
        run --separate-stderr vok rm $words
        set +f
        [ "$status" -eq "$wanted" ] || { echo "$prepare; rm $words: $status $stderr" >&2; return 1; }
        [[ "$stderr" == *"$message"* ]] || { echo "rm $words: $stderr" >&2; return 1; }
        [ "$(vok ls-files | tr '\n' ' ')" = "$index" ] ||
            { echo "rm $words: index $(vok ls-files | tr '\n' ' ')" >&2; return 1; }
        [ "$(find . -name .vok -prune -o -type f -print | sort | tr '\n' ' ')" = "$files" ] ||
            { echo "rm $words: files $(find . -name .vok -prune -o -type f -print | sort | tr '\n' ' ')" >&2; return 1; }
    done <<'CASES'
:|a|0||b d/e/z d/x d/y |./b ./d/e/z ./d/x ./d/y |
echo more >>a|a|1|'a' has local modifications|a b d/e/z d/x d/y |./a ./b ./d/e/z ./d/x ./d/y |
echo more >>a|--cached a|0||b d/e/z d/x d/y |./a ./b ./d/e/z ./d/x ./d/y |
echo more >>a; vok update-index a|a|1|'a' has changes staged in the index|a b d/e/z d/x d/y |./a ./b ./d/e/z ./d/x ./d/y |
echo more >>a; vok update-index a|--cached a|0||b d/e/z d/x d/y |./a ./b ./d/e/z ./d/x ./d/y |
echo more >>a; vok update-index a; echo again >>a|--cached a|1|different from both the file and the head|a b d/e/z d/x d/y |./a ./b ./d/e/z ./d/x ./d/y |
echo more >>a; vok update-index a; echo again >>a|-f a|0||b d/e/z d/x d/y |./b ./d/e/z ./d/x ./d/y |
echo more >>a; vok update-index a|a b|1|'a' has changes staged|a b d/e/z d/x d/y |./a ./b ./d/e/z ./d/x ./d/y |
rm a|a|0||b d/e/z d/x d/y |./b ./d/e/z ./d/x ./d/y |
:|d|128|not removing 'd' recursively without -r|a b d/e/z d/x d/y |./a ./b ./d/e/z ./d/x ./d/y |
:|-r d|0||a b |./a ./b |
:|-r d/e|0||a b d/x d/y |./a ./b ./d/x ./d/y |
:|d/*|0||a b |./a ./b |
:|-r .|0|||
:|nosuch|128|the path 'nosuch' matches no file|a b d/e/z d/x d/y |./a ./b ./d/e/z ./d/x ./d/y |
:|--ignore-unmatch nosuch a|0||b d/e/z d/x d/y |./b ./d/e/z ./d/x ./d/y |
:|-n -r d|0||a b d/e/z d/x d/y |./a ./b ./d/e/z ./d/x ./d/y |
:|.vok/config|128|refusing the invalid path|a b d/e/z d/x d/y |./a ./b ./d/e/z ./d/x ./d/y |
:|../outside|128||a b d/e/z d/x d/y |./a ./b ./d/e/z ./d/x ./d/y |
CASES
}

@test "a mode staged differently from the head is a staged change" {
    skip_on_windows "no executable bit"
    chmod +x a
    vok update-index a
    run --separate-stderr vok rm a
    assert_failure 1
    [[ "$stderr" == *"'a' has changes staged"* ]]
    [ -e a ] && [ -n "$(vok ls-files a)" ]
}

@test "without a head commit every entry counts as staged" {
    rm -rf .vok && vok init -q . 2>/dev/null
    vok update-index --add a
    run --separate-stderr vok rm a
    assert_failure 1
    [[ "$stderr" == *"has changes staged"* ]]
    run --separate-stderr vok rm --cached a
    assert_success
    assert_output "rm 'a'"
    [ -e a ] && [ -z "$(vok ls-files)" ]
}

@test "nothing is removed through a symbolic link in a leading directory" {
    skip_on_windows "no symbolic links"
    mv d ../real
    ln -s ../real d
    run --separate-stderr vok rm -f d/x
    assert_success
    [ -e ../real/x ]
    [ "$(vok ls-files | tr '\n' ' ')" = "a b d/e/z d/y " ]
}

@test "a file that cannot be removed is warned about; the index is still written" {
    # b is now a directory with content, which unlinking cannot remove.
    rm b && mkdir b && printf 'keep\n' >b/inner
    run --separate-stderr vok rm -f a b d/x
    assert_failure 1
    assert_output "$(printf '%s\n' "rm 'a'" "rm 'b'" "rm 'd/x'")"
    [[ "$stderr" == *"could not remove 'b'"* ]]
    [ ! -e a ] && [ ! -e d/x ] && [ -e b/inner ]
    [ "$(vok ls-files | tr '\n' ' ')" = "d/e/z d/y " ]
    [ ! -e .vok/index.lock ]
}
