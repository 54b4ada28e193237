#!/usr/bin/env bats
# The search command against GNU grep over the same files, and what only it
# does: the index, revisions, combined patterns, function lines, the viewer.

load test_helper

setup() {
    common_setup
    export VOK_AUTHOR_NAME="Perrin Vale" VOK_AUTHOR_EMAIL="perrin@example.org"
    export VOK_COMMITTER_NAME="Perrin Vale" VOK_COMMITTER_EMAIL="perrin@example.org"
    vok init -q .
    mkdir -p src/deep doc
    printf 'int parse_line(char *text)\n{\n    int count = 0;\n    /* Count the Words */\n    return count;\n}\n\nstatic void word_list(void)\n{\n    wordy();\n}\n' >src/parse.c
    printf 'The word list is short.\nA WORD in capitals\nno match here\nwords, words\n' >doc/notes.txt
    printf 'deep count\nlast line without newline' >src/deep/tail.txt
    printf 'a.b matches a literal dot\naxb matches any byte\n' >dots.txt
    vok update-index --add src/parse.c doc/notes.txt src/deep/tail.txt dots.txt
}

commit_all() {
    local tree
    tree=$(vok write-tree)
    vok commit-tree "$tree" <<<"snapshot"
}

@test "search results match GNU grep -r -n over a table of patterns and options" {
    local files=(src/parse.c doc/notes.txt src/deep/tail.txt dots.txt)
    while IFS='|' read -r options; do
        # shellcheck disable=SC2086
        run --separate-stderr vok grep -n $options
        local ours=$(printf '%s\n' "$output" | sort)
        # shellcheck disable=SC2086
        local theirs=$(grep -r -n $options -- "${files[@]}" | sort)
        [ "$ours" = "$theirs" ] || {
            echo "options: $options"; echo "ours:"; echo "$ours"; echo "GNU:"; echo "$theirs"
            return 1
        }
    done <<'EOF'
word
-i word
-w word
-i -w word
-v word
-E wor(d|ds)|count
-G wor\(d\|ds\)
-F a.b
a.b
-e count -e WORD
-l count
-L count
-h word
-E ^[a-z]+$
-i -F WORD
-w -E words?
newline$
EOF
}

@test "counts list only the files with matches" {
    run vok grep -c word
    assert_success
    assert_output "$(grep -r -c word src doc dots.txt | grep -v ':0$' | sort)"
}

@test "-z ends names with a NUL byte" {
    run bash -c "'$VOK_BIN' grep -l -z count | od -c"
    assert_output "$(grep -r -l -Z count src doc dots.txt | sort -z | od -c)"
    run bash -c "'$VOK_BIN' grep -z -n newline | od -c"
    assert_output "$(printf 'src/deep/tail.txt\0002\000last line without newline\n' | od -c)"
}

@test "names in a subdirectory are quoted only when they end in a newline" {
    local name
    name=$(printf 'doc/caf\303\251.txt')
    printf 'needle\n' >"$name"
    vok update-index --add "$name"
    cd src
    run vok grep -l needle ..
    assert_output '"../doc/caf\303\251.txt"'
    run bash -c "'$VOK_BIN' grep -l -z needle .. | od -c"
    assert_output "$(printf '../doc/caf\303\251.txt\0' | od -c)"
    run bash -c "'$VOK_BIN' grep -c -z needle .. | od -c"
    assert_output "$(printf '../doc/caf\303\251.txt\0001\n' | od -c)"
}

@test "revisions and the index are searched" {
    local commit
    commit=$(commit_all)
    printf 'changed in the work tree only\n' >dots.txt
    run vok grep -e literal "$commit"
    assert_success
    assert_output "$commit:dots.txt:a.b matches a literal dot"
    run vok grep -e literal --cached
    assert_output "dots.txt:a.b matches a literal dot"
    run vok grep -e literal
    assert_failure 1
    assert_output ""
    run vok grep -n count "$commit" -- src/deep
    assert_output "$commit:src/deep/tail.txt:1:deep count"
    run vok grep -e literal --cached "$commit"
    assert_failure 128
}

@test "revisions are read from packs" {
    local commit
    commit=$(commit_all)
    vok rev-list --objects "$commit" | cut -d' ' -f1 | vok pack-objects .vok/objects/pack/pack >/dev/null
    vok prune-packed
    [ -z "$(find .vok/objects -path '*/[0-9a-f][0-9a-f]/*' -type f)" ]
    run vok grep -w -n count "$commit"
    assert_success
    assert_output "$commit:src/deep/tail.txt:1:deep count
$commit:src/parse.c:3:    int count = 0;
$commit:src/parse.c:5:    return count;"
}

