#!/usr/bin/env bats
# clean: what it removes under each option, path pattern and setting,
# compared with an independent find listing of the work tree before and
# after; dry runs, the force requirement, nested repositories, symbolic
# links and removal failures.

load test_helper

setup() {
    common_setup
    export VOK_CONFIG_NOSYSTEM=1 VOK_TEMPLATE_DIR=
    export VOK_AUTHOR_NAME="Runa Vessel" VOK_AUTHOR_EMAIL=runa.vessel@example.org
    export VOK_COMMITTER_NAME="Runa Vessel" VOK_COMMITTER_EMAIL=runa.vessel@example.org
    vok init -q repo 2>/dev/null
    cd repo
    # Tracked: t, sub/t and the ignore file; untracked: u1, sub/u2.tmp,
    # sub/u3.txt and the directory udir; ignored: i.o, sub/j.o and the
    # directory build; nest is a repository of its own with a commit.
    mkdir -p sub udir/g build nest
    printf '*.o\nbuild/\n' >.vokignore
    for f in t sub/t u1 sub/u2.tmp sub/u3.txt udir/f udir/g/h i.o sub/j.o build/out; do
        printf '%s\n' "$f" >"$f"
    done
    vok update-index --add t sub/t .vokignore
    (
        cd nest
        vok init -q . 2>/dev/null
        printf 'n\n' >file
        vok update-index --add file
        vok update-ref refs/heads/master "$(echo nested | vok commit-tree "$(vok write-tree)")"
    )
}

# Every path of the work tree outside repository directories, sorted.
tree_listing() {
    find . -name .vok -prune -o -print | sort
}

@test "the force requirement: default, configured, and a dry run" {
    # configuration | options | status | message part
    while IFS='|' read -r setting words wanted message; do
        [ "$setting" = - ] && { vok config --unset clean.requireforce 2>/dev/null || true; }
        [ "$setting" = - ] || vok config clean.requireforce "$setting"
        before=$(tree_listing)
        run --separate-stderr vok clean $words
        [ "$status" -eq "$wanted" ] || { echo "$setting $words: $status $stderr" >&2; return 1; }
        [[ "$stderr" == *"$message"* ]] || { echo "$setting $words: $stderr" >&2; return 1; }
        [ "$(tree_listing)" = "$before" ]
    done <<CASES
-||128|not set (true by default)
true||128|clean.requireforce is true
true|-n|0|
-|-n -d -x|0|
CASES
    vok config clean.requireforce false
    run vok clean
    assert_success
    [ ! -e u1 ]
}

@test "what each option and pattern removes, checked against find" {
    # configuration (or -) | options and patterns | removed paths
    while IFS='|' read -r setting words removed; do
        rm -rf ../case && cp -r . ../case && pushd ../case >/dev/null
        [ "$setting" = - ] || vok config clean.requireforce "$setting"
        before=$(tree_listing)
        set -f # patterns reach vok unexpanded
        run --separate-stderr vok clean $words
        set +f
        [ "$status" -eq 0 ] || { echo "$words: $status $stderr" >&2; popd >/dev/null; return 1; }
        gone=$(comm -23 <(echo "$before") <(tree_listing) | tr '\n' ' ')
        popd >/dev/null
        [ "$gone" = "$removed" ] || { echo "clean $words ($setting): removed '$gone'" >&2; return 1; }
    done <<CASES
-|-n|
-|-f|./sub/u2.tmp ./sub/u3.txt ./u1 |
-|-f -d|./sub/u2.tmp ./sub/u3.txt ./u1 ./udir ./udir/f ./udir/g ./udir/g/h |
-|-f -x|./i.o ./sub/j.o ./sub/u2.tmp ./sub/u3.txt ./u1 |
-|-f -X|./i.o ./sub/j.o |
-|-f -X -d|./build ./build/out ./i.o ./sub/j.o |
-|-f -f -d|./nest ./nest/file ./sub/u2.tmp ./sub/u3.txt ./u1 ./udir ./udir/f ./udir/g ./udir/g/h |
-|-f -e u1 -e *.tmp|./sub/u3.txt |
-|-f udir|./udir ./udir/f ./udir/g ./udir/g/h |
-|-f sub|./sub/u2.tmp ./sub/u3.txt |
-|-f -d sub/*.tmp|./sub/u2.tmp |
-|-f -d *.txt|./sub/u3.txt |
-|-f -d nest|
false|-d|./sub/u2.tmp ./sub/u3.txt ./u1 ./udir ./udir/f ./udir/g ./udir/g/h |
false|-f -d|./sub/u2.tmp ./sub/u3.txt ./u1 ./udir ./udir/f ./udir/g ./udir/g/h |
false|-f -f -d|./nest ./nest/file ./sub/u2.tmp ./sub/u3.txt ./u1 ./udir ./udir/f ./udir/g ./udir/g/h |
CASES
}

@test "the lines printed, relative to the current directory" {
    run --separate-stderr vok clean -n -d
    assert_success
    assert_output "$(printf '%s\n' 'Would skip repository nest/' 'Would remove sub/u2.tmp' \
        'Would remove sub/u3.txt' 'Would remove u1' 'Would remove udir/')"
    run --separate-stderr vok clean -n
    assert_output "$(printf '%s\n' 'Would not remove nest/' 'Would remove sub/u2.tmp' \
        'Would remove sub/u3.txt' 'Would remove u1' 'Would not remove udir/')"
    cd sub
    run --separate-stderr vok clean -f
    assert_success
    assert_output "$(printf '%s\n' 'Removing u2.tmp' 'Removing u3.txt')"
    [ -e ../u1 ]
    # Quiet names nothing that is removed; what stays is still said.
    run --separate-stderr vok clean -f -f -d -n ..
    assert_output "$(printf '%s\n' 'Would remove ../nest/' 'Would remove ../u1' 'Would remove ../udir/')"
    run --separate-stderr vok clean -f -q ..
    assert_output "$(printf '%s\n' 'Not removing ../nest/' 'Not removing ../udir/')"
    [ ! -e ../u1 ] && [ -e ../udir/f ]
}

@test "symbolic links are removed themselves, never what they lead to" {
    skip_on_windows "no symbolic links"
    mkdir ../outside
    printf 'keep\n' >../outside/precious
    ln -s ../outside lnk
    run --separate-stderr vok clean -f -d lnk/precious
    [ -e ../outside/precious ]
    run --separate-stderr vok clean -f -d
    assert_success
    [ ! -L lnk ] && [ -e ../outside/precious ]
}

@test "a file that cannot be removed is a warning and exit status 1; the rest goes" {
    skip_on_windows "no directory permissions"
    [ "$(id -u)" -ne 0 ] || skip "permissions do not bind the superuser"
    chmod a-w sub
    run --separate-stderr vok clean -f
    chmod u+w sub
    assert_failure 1
    [[ "$stderr" == *"failed to remove sub/u2.tmp"* ]]
    [ ! -e u1 ] && [ -e sub/u2.tmp ]
}
