#!/usr/bin/env bats
# tag and verify-tag: lightweight, annotated and signed tags (signed and
# checked by GnuPG with a throw-away key), their objects read back with
# python3, messages from options, files and the editor, listing, deletion,
# and the names refused.

load test_helper
load ref_fixtures

LOOSE="python3 $VOK_SOURCE_DIR/tests/support/loose_object.py"

setup_file() {
    # A key of its own, without passphrase, in a home of its own: nothing
    # touches the user's keys.
    GNUPGHOME=$(mktemp -d /tmp/vok-gpg.XXXXXX)
    export GNUPGHOME
    chmod 700 "$GNUPGHOME"
    gpg --batch --passphrase '' --quick-gen-key \
        'Tamsin Okoro <tamsin.okoro@example.net>' ed25519 sign never 2>/dev/null
    gpg --batch --passphrase '' --quick-gen-key \
        'Second Signer <second@example.net>' ed25519 sign never 2>/dev/null
}

teardown_file() {
    gpgconf --kill gpg-agent 2>/dev/null || true
    rm -rf "$GNUPGHOME"
}

tag_repo() {
    ref_repo
    C1=$(make_commit first 1600000000)
    C2=$(make_commit second 1600000100 "$C1")
    vok update-ref refs/heads/master "$C2"
}

tagger_line="Tamsin Okoro <tamsin.okoro@example.net> 1600000100 -0300"

@test "a lightweight tag is a reference only; an existing one needs -f" {
    tag_repo
    before=$(find .vok/objects -type f | wc -l)
    run vok tag light
    assert_success
    assert_output ""
    [ "$(cat .vok/refs/tags/light)" = "$C2" ]
    [ "$(find .vok/objects -type f | wc -l)" -eq "$before" ]

    run --separate-stderr vok tag light "$C1"
    assert_failure 128
    [[ "$stderr" == *"exists already"* ]]
    [ "$(cat .vok/refs/tags/light)" = "$C2" ]
    run vok tag -f light "$C1"
    assert_success
    assert_output "Moved tag 'light' (it was ${C2:0:7})"
    [ "$(cat .vok/refs/tags/light)" = "$C1" ]
    run vok tag -f light "$C1"
    assert_output ""
}