@test "a revision of many files gives the same lines in the same order from loose objects and from a pack" {
    # More files than the workers hold at once, matching or not, each line
    # naming its file.
    python3 - <<'EOF'
import os
for d in range(10):
    os.makedirs("many/d%d" % d)
    for f in range(40):
        lines = ["row %d of d%d/f%02d%s\n" % (i, d, f, " hit" if (i + f) % 9 == 0 else "")
                 for i in range(5 + (d * 40 + f) % 23)]
        open("many/d%d/f%02d.txt" % (d, f), "w").write("".join(lines))
EOF
    vok update-index --add $(find many -type f)
    local commit
    commit=$(commit_all)
    vok ls-files many | xargs grep -n -H hit | sed "s|^|$commit:|" >../expected
    vok grep -n hit "$commit" -- many >../loose
    diff ../expected ../loose
    vok grep -n -C1 hit "$commit" -- many >../loose-context
    vok rev-list --objects "$commit" | cut -d' ' -f1 | vok pack-objects .vok/objects/pack/pack >/dev/null
    vok prune-packed
    [ -z "$(find .vok/objects -path '*/[0-9a-f][0-9a-f]/*' -type f)" ]
    vok grep -n hit "$commit" -- many >../packed
    cmp ../loose ../packed
    vok grep -n -C1 hit "$commit" -- many >../packed-context
    cmp ../loose-context ../packed-context
}

@test "patterns combine with --and, --or, --not, parentheses and --all-match" {
    while IFS='|' read -r options expected; do
        # shellcheck disable=SC2086
        run vok grep -h $options -- doc/notes.txt
        [ "$output" = "$(printf "$expected")" ] || {
            echo "options: $options"; echo "got: $output"; return 1
        }
    done <<'EOF'
-e word --and -e list|The word list is short.
-e short --or -e match|The word list is short.\nno match here
-e word --and --not -e list|words, words
--not -e word|A WORD in capitals\nno match here
( -e short --or -e match ) --and -e no|no match here
-e word --and ( -e list --or -e words, )|The word list is short.\nwords, words
--all-match -e word -e capitals|The word list is short.\nA WORD in capitals\nwords, words
--all-match -e word -e absent|
EOF
    run vok grep -e a --and
    assert_failure 128
    run vok grep '(' -e a
    assert_failure 128
}

@test "context lines, group separators and function lines" {
    run vok grep -n -C1 Count src/parse.c
    assert_output "src/parse.c-3-    int count = 0;
src/parse.c:4:    /* Count the Words */
src/parse.c-5-    return count;"
    run vok grep -h -A1 -e parse_line -e wordy src/parse.c
    assert_output "int parse_line(char *text)
{
--
    wordy();
}"
    run vok grep -n -p wordy src/parse.c
    assert_output "src/parse.c=8=static void word_list(void)
src/parse.c:10:    wordy();"
    run vok grep -n -B1 -p return src/parse.c
    assert_output "src/parse.c=1=int parse_line(char *text)
--
src/parse.c-4-    /* Count the Words */
src/parse.c:5:    return count;"
}

