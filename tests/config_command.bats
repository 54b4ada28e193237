#!/usr/bin/env bats
# The configuration command: reading, writing, listing, colour queries and
# the exit status of every failure. Most cases name their file with --file
# so that they do not depend on finding a repository.

load test_helper

# The shared set-up, then a clean configuration environment: no system
# file, no file named by the environment, a terminal without colours.
setup() {
    common_setup || return 1
    unset VOK_CONFIG VOK_CONFIG_NOGLOBAL VOK_PAGER_IN_USE
    export VOK_CONFIG_NOSYSTEM=1
    export TERM=dumb
}

# A directory that discovery takes for a repository.
make_repo() {
    mkdir -p .vok/objects .vok/refs
    printf 'ref: refs/heads/master\n' > .vok/HEAD
}

# check STATUS EXPECTED ARGS...: runs vok with ARGS and compares its exit
# status and its standard output byte for byte with EXPECTED (a printf
# format, so escapes such as \n, \0 and \033 can be written).
check() {
    local want_status=$1 want_out=$2
    shift 2
    local rc=0
    "$VOK_BIN" "$@" > out 2> err || rc=$?
    # shellcheck disable=SC2059
    printf "$want_out" > want
    if [ "$rc" -ne "$want_status" ] || ! cmp -s out want; then
        echo "vok $*: status $rc, wanted $want_status"
        echo "output:"; od -c out
        echo "wanted:"; od -c want
        echo "stderr:"; cat err
        return 1
    fi
}

# The file that the reading cases share.
write_read_fixture() {
    cat > c <<'EOF'
[core]
	name = one
	Multi = first
	multi = second
	flag
	empty =
	num = 1k
	yes = on
[Sect "Sub.Part"]
	key = sub value
[other]
	home = ~/dir
	Mixed = "  kept  " # comment
EOF
}

@test "get, get-all and get by key pattern print the matching values with their statuses" {
    write_read_fixture
    local failed=0
    check 0 'one\n' config -f c --get core.name || failed=1
    check 0 'one\n' config -f c core.name || failed=1
    check 0 'one\n' config -f c --get Core.NAME || failed=1
    check 0 'one\n' repo-config -f c --get core.name || failed=1
    check 0 'sub value\n' config -f c --get sect.Sub.Part.key || failed=1
    check 1 '' config -f c --get sect.sub.part.key || failed=1
    check 0 '  kept  \n' config -f c --get other.mixed || failed=1
    check 1 '' config -f c --get core.missing || failed=1
    check 1 '' config -f missing-file --get core.name || failed=1
    # Several values: the first is printed, the second reported.
    check 2 'first\n' config -f c --get core.multi || failed=1
    grep -q 'core.multi' err || { echo "no error naming the key"; failed=1; }
    check 0 'second\n' config -f c --get core.multi 'sec' || failed=1
    check 0 'first\n' config -f c --get core.multi '!sec' || failed=1
    check 1 '' config -f c --get core.multi 'nothing' || failed=1
    # A key without a value prints an empty line.
    check 0 '\n' config -f c --get core.flag || failed=1
    check 0 'first\nsecond\n' config -f c --get-all core.multi || failed=1
    check 0 'second\n' config -f c --get-all core.multi 'd$' || failed=1
    check 1 '' config -f c --get-all core.missing || failed=1
    check 0 'core.multi first\ncore.multi second\n' config -f c --get-regexp 'core\.m' || failed=1
    check 0 'core.multi second\n' config -f c --get-regexp 'core\.m' 'sec' || failed=1
    check 0 'core.flag\ncore.empty \n' config -f c --get-regexp '^core\.(flag|empty)$' || failed=1
    check 1 '' config -f c --get-regexp '^nothing' || failed=1
    # Typed reading.
    check 0 'true\n' config -f c --bool --get core.flag || failed=1
    check 0 'false\n' config -f c --bool --get core.empty || failed=1
    check 0 'true\n' config -f c --bool --get core.yes || failed=1
    check 0 '1024\n' config -f c --int --get core.num || failed=1
    check 0 '1024\n' config -f c --bool-or-int --get core.num || failed=1
    check 0 'true\n' config -f c --bool-or-int --get core.yes || failed=1
    check 0 "$(host_path "$HOME")/dir\\n" config -f c --path --get other.home || failed=1
    check 0 '~/dir\n' config -f c --get other.home || failed=1
    # A typed value of a key without '=' stays apart from the key.
    check 0 'core.flag true\n' config -f c --bool --get-regexp '^core\.flag$' || failed=1
    # -z: NUL after each value, a newline between key and value.
    check 0 'first\0second\0' config -f c -z --get-all core.multi || failed=1
    check 0 'core.multi\nfirst\0core.multi\nsecond\0' config -f c -z --get-regexp 'core\.m' || failed=1
    [ "$failed" -eq 0 ]
}

