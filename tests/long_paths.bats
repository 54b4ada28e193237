#!/usr/bin/env bats
# Files whose absolute path is longer than the classic 260-character limit
# of Windows (about 300 here), and files whose path in the working tree
# alone is longer than that: staged, listed as untracked, committed,
# written back by checkout and removed; and, outside Windows, commands run
# from a current directory whose own path is longer than that.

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

@test "paths in the working tree longer than 258 bytes are found, staged and restored whole" {
    # About 400 bytes below the top of the working tree, beside a short one.
    long=""
    for n in $(seq 1 12); do
        long="${long:+$long/}branch$n-$(printf 'b%.0s' $(seq 24))"
    done
    [ ${#long} -gt 380 ]
    mkdir -p "$long"
    printf 'far down\n' >"$long/far.txt"
    printf 'near\n' >near.txt

    run vok ls-files -o --exclude-standard
    assert_success
    assert_output "$long/far.txt
$deep/kept.txt
near.txt"

    run vok add .
    assert_success
    run vok status --porcelain
    assert_output "A  $long/far.txt
A  $deep/kept.txt
A  near.txt"
    run vok commit -q -m "far file"
    assert_success

    # The tree holds the whole name; the blob is what sha1sum says.
    want=$( { printf 'blob 9\0'; printf 'far down\n'; } | sha1sum | cut -d' ' -f1)
    run vok ls-tree -r --name-only HEAD
    assert_output "$long/far.txt
$deep/kept.txt
near.txt"
    run vok rev-parse "HEAD:$long/far.txt"
    assert_output "$want"

    rm -r "${long%%/*}"
    run vok status --porcelain
    assert_output " D $long/far.txt"
    run vok checkout -- .
    assert_success
    [ "$(cat "$long/far.txt")" = "far down" ]
    run vok status --porcelain
    assert_output ""
}

@test "an index path longer than its 12-bit length field is kept whole; where the system refuses it, the checkout says so" {
    blob=$(printf 'very far\n' | vok hash-object -w --stdin)
    # Directories of about 3,900 bytes and a file name of 250: past the
    # 4095 bytes the length field can tell.
    far=""
    while [ ${#far} -lt 3800 ]; do
        far="${far:+$far/}$(printf 'e%.0s' $(seq 200))"
    done
    far="$far/$(printf 'f%.0s' $(seq 70))/end$(printf 'g%.0s' $(seq 243)).txt"
    [ ${#far} -gt 4095 ]
    run vok update-index --add --cacheinfo 100644 "$blob" "$far"
    assert_success
    run vok ls-files
    assert_output "$far"
    tree=$(vok write-tree)
    run vok ls-tree -r --name-only "$tree"
    assert_output "$far"
    run --separate-stderr vok checkout-index -a
    if [ "$status" -eq 0 ]; then
        [ "$(cat "$far")" = "very far" ]
    else
        [ "$status" -eq 128 ]
        [[ "$stderr" == *"eeeeeeeeee"* ]]
    fi
    # Nothing was written under a cut name.
    run find . -path ./.vok -prune -o -name 'end*' -print
    if [ -n "$output" ]; then [ "$output" = "./$far" ]; fi
    run vok ls-files
    assert_output "$far"
}

@test "from a current directory longer than 258 characters every command runs on Linux" {
    skip_on_windows "Windows keeps its classic limit on the current directory's path"
    local length inner start
    start=$PWD
    for length in 300 1000; do
        cd "$start"
        # A directory below the working tree whose path alone is that long.
        inner=$(long_name $((length - ${#start} - 1)) d)
        mkdir -p "$inner"
        cd "$inner"
        [ ${#PWD} -eq "$length" ]
        printf 'inside\n' >inner.txt
        run vok add inner.txt
        assert_success
        run vok status --porcelain
        assert_success
        assert_line "A  $inner/inner.txt"
        run vok rev-parse --show-prefix --show-toplevel
        assert_output "$inner/
$start"
        run vok commit -q -m "from $length"
        assert_success
        run vok log --format=%s -1
        assert_output "from $length"

        # A repository of its own there: made, used and checked.
        run vok init -q own
        assert_success
        cd own
        printf 'own\n' >own.txt
        vok add own.txt
        vok commit -q -m own
        vok branch side
        run vok checkout -q side
        assert_success
        printf 'more\n' >>own.txt
        run vok diff --stat
        assert_output --partial "1 file changed, 1 insertion(+)"
        run vok commit -q -a -m more
        assert_success
        run vok gc -q
        assert_success
        run vok fsck
        assert_success
        run vok clone -q . ../copy
        assert_success
        cd ../copy
        run vok log --format=%s
        assert_output "more
own"
        rm -rf "$start/${inner%%/*}"
    done
}
