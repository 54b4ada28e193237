#!/usr/bin/env bats
# Managing remotes: listing, add with its options, rename (including a
# one-letter name that also occurs in the namespace words), removal that
# keeps what others track, show with and without a query, set-head,
# set-branches, set-url, prune and update. Remotes are bundles here.

load test_helper
load exchange_fixture

setup() {
    common_setup
    vok init -q src
    (
        cd src
        make_chain refs/heads/master 1 3
        vok update-ref refs/heads/side "$(id_of 2)"
        vok bundle create ../one.bndl --all
    ) >/dev/null 2>&1
    vok init -q dst
    cd dst
}

@test "add writes URL, mappings, mirror and tag settings; list and -v" {
    vok remote add -t master -t side --no-tags picky ../one.bndl
    vok remote add --tags --mirror all ../one.bndl
    vok remote add plain ../one.bndl
    run vok config --get-all remote.picky.fetch
    assert_output $'+refs/heads/master:refs/remotes/picky/master\n+refs/heads/side:refs/remotes/picky/side'
    [ "$(vok config remote.picky.tagopt)" = --no-tags ]
    [ "$(vok config remote.all.tagopt)" = --tags ]
    [ "$(vok config remote.all.mirror)" = true ]
    [ "$(vok config remote.all.fetch)" = "+refs/*:refs/*" ]
    [ "$(vok config remote.plain.fetch)" = "+refs/heads/*:refs/remotes/plain/*" ]
    run vok remote
    assert_output $'all\npicky\nplain'
    vok remote set-url --add --push plain ../elsewhere.bndl
    run vok remote -v
    assert_line $'plain\t../one.bndl (fetch)'
    assert_line $'plain\t../elsewhere.bndl (push)'
    refute_line $'plain\t../one.bndl (push)'
    run vok remote add plain ../other.bndl
    assert_failure 128
    run vok remote add 'bad name' ../one.bndl
    assert_failure 128
    run vok remote add onlyone
    assert_failure 129
}

@test "add -f fetches, -m sets the remote head" {
    run vok remote add -f -m side up ../one.bndl
    assert_success
    assert_output --partial "Updating up"
    [ "$(vok rev-parse refs/remotes/up/master)" = "$(id_of 3)" ]
    [ "$(vok symbolic-ref refs/remotes/up/HEAD)" = refs/remotes/up/side ]
}

@test "rename of a one-letter remote touches only its own component" {
    # 'e' occurs in "refs" and "remotes": only the component after the
    # remote-tracking namespace may change.
    vok remote add e ../one.bndl
    vok config --add remote.e.fetch "+refs/heads/side:refs/remotes/e/side-copy"
    vok fetch -q e
    vok remote set-head e master
    vok config branch.master.remote e
    vok config branch.master.merge refs/heads/master
    run vok remote rename e q
    assert_success
    run vok config --get-all remote.q.fetch
    assert_output $'+refs/heads/*:refs/remotes/q/*\n+refs/heads/side:refs/remotes/q/side-copy'
    run vok config --get-regexp '^remote\.e\.'
    assert_failure
    [ "$(vok config branch.master.remote)" = q ]
    [ "$(vok symbolic-ref refs/remotes/q/HEAD)" = refs/remotes/q/master ]
    [ "$(vok rev-parse refs/remotes/q/side-copy)" = "$(id_of 2)" ]
    run vok show-ref
    refute_output --partial refs/remotes/e/
    run vok remote rename nosuch other
    assert_failure 128
    vok remote add taken ../one.bndl
    run vok remote rename q taken
    assert_failure 128
}

@test "rm removes the section, its tracking references and branch settings, keeps shared ones" {
    vok remote add gone ../one.bndl
    vok remote add stays ../one.bndl
    vok config --add remote.gone.fetch "+refs/heads/side:refs/heads/from-gone"
    vok config --add remote.stays.fetch "+refs/heads/master:refs/remotes/gone/master"
    vok fetch -q gone
    vok fetch -q stays
    vok remote set-head gone side
    vok config branch.master.remote gone
    vok config branch.master.merge refs/heads/master
    run vok remote rm gone
    assert_success
    assert_output --partial "vok branch -d from-gone"
    run vok config --get-regexp '^(remote\.gone|branch\.master)\.'
    assert_failure
    run vok show-ref
    refute_line --partial refs/remotes/gone/side
    refute_line --partial refs/remotes/gone/HEAD
    # Tracked by the other remote too, and outside the remote-tracking
    # namespace: both stay.
    assert_line --partial refs/remotes/gone/master
    assert_line --partial refs/heads/from-gone
    run vok remote rm gone
    assert_failure 128
}

@test "rm removes the remote's own head reference when its mappings name only some branches" {
    vok remote add -f -t side -m side other ../one.bndl >/dev/null 2>&1
    [ "$(vok symbolic-ref refs/remotes/other/HEAD)" = refs/remotes/other/side ]
    run vok remote rm other
    assert_success
    [ ! -e .vok/refs/remotes/other/HEAD ] && [ ! -e .vok/logs/refs/remotes/other/HEAD ]
    run --separate-stderr vok for-each-ref
    assert_success
    assert_output ""
    run --separate-stderr vok fsck
    assert_success
    refute_output --partial other
    [[ "$stderr" != *other* ]]
}