@test "reading failures: bad patterns give 255, bad typed values 128" {
    write_read_fixture
    local failed=0
    check 255 '' config -f c --get core.multi '(' || failed=1
    grep -q "(" err || { echo "the value pattern is not named"; failed=1; }
    check 255 '' config -f c --get-all core.multi '!(' || failed=1
    check 255 '' config -f c --get-regexp 'core(' || failed=1
    grep -q "core(" err || { echo "the key pattern is not named"; failed=1; }
    check 128 '' config -f c --int --get core.name || failed=1
    check 128 '' config -f c --bool --get core.name || failed=1
    check 128 '' config -f c --path --get core.flag || failed=1
    printf '[a]\n\tb = "open\n' > broken
    check 128 '' config -f broken --get a.b || failed=1
    [ "$failed" -eq 0 ]
}

# write_case START STATUS EXPECTED ARGS...: writes START (printf format)
# into the file c, runs vok config -f c ARGS, and compares the status and the
# whole file with EXPECTED; no lock file may be left behind.
write_case() {
    local start=$1 want_status=$2 want_file=$3
    shift 3
    # shellcheck disable=SC2059
    printf "$start" > c
    local rc=0
    "$VOK_BIN" config -f c "$@" > out 2> err || rc=$?
    # shellcheck disable=SC2059
    printf "$want_file" > want
    if [ "$rc" -ne "$want_status" ] || ! cmp -s c want || [ -e c.lock ]; then
        echo "vok config -f c $*: status $rc, wanted $want_status"
        echo "file:"; cat c
        echo "wanted:"; cat want
        echo "stderr:"; cat err
        [ -e c.lock ] && echo "c.lock was left behind"
        return 1
    fi
}

