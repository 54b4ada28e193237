#!/usr/bin/env bats
# The pager: started only when output goes to a terminal, chosen by the
# global options, the per-command setting, the pager variables and the
# configuration. Cases that need a terminal run under a pseudo-terminal.

load test_helper

setup() {
    common_setup || return 1
    unset PAGER LESS VOK_PAGER_IN_USE VOK_EDITOR
    export VOK_CONFIG_NOSYSTEM=1
    export TERM=xterm
    # A pager that marks every line it shows, another that shows the options
    # variable, and an editor that says whether the pager runs. Where no
    # shell can run a command text (Windows), programs do it.
    if on_windows; then
        stub_program "$TEST_ROOT/mark" 'cat paged:'
        stub_program "$TEST_ROOT/mark-configured" 'cat configured:'
        stub_program "$TEST_ROOT/show-less" 'echo LESS=$LESS' drain
        stub_program "$TEST_ROOT/in-use" 'echo in use: $VOK_PAGER_IN_USE'
        export MARKING_PAGER=$TEST_ROOT/mark CONFIGURED_PAGER=$TEST_ROOT/mark-configured
        export LESS_PAGER=$TEST_ROOT/show-less IN_USE_EDITOR=$TEST_ROOT/in-use
    else
        export MARKING_PAGER='sed -e s/^/paged:/' CONFIGURED_PAGER='sed -e s/^/configured:/'
        export LESS_PAGER='echo "LESS=$LESS"; cat >/dev/null'
        export IN_USE_EDITOR='f() { echo "in use: $VOK_PAGER_IN_USE"; }; f'
    fi
}

make_repo() {
    mkdir -p .vok/objects .vok/refs
    printf 'ref: refs/heads/master\n' > .vok/HEAD
    printf '[core]\n\trepositoryformatversion = 0\n' > .vok/config
}

@test "the paginate option pages on a terminal only" {
    version=$("$VOK_BIN" version)
    run on_terminal "VOK_PAGER=\"\$MARKING_PAGER\" '$VOK_BIN' -p version"
    assert_output "paged:$version"
    run on_terminal "VOK_PAGER=\"\$MARKING_PAGER\" '$VOK_BIN' --paginate version"
    assert_output "paged:$version"
    # Not a terminal: no pager, whatever the settings.
    VOK_PAGER=$MARKING_PAGER run -0 "$VOK_BIN" -p version
    assert_output "$version"
    # Without the option a command that does not page by default does not.
    run on_terminal "VOK_PAGER=\"\$MARKING_PAGER\" '$VOK_BIN' version"
    assert_output "$version"
}

@test "the no-pager option, an empty pager and the no-pager word turn paging off" {
    make_repo
    printf '[pager]\n\tconfig = true\n[core]\n\tpager = %s\n' "$MARKING_PAGER" >> .vok/config
    run on_terminal "'$VOK_BIN' config --get pager.config"
    assert_output 'paged:true'
    run on_terminal "'$VOK_BIN' --no-pager config --get pager.config"
    assert_output 'true'
    run on_terminal "VOK_PAGER= '$VOK_BIN' config --get pager.config"
    assert_output 'true'
    run on_terminal "VOK_PAGER=cat '$VOK_BIN' config --get pager.config"
    assert_output 'true'
}

@test "the per-command setting, the configured pager and the pager variable" {
    make_repo
    run on_terminal "PAGER=\"\$MARKING_PAGER\" '$VOK_BIN' config --get core.repositoryformatversion"
    assert_output '0'
    printf '[pager]\n\tconfig = true\n' >> .vok/config
    # The general pager variable comes after the configured pager.
    run on_terminal "PAGER=\"\$MARKING_PAGER\" '$VOK_BIN' config --get core.repositoryformatversion"
    assert_output 'paged:0'
    printf '[core]\n\tpager = %s\n' "$CONFIGURED_PAGER" >> .vok/config
    run on_terminal "PAGER=\"\$MARKING_PAGER\" '$VOK_BIN' config --get core.repositoryformatversion"
    assert_output 'configured:0'
    # The pager variable comes first of all.
    run on_terminal "VOK_PAGER=\"\$MARKING_PAGER\" '$VOK_BIN' config --get core.repositoryformatversion"
    assert_output 'paged:0'
    # A setting of false keeps the command off the pager.
    printf '[pager]\n\tconfig = false\n' >> .vok/config
    run on_terminal "VOK_PAGER=\"\$MARKING_PAGER\" '$VOK_BIN' config --get core.repositoryformatversion"
    assert_output '0'
}

@test "the pager gets its options variable unless it is set" {
    run on_terminal "VOK_PAGER=\"\$LESS_PAGER\" '$VOK_BIN' -p version"
    assert_output 'LESS=FRSX'
    run on_terminal "LESS=mine VOK_PAGER=\"\$LESS_PAGER\" '$VOK_BIN' -p version"
    assert_output 'LESS=mine'
}

@test "output into the pager keeps automatic colour, in vok and in its children" {
    # The last word says that standard output is not a terminal: automatic
    # colour then holds only when the output goes to the pager.
    printf '[color]\n\tui = auto\n' > c
    run on_terminal "VOK_PAGER=\"\$MARKING_PAGER\" '$VOK_BIN' -p config -f c --get-colorbool color.diff false"
    assert_output 'paged:true'
    run on_terminal "'$VOK_BIN' --no-pager config -f c --get-colorbool color.diff false"
    assert_output 'false'
    # A child of vok learns from the environment that the pager runs.
    run on_terminal "VOK_EDITOR=\"\$IN_USE_EDITOR\" VOK_PAGER=\"\$MARKING_PAGER\" '$VOK_BIN' -p config -f c --edit"
    assert_output 'paged:in use: true'
}

@test "standard error goes to the pager only when it is a terminal" {
    run on_terminal "VOK_PAGER=\"\$MARKING_PAGER\" '$VOK_BIN' -p config --file missing --list"
    assert_output --regexp '^paged:fatal: '
    run on_terminal "VOK_PAGER=\"\$MARKING_PAGER\" '$VOK_BIN' -p config --file missing --list 2>err"
    assert_output ''
    run cat err
    assert_output --regexp '^fatal: '
}
