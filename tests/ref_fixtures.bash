# Shared fixtures of the reference-command tests: a repository with fixed
# identities, objects written from bytes built here, and their ids computed
# with sha1sum so that no id is taken from vok itself.

ZERO=0000000000000000000000000000000000000000
EMPTY_TREE=4b825dc642cb6eb9a060e54bf8d69288fbee4904

ref_identities() {
    export VOK_AUTHOR_NAME="Ilse Marwood" VOK_AUTHOR_EMAIL=ilse.marwood@example.org
    export VOK_AUTHOR_DATE="1600000000 +0100"
    export VOK_COMMITTER_NAME="Tamsin Okoro" VOK_COMMITTER_EMAIL=tamsin.okoro@example.net
    export VOK_COMMITTER_DATE="1600000100 -0300"
}

ref_repo() {
    export VOK_TEMPLATE_DIR= VOK_CONFIG_NOSYSTEM=1
    vok init -q repo 2>/dev/null
    cd repo || return 1
    ref_identities
}

# The id of the bytes of a file as an object of the type.
object_id() {
    local type=$1 file=$2
    { printf '%s %d\0' "$type" "$(wc -c <"$file")"; cat "$file"; } | sha1sum | cut -d' ' -f1
}

# Stores the bytes of a file as an object of the type and prints its id,
# after checking that vok's id is the one sha1sum gives.
store_object() {
    local type=$1 file=$2 id expected
    id=$(vok hash-object -w -t "$type" "$file") || return 1
    expected=$(object_id "$type" "$file")
    [ "$id" = "$expected" ] || { echo "id $id, expected $expected" >&2; return 1; }
    printf '%s\n' "$id"
}

# A commit of the empty tree: make_commit SUBJECT TIME [PARENT...].
make_commit() {
    local subject=$1 time=$2 file
    shift 2
    file=$(mktemp "$BATS_TEST_TMPDIR/commit.XXXXXX")
    {
        printf 'tree %s\n' "$EMPTY_TREE"
        for parent in "$@"; do printf 'parent %s\n' "$parent"; done
        printf 'author Ilse Marwood <ilse.marwood@example.org> %s +0100\n' "$time"
        printf 'committer Tamsin Okoro <tamsin.okoro@example.net> %s +0100\n' "$time"
        printf '\n%s\n' "$subject"
    } >"$file"
    store_object commit "$file"
}

# An annotated tag object: make_tag_object NAME OBJECT TYPE TIME MESSAGE.
make_tag_object() {
    local file
    file=$(mktemp "$BATS_TEST_TMPDIR/tag.XXXXXX")
    printf 'object %s\ntype %s\ntag %s\ntagger Tamsin Okoro <tamsin.okoro@example.net> %s +0000\n\n%s\n' \
        "$2" "$3" "$1" "$4" "$5" >"$file"
    store_object tag "$file"
}
