#!/usr/bin/env bats
# The show-variables command: identity lines from the configuration, the
# environment and the user account, the editor and the pager, and the
# listing.

load test_helper

setup() {
    common_setup || return 1
    unset VOK_AUTHOR_NAME VOK_AUTHOR_EMAIL VOK_AUTHOR_DATE
    unset VOK_COMMITTER_NAME VOK_COMMITTER_EMAIL VOK_COMMITTER_DATE EMAIL
    unset VOK_EDITOR VISUAL EDITOR PAGER
    export VOK_CONFIG_NOSYSTEM=1
    export TERM=dumb
}

configure_user() {
    printf '[user]\n\tname = "  Wren Halloway  "\n\temail = wren.halloway@example.org\n' > "$HOME/.vokconfig"
}

@test "identity lines come from the configuration" {
    configure_user
    VOK_AUTHOR_DATE='2005-04-07 22:13:13 +0200' run -0 vok var VOK_AUTHOR_IDENT
    assert_output "Wren Halloway <wren.halloway@example.org> 1112904793 +0200"
    VOK_COMMITTER_DATE='@1112904793 +0000' run -0 vok var VOK_COMMITTER_IDENT
    assert_output "Wren Halloway <wren.halloway@example.org> 1112904793 +0000"
}

@test "identity variables override the configuration" {
    configure_user
    export VOK_AUTHOR_NAME='"Other, Person"' VOK_AUTHOR_EMAIL='<other@example.org>'
    export VOK_AUTHOR_DATE='Thu, 07 Apr 2005 22:13:13 +0200'
    run -0 vok var VOK_AUTHOR_IDENT
    assert_output "Other, Person <other@example.org> 1112904793 +0200"
    # The committer keeps the configured identity and takes the current time.
    run -0 vok var VOK_COMMITTER_IDENT
    assert_output --regexp '^Wren Halloway <wren\.halloway@example\.org> [0-9]+ [-+][0-9]{4}$'
}

@test "without configuration the identity comes from the account and EMAIL" {
    login=$(id -un)
    run -0 vok var VOK_COMMITTER_IDENT
    assert_output --regexp "<${login}@[^.>][^>]*\.[^>]*[^.>]> [0-9]+ [-+][0-9]{4}\$"
    EMAIL=someone@mail.example run -0 vok var VOK_COMMITTER_IDENT
    assert_output --regexp '<someone@mail\.example> [0-9]+ [-+][0-9]{4}$'
}

@test "a name that is empty once cleaned is refused where a name is needed" {
    export VOK_AUTHOR_EMAIL='<someone@mail.example>'
    for name in '...' ' <> ' '"";'; do
        VOK_AUTHOR_NAME="$name" run -128 vok var VOK_AUTHOR_IDENT
        assert_output "fatal: empty identity name not allowed (name '$name', e-mail '<someone@mail.example>')"
    done
    # The listing shows the login name in its place, and says so.
    VOK_AUTHOR_NAME='...' run --separate-stderr -0 vok var -l
    assert_line --regexp "^VOK_AUTHOR_IDENT=$(id -un) <someone@mail\.example> [0-9]+ [-+][0-9]{4}\$"
    [[ "$stderr" == *"warning: the identity name '...' is empty once cleaned"* ]]
}

@test "a date that cannot be parsed is fatal" {
    configure_user
    VOK_AUTHOR_DATE=garbage run -128 vok var VOK_AUTHOR_IDENT
    assert_output --partial "fatal: invalid date in VOK_AUTHOR_DATE: 'garbage'"
    VOK_COMMITTER_DATE='tomorrowish' run -128 vok var VOK_COMMITTER_IDENT
    assert_output --partial "VOK_COMMITTER_DATE"
    VOK_AUTHOR_DATE=garbage run -128 vok var -l
    assert_output --partial "invalid date in VOK_AUTHOR_DATE"
    # A time of day out of range is refused, never read again as a shorter time.
    for when in '2005-04-07 25:00:00 +0000' '2005-04-07 23:60:00 +0000' \
        '2005-04-07 23:59:61 +0000' '2005-04-07 99:10 +0000'; do
        VOK_AUTHOR_DATE="$when" run -128 vok var VOK_AUTHOR_IDENT
        assert_output --partial "invalid date in VOK_AUTHOR_DATE: '$when'"
    done
}

@test "the listing shows configuration entries and then the variables" {
    configure_user
    printf '[core]\n\tflag\n' >> "$HOME/.vokconfig"
    VOK_PAGER=more VOK_AUTHOR_DATE='@1112904793 +0000' run -0 vok var -l
    assert_line --index 0 "user.name=  Wren Halloway  "
    assert_line --index 1 "user.email=wren.halloway@example.org"
    assert_line --index 2 "core.flag"
    assert_line --index 3 --regexp '^VOK_COMMITTER_IDENT=Wren Halloway <wren\.halloway@example\.org> [0-9]+ '
    assert_line --index 4 "VOK_AUTHOR_IDENT=Wren Halloway <wren.halloway@example.org> 1112904793 +0000"
    # No editor on a plain terminal: that row is left out.
    assert_line --index 5 "VOK_PAGER=more"
    [ "${#lines[@]}" -eq 6 ]
}

@test "editor and pager" {
    VOK_EDITOR=nano run -0 vok var VOK_EDITOR
    assert_output nano
    run -128 vok var VOK_EDITOR
    assert_output --partial "fatal: the terminal cannot run an editor"
    # An empty variable counts as unset.
    VOK_EDITOR= EDITOR= run -128 vok var VOK_EDITOR
    assert_output --partial "fatal: the terminal cannot run an editor"
    VOK_EDITOR= EDITOR=nano run -0 vok var VOK_EDITOR
    assert_output nano
    VOK_EDITOR= EDITOR= TERM=xterm run -0 vok var VOK_EDITOR
    assert_output vi
    VOK_PAGER=more run -0 vok var VOK_PAGER
    assert_output more
    PAGER=most run -0 vok var VOK_PAGER
    assert_output most
    # With paging turned off the variable still names a program.
    VOK_PAGER=cat run -0 vok var VOK_PAGER
    assert_output less
}

@test "wrong use is a usage error" {
    run -129 vok var
    assert_output --partial "usage: vok var"
    run -129 vok var VOK_NO_SUCH_VARIABLE
    run -129 vok var vok_pager
    run -129 vok var -l VOK_PAGER
}
