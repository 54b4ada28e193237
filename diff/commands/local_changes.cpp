// The save of local changes and their restore.
#include "diff/commands/local_changes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/files/lock_file.h"
#include "base/output/output.h"
#include "base/report/report.h"
#include "base/text/hex.h"
#include "diff/commands/merge_base.h"
#include "diff/merge_run/merge_run.h"
#include "index/commands/add.h"
#include "index/entry/entry_refresh.h"
#include "index/file/cached_tree.h"
#include "index/file/index_lock.h"
#include "index/file/staging_index.h"
#include "index/unpack/unpack.h"
#include "index/unpack/unpack_rules.h"
#include "objects/commit/commit.h"
#include "objects/tree/tree.h"
#include "refs/revision/revision.h"
#include "refs/store/ref_store.h"

namespace {

// Turns the index and the working tree into commits, and such commits back into both. Saving
// writes one tree from the index as loaded, then stages head paths and file changes in memory and
// writes a second tree, so the order of those steps decides what each tree holds. Restoring checks
// the record and the current state first, then moves the working tree and last replaces the index.
// Both directions work on the one shared index, which load_index rereads from disk, and failures
// end the process through fatal_exit.
const char usage_text[] = "vok local-changes (save | restore <commit>)";
const char branch_namespace[] = "refs/heads/";

staging_index *const the_index = &default_staging_index;

bool same_id(const content_id &a, const content_id &b)
{
    return !memcmp(a.hash, b.hash, content_id_size);
}

// The head commit and, in *label, "BRANCH: ABBREV SUBJECT" for the
// messages of the record. Fatal on a branch without a commit.
commit_rec *read_head(std::string *label)
{
    content_id id;
    const char *ref = ref_resolve_chain("HEAD", &id, 0, nullptr);
    commit_rec *head = ref ? commit_from_id_peeled(id, 1) : nullptr;
    if (!head || commit_load(head))
        fatal_exit("there is no commit to record local changes on");
    // restore passes null, as it needs only the commit.
    if (!label)
        return head;
    // With refs/heads/topic the label begins "topic: "; a ref outside that namespace gives "(no
    // branch): ".
    if (!strncmp(ref, branch_namespace, strlen(branch_namespace)))
        *label = ref + strlen(branch_namespace);
    else
        *label = "(no branch)";
    *label += ": ";
    *label += revname_shortest_abbrev(head->object.id, 7);
    const char *subject = nullptr;
    int length = head->text ? commit_first_body_line(head->text, &subject) : 0;
    if (length) {
        *label += ' ';
        // The subject is a stretch inside the commit text, so it is copied by length. Without a
        // subject the label ends at the abbreviated id, with no trailing space.
        label->append(subject, static_cast<size_t>(length));
    }
    return head;
}

void load_index()
{
    // Drops in-memory changes left by earlier steps, so that what follows starts from the index on
    // disk.
    idx_discard(the_index);
    if (idx_load(the_index) < 0)
        fatal_exit("index file corrupt");
    // A tree holds one entry per path, so the several stages of an unmerged path could not be
    // written as one.
    if (idx_has_unmerged(the_index))
        fatal_exit("cannot record local changes while paths are unmerged");
}

// Puts a path of the head that the index lacks back into the index (in
// memory), so that its working-tree file is recorded.
int add_missing_head_path(const content_id &id, const char *base, size_t base_length,
                          const char *name, uint32_t mode, int, void *)
{
    // A directory gets no index entry of its own; the paths below it arrive in their own calls,
    // with base set.
    if (tree_mode_is_dir(mode))
        return 1;
    std::string path = std::string(base, base_length) + name;
    if (idx_find_pos(the_index, path.c_str(), idx_make_flags(path.size(), 0)) >= 0)
        return 0;
    // A path that is a directory of the index, or below a file of it, stays
    // out: the index's own entries tell what is there.
    std::string below = path + "/";
    // Searching for "doc/" rather than "doc" matters because "doc-old" and "doc.txt" sort between
    // the two. A miss returns -position - 1, so -4 means the path would go at 3, where the first
    // entry below "doc/" would be.
    int at = idx_find_pos(the_index, below.c_str(), idx_make_flags(below.size(), 0));
    if (at < 0)
        at = -at - 1;
    // The position equals count when the path sorts after the last entry, hence the bound check.
    if (at < static_cast<int>(the_index->count) &&
        !strncmp(the_index->entries[at]->path, below.c_str(), below.size()))
        return 0;
    // For "a/b/c" this looks up "a" and then "a/b"; slash doubles as the length of the prefix.
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
        if (idx_find_pos(the_index, path.substr(0, slash).c_str(), idx_make_flags(slash, 0)) >= 0)
            return 0;
    // The head's id is only a starting value: stage_tracked_changes later brings the entry in line
    // with the file.
    staged_entry *entry = idx_entry_new(mode, id, path.c_str(), 0, 0);
    // The index owns the entry once it is inserted; on failure it still belongs to this function.
    if (entry && idx_insert_entry(the_index, entry, idx_insert_may_add))
        free(entry);
    return 0;
}

content_id commit_of(const char *message, const content_id &tree, commit_rec *first,
                     commit_rec *second)
{
    commit_chain *parents = nullptr;
    commit_chain **link = &parents;
    // Keeping a pointer to the tail makes first the first parent. read_record relies on that
    // order: head first, index commit second.
    link = &commit_chain_push(first, link)->next;
    if (second)
        commit_chain_push(second, link);
    content_id id;
    if (commit_create_object(message, tree, parents, &id, nullptr))
        fatal_exit("cannot write the commit that records local changes");
    return id;
}

int save()
{
    std::string label;
    commit_rec *head = read_head(&label);
    load_index();
    idx_refresh_all(the_index, idx_refresh_all_quiet, nullptr, nullptr, nullptr);
    content_id index_tree, work_tree;
    // Must come before the two steps below, which change the same index in memory and would mix
    // unstaged content into this tree.
    if (merge_write_index_tree(&index_tree))
        fatal_exit("cannot write the index as a tree");
    if (tree_visit_entries(head->tree, "", 0, 0, nullptr, add_missing_head_path, nullptr))
        fatal_exit("cannot read the tree of the head");
    stage_tracked_changes(nullptr, nullptr, 0);
    if (merge_write_index_tree(&work_tree))
        fatal_exit("cannot write the working tree as a tree");
    const content_id &head_tree = head->tree->object.id;
    // Both trees must match the head. A change that was staged and then undone in the file leaves
    // work_tree equal to the head but index_tree different, and still needs a record.
    if (same_id(index_tree, head_tree) && same_id(work_tree, head_tree))
        return 0;

    // The index commit is written first because the record names it as its second parent.
    std::string index_message = "index on " + label + "\n";
    commit_rec *index_commit =
        commit_from_id_or_error(commit_of(index_message.c_str(), index_tree, head, nullptr));
    std::string message = "local changes on " + label + "\n";
    content_id record = commit_of(message.c_str(), work_tree, head, index_commit);
    out_printf("%s\n", hex_from_content_id(record));
    return 0;
}

// The record's index commit, after checking that name is such a record;
// the record itself and the head it was made on in *record and *base.
commit_rec *read_record(const char *name, commit_rec **record_out, commit_rec **base)
{
    commit_rec *record = merge_commit_from_arg(name);
    commit_chain *parents = record->parents;
    // Requires exactly two parents and takes the second.
    commit_rec *index_commit = parents && parents->next && !parents->next->next
                                   ? parents->next->item : nullptr;
    if (index_commit && commit_load(index_commit))
        index_commit = nullptr;
    // The index commit must have a single parent, the same commit as the record's first parent.
    // Only this shape is tested; the messages are not read.
    if (!index_commit || !index_commit->parents || index_commit->parents->next ||
        index_commit->parents->item != parents->item)
        fatal_exit("'%s' is no record of local changes", name);
    *record_out = record;
    *base = parents->item;
    return index_commit;
}

// Makes the index hold the tree, the working tree left alone; entries that
// match their files are refreshed.
void read_index_tree(tree_rec *tree)
{
    static lock_record lock;
    // The lock is taken before the index is read, so that no other holder can change the file
    // between this read and the write below.
    int fd = lock_take_index(&lock, 1);
    load_index();
    if (tree_load(tree))
        fatal_exit("cannot read tree %s", hex_from_content_id(tree->object.id));
    tree_reader reader;
    treerd_init(&reader, tree->buffer, tree->size);
    unpack_settings settings;
    unpack_settings_init(&settings);
    settings.reset = 1;
    settings.merge = 1;
    settings.head_index = 1;
    settings.merge_fn = unpack_merge_one_tree;
    settings.src_index = the_index;
    settings.dst_index = the_index;
    // The cached tree describes the entries about to be replaced, so it must not outlive them.
    ctree_release(&the_index->cache_tree);
    int result = unpack_into_index(1, &reader, &settings);
    unpack_settings_release(&settings);
    if (result)
        fatal_exit("cannot read the recorded index");
    idx_refresh_all(the_index, idx_refresh_all_quiet, nullptr, nullptr, nullptr);
    // The new index goes into the lock file and takes effect only when the lock is committed; a
    // fatal exit before that leaves the old index in place.
    if (idx_write_fd(the_index, fd) || lock_commit_index(&lock))
        fatal_exit("unable to write new index file");
}

int restore(const char *name)
{
    commit_rec *base = nullptr;
    commit_rec *record = nullptr;
    commit_rec *index_commit = read_record(name, &record, &base);
    commit_rec *head = read_head(nullptr);
    // The checkout below goes from the head to the record, so its differences are the recorded
    // changes only when the head is the base.
    if (head != base)
        fatal_exit("the local changes of '%s' were recorded on %s, not on the head", name,
                   revname_shortest_abbrev(base->object.id, 7));
    load_index();
    idx_refresh_all(the_index, idx_refresh_all_quiet, nullptr, nullptr, nullptr);
    content_id index_tree;
    if (merge_write_index_tree(&index_tree))
        fatal_exit("cannot write the index as a tree");
    // read_index_tree replaces the whole index, so anything staged now would be lost.
    if (!same_id(index_tree, head->tree->object.id))
        fatal_exit("the index holds staged changes, which the restore would replace");
    idx_discard(the_index);
    // Runs before the index is replaced, so a collision stops the restore with the index still
    // unreplaced. For a file at v1 in the head, v2 staged and v3 on disk when saved, this step
    // writes v3 and the next puts v2 in the index.
    if (merge_fast_forward_checkout(head->object.id, record->object.id))
        fatal_exit("cannot put back the working tree of '%s'", name);
    read_index_tree(index_commit->tree);
    return 0;
}

} // namespace

int local_changes_command(int argc, const char **argv, const char *)
{
    // argv[0] is the command's own name, so save takes no argument and restore exactly one; other
    // forms end with the usage text.
    if (argc == 2 && !strcmp(argv[1], "save"))
        return save();
    if (argc == 3 && !strcmp(argv[1], "restore"))
        return restore(argv[2]);
    usage_exit(usage_text);
}
