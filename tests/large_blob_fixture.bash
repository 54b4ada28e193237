# Shared by the large-blob tests (large_blobs.bats,
# large_blob_comparisons.bats): a repository holding files a little above
# the size from which blobs are read in pieces, and ids and sums computed
# by sha1sum.

# A little above the size from which blobs are read in pieces.
large_lines=2600000

# The id of a file's content as a blob, computed with sha1sum.
expected_id() {
    { printf 'blob %d\0' "$(wc -c <"$1")"; cat "$1"; } | sha1sum | cut -d' ' -f1
}

sum_of() {
    sha1sum "$1" | cut -d' ' -f1
}

# A repository with a committed large text file (keyword marker, letters
# and LF line ends) and a large binary one, their expected sums kept
# beside it.
make_repo() {
    vok init -q repo 2>/dev/null
    cd repo
    { printf 'head $Id$ of the text\n'; seq 1 "$large_lines"; printf 'last line\n'; } >text
    { printf 'bin\0ary'; seq 1 "$large_lines"; } >binary
    cp text ../text.orig
    cp binary ../binary.orig
    vok add text binary
    vok commit -q -m large
}