@test "set, add, replace-all, unset and unset-all rewrite the file as asked" {
    local base='[a]\n\tb = 1\n\tm = x\n\tm = y\n[s "Sub"]\n\tk = v\n'
    local tail='[s "Sub"]\n\tk = v\n'
    local failed=0
    write_case "$base" 0 '[a]\n\tb = 2\n\tm = x\n\tm = y\n'"$tail" a.b 2 || failed=1
    write_case "$base" 0 '[a]\n\tb = 1\n\tm = x\n\tm = y\n\tc = 3\n'"$tail" a.c 3 || failed=1
    write_case "$base" 0 "$base"'[new]\n\tkey = val\n' new.key val || failed=1
    write_case "$base" 0 "$base"'[s "sub"]\n\tk = w\n' s.sub.k w || failed=1
    write_case "$base" 0 '[a]\n\tb = 1\n\tm = x\n\tm = y\n[s "Sub"]\n\tk = w\n' s.Sub.k w || failed=1
    write_case '' 0 '[x "Y"]\n\tz = 1\n' x.Y.z 1 || failed=1
    rm -f c
    "$VOK_BIN" config -f c a.b 1 || failed=1
    [ "$(cat c)" = "$(printf '[a]\n\tb = 1')" ] || { echo "new file: $(cat c)"; failed=1; }
    write_case "$base" 0 '[a]\n\tb = 1\n\tm = x\n\tm = y\n\tb = 5\n'"$tail" --add a.b 5 || failed=1
    # An add leaves every entry there, empty and valueless ones too.
    write_case '[m]\n\tv =\n\tv\n' 0 '[m]\n\tv =\n\tv\n\tv = one\n' --add m.v one || failed=1
    write_case '[m]\n\tv\n' 0 '[m]\n\tv\n\tv = \n' --add m.v '' || failed=1
    write_case "$base" 0 '[a]\n\tb = 1\n\tm = z\n'"$tail" --replace-all a.m z || failed=1
    write_case "$base" 0 '[a]\n\tb = 1\n\tm = x\n\tm = z\n'"$tail" --replace-all a.m z '^y$' || failed=1
    write_case "$base" 0 '[a]\n\tb = 1\n\tm = z\n\tm = y\n'"$tail" a.m z '^x$' || failed=1
    write_case "$base" 0 '[a]\n\tb = 1\n\tm = z\n\tm = y\n'"$tail" a.m z '!y' || failed=1
    write_case "$base" 0 '[a]\n\tm = x\n\tm = y\n'"$tail" --unset a.b || failed=1
    write_case "$base" 0 '[a]\n\tb = 1\n\tm = x\n'"$tail" --unset a.m y || failed=1
    write_case "$base" 0 '[a]\n\tb = 1\n'"$tail" --unset-all a.m || failed=1
    write_case "$base" 0 '[a]\n\tb = 1\n\tm = y\n'"$tail" --unset-all a.m '^x' || failed=1
    # However many values match, all of them are replaced or removed.
    local many='[m]\n' i
    for i in $(seq 1 700); do many+='\tv = '$i'\n'; done
    write_case "$many"'\tw = keep\n' 0 '[m]\n\tw = keep\n' --unset-all m.v || failed=1
    [ ! -s err ] || { echo "unset-all of many: $(cat err)"; failed=1; }
    write_case "$many" 0 '[m]\n\tv = last\n' --replace-all m.v last || failed=1
    # Values read back byte for byte: blanks that the reader would change or
    # drop outside quotes are written inside them.
    local value
    for value in $'a\rb' $'ends in a return\r' $'vertical\vtab' $'form\ffeed' ' lead' 'trail ' \
        $'tab\tand\nnewline' 'semi;colon' 'a "quote" and \\ backslash'; do
        rm -f c
        "$VOK_BIN" config -f c v.k "$value" || failed=1
        [ "$("$VOK_BIN" config -f c --get v.k; echo .)" = "$value"$'\n.' ] ||
            { echo "value $(printf %q "$value") reads back as:"; "$VOK_BIN" config -f c --get v.k | od -c; failed=1; }
    done
    # Typed values are stored in their normal form; paths as given.
    write_case '[a]\n\tz = 0\n' 0 '[a]\n\tz = 0\n\tn = 2048\n' --int a.n 2k || failed=1
    write_case '[a]\n\tz = 0\n' 0 '[a]\n\tz = 0\n\tn = 16\n' --int a.n 0x10 || failed=1
    write_case '[a]\n\tz = 0\n' 0 '[a]\n\tz = 0\n\tf = true\n' --bool a.f yes || failed=1
    write_case '[a]\n\tz = 0\n' 0 '[a]\n\tz = 0\n\tf = false\n' --bool a.f off || failed=1
    write_case '[a]\n\tz = 0\n' 0 '[a]\n\tz = 0\n\tf = true\n' --bool-or-int a.f on || failed=1
    write_case '[a]\n\tz = 0\n' 0 '[a]\n\tz = 0\n\tf = 7\n' --bool-or-int a.f 7 || failed=1
    write_case '[a]\n\tz = 0\n' 0 '[a]\n\tz = 0\n\tp = ~/x\n' --path a.p '~/x' || failed=1
    [ "$failed" -eq 0 ]
}

