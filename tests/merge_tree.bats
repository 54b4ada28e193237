#!/usr/bin/env bats
# merge-tree: how three trees would merge, shown path by path with the
# versions and the change from our version to the merged text; trivial
# merges print nothing; the index and work tree are not touched.

load test_helper

# blob TEXT: the id of a new blob holding the printf format TEXT.
blob() {
    printf "$1" | vok hash-object -w --stdin
}

# tree "MODE ID PATH"...: a tree of those entries.
tree() {
    rm -f .vok/index
    printf '%s\n' "$@" | sed 's/^\([^ ]*\) \([^ ]*\) /\1 \2 0\t/' | vok update-index --index-info
    vok write-tree
}

setup() {
    common_setup
    vok init -q repo
    cd repo
    same=$(blob 'same\n')
    v1=$(blob 'l1\nl2\nl3\n') v2=$(blob 'l1\nours\nl3\n') v3=$(blob 'l1\ntheirs\nl3\n')
    e1=$(blob 'deep\n') e2=$(blob 'deeper\n')
    gone=$(blob 'going\n') twin=$(blob 'twin\n') fresh=$(blob 'fresh\n')
    B=$(tree "100644 $same same.txt" "100644 $v1 ours-edit.txt" "100644 $v1 theirs-edit.txt" \
        "100644 $v1 both-edit.txt" "100644 $gone gone.txt" "100644 $e1 dir/e.txt" \
        "100644 $gone both-gone.txt")
    O=$(tree "100644 $same same.txt" "100644 $v2 ours-edit.txt" "100644 $v1 theirs-edit.txt" \
        "100644 $v2 both-edit.txt" "100644 $gone gone.txt" "100644 $e1 dir/e.txt" \
        "100644 $twin twin.txt")
    T=$(tree "100644 $same same.txt" "100644 $v1 ours-edit.txt" "100644 $v3 theirs-edit.txt" \
        "100644 $v3 both-edit.txt" "100644 $e2 dir/e.txt" "100644 $twin twin.txt" \
        "100644 $fresh fresh.txt")
    rm -f .vok/index
}

@test "each kind of path: changed in both, merged, added and removed on one side, added and removed in both" {
    run --separate-stderr vok merge-tree "$B" "$O" "$T"
    assert_success
    assert_output "changed in both
  base   100644 $v1 both-edit.txt
  our    100644 $v2 both-edit.txt
  their  100644 $v3 both-edit.txt
@@ -1,3 +1,7 @@
 l1
+<<<<<<< ours
 ours
+=======
+theirs
+>>>>>>> theirs
 l3
removed in both
  base   100644 $gone both-gone.txt
merged
  result 100644 $e2 dir/e.txt
  our    100644 $e1 dir/e.txt
@@ -1 +1 @@
-deep
+deeper
added in remote
  their  100644 $fresh fresh.txt
@@ -0,0 +1 @@
+fresh
removed in remote
  base   100644 $gone gone.txt
  our    100644 $gone gone.txt
@@ -1 +0,0 @@
-going
merged
  result 100644 $v3 theirs-edit.txt
  our    100644 $v1 theirs-edit.txt
@@ -1,3 +1,3 @@
 l1
-l2
+theirs
 l3
added in both
  our    100644 $twin twin.txt
  their  100644 $twin twin.txt"
    # Nothing was staged or written.
    [ ! -e .vok/index ]
    [ -z "$(ls)" ]
}

@test "the other direction: what ours changed is what merges in" {
    run --separate-stderr vok merge-tree "$B" "$T" "$O"
    assert_success
    [[ "$output" == *"added in local
  our    100644 $fresh fresh.txt"* ]]
    [[ "$output" == *"removed in local
  base   100644 $gone gone.txt
  their  100644 $gone gone.txt"* ]]
    [[ "$output" == *"merged
  result 100644 $v2 ours-edit.txt
  our    100644 $v1 ours-edit.txt"* ]]
}

@test "bad arguments: usage 129, names that are not trees 128" {
    run --separate-stderr vok merge-tree "$B" "$O"
    assert_failure 129
    run --separate-stderr vok merge-tree "$B" "$O" no-such-tree
    assert_failure 128
    run --separate-stderr vok merge-tree "$B" "$O" "$same"
    assert_failure 128
}
