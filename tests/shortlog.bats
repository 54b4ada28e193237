#!/usr/bin/env bats
# shortlog: subjects grouped by author through the author map, counts,
# ordering by count, e-mails, wrapping, the bracket prefix, and a log read
# from standard input.

load test_helper

setup() {
    common_setup
    vok init -q repo
    cd repo
    tree=$(printf '' | vok mktree)
    n=0
    mc() { # author email subject
        n=$((n + 1))
        parent=${last:+-p $last}
        # shellcheck disable=SC2086
        last=$(VOK_AUTHOR_NAME="$1" VOK_AUTHOR_EMAIL="$2" VOK_COMMITTER_NAME="Keeper" \
            VOK_COMMITTER_EMAIL="keeper@example.org" VOK_AUTHOR_DATE="@$((1760000000 + n)) +0000" \
            VOK_COMMITTER_DATE="@$((1760000000 + n)) +0000" vok commit-tree "$tree" $parent <<<"$3")
    }
    last=
    mc "Nadia Brenn" "nadia@brenn.example" "Add the parser"
    mc "Otto Vale" "otto@vale.example" "[PATCH 2/3] Fix the lexer"
    mc "nadia" "nadia@old.example" "Tidy the docs"
    mc "Otto Vale" "otto@vale.example" "[PATCH without a closing bracket"
    mc "Otto Vale" "otto@vale.example" "Speed up the reader, which was far too slow on long inputs with many lines"
    vok update-ref refs/heads/main "$last"
    vok symbolic-ref HEAD refs/heads/main
}

@test "subjects by author, oldest first, bracket prefixes cut" {
    run --separate-stderr vok shortlog main
    assert_success
    assert_output "Nadia Brenn (1):
      Add the parser

Otto Vale (3):
      Fix the lexer
      [PATCH without a closing bracket
      Speed up the reader, which was far too slow on long inputs with many lines

nadia (1):
      Tidy the docs"
}

@test "the author map folds identities; counts, order by count and e-mails" {
    printf 'Nadia Brenn <nadia@brenn.example> nadia <nadia@old.example>\n' >.mailmap
    run --separate-stderr vok shortlog -s -n main
    assert_output "     3	Otto Vale
     2	Nadia Brenn"
    run --separate-stderr vok shortlog -s -e main
    assert_output "     2	Nadia Brenn <nadia@brenn.example>
     3	Otto Vale <otto@vale.example>"
}

@test "wrapping and its argument checks" {
    run --separate-stderr vok shortlog -w40,2,4 main
    assert_success
    assert_line "  Speed up the reader, which was far"
    assert_line "    too slow on long inputs with many"
    assert_line "    lines"
    for bad in 10,10 10,2,12 x; do
        run --separate-stderr vok shortlog -w"$bad" main
        assert_failure 129
    done
    run --separate-stderr vok shortlog -w10,0,0 main
    assert_success
}

@test "a log on standard input is summarised when no revision is named" {
    run --separate-stderr bash -c "'$VOK_BIN' log main | '$VOK_BIN' shortlog -s"
    assert_success
    assert_output "     1	Nadia Brenn
     3	Otto Vale
     1	nadia"
}