@test "renaming and removing sections" {
    local base='[a]\n\tb = 1\n[s "Sub"]\n\tk = v\n[a]\n\tc = 2\n'
    local failed=0
    write_case "$base" 0 '[r]\n\tb = 1\n[s "Sub"]\n\tk = v\n[r]\n\tc = 2\n' --rename-section a r || failed=1
    write_case "$base" 0 '[a]\n\tb = 1\n[t "Other"]\n\tk = v\n[a]\n\tc = 2\n' \
        --rename-section s.Sub t.Other || failed=1
    write_case "$base" 0 '[s "Sub"]\n\tk = v\n' --remove-section a || failed=1
    write_case "$base" 0 '[a]\n\tb = 1\n[a]\n\tc = 2\n' --remove-section s.Sub || failed=1
    write_case "$base" 128 "$base" --remove-section s.sub || failed=1
    write_case "$base" 128 "$base" --remove-section zz || failed=1
    write_case "$base" 128 "$base" --rename-section zz yy || failed=1
    [ "$failed" -eq 0 ]
}

@test "failed writes give the writer's status and leave the file and no lock" {
    local base='[a]\n\tb = 1\n\tm = x\n\tm = y\n'
    local failed=0
    write_case "$base" 5 "$base" --unset a.zz || failed=1
    write_case "$base" 5 "$base" --unset a.m || failed=1
    write_case "$base" 5 "$base" --unset-all a.zz || failed=1
    write_case "$base" 5 "$base" --unset a.m nomatch || failed=1
    write_case "$base" 5 "$base" a.m z || failed=1
    write_case "$base" 1 "$base" a.1b v || failed=1
    write_case "$base" 1 "$base" a.b-c_d v || failed=1
    write_case "$base" 1 "$base" 'bad key.b' v || failed=1
    write_case "$base" 2 "$base" nosection v || failed=1
    write_case "$base" 6 "$base" a.m z '(' || failed=1
    write_case "$base" 6 "$base" --replace-all a.m z '!(' || failed=1
    write_case "$base" 128 "$base" --int a.n abc || failed=1
    write_case "$base" 128 "$base" --bool a.f maybe || failed=1
    rm -f c
    "$VOK_BIN" config -f c --unset a.b && { echo "removing from a missing file succeeded"; failed=1; }
    [ ! -e c ] && [ ! -e c.lock ] || { echo "a missing file was created"; failed=1; }
    [ "$failed" -eq 0 ]
}

@test "a lock held by someone else makes every write fail with 255 and stays theirs" {
    printf '[a]\n\tb = 1\n[s]\n\tk = v\n' > c
    cp c before
    printf 'held' > c.lock
    local failed=0
    for args in "a.b 2" "--add a.b 2" "--unset a.b" "--unset-all a.b" "--replace-all a.b 2" \
        "--rename-section s t" "--remove-section s"; do
        local rc=0
        # shellcheck disable=SC2086
        "$VOK_BIN" config -f c $args 2> err || rc=$?
        [ "$rc" -eq 255 ] || { echo "$args: status $rc"; failed=1; }
        grep -q 'c.lock' err || { echo "$args: no message naming the lock: $(cat err)"; failed=1; }
        cmp -s c before || { echo "$args: the file changed"; failed=1; }
        [ "$(cat c.lock)" = held ] || { echo "$args: the lock was touched"; failed=1; }
    done
    [ "$failed" -eq 0 ]
}

@test "list prints every entry of every source in reading order" {
    make_repo
    printf '[u]\n\tk = user\n\tflag\n' > "$HOME/.vokconfig"
    printf '[r]\n\tk = repo\n' > .vok/config
    local failed=0
    check 0 'u.k=user\nu.flag\nr.k=repo\n' config -l || failed=1
    check 0 'u.k=user\nu.flag\nr.k=repo\np.q=x=y\n' -c 'p.Q=x=y' config --list || failed=1
    check 0 'u.k\nuser\0u.flag\0r.k\nrepo\0' config -l -z || failed=1
    check 0 'r.k=repo\n' config --local -l || failed=1
    check 0 'u.k=user\nu.flag\n' config --global -l || failed=1
    # The user file can be switched off.
    VOK_CONFIG_NOGLOBAL=1 check 0 'r.k=repo\n' config -l || failed=1
    [ "$failed" -eq 0 ]
}