@test "show: queried states, the head, pull branches; -n asks nothing" {
    vok remote add o ../one.bndl
    vok fetch -q o
    vok update-ref refs/remotes/o/old "$(id_of 1)"
    vok config --unset-all remote.o.fetch
    vok config --add remote.o.fetch "+refs/heads/master:refs/remotes/o/master"
    vok config --add remote.o.fetch "+refs/heads/side:refs/remotes/o/fresh"
    vok config --add remote.o.fetch "+refs/heads/old:refs/remotes/o/old"
    vok config branch.master.remote o
    vok config branch.master.merge refs/heads/master
    run vok remote show o
    assert_success
    assert_line "* remote o"
    assert_line "  Fetch URL: ../one.bndl"
    assert_line "  HEAD branch: master"
    assert_line --regexp "^    master +tracked$"
    assert_line --regexp "^    side +new \(next fetch will store in remotes/o\)$"
    assert_line --regexp "^    old +stale \(use 'vok remote prune' to remove\)$"
    assert_line "    master merges with remote master"
    mv ../one.bndl ../moved.bndl
    run vok remote show -n o
    assert_success
    assert_line "  HEAD branch: (not queried)"
    assert_line "  Remote branches: (status not queried)"
    run vok remote show o
    assert_failure
}

@test "set-head by name, --auto and --delete" {
    vok remote add o ../one.bndl
    vok fetch -q o
    vok remote set-head o side
    [ "$(vok symbolic-ref refs/remotes/o/HEAD)" = refs/remotes/o/side ]
    run vok remote set-head o --auto
    assert_success
    assert_output "o/HEAD set to master"
    [ "$(vok symbolic-ref refs/remotes/o/HEAD)" = refs/remotes/o/master ]
    vok remote set-head o -d
    run vok symbolic-ref refs/remotes/o/HEAD
    assert_failure
    run vok remote set-head o nosuch
    assert_failure 1
    run vok remote set-head o -a extra
    assert_failure 129
}

@test "set-branches replaces or adds mappings" {
    vok remote add o ../one.bndl
    vok remote set-branches o side
    [ "$(vok config --get-all remote.o.fetch)" = "+refs/heads/side:refs/remotes/o/side" ]
    vok remote set-branches --add o master
    run vok config --get-all remote.o.fetch
    assert_output $'+refs/heads/side:refs/remotes/o/side\n+refs/heads/master:refs/remotes/o/master'
    run vok remote set-branches nosuch x
    assert_failure 128
}

@test "set-url replaces, adds and deletes; never the last URL" {
    vok remote add o ../one.bndl
    vok remote set-url o ../a.bndl
    vok remote set-url --add o ../b.bndl
    run vok config --get-all remote.o.url
    assert_output $'../a.bndl\n../b.bndl'
    vok remote set-url o ../c.bndl 'b\.bndl$'
    run vok config --get-all remote.o.url
    assert_output $'../a.bndl\n../c.bndl'
    vok remote set-url --delete o 'a\.'
    [ "$(vok config --get-all remote.o.url)" = ../c.bndl ]
    run vok remote set-url --delete o '.'
    assert_failure 128
    assert_output --partial "Will not delete all non-push URLs"
    vok remote set-url --push o ../p.bndl
    run vok remote set-url --push --delete o '.'
    assert_success
    run vok remote set-url o ../x.bndl 'nomatch'
    assert_failure 128
    run vok remote set-url o ../x.bndl '('
    assert_failure 128
    run vok remote set-url --add --delete o ../x.bndl
    assert_failure 128
}

@test "prune removes stale tracking references, -n only says so" {
    vok remote add o ../one.bndl
    vok fetch -q o
    vok update-ref refs/remotes/o/old "$(id_of 1)"
    run vok remote prune -n o
    assert_success
    assert_line " * [would prune] o/old"
    vok rev-parse --verify refs/remotes/o/old
    run vok remote prune o
    assert_line " * [pruned] o/old"
    run vok rev-parse --verify refs/remotes/o/old
    assert_failure
}

@test "update fetches every remote without a default group, the group when configured" {
    vok remote add aa ../one.bndl
    vok remote add bb ../one.bndl
    run vok remote update
    assert_success
    vok rev-parse --verify refs/remotes/aa/master
    vok rev-parse --verify refs/remotes/bb/master
    vok remote add cc ../one.bndl
    vok config remotes.default aa
    vok update-ref refs/remotes/aa/old "$(id_of 1)"
    run vok remote update -p
    assert_success
    run vok rev-parse --verify refs/remotes/cc/master
    assert_failure
    run vok rev-parse --verify refs/remotes/aa/old
    assert_failure
    run vok remote frobnicate
    assert_failure 129
    assert_output --partial "Unknown subcommand: frobnicate"
}
