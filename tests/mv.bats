#!/usr/bin/env bats
# mv: files and directories renamed in the working tree and the index,
# every refusal, -f, -k and -n, symbolic links in leading directories, and
# a rename that fails after others were made.

load test_helper

setup() {
    common_setup
    export VOK_CONFIG_NOSYSTEM=1 VOK_TEMPLATE_DIR=
    vok init -q repo 2>/dev/null
    cd repo
    mkdir -p d e f
    for path in a b d/x d/y e/k f/x; do printf '%s\n' "$path" >"$path"; done
    vok update-index --add a b d/x d/y e/k f/x
    printf 'untracked\n' >d/u
    printf 'untracked\n' >loose
    mkdir empty
    cp -r . ../pristine
}

blob_id() {
    { printf 'blob %d\0' "$(wc -c <"$1")"; cat "$1"; } | sha1sum | cut -d' ' -f1
}

# The index as "path:id" words, and the files of the work tree.
index_state() {
    vok ls-files -s | awk '{ printf "%s:%s ", $4, substr($2, 1, 7) }'
}
file_state() {
    find . -name .vok -prune -o -type f -print | sort | tr '\n' ' '
}

@test "moves and refusals: the index, each entry's id and the files afterwards" {
    A=$(blob_id a | cut -c1-7) B=$(blob_id b | cut -c1-7)
    DX=$(blob_id d/x | cut -c1-7) DY=$(blob_id d/y | cut -c1-7)
    EK=$(blob_id e/k | cut -c1-7) FX=$(blob_id f/x | cut -c1-7)
    # mv words | status | stderr part | index after | files after
    while IFS='|' read -r words wanted message index files; do
        cd .. && rm -rf repo && cp -r pristine repo && cd repo
        run --separate-stderr vok mv $words
        [ "$status" -eq "$wanted" ] || { echo "mv $words: $status $stderr" >&2; return 1; }
        [[ "$stderr" == *"$message"* ]] || { echo "mv $words: $stderr" >&2; return 1; }
        [ "$(index_state)" = "$(eval echo "$index") " ] ||
            { echo "mv $words: index $(index_state)" >&2; return 1; }
        [ "$(file_state)" = "$files" ] || { echo "mv $words: files $(file_state)" >&2; return 1; }
    done <<'CASES'
a c|0||b:$B c:$A d/x:$DX d/y:$DY e/k:$EK f/x:$FX|./b ./c ./d/u ./d/x ./d/y ./e/k ./f/x ./loose |
a e|0||b:$B d/x:$DX d/y:$DY e/a:$A e/k:$EK f/x:$FX|./b ./d/u ./d/x ./d/y ./e/a ./e/k ./f/x ./loose |
a b e|0||d/x:$DX d/y:$DY e/a:$A e/b:$B e/k:$EK f/x:$FX|./d/u ./d/x ./d/y ./e/a ./e/b ./e/k ./f/x ./loose |
d e|0||a:$A b:$B e/d/x:$DX e/d/y:$DY e/k:$EK f/x:$FX|./a ./b ./e/d/u ./e/d/x ./e/d/y ./e/k ./f/x ./loose |
d/ n/|0||a:$A b:$B e/k:$EK f/x:$FX n/x:$DX n/y:$DY|./a ./b ./e/k ./f/x ./loose ./n/u ./n/x ./n/y |
e/k .|0||a:$A b:$B d/x:$DX d/y:$DY f/x:$FX k:$EK|./a ./b ./d/u ./d/x ./d/y ./f/x ./k ./loose |
a b|128|destination exists|a:$A b:$B d/x:$DX d/y:$DY e/k:$EK f/x:$FX|./a ./b ./d/u ./d/x ./d/y ./e/k ./f/x ./loose |
-f a b|0|overwriting 'b'|b:$A d/x:$DX d/y:$DY e/k:$EK f/x:$FX|./b ./d/u ./d/x ./d/y ./e/k ./f/x ./loose |
d d/sub|128|cannot move a directory into itself|a:$A b:$B d/x:$DX d/y:$DY e/k:$EK f/x:$FX|./a ./b ./d/u ./d/x ./d/y ./e/k ./f/x ./loose |
a a|128|cannot move a directory into itself|a:$A b:$B d/x:$DX d/y:$DY e/k:$EK f/x:$FX|./a ./b ./d/u ./d/x ./d/y ./e/k ./f/x ./loose |
d/x f/x e|128|multiple sources for the same target|a:$A b:$B d/x:$DX d/y:$DY e/k:$EK f/x:$FX|./a ./b ./d/u ./d/x ./d/y ./e/k ./f/x ./loose |
nosuch c|128|bad source|a:$A b:$B d/x:$DX d/y:$DY e/k:$EK f/x:$FX|./a ./b ./d/u ./d/x ./d/y ./e/k ./f/x ./loose |
loose c|128|not under version control|a:$A b:$B d/x:$DX d/y:$DY e/k:$EK f/x:$FX|./a ./b ./d/u ./d/x ./d/y ./e/k ./f/x ./loose |
empty c|128|source directory is empty|a:$A b:$B d/x:$DX d/y:$DY e/k:$EK f/x:$FX|./a ./b ./d/u ./d/x ./d/y ./e/k ./f/x ./loose |
f a|128|cannot move a directory over a file|a:$A b:$B d/x:$DX d/y:$DY e/k:$EK f/x:$FX|./a ./b ./d/u ./d/x ./d/y ./e/k ./f/x ./loose |
a b c|129||a:$A b:$B d/x:$DX d/y:$DY e/k:$EK f/x:$FX|./a ./b ./d/u ./d/x ./d/y ./e/k ./f/x ./loose |
a|129||a:$A b:$B d/x:$DX d/y:$DY e/k:$EK f/x:$FX|./a ./b ./d/u ./d/x ./d/y ./e/k ./f/x ./loose |
a .vok/a|128|refusing the invalid path|a:$A b:$B d/x:$DX d/y:$DY e/k:$EK f/x:$FX|./a ./b ./d/u ./d/x ./d/y ./e/k ./f/x ./loose |
-k nosuch loose d/x f/x a e|0||b:$B d/y:$DY e/a:$A e/k:$EK e/x:$DX f/x:$FX|./b ./d/u ./d/y ./e/a ./e/k ./e/x ./f/x ./loose |
-k nosuch loose|0||a:$A b:$B d/x:$DX d/y:$DY e/k:$EK f/x:$FX|./a ./b ./d/u ./d/x ./d/y ./e/k ./f/x ./loose |
CASES
}