@test "list fails with 128 when there is nothing to read" {
    local failed=0
    check 128 '' config -l || failed=1
    # A parameter that cannot be read stops the command before it prints
    # anything, and is what the first message names.
    make_repo
    printf '[r]\n\tk = repo\n' > .vok/config
    check 128 '' -c =x config -l || failed=1
    [[ "$(head -n 1 err)" == *"bogus configuration parameter: =x"* ]] || { echo "first: $(head -n 1 err)"; failed=1; }
    check 128 '' -c =x config r.k || failed=1
    rm -r .vok
    check 128 '' config -f missing-file -l || failed=1
    grep -q 'missing-file' err || { echo "the file is not named: $(cat err)"; failed=1; }
    [ "$failed" -eq 0 ]
}

@test "a configuration file that cannot be read is named, never taken for an empty one" {
    mkdir dir.cfg
    local failed=0 args
    # A file named on its own: fatal. A missing one has nothing set.
    for args in "a.k" "--get-all a.k" "--get-regexp a" "-l"; do
        # shellcheck disable=SC2086
        check 128 '' config -f dir.cfg $args || failed=1
        grep -q 'cannot read the configuration file dir.cfg: Is a directory' err ||
            { echo "$args: $(cat err)"; failed=1; }
    done
    check 1 '' config -f missing.cfg a.k || failed=1
    [ ! -s err ] || { echo "a missing file was reported: $(cat err)"; failed=1; }

    # One of the usual files: a warning once, and the other files still count.
    make_repo
    mkdir .vok/config
    printf '[a]\n\tk = user\n' > "$HOME/.vokconfig"
    check 0 'user\n' config a.k || failed=1
    check 0 'user\n' config --get-all a.k || failed=1
    [ "$(grep -c 'warning: cannot read the configuration file .vok/config: Is a directory' err)" = 1 ] ||
        { echo "get: $(cat err)"; failed=1; }
    run --separate-stderr vok var -l
    assert_success
    assert_line 'a.k=user'
    [ "$(grep -c 'cannot read the configuration file .vok/config' <<<"$stderr")" = 1 ] ||
        { echo "var -l: $stderr"; failed=1; }
    [ "$failed" -eq 0 ]
}

@test "a single get takes the first source with the key; get-all reads them all" {
    make_repo
    printf '[k]\n\tboth = user\n\tuser = only\n' > "$HOME/.vokconfig"
    printf '[k]\n\tboth = repo\n' > .vok/config
    local failed=0
    check 0 'repo\n' config --get k.both || failed=1
    check 0 'only\n' config --get k.user || failed=1
    check 0 'user\nrepo\n' config --get-all k.both || failed=1
    check 0 'k.both user\nk.both repo\n' config --get-regexp 'both' || failed=1
    # The command line wins for a single get and comes last for get-all.
    check 0 'cmd\n' -c k.both=cmd config --get k.both || failed=1
    check 0 'user\nrepo\ncmd\n' -c k.both=cmd config --get-all k.both || failed=1
    # The file options restrict the sources.
    check 0 'user\n' config --global --get k.both || failed=1
    check 0 'repo\n' config --local --get-all k.both || failed=1
    check 1 '' config --local --get k.user || failed=1
    [ "$failed" -eq 0 ]
}

@test "the file variable names the file; a file option overrides it" {
    printf '[v]\n\tk = env\n' > env-file
    printf '[v]\n\tk = opt\n' > opt-file
    local failed=0
    VOK_CONFIG=env-file check 0 'env\n' config --get v.k || failed=1
    VOK_CONFIG=env-file check 0 'opt\n' config -f opt-file --get v.k || failed=1
    VOK_CONFIG=env-file "$VOK_BIN" config v.n 1 || failed=1
    grep -q 'n = 1' env-file || { echo "the write missed the file"; failed=1; }
    [ "$failed" -eq 0 ]
}

@test "the per-user option writes into the home directory and needs one" {
    "$VOK_BIN" config --global u.k v
    [ "$(cat "$HOME/.vokconfig")" = "$(printf '[u]\n\tk = v')" ]
    run env -u HOME "$VOK_BIN" config --global --get u.k
    if on_windows; then
        # The profile directory (HOMEDRIVE and HOMEPATH, which Windows always
        # sets) stands in for a missing HOME: its file lacks the key.
        [ "$status" -eq 1 ]
    else
        [ "$status" -eq 128 ]
    fi
}