@test "an annotated tag object has the exact header and the tidied message" {
    tag_repo
    printf 'from a file\n\n\n# a comment line\nlast line   \n' >message
    local -a cases=(
        "-m one|one\n"
        "-m one -m two|one\n\ntwo\n"
        "-F message|from a file\n\nlast line\n"
        "-m #only-a-comment|"
    )
    n=0
    for case in "${cases[@]}"; do
        n=$((n + 1))
        # shellcheck disable=SC2086
        run vok tag ${case%%|*} "t$n" "$C1"
        assert_success
        id=$(cat ".vok/refs/tags/t$n")
        run $LOOSE .vok/objects "$id" tag-fields
        assert_success
        want=$(printf 'object=%s\ntype=commit\ntag=t%s\ntagger=%s\nmessage=%s' \
            "$C1" "$n" "$tagger_line" "$(python3 -c 'import sys; print(repr(sys.argv[1].encode().decode("unicode_escape")))' "${case#*|}")")
        [ "$output" = "$want" ] || { echo "$case: $output"; return 1; }
    done

    # Standard input, and a tag of a tree: the type line follows the object.
    : >empty
    tree=$(store_object tree empty)
    printf 'from standard input\n' | vok tag -F - stdin "$tree"
    run $LOOSE .vok/objects "$(cat .vok/refs/tags/stdin)" tag-fields
    assert_line "type=tree"
    assert_line "message='from standard input\\n'"

    run vok tag -m a -F message both
    assert_failure 128
    [ ! -e .vok/refs/tags/both ]
}

@test "the editor gives the message, and a failed or empty edit makes no tag" {
    tag_repo
    stub_program "$TEST_ROOT/append-message" 'append edited message'
    stub_program "$TEST_ROOT/change-message" 'replace edited second'
    stub_program "$TEST_ROOT/leave-it" 'exit 0'
    stub_program "$TEST_ROOT/fail" 'exit 1'

    # The template's comment goes; what was typed stays.
    VOK_EDITOR="$TEST_ROOT/append-message" run vok tag -a edited
    assert_success
    [ ! -e .vok/TAG_EDITMSG ]
    run $LOOSE .vok/objects "$(cat .vok/refs/tags/edited)" tag-fields
    assert_line "message='edited message\\n'"

    # Re-tagging starts the editor on the old message (never its
    # signature).
    VOK_EDITOR="$TEST_ROOT/change-message" run vok tag -a -f edited "$C1"
    assert_success
    run $LOOSE .vok/objects "$(cat .vok/refs/tags/edited)" tag-fields
    assert_line "message='second message\\n'"

    VOK_EDITOR="$TEST_ROOT/leave-it" run --separate-stderr vok tag -a empty
    assert_failure 128
    [[ "$stderr" == *"the tag message is empty"* ]]
    [ ! -e .vok/refs/tags/empty ]

    VOK_EDITOR="$TEST_ROOT/fail" run --separate-stderr vok tag -a broken
    assert_failure 1
    [[ "$stderr" == *"Give the message with -m or -F"* ]]
    [ ! -e .vok/refs/tags/broken ]
}

@test "a signed tag is checked by gpg itself, and a changed message fails" {
    skip_on_windows "GnuPG here is a Linux program, which Wine cannot wait for"
    tag_repo
    run vok tag -s -m "signed release" v1
    assert_success
    id=$(cat .vok/refs/tags/v1)
    $LOOSE .vok/objects "$id" tag-split payload sig
    grep -q '^-----BEGIN PGP SIGNATURE-----$' sig
    [ "$(head -n 4 payload)" = "object $C2
type commit
tag v1
tagger $tagger_line" ]
    run gpg --verify sig payload
    assert_success
    [[ "$output" == *'Good signature from "Tamsin Okoro <tamsin.okoro@example.net>"'* ]]

    run --separate-stderr vok verify-tag v1
    assert_success
    [[ "$stderr" == *'Good signature from "Tamsin Okoro <tamsin.okoro@example.net>"'* ]]
    run --separate-stderr vok verify-tag -v v1
    assert_success
    [ "$output" = "$(cat payload)" ]
    run --separate-stderr vok tag -v v1
    assert_success

    # The same signature over a changed message.
    vok cat-file tag "$id" | sed 's/signed release/signed and changed/' >changed
    changed=$(store_object tag changed)
    run --separate-stderr vok verify-tag "$changed"
    assert_failure 1
    [[ "$stderr" == *"BAD signature"* ]]
    vok update-ref refs/tags/changed "$changed"
    run --separate-stderr vok tag -v v1 changed
    assert_failure 1
    [[ "$stderr" == *"could not verify the tag 'changed'"* ]]

    # Text appended after the signature: gpg passes over it, vok does not.
    { vok cat-file tag "$id"; echo 'object 0000000000000000000000000000000000000000'; } >appended
    run gpg --verify <(sed -n '/^-----BEGIN PGP SIGNATURE-----$/,$p' appended) payload
    assert_success
    appended=$(store_object tag appended)
    run --separate-stderr vok verify-tag "$appended"
    assert_failure 1
    [[ "$stderr" == *"has text after the end of its signature block"* ]]
    [[ "$stderr" != *"Good signature"* ]]
}

@test "carriage returns go before signing, so the stored tag matches its signature" {
    skip_on_windows "GnuPG here is a Linux program, which Wine cannot wait for"
    tag_repo
    # A signing program that writes CR LF line ends.
    cat >crlf-gpg <<'SH'
#!/bin/sh
gpg "$@" | sed 's/$/\r/'
SH
    chmod +x crlf-gpg
    vok config gpg.program "$PWD/crlf-gpg"
    run vok tag -s -m "$(printf 'line one\r\nline two\r')" crlf
    assert_success
    id=$(cat .vok/refs/tags/crlf)
    $LOOSE .vok/objects "$id" content stored
    ! grep -q $'\r' stored
    vok config --unset gpg.program
    run --separate-stderr vok verify-tag crlf
    assert_success
}

@test "the signing key comes from -u or the configuration, and unsigned tags do not verify" {
    skip_on_windows "GnuPG here is a Linux program, which Wine cannot wait for"
    tag_repo
    run --separate-stderr vok tag -u 'Second Signer' -m "by the second key" second
    assert_success
    run --separate-stderr vok verify-tag second
    assert_success
    [[ "$stderr" == *'Good signature from "Second Signer <second@example.net>"'* ]]

    vok config user.signingkey second@example.net
    run --separate-stderr vok tag -s -m "configured key" configured
    assert_success
    run --separate-stderr vok verify-tag configured
    [[ "$stderr" == *'Good signature from "Second Signer <second@example.net>"'* ]]

    vok tag -a -m unsigned plain
    run --separate-stderr vok verify-tag plain
    assert_failure 1
    run --separate-stderr vok verify-tag master
    assert_failure 1
    [[ "$stderr" == *"master is a commit, not a tag"* ]]
    run --separate-stderr vok verify-tag no-such-tag
    assert_failure 1
    run vok verify-tag
    assert_failure 129
}

@test "a failing signing program makes no tag and keeps an edited message" {
    tag_repo
    stub_program "$TEST_ROOT/failing-signer" drain 'exit 1'
    vok config gpg.program "$TEST_ROOT/failing-signer"
    run --separate-stderr vok tag -s -m "not signed" failing
    assert_failure 128
    [[ "$stderr" == *"could not sign the tag"* ]]
    [ ! -e .vok/refs/tags/failing ]

    stub_program "$TEST_ROOT/editor" 'append typed with care'
    VOK_EDITOR="$TEST_ROOT/editor" run --separate-stderr vok tag -s failing
    assert_failure 128
    [[ "$stderr" == *"The message you wrote is kept in"*"TAG_EDITMSG"* ]]
    grep -qx "typed with care" .vok/TAG_EDITMSG
    [ ! -e .vok/refs/tags/failing ]
}

# A stand-in signing program: it records its arguments and what it reads,
# prints a signature block, and, asked to verify, gives $VERDICT.
stand_in_signer() {
    stub_program "$TEST_ROOT/signer" \
        '?1=--verify exit ${VERDICT:-0}' \
        'out $ARGS_FILE' 'args [%s]' 'out $INPUT_FILE' 'cat ' 'out -' \
        'echo -----BEGIN PGP SIGNATURE-----' 'echo stand-in signature' \
        'echo -----END PGP SIGNATURE-----'
    export ARGS_FILE="$TEST_ROOT/args" INPUT_FILE="$TEST_ROOT/input"
    vok config gpg.program "$TEST_ROOT/signer"
}

@test "names, keys and messages reach the signing program as data, never through a shell" {
    tag_repo
    stand_in_signer
    name='x;touch${IFS}pwned-name&$(touch${IFS}pwned-sub)'
    run vok tag -s -m '`touch pwned-message`' "$name"
    assert_success
    [ -z "$(ls pwned* 2>/dev/null)" ]
    assert_equal "$(cat "$ARGS_FILE")" "[--detach-sign]
[--armor]
[--local-user]
[Tamsin Okoro <tamsin.okoro@example.net>]"
    # The program got the whole text, which was stored with its output.
    id=$(cat ".vok/refs/tags/$name")
    $LOOSE .vok/objects "$id" tag-split payload sig
    cmp payload "$INPUT_FILE"
    grep -qxF 'tag x;touch${IFS}pwned-name&$(touch${IFS}pwned-sub)' payload
    [ "$(cat sig)" = "-----BEGIN PGP SIGNATURE-----
stand-in signature
-----END PGP SIGNATURE-----" ]

    run vok tag -u 'k; touch pwned-key' -m m keyed
    assert_success
    [ -z "$(ls pwned* 2>/dev/null)" ]
    grep -qxF '[k; touch pwned-key]' "$ARGS_FILE"

    # The verdict is the program's exit status.
    run vok verify-tag keyed
    assert_success
    VERDICT=1 run vok verify-tag keyed
    assert_failure 1

    # Text after the signature block is covered by no signature: the tag
    # fails before the program is asked, whatever it would say.
    keyed=$(cat .vok/refs/tags/keyed)
    vok cat-file tag "$keyed" >whole
    local tail
    for tail in 'appended line\n' '\n' 'no newline' '-----BEGIN PGP SIGNATURE-----\nsecond\n-----END PGP SIGNATURE-----\n'; do
        { cat whole; printf -- "$tail"; } >extended
        extended=$(store_object tag extended)
        rm -f "$INPUT_FILE"
        run --separate-stderr vok verify-tag "$extended"
        assert_failure 1
        [[ "$stderr" == *"has text after the end of its signature block"* ]]
        [ ! -e "$INPUT_FILE" ]
    done
    # The end line without its newline still ends the block.
    head -c -1 whole >unended
    run vok verify-tag "$(store_object tag unended)"
    assert_success
}

@test "tag names refused and accepted" {
    tag_repo
    local -a refused=("" "a..b" "a b" "a~1" "a^" "a:b" "a?b" "a[b" "a*b" ".hidden" "a/.b"
        "a.lock" "a/" "a@{1}" 'a\b' "ends." $'ctl\x01' "//")
    for name in "${refused[@]}"; do
        run --separate-stderr vok tag "$name"
        assert_failure 128
        [[ "$stderr" == *"is not a valid tag name"* ]] || { echo "[$name] $stderr"; return 1; }
    done
    local -a accepted=("v1.0" "a/b/c" "release-2020_09" "ümlaut" "a@b" "x{y}" 'q$x;y&(p)' "HEAD")
    # Windows file names cannot hold these.
    on_windows || accepted+=('z|<a>"b')
    for name in "${accepted[@]}"; do
        run vok tag "$name"
        assert_success
        [ "$(vok show-ref -s --verify "refs/tags/$name")" = "$C2" ]
    done
    [ -z "$(find .vok -name '*.lock')" ]

    # The reference name may hold a whole path text, not one more
    # character; nothing is written for a longer one.
    long=$(long_name $(($(path_limit) - 9)))
    run --separate-stderr vok tag -a -m m "$long"
    assert_failure 128
    [[ "$stderr" == *"the tag name is too long"* ]]
    [ -z "$(ls .vok/refs/tags | grep nnnn)" ]
}

@test "the longest tag names that can be made survive packing and deletion" {
    tag_repo
    # The longest whose lock file still fits a path, and a few below it.
    made=()
    for n in $(seq 225 240); do
        name=$(printf 'n%.0s' $(seq "$n"))
        if vok tag -a -m "length $n" "$name" 2>/dev/null; then
            made+=("$name")
        else
            [ ! -e ".vok/refs/tags/$name" ]
        fi
    done
    [ "${#made[@]}" -ge 5 ]
    vok show-ref --tags >before
    run vok pack-refs --all
    assert_success
    [ -z "$(find .vok/refs/tags -type f)" ]
    vok show-ref --tags >after
    cmp before after
    longest=${made[-1]}
    run vok tag -d "$longest"
    assert_success
    [ "$(vok show-ref --tags | wc -l)" -eq $((${#made[@]} - 1)) ]
    run vok show-ref --verify -q "refs/tags/$longest"
    assert_failure 1
}

@test "listing with patterns, message lines and the containing commits" {
    tag_repo
    vok tag -a -m "$(printf 'subject of b\n\nbody one\nbody two')" b-two "$C2"
    stand_in_signer
    vok tag -s -m "$(printf 'signed subject\n\nsigned body')" a-signed "$C1"
    vok tag c-light "$C1"
    run vok tag
    assert_output "a-signed
b-two
c-light"
    run vok tag -l 'b*'
    assert_output "b-two"
    run vok tag -n
    assert_output "a-signed        signed subject
b-two           subject of b
c-light         first"
    run vok tag -l -n9 '[ab]*'
    assert_output "a-signed        signed subject
    
    signed body
b-two           subject of b
    
    body one
    body two"
    run vok tag -n2 b-two -l
    assert_output "b-two           subject of b
    "
    run vok tag -l --contains="$C2"
    assert_output "b-two"
    run vok tag -l --contains="$C1"
    assert_output "a-signed
b-two
c-light"
    # Without a value the head; what names no commit is refused.
    run vok tag -l --contains
    assert_output "b-two"
    local name
    for name in "$EMPTY_TREE" no-such-name; do
        run --separate-stderr vok tag -l --contains="$name"
        assert_failure 129
        [[ "$stderr" == *"$name"* ]]
    done
    run vok tag -n -m x new
    assert_failure 128
    run vok tag --contains="$C1" new
    assert_failure 128
}

@test "deleting named tags goes on past failures" {
    tag_repo
    vok tag one
    vok tag -a -m m two
    two=$(cat .vok/refs/tags/two)
    run --separate-stderr vok tag -d one missing ../../HEAD two
    assert_failure 1
    assert_output "Deleted tag 'one' (it was ${C2:0:7})
Deleted tag 'two' (it was ${two:0:7})"
    [[ "$stderr" == *"no tag named 'missing'"* ]]
    [[ "$stderr" == *"'../../HEAD' is not a valid tag name"* ]]
    [ -z "$(ls .vok/refs/tags)" ]
    [ -f .vok/HEAD ]
}

@test "option combinations refused" {
    tag_repo
    for args in "-a -l" "-m x -d t" "-f -v t" "-l -d t" "-d -v t" "-s -l"; do
        # shellcheck disable=SC2086
        run vok tag $args
        [ "$status" -eq 129 ] || { echo "$args: $status"; return 1; }
    done
    run vok tag a b c
    assert_failure 128
}