@test "output of several files keeps their order, with a separator between groups" {
    for i in 1 2 3 4 5 6 7 8 9 10 11 12; do
        printf 'alpha %s\nbeta\n' "$i" >"many$i.txt"
        vok update-index --add "many$i.txt"
    done
    run vok grep -A1 alpha -- 'many*.txt'
    local expected=""
    for name in $(printf 'many%s.txt\n' 1 2 3 4 5 6 7 8 9 10 11 12 | sort); do
        local i=${name#many}; i=${i%.txt}
        expected+="${expected:+$'\n'--$'\n'}$name:alpha $i"$'\n'"$name-beta"
    done
    assert_output "$expected"
}

@test "exit status, quiet mode and argument errors" {
    run vok grep -q word
    assert_success
    assert_output ""
    run vok grep absent-text
    assert_failure 1
    run vok grep
    assert_failure 128
    run vok grep word no-such-path-or-revision
    assert_failure 128
    run vok grep -- -e
    assert_failure 1
    run vok grep -F -E word
    assert_failure 128
    run vok grep --max-depth 0 -l count
    assert_output ""
    run vok grep --max-depth 1 -l count
    assert_output "src/parse.c"
}

@test "a bad pattern from a file names the line it stands on" {
    printf 'word\n\nfine\nbro(ken\n' >patterns
    run vok grep -E -f patterns
    assert_failure 128
    assert_output --partial "'patterns', line 4: "
    printf 'capitals\n\nliteral\n' >patterns
    run vok grep -h -f patterns
    assert_output "A WORD in capitals
a.b matches a literal dot"
}

@test "binary files report a match, or are skipped with -I" {
    printf 'word\0binary\n' >blob.bin
    vok update-index --add blob.bin
    run vok grep -l binary
    assert_output "blob.bin"
    run vok grep binary
    assert_output "Binary file blob.bin matches"
    run vok grep -I binary
    assert_failure 1
    run vok grep -a -c binary
    assert_output "blob.bin:1"
}

@test "a file too large to search is reported and the search goes on" {
    mkdir plain
    printf 'findme\n' >plain/small.txt
    truncate -s 5G plain/huge.txt || skip "no sparse files here"
    cd plain
    run --separate-stderr vok grep --no-index findme
    assert_success
    assert_output "small.txt:findme"
    [[ "$stderr" == *huge.txt* ]]
}

@test "the open-files mode hands names to the program as arguments of their own" {
    # A program text that needs the shell natively; where no shell can run
    # one, the program itself.
    local program='printf "<%s>\n"'
    if on_windows; then
        stub_program "$TEST_ROOT/show" 'args <%s>'
        program=$TEST_ROOT/show
    fi
    printf 'needle\n' >'a;touch pwned'
    printf 'needle\n' >'b $(touch pwned2)'
    vok update-index --add 'a;touch pwned' 'b $(touch pwned2)'
    run vok grep -O"$program" -e needle --and -e needle
    assert_success
    assert_output "<a;touch pwned>
<b \$(touch pwned2)>"
    [ ! -e pwned ] && [ ! -e pwned2 ]
    mkdir -p sub && cd sub
    run vok grep -O"$program" -e needle --and -e needle -- ..
    assert_output "<../a;touch pwned>
<../b \$(touch pwned2)>"
    run vok grep -O"$program" needle ..
    assert_output "<../a;touch pwned>
<../b \$(touch pwned2)>"
    run vok grep -O"$program" --cached needle
    assert_failure 128
}

@test "the viewer named less opens at the pattern, and gets the names relative to the subdirectory" {
    mkdir -p bin sub
    stub_program bin/less 'args <%s>'
    printf 'needle\n' >sub/one.txt
    printf 'needle\n' >two.txt
    vok update-index --add sub/one.txt two.txt
    run vok grep -O"$PWD/bin/less" needle
    assert_success
    assert_output "<+/needle>
<sub/one.txt>
<two.txt>"
    cd sub
    run vok grep -O"$(dirname "$PWD")/bin/less" needle
    assert_output "<+/needle>
<one.txt>"
    run vok grep -O"$(dirname "$PWD")/bin/less" absent
    assert_failure 1
    assert_output ""
}

@test "colour marks the matches, the names and the separators" {
    run vok grep --color=always -n -e Words -e list src/parse.c
    assert_output "$(printf 'src/parse.c\033[36m:\033[m4\033[36m:\033[m    /* Count the \033[1;31mWords\033[m */\nsrc/parse.c\033[36m:\033[m8\033[36m:\033[mstatic void word_\033[1;31mlist\033[m(void)')"
    vok config color.grep.filename "blue"
    run vok grep --color=always -l -e Words
    assert_output "$(printf '\033[34msrc/parse.c\033[m')"
}

@test "ignoring case folds letters beyond ASCII as GNU grep does in a UTF-8 locale" {
    printf '%s\n' "un café noir" "CAFÉ CRÈME" "cafés" "Äpfel" "äPFEL und Birnen" "σοφία" \
        "ΣΟΦΊΑ" "λόγος" "ΛΌΓΟΣ" "straße" "STRASSE" "дом" "ДОМ" "Дом-2" "ǅungla" "ÇA VA" "План" \
        "plain ascii" >words.txt
    vok update-index --add words.txt
    local pattern mode failures=0
    for pattern in CAFÉ É äpFEL 'ΣΟΦΊΑ|ΛΌΓΟΣ' λόγοσ 'Λ.*Σ$' ß ДОМ дом ǆ ça Ç 'x\|ПЛАН'; do
        for mode in -G -E -F -w "-F -w"; do
            # shellcheck disable=SC2086
            local ours theirs
            ours=$(vok grep -n -i $mode -e "$pattern" -- words.txt) || true
            # shellcheck disable=SC2086
            theirs=$(LC_ALL=C.UTF-8 grep -H -n -i $mode -e "$pattern" -- words.txt) || true
            if [ "$ours" != "$theirs" ]; then
                printf 'pattern %s %s\nours:\n%s\nGNU:\n%s\n' "$pattern" "$mode" "$ours" "$theirs"
                failures=$((failures + 1))
            fi
        done
    done
    [ "$failures" -eq 0 ]
    # The match coloured is the folded text, as long as it is.
    run vok grep --color=always -i -F STRAẞE -- words.txt
    assert_output $'words.txt\e[36m:\e[m\e[1;31mstraße\e[m'
}

@test "a blob at several paths, near and far apart, gives each path its own lines" {
    # The same text, binary and unmatched contents at neighbouring paths and
    # at paths more files apart than the workers hold at once, with other
    # attributes there; every line starts with a space or a digit, so that
    # -p finds no function line and only takes the search off the threads.
    python3 - <<'EOF'
import os
text = "  needle one\n 2 filler\n  needle two\n 4\n 5\n 6 needle three\n"
files = {"a/bin1.dat": "needle\0bin\n", "a/none1.txt": " nothing\n",
         "a/one.txt": text, "a/two.txt": text, "z/bin2.dat": "needle\0bin\n",
         "z/far/none2.txt": " nothing\n", "z/far/one.txt": text,
         ".vokattributes": "z/** -diff\n"}
for i in range(150):
    files["m/f%03d.txt" % i] = "".join(
        " row %d of %d%s\n" % (r, i, " needle" if (r + i) % 7 == 0 else "") for r in range(4))
for path, content in files.items():
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    open(path, "w", newline="").write(content)
EOF
    vok update-index --force-remove src/parse.c doc/notes.txt src/deep/tail.txt dots.txt
    rm -r src doc dots.txt
    vok update-index --add .vokattributes $(find a m z -type f | sort)
    local commit
    commit=$(commit_all)
    vok update-ref HEAD "$commit"
    vok rev-list --objects "$commit" | cut -d' ' -f1 | vok pack-objects .vok/objects/pack/pack >/dev/null
    vok prune-packed
    local vok_options gnu_options prefix
    # vok's options | GNU grep's | how GNU's names take the revision's name
    # in front: at each line (y), each NUL-ended name (z) or not (n)
    while IFS='|' read -r vok_options gnu_options prefix; do
        # shellcheck disable=SC2086
        vok grep $vok_options needle HEAD >../ours || true
        # shellcheck disable=SC2086
        vok ls-files | xargs grep -H $gnu_options needle -- >../gnu || true
        # Counts name only the files with matches.
        [[ $vok_options != *-c* ]] || sed -i '/:0$/d' ../gnu
        case $prefix in
        y) sed -i '/^--$/!s|^|HEAD:|' ../gnu ;;
        z) sed -i -z 's|^|HEAD:|' ../gnu ;;
        esac
        cmp ../gnu ../ours || {
            echo "options: $vok_options"; diff ../gnu ../ours; return 1
        }
    done <<'EOF'