@test "a rewritten file keeps its permission bits; a linked file is written at its target" {
    printf '[a]\n\tk = 1\n' > "$HOME/.vokconfig"
    chmod 600 "$HOME/.vokconfig"
    "$VOK_BIN" config --global a.k 2
    file_mode_is "$HOME/.vokconfig" 600
    [ "$("$VOK_BIN" config --global a.k)" = 2 ]

    skip_on_windows "symbolic links"

    mkdir real
    printf '[a]\n\tk = 1\n' > real/target.cfg
    chmod 640 real/target.cfg
    ln -s real/target.cfg link.cfg
    local failed=0
    for args in "a.k 2" "--add a.n 3" "--unset a.n" "--rename-section a b"; do
        # shellcheck disable=SC2086
        "$VOK_BIN" config -f link.cfg $args || { echo "$args failed"; failed=1; }
        [ -L link.cfg ] || { echo "$args: the link was replaced"; failed=1; }
        [ "$(stat -c %a real/target.cfg)" = 640 ] || { echo "$args: mode changed"; failed=1; }
        [ ! -e link.cfg.lock ] && [ ! -e real/target.cfg.lock ] || { echo "$args: lock left"; failed=1; }
    done
    [ "$(cat real/target.cfg)" = "$(printf '[b]\n\tk = 2')" ] || { cat real/target.cfg; failed=1; }
    [ "$failed" -eq 0 ]
}

@test "a relative file name given in a subdirectory names a file there" {
    make_repo
    mkdir sub
    cd sub
    "$VOK_BIN" config --file local-file a.b 1
    [ -f "$TEST_ROOT/sub/local-file" ]
    [ ! -e "$TEST_ROOT/local-file" ]
    [ "$("$VOK_BIN" config --file local-file --get a.b)" = 1 ]
    # So does a relative name in the file variable.
    VOK_CONFIG=env-file "$VOK_BIN" config a.c 2
    [ -f "$TEST_ROOT/sub/env-file" ]
    [ ! -e "$TEST_ROOT/env-file" ]
    [ "$(VOK_CONFIG=env-file "$VOK_BIN" config a.c)" = 2 ]
    # A file option there wins over the variable, its name kept whole.
    [ "$(VOK_CONFIG=env-file "$VOK_BIN" config --file local-file --get a.b)" = 1 ]
    run env VOK_CONFIG=env-file "$VOK_BIN" config --file local-file --get a.c
    assert_failure 1
}

@test "usage errors exit with 129" {
    printf '[a]\n\tb = 1\n' > c
    cp c before
    local failed=0
    local -a cases=(
        ""
        "a b c d"
        "--get"
        "--get a.b x y"
        "--get-all"
        "--get-regexp"
        "--add a.b"
        "--add a.b c d"
        "--replace-all a.b"
        "--unset"
        "--unset a.b c d"
        "--unset-all"
        "--rename-section a"
        "--remove-section"
        "--remove-section a b"
        "-l x"
        "-e x"
        "--get-color"
        "--get-colorbool"
        "--get-colorbool a b c"
        "--list --get-all a.b"
        "--get --unset a.b"
        "--bool --int --get a.b"
        "--bool --get-color color.x"
        "--int --get-colorbool color.diff"
        "--global --system --get a.b"
        "--global -f other --get a.b"
        "--no-such-option"
    )
    for args in "${cases[@]}"; do
        local rc=0
        # shellcheck disable=SC2086
        "$VOK_BIN" config -f c $args > out 2> err || rc=$?
        [ "$rc" -eq 129 ] || { echo "'$args': status $rc"; failed=1; }
        grep -q '^usage: vok config' err || { echo "'$args': no usage"; failed=1; }
        cmp -s c before || { echo "'$args': the file changed"; failed=1; }
    done
    [ "$failed" -eq 0 ]
}

