# A 20-commit history for the bisection tests, built with the plumbing
# commands only. c1..c20 are a line; s1..s3 fork from c5 and come back in
# the merge m (parents c11 and s3, made with commit-tree), which c12 follows.
# Each commit writes its own name into step.txt; from c14 on verdict.txt
# holds "broken", so c14 is the first bad commit. The work tree is checked
# out at main (c20).
# ids.txt gets "NAME ID" lines.

bisect_commit() {
    local name=$1 verdict=$2 when=$3
    shift 3
    local step verdict_blob tree args=() parent
    step=$(printf '%s\n' "$name" | vok hash-object -w --stdin)
    verdict_blob=$(printf '%s\n' "$verdict" | vok hash-object -w --stdin)
    tree=$(printf '100644 blob %s\tstep.txt\n100644 blob %s\tverdict.txt\n' \
        "$step" "$verdict_blob" | vok mktree)
    for parent in "$@"; do args+=(-p "$parent"); done
    VOK_AUTHOR_DATE="$((1750000000 + when)) +0000" VOK_COMMITTER_DATE="$((1750000000 + when)) +0000" \
        vok commit-tree "$tree" "${args[@]}" <<<"$name"
}

build_bisect_fixture() {
    export VOK_TEMPLATE_DIR=
    export VOK_AUTHOR_NAME="Oriel Venn" VOK_AUTHOR_EMAIL="oriel@example.org"
    export VOK_COMMITTER_NAME="Oriel Venn" VOK_COMMITTER_EMAIL="oriel@example.org"
    vok init -q repo >/dev/null
    cd repo || return 1
    local i previous="" id verdict
    : >../ids.txt
    for i in $(seq 1 20); do
        if [ "$i" -eq 12 ]; then
            local s1 s2 s3 c5 m
            c5=$(awk '$1 == "c5" { print $2 }' ../ids.txt)
            s1=$(bisect_commit s1 ok 505 "$c5")
            s2=$(bisect_commit s2 ok 605 "$s1")
            s3=$(bisect_commit s3 ok 705 "$s2")
            m=$(bisect_commit m ok 1150 "$previous" "$s3")
            printf 's1 %s\ns2 %s\ns3 %s\nm %s\n' "$s1" "$s2" "$s3" "$m" >>../ids.txt
            previous=$m
        fi
        verdict=ok
        [ "$i" -ge 14 ] && verdict=broken
        id=$(bisect_commit "c$i" "$verdict" $((i * 100)) ${previous:+"$previous"})
        printf 'c%s %s\n' "$i" "$id" >>../ids.txt
        previous=$id
    done
    vok update-ref refs/heads/main "$previous"
    vok checkout -q -f main
}