@test "a rename in letter case alone renames the file and its entry where names fold case" {
    vok config core.ignorecase true
    if on_windows; then
        # words | index after | files after
        while IFS='|' read -r words index files; do
            cd .. && rm -rf repo && cp -r pristine repo && cd repo
            run --separate-stderr vok mv $words
            [ "$status" -eq 0 ] || { echo "mv $words: $status $stderr"; false; }
            [ "$(vok ls-files | tr '\n' ' ')" = "$index" ] || { echo "mv $words: index $(vok ls-files)"; false; }
            [ "$(file_state)" = "$files" ] || { echo "mv $words: files $(file_state)"; false; }
        done <<'CASES'
a A|A b d/x d/y e/k f/x |./A ./b ./d/u ./d/x ./d/y ./e/k ./f/x ./loose |
-f a A|A b d/x d/y e/k f/x |./A ./b ./d/u ./d/x ./d/y ./e/k ./f/x ./loose |
e/k e/K|a b d/x d/y e/K f/x |./a ./b ./d/u ./d/x ./d/y ./e/K ./f/x ./loose |
d D|D/x D/y a b e/k f/x |./D/u ./D/x ./D/y ./a ./b ./e/k ./f/x ./loose |
CASES
    else
        # Where both spellings are files of their own, the other one is an
        # existing destination.
        printf 'other\n' >A
        run --separate-stderr vok mv a A
        assert_failure 128
        [[ "$stderr" == *"destination exists"* ]]
        [ "$(cat a)" = a ] && [ "$(cat A)" = other ]
    fi
}

@test "only a file or a link is overwritten with -f" {
    skip_on_windows "no named pipes"
    mkfifo pipe
    run --separate-stderr vok mv -f a pipe
    assert_failure 128
    [[ "$stderr" == *"cannot overwrite"* ]]
    [ -p pipe ] && [ -e a ]
}

@test "a dry run prints the checks and renames and changes nothing" {
    before_index=$(index_state) before_files=$(file_state)
    run --separate-stderr vok mv -n a d e
    assert_success
    assert_output "$(printf '%s\n' "Checking rename of 'a' to 'e/a'" "Checking rename of 'd' to 'e/d'" \
        "Checking rename of 'd/x' to 'e/d/x'" "Checking rename of 'd/y' to 'e/d/y'" \
        'Renaming a to e/a' 'Renaming d to e/d' 'Renaming d/x to e/d/x' 'Renaming d/y to e/d/y')"
    [ "$(index_state)" = "$before_index" ] && [ "$(file_state)" = "$before_files" ]
}

@test "from a subdirectory, paths are relative to it" {
    cd d
    run --separate-stderr vok mv x ../e/
    assert_success
    cd ..
    [ -e e/x ] && [ "$(vok ls-files e)" = "$(printf 'e/k\ne/x')" ]
}

@test "nothing is moved through a symbolic link in a leading directory" {
    skip_on_windows "no symbolic links"
    ln -s d lnk
    ln -s ../elsewhere e/out
    mkdir ../elsewhere
    for words in "lnk/x c" "a lnk/a" "a e/out/a"; do
        run --separate-stderr vok mv $words
        assert_failure 128
        [[ "$stderr" == *"symbolic link"* ]]
    done
    [ -e a ] && [ -e d/x ] && [ -z "$(ls ../elsewhere)" ]
}

@test "a rename that fails after others: the index records what moved" {
    # d moves first, taking d/x with it, so that the second rename fails.
    run --separate-stderr vok mv d d/x e
    assert_failure 128
    [[ "$stderr" == *"renaming 'd/x' failed"* ]]
    [ "$(vok ls-files | tr '\n' ' ')" = "a b e/d/x e/d/y e/k f/x " ]
    [ "$(file_state)" = "./a ./b ./e/d/u ./e/d/x ./e/d/y ./e/k ./f/x ./loose " ]
    [ ! -e .vok/index.lock ]
    # With -k the failed row keeps its entry as it stood.
    cd .. && rm -rf repo && cp -r pristine repo && cd repo
    run --separate-stderr vok mv -k d d/x e
    assert_success
    [[ "$stderr" == *"renaming 'd/x' failed"* ]]
    [ "$(vok ls-files | tr '\n' ' ')" = "a b e/d/x e/d/y e/k f/x " ]
}