@test "get-color prints the escape of the configured slot or of the default" {
    printf '[color "diff"]\n\tmeta = red bold\n\tfrag = 208 ul\n\tplain = normal\n\tcleared = reset\n' > c
    local failed=0
    check 0 '\033[1;31m' config -f c --get-color color.diff.meta || failed=1
    check 0 '\033[1;31m' config -f c --get-color color.diff.meta 'blue' || failed=1
    check 0 '\033[4;38;5;208m' config -f c --get-color color.diff.frag || failed=1
    check 0 '' config -f c --get-color color.diff.plain || failed=1
    check 0 '\033[m' config -f c --get-color color.diff.cleared || failed=1
    check 0 '\033[41m' config -f c --get-color color.diff.old 'normal red' || failed=1
    check 0 '\033[32;44m' config -f c --get-color color.diff.new 'green blue' || failed=1
    check 0 '\033[m' config -f c --get-color color.diff.new '' || failed=1
    check 0 '' config -f c --get-color color.diff.new || failed=1
    check 128 '' config -f c --get-color color.diff.new 'red green blue' || failed=1
    check 128 '' config -f c --get-color color.diff.new 'purple' || failed=1
    printf '[color "diff"]\n\tmeta = sparkly\n\tbare\n' > bad
    check 128 '' config -f bad --get-color color.diff.meta || failed=1
    grep -q sparkly err || { echo "the bad value is not quoted"; failed=1; }
    check 128 '' config -f bad --get-color color.diff.bare || failed=1
    [ "$failed" -eq 0 ]
}

# colour_switch FILE-CONTENT TERM STATUS OUTPUT ARGS...: check of vok config ARGS
# with the file c holding FILE-CONTENT and the terminal type TERM.
colour_switch() {
    local content=$1 term=$2
    shift 2
    # shellcheck disable=SC2059
    printf "$content" > c
    TERM=$term check "$1" "$2" config "${@:3}"
}

@test "get-colorbool answers from the key, its older spelling and the program-wide switch" {
    local failed=0
    colour_switch '[color]\n\tdiff = always\n' dumb 0 '' -f c --get-colorbool color.diff || failed=1
    colour_switch '[color]\n\tdiff = never\n' xterm 1 '' -f c --get-colorbool color.diff || failed=1
    colour_switch '[color]\n\tdiff = always\n' dumb 0 'true\n' -f c --get-colorbool color.diff false || failed=1
    colour_switch '[color]\n\tdiff = never\n' xterm 0 'false\n' -f c --get-colorbool color.diff true || failed=1
    # Automatic colour: only on a terminal that shows colours.
    colour_switch '[color]\n\tdiff = auto\n' xterm 0 'true\n' -f c --get-colorbool color.diff true || failed=1
    colour_switch '[color]\n\tdiff = auto\n' xterm 0 'false\n' -f c --get-colorbool color.diff false || failed=1
    colour_switch '[color]\n\tdiff = auto\n' dumb 0 'false\n' -f c --get-colorbool color.diff true || failed=1
    colour_switch '[color]\n\tdiff = true\n' xterm 0 'true\n' -f c --get-colorbool color.diff yes || failed=1
    colour_switch '[color]\n\tdiff = auto\n' xterm 1 '' -f c --get-colorbool color.diff || failed=1
    # The older spelling stands in for the current one only.
    colour_switch '[diff]\n\tcolor = always\n' dumb 0 'true\n' -f c --get-colorbool color.diff false || failed=1
    colour_switch '[diff]\n\tcolor = always\n[color]\n\tdiff = never\n' dumb 0 'false\n' \
        -f c --get-colorbool color.diff false || failed=1
    colour_switch '[diff]\n\tcolor = always\n' dumb 0 'false\n' -f c --get-colorbool color.branch false || failed=1
    # Then the program-wide switch.
    colour_switch '[color]\n\tui = always\n' dumb 0 'true\n' -f c --get-colorbool color.branch false || failed=1
    colour_switch '[color]\n\tui = always\n' dumb 0 'true\n' -f c --get-colorbool color.diff false || failed=1
    colour_switch '[color]\n\tui = always\n\tbranch = never\n' dumb 0 'false\n' \
        -f c --get-colorbool color.branch false || failed=1
    colour_switch '[other]\n\tk = v\n' xterm 1 '' -f c --get-colorbool color.diff || failed=1
    colour_switch '[other]\n\tk = v\n' xterm 0 'false\n' -f c --get-colorbool color.diff true || failed=1
    colour_switch '[other]\n\tk = v\n' xterm 128 '' -f c --get-colorbool color.diff maybe || failed=1
    [ "$failed" -eq 0 ]
}

