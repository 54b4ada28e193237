# Small histories for the exchange tests, built with plumbing commands only.

export VOK_AUTHOR_NAME="Oriel Vantassel" VOK_AUTHOR_EMAIL="oriel@pinecrest.invalid"
export VOK_COMMITTER_NAME="Oriel Vantassel" VOK_COMMITTER_EMAIL="oriel@pinecrest.invalid"

# chain_commit PARENT-OR-EMPTY N: a commit whose tree holds n.txt = N and
# step.txt = N, dated by N; prints its id.
chain_commit() {
    local parent=$1 n=$2 blob tree
    blob=$(printf 'step %s\n' "$n" | vok hash-object -w --stdin)
    tree=$(printf '100644 blob %s\tn.txt\n100644 blob %s\tstep.txt\n' "$blob" "$blob" | vok mktree)
    VOK_AUTHOR_DATE="$((1700000000 + n * 60)) +0000" VOK_COMMITTER_DATE="$((1700000000 + n * 60)) +0000" \
        vok commit-tree "$tree" ${parent:+-p "$parent"} <<<"step $n"
}

# make_chain REF FROM TO [PARENT]: commits FROM..TO on top of PARENT, REF set to
# the last; the ids go to ids/N.
make_chain() {
    local ref=$1 from=$2 to=$3 parent=${4:-} n
    mkdir -p "$TEST_ROOT/ids"
    for ((n = from; n <= to; n++)); do
        parent=$(chain_commit "$parent" "$n")
        echo "$parent" >"$TEST_ROOT/ids/$n"
    done
    vok update-ref "$ref" "$parent"
}

id_of() {
    cat "$TEST_ROOT/ids/$1"
}