-n -I|-n -I|y
-n -a|-n -a|y
-c -a|-c -a|y
-l|-l|y
-L|-L|y
-l -z|-l -Z|z
-h -n -I|-h -n -I|n
-v -n -I|-v -n -I|y
-i -w -n -I|-i -w -n -I|y
-n -C1 -I|-n -C1 -I|y
-A2 -a|-A2 -a|y
EOF
    run --separate-stderr vok grep --cached -n -I needle
    assert_output "$(vok ls-files | xargs grep -H -n -I needle --)"
    # The search on one thread, byte for byte, binary files included.
    while read -r options; do
        # shellcheck disable=SC2086
        vok grep $options needle HEAD >../threads || true
        # shellcheck disable=SC2086
        vok grep -p $options needle HEAD >../one-thread || true
        cmp ../one-thread ../threads || { echo "options: $options"; return 1; }
    done <<'EOF'
-n
-c
-h
-v -n
-n -C1 -I
-z -n
-a -A1
--color=always -n
EOF
}

@test "a blob missing from the store is reported under each path that holds it" {
    local id tree
    id=$(printf 'lost needle\n' | vok hash-object -w --stdin)
    printf 'needle\n' >found.txt
    vok update-index --add found.txt
    for path in a-lost m/lost z/far/lost; do
        vok update-index --add --cacheinfo 100644 "$id" "$path"
    done
    tree=$(vok write-tree)
    rm ".vok/objects/${id:0:2}/${id:2}"
    # The tree, then the index, with the names of each.
    local words prefix
    for words in "needle $tree|$tree:" "--cached needle|"; do
        prefix=${words#*|}
        # shellcheck disable=SC2086
        run --separate-stderr vok grep -n ${words%|*}
        assert_success
        assert_output "${prefix}found.txt:1:needle"
        # The workers report in the order they finish.
        [ "$(sort <<<"$stderr")" = "error: '${prefix}a-lost': unable to read $id
error: '${prefix}m/lost': unable to read $id
error: '${prefix}z/far/lost': unable to read $id" ]
    done
}
