#!/usr/bin/env bats
# Files whose absolute path is longer than the classic 260-character limit
# of Windows (about 300 here) while their path in the working tree stays
# within vok's own limit: staged, listed as untracked, committed, written
# back by checkout and removed.

load test_helper

setup() {
    common_setup
    export VOK_AUTHOR_NAME="Ilse Varga" VOK_AUTHOR_EMAIL="ilse@varga.example"
    export VOK_COMMITTER_NAME="Ilse Varga" VOK_COMMITTER_EMAIL="ilse@varga.example"
    vok init -q repo
    cd repo
    top=$(host_path "$PWD")
    # Nested directories of 20-character names until the absolute path of
    # a file in the deepest one passes 300 characters (the path in the
    # working tree stays below 250).
    deep=""
    n=0
    while [ $(( ${#top} + ${#deep} + 12 )) -lt 300 ] && [ ${#deep} -lt 215 ]; do
        n=$((n + 1))
        deep="${deep:+$deep/}level$n-$(printf 'a%.0s' $(seq 13))"
    done
    mkdir -p "$deep"
    printf 'kept deep\n' >"$deep/kept.txt"
    [ $(( ${#top} + ${#deep} + 9 )) -gt 260 ]
}

@test "a file past the length limit is staged, committed, restored and removed" {
    run vok add "$deep/kept.txt"
    assert_success
    run vok ls-files
    assert_output "$deep/kept.txt"
    printf 'loose deep\n' >"$deep/loose.txt"
    run vok status --porcelain
    assert_success
    assert_output "A  $deep/kept.txt
?? $deep/loose.txt"

    run vok commit -q -m "deep file"
    assert_success
    # The blob holds the content as sha1sum sees it.
    want=$( { printf 'blob 10\0'; printf 'kept deep\n'; } | sha1sum | cut -d' ' -f1)
    run vok ls-files -s
    assert_output "100644 $want 0	$deep/kept.txt"

    rm "$deep/kept.txt"
    run vok checkout -- "$deep/kept.txt"
    assert_success
    [ "$(cat "$deep/kept.txt")" = "kept deep" ]

    run vok rm -q "$deep/kept.txt"
    assert_success
    [ ! -e "$deep/kept.txt" ]
    # With nothing tracked below it, the untracked tree shows as its top.
    run vok status --porcelain
    assert_output "D  $deep/kept.txt
?? ${deep%%/*}/"
}
