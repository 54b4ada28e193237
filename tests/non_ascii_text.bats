#!/usr/bin/env bats
# Text outside ASCII in arguments, environment values and file names
# reaches vok as UTF-8 and leaves it unchanged, and a terminal shows it.

load test_helper

setup() {
    common_setup || return 1
    export VOK_CONFIG_NOSYSTEM=1
    unset VOK_AUTHOR_NAME VOK_AUTHOR_EMAIL VOK_AUTHOR_DATE
    unset VOK_COMMITTER_NAME VOK_COMMITTER_EMAIL VOK_COMMITTER_DATE
}

blob_id() {
    { printf 'blob %d\0' "$(wc -c <"$1")"; cat "$1"; } | sha1sum | cut -d' ' -f1
}

@test "file names given as arguments name the files of those names" {
    vok init -q repo 2>/dev/null
    cd repo
    local name id tree
    for name in 日本.txt grüße.txt 'Ünïcödé ½.md'; do
        printf 'content of %s\n' "$name" >"$name"
        id=$(blob_id "$name")
        run --separate-stderr vok hash-object -w "$name"
        assert_success
        assert_output "$id"
        tree=$(printf '100644 blob %s\t%s\n' "$id" "$name" | vok mktree)
        # A path argument of ls-tree picks the entry out of the tree.
        run --separate-stderr vok -c core.quotepath=false ls-tree "$tree" "$name"
        assert_success
        assert_output "$(printf '100644 blob %s\t%s' "$id" "$name")"
    done
}

@test "environment values and -c values keep their characters" {
    # name variable, email variable, date variable, ident variable
    local -a cases=(
        "VOK_AUTHOR_NAME VOK_AUTHOR_EMAIL VOK_AUTHOR_DATE VOK_AUTHOR_IDENT"
        "VOK_COMMITTER_NAME VOK_COMMITTER_EMAIL VOK_COMMITTER_DATE VOK_COMMITTER_IDENT"
    )
    local entry name email date ident
    for entry in "${cases[@]}"; do
        read -r name email date ident <<<"$entry"
        run --separate-stderr env "$name=Jürgen Größe" "$email=jürgen@bücher.example" \
            "$date=@1112904793 +0200" "$VOK_BIN" var "$ident"
        assert_success
        assert_output "Jürgen Größe <jürgen@bücher.example> 1112904793 +0200"
    done
    run --separate-stderr env VOK_AUTHOR_DATE='@1112904793 +0200' "$VOK_BIN" \
        -c user.name='Zoë Ørsted' -c user.email=zoe@example.org var VOK_AUTHOR_IDENT
    assert_success
    assert_output "Zoë Ørsted <zoe@example.org> 1112904793 +0200"

    # A home directory whose name is not ASCII takes the per-user file.
    export HOME="$TEST_ROOT/hömé ünïcödé"
    mkdir -p "$HOME"
    run --separate-stderr vok config --global section.key välue
    assert_success
    [ "$(cat "$HOME/.vokconfig")" = "$(printf '[section]\n\tkey = välue')" ]
}

@test "a terminal shows the text that vok prints" {
    printf '[greeting]\n\ttext = Grüße, 日本\n' >c
    export TERM=xterm
    # (On Windows a warning about the console's font may follow.)
    run on_terminal "'$VOK_BIN' config -f c --get greeting.text"
    assert_line --index 0 "Grüße, 日本"
    # Names from a tree, unquoted.
    vok init -q repo 2>/dev/null
    cd repo
    printf 'x\n' >grüße.txt
    id=$(vok hash-object -w grüße.txt)
    tree=$(printf '100644 blob %s\tgrüße.txt\n' "$id" | vok mktree)
    run on_terminal "'$VOK_BIN' -c core.quotepath=false ls-tree --name-only $tree"
    assert_line --index 0 "grüße.txt"
}

@test "log patterns that ignore case fold letters beyond ASCII" {
    vok init -q repo 2>/dev/null
    cd repo
    export VOK_COMMITTER_NAME="Ilse Brandt" VOK_COMMITTER_EMAIL="ilse@example.org"
    local tree
    tree=$(vok write-tree)
    c1=$(VOK_AUTHOR_NAME="Zoë Ørsted" VOK_AUTHOR_EMAIL="zoe@example.org" vok commit-tree "$tree" <<<"Café au lait")
    c2=$(VOK_AUTHOR_NAME="Ilse Brandt" VOK_AUTHOR_EMAIL="ilse@example.org" vok commit-tree "$tree" -p "$c1" <<<"ΛΌΓΟΣ")
    vok update-ref refs/heads/main "$c2"
    local expected args failures=0
    while IFS=';' read -r expected args; do
        read -ra argv <<<"$args"
        local got
        got=$(vok log --format=%s "${argv[@]}" main | tr '\n' ' ')
        if [ "$got" != "$expected" ]; then
            printf 'log %s: %s, not %s\n' "$args" "$got" "$expected"
            failures=$((failures + 1))
        fi
    done <<'EOF2'
Café au lait ;-i --grep=CAFÉ
Café au lait ;-i -F --grep=CAFÉ
ΛΌΓΟΣ ;-i -E --grep=^λόγο(σ|ς)$
ΛΌΓΟΣ ;-i -F --grep=λόγος
Café au lait ;-i --author=ZOË.ØRSTED
;--grep=CAFÉ
EOF2
    [ "$failures" -eq 0 ]
}