@test "edit needs a repository or a named file" {
    local failed=0
    check 128 '' config --edit || failed=1
    check 129 '' config --edit extra || failed=1
    [ "$failed" -eq 0 ]
}

@test "edit runs the editor on the named file or on the repository's file" {
    printf '[core]\n\tname = old\n' > named
    stub_program "$TEST_ROOT/old-to-new" 'replace old new'
    VOK_EDITOR="$TEST_ROOT/old-to-new" run -0 "$VOK_BIN" config --file named --edit
    assert_output ''
    [ "$(cat named)" = "$(printf '[core]\n\tname = new\n')" ]

    # Inside a repository, its own file; the editor may come from it too.
    make_repo
    stub_program "$TEST_ROOT/before-to-after" 'replace before after'
    printf '[core]\n\teditor = %s\n[x]\n\tk = before\n' "$TEST_ROOT/before-to-after" > .vok/config
    run -0 "$VOK_BIN" config --edit
    grep -q 'k = after' .vok/config

    # The no-op editor leaves the file as it was.
    VOK_EDITOR=: run -0 "$VOK_BIN" config --file named --edit
    [ "$(cat named)" = "$(printf '[core]\n\tname = new\n')" ]
}

@test "edit fails when the editor fails or none can be used" {
    printf '[core]\n\tname = old\n' > named
    # A shell command natively; a program where no shell can run one.
    local failing='exit 3;'
    if on_windows; then
        failing=$TEST_ROOT/fails
        stub_program "$failing" 'exit 3'
    fi
    VOK_EDITOR=$failing run "$VOK_BIN" config --file named --edit
    [ "$status" -ne 0 ]
    assert_output "error: there was a problem with the editor '$failing'"

    unset VOK_EDITOR VISUAL EDITOR
    TERM=dumb run "$VOK_BIN" config --file named --edit
    [ "$status" -ne 0 ]
    assert_output 'error: the terminal cannot run an editor and none is set; set VOK_EDITOR or EDITOR'
    [ "$(cat named)" = "$(printf '[core]\n\tname = old\n')" ]
}

@test "edit creates a per-user or named file that does not exist yet" {
    local failed=0 args file
    # Editors that add a section and that fail: shell commands natively,
    # programs where no shell can run one.
    local adds='f() { printf "[n]\\n\\tk = v\\n" >> "$1"; }; f' fails='exit 3;'
    if on_windows; then
        adds=$TEST_ROOT/adds fails=$TEST_ROOT/fails
        stub_program "$adds" 'append [n]' "append $(printf '\tk = v')"
        stub_program "$fails" 'exit 3'
    fi
    for args in "--global" "--file new.cfg"; do
        file=$HOME/.vokconfig
        [ "$args" = --global ] || file=new.cfg
        rm -f "$file"
        # shellcheck disable=SC2086
        VOK_EDITOR=$adds "$VOK_BIN" config $args --edit || { echo "$args: status $?"; failed=1; }
        [ "$(cat "$file")" = "$(printf '[n]\n\tk = v')" ] || { echo "$args: wrong file"; failed=1; }
        # A failed edit leaves no file that it made.
        rm -f "$file"
        # shellcheck disable=SC2086
        VOK_EDITOR=$fails "$VOK_BIN" config $args --edit 2>/dev/null &&
            { echo "$args: a failed edit succeeded"; failed=1; }
        [ ! -e "$file" ] || { echo "$args: a failed edit left the file"; failed=1; }
    done
    # The directory that would hold the file must exist.
    VOK_EDITOR=: run "$VOK_BIN" config --file no-such-dir/new.cfg --edit
    assert_failure 128
    assert_output --partial 'no-such-dir/new.cfg'
    [ "$failed" -eq 0 ]
}
