// The recursive merge of commits and the three-way merge of trees.
#include "diff/merge/merge_recursive.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/config/config.h"
#include "base/files/io.h"
#include "base/files/lock_file.h"
#include "base/output/output.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/trace/trace.h"
#include "diff/glue/ldiff.h"
#include "diff/queue/diff_queue.h"
#include "diff/settings/diff_settings.h"
#include "diff/tree/tree_diff.h"
#include "index/file/cached_tree.h"
#include "index/file/index_lock.h"
#include "index/file/staging_index.h"
#include "index/unpack/unpack.h"
#include "index/unpack/unpack_rules.h"
#include "objects/commit/commit.h"
#include "objects/records/object_table.h"
#include "objects/records/tag.h"
#include "objects/store/object_store.h"
#include "objects/tree/tree.h"
#include "refs/revision/revision.h"

const char merge_verbosity_variable[] = "VOK_MERGE_VERBOSITY";

namespace {

constexpr int object_type_commit = 1;
constexpr int object_type_tree = 2;

constexpr const char *temporary_branch_one = "Temporary merge branch 1";
constexpr const char *temporary_branch_two = "Temporary merge branch 2";
constexpr const char *merged_ancestors_label = "merged common ancestors";

bool id_is_zero(const content_id &id)
{
    static const content_id zero{};
    return !memcmp(id.hash, zero.hash, sizeof zero.hash);
}

// A commit that exists only in memory, for a tree or a merged ancestor.
commit_rec *make_virtual_commit(tree_rec *tree, const char *description)
{
    commit_rec *commit = obj_alloc_commit();
    commit->object.parsed = 1;
    commit->object.type = object_type_commit;
    commit->tree = tree;
    commit->extra = mem_dup_text(description);
    return commit;
}

} // namespace

tree_rec *merge_empty_tree()
{
    // Built on the first call and kept, so each later call returns the same record. The
    // zero-length tree is registered in memory, so histories without a common ancestor still get a
    // tree that can be loaded as their base.
    static tree_rec *tree;
    if (!tree) {
        content_id id;
        odb_register_memory_object("", 0, object_type_tree, &id);
        tree = tree_find_or_make(id);
    }
    return tree;
}

// Virtual commits have no id; their extra pointer holds the description.
static bool merge_commit_is_virtual(const commit_rec *commit)
{
    return commit->extra && id_is_zero(commit->object.id);
}

// ---------------------------------------------------------------------------
// Settings.

int merge_config_keys(const char *key, const char *value, void *data)
{
    auto *settings = static_cast<merge_settings *>(data);
    if (!strcasecmp(key, "merge.verbosity")) {
        settings->verbosity = cfg_parse_int(key, value);
        return 0;
    }
    if (!strcasecmp(key, "diff.renamelimit")) {
        settings->diff_rename_limit = cfg_parse_int(key, value);
        return 0;
    }
    if (!strcasecmp(key, "merge.renamelimit")) {
        settings->merge_rename_limit = cfg_parse_int(key, value);
        return 0;
    }
    return ldiff_conflict_style_config(key, value, nullptr);
}

// Settles the values in rising priority: defaults, then configuration, then the environment
// variable. The adjustment of the options comes after these because it depends on the final
// verbosity.
void merge_settings_init(merge_settings *settings)
{
    *settings = merge_settings{};
    settings->verbosity = 2;
    // -1 means not configured. detect_renames tests for zero or more, so a configured 0 counts as
    // a choice and hides the fallbacks behind it.
    settings->diff_rename_limit = -1;
    settings->merge_rename_limit = -1;
    settings->options = merge_opt_buffered;
    cfg_read_all(merge_config_keys, settings);
    if (const char *value = getenv(merge_verbosity_variable))
        settings->verbosity = static_cast<int>(strtol(value, nullptr, 10));
    if (settings->verbosity > 4)
        settings->options &= ~merge_opt_buffered;
    tbuf_setup(&settings->output, 0);
    settings->current_files.owns_texts = 1;
    settings->current_dirs.owns_texts = 1;
}

void merge_settings_release(merge_settings *settings)
{
    tbuf_free_data(&settings->output);
    nlist_clear(&settings->current_files, 0);
    nlist_clear(&settings->current_dirs, 0);
}

// ---------------------------------------------------------------------------
// Messages.

void merge_output_flush(merge_settings *settings)
{
    if (!settings->output.length)
        return;
    out_write(settings->output.data, settings->output.length);
    out_flush();
    tbuf_clear(&settings->output);
}

void merge_output(merge_settings *settings, int level, const char *format, ...)
{
    // At the default verbosity 2, a level 2 message shows in the outer merge but not in the merge
    // of ancestors. From 5 up every message shows, whatever its level or depth.
    bool shown = (settings->call_depth == 0 && level <= settings->verbosity) ||
                 settings->verbosity >= 5;
    if (!shown)
        return;
    for (int i = 0; i < settings->call_depth; i++)
        tbuf_append_text(&settings->output, "  ");
    va_list args;
    va_start(args, format);
    tbuf_vprintf(&settings->output, format, args);
    va_end(args);
    tbuf_append_byte(&settings->output, '\n');
    if (!(settings->options & merge_opt_buffered))
        merge_output_flush(settings);
}

void merge_output_commit_line(merge_settings *settings, commit_rec *commit)
{
    // The lines below go straight to the output, so buffered messages must leave first, or
    // "Merging:" would appear after the commits it introduces.
    merge_output_flush(settings);
    for (int i = 0; i < settings->call_depth; i++)
        out_text("  ");
    if (merge_commit_is_virtual(commit)) {
        out_printf("virtual %s\n", static_cast<const char *>(commit->extra));
        return;
    }
    out_printf("%s ", revname_shortest_abbrev(commit->object.id, 7));
    if (commit_load(commit)) {
        out_line("(bad commit)");
        return;
    }
    const char *start = nullptr;
    int length = commit->text ? commit_first_body_line(commit->text, &start) : 0;
    if (length > 0)
        out_printf("%.*s", length, start);
    out_byte('\n');
}

// ---------------------------------------------------------------------------
// Commits.

commit_rec *merge_commit_or_virtual(const content_id &id, const char *name)
{
    repo_object *object = obj_load_by_id(id);
    if (object)
        object = tag_peel_object(object, name, 0);
    if (!object) {
        report_error("%s does not name an object", name);
        return nullptr;
    }
    if (object->type == object_type_tree) {
        auto *tree = reinterpret_cast<tree_rec *>(object);
        if (tree_load(tree))
            return nullptr;
        // The tree is wrapped in a commit so that the recursive merge can treat both kinds alike.
        // Being virtual, it has no history to search, and its merge starts from the empty tree if
        // no bases are given.
        return make_virtual_commit(tree, name);
    }
    if (object->type == object_type_commit) {
        auto *commit = reinterpret_cast<commit_rec *>(object);
        // A commit without a tree is refused here because merge_recursive_commits reads the tree
        // of each commit without a test.
        if (commit_load(commit) || !commit->tree) {
            report_error("%s: cannot read the commit", name);
            return nullptr;
        }
        return commit;
    }
    report_error("%s is neither a commit nor a tree", name);
    return nullptr;
}

// Reduces the common ancestors to one base by merging them with each other, calling itself one
// level deeper, and then merges the two trees over that base. Returns 1 when clean and 0 with
// conflicts. The ancestors chain is used up. *out is set only in inner calls; the outermost leaves
// its result in the index and the work tree.
int merge_recursive_commits(merge_settings *settings, commit_rec *head, commit_rec *merge,
                            commit_chain *ancestors, commit_rec **out)
{
    int header_level = settings->call_depth ? 5 : 4;
    if (settings->verbosity >= header_level) {
        merge_output(settings, 4, "Merging:");
        merge_output_commit_line(settings, head);
        merge_output_commit_line(settings, merge);
    }
    // Null asks for the ancestors to be looked up. Virtual commits are not searched, so with three
    // bases the first two merge into a virtual commit, and the merge of that with the third runs
    // over the empty tree.
    if (!ancestors) {
        if (merge_commit_is_virtual(head) || merge_commit_is_virtual(merge)) {
            ancestors = nullptr;
        } else {
            commit_chain *bases = commit_common_ancestors_two(head, merge, 1);
            for (commit_chain *node = bases; node; node = node->next)
                commit_chain_push(node->item, &ancestors);
            commit_chain_release(bases);
        }
    }
    if (settings->verbosity > 4) {
        unsigned count = commit_chain_length(ancestors);
        merge_output(settings, 5, "found %u common ancestor%s:", count, count == 1 ? "" : "s");
        for (commit_chain *node = ancestors; node; node = node->next)
            merge_output_commit_line(settings, node->item);
    }

    commit_rec *merged_base = commit_chain_take_first(&ancestors);
    if (!merged_base)
        merged_base = make_virtual_commit(merge_empty_tree(), "ancestor");

    // Folds the bases from the left: B1, B2 and B3 become V1 from B1 and B2, then V2 from V1 and
    // B3. With one base the loop does not run.
    while (commit_rec *next = commit_chain_take_first(&ancestors)) {
        settings->call_depth++;
        // The inner merge works in the same global index, so what it holds is thrown away first.
        // Inner calls also run under other branch names, which is why the current ones are saved
        // and put back.
        idx_discard(&default_staging_index);
        const char *saved1 = settings->branch1;
        const char *saved2 = settings->branch2;
        settings->branch1 = temporary_branch_one;
        settings->branch2 = temporary_branch_two;
        commit_rec *inner = nullptr;
        int result = merge_recursive_commits(settings, merged_base, next, nullptr, &inner);
        settings->branch1 = saved1;
        settings->branch2 = saved2;
        settings->call_depth--;
        // A result of 0, meaning conflicts, is accepted: the inner merge still yields a tree, and
        // that tree serves as the base. Only a failure or a missing commit stops the run.
        if (result < 0 || !inner)
            fatal_exit("merging the common ancestors failed");
        merged_base = inner;
    }

    // Drops what the inner merges left behind. Only the outermost merge then loads the real index;
    // the inner ones start from an empty one.
    idx_discard(&default_staging_index);
    if (!settings->call_depth)
        idx_load(&default_staging_index);

    settings->ancestor_label = merged_ancestors_label;
    tree_rec *tree = nullptr;
    int clean = merge_tree_triple(settings, head->tree, merge->tree, merged_base->tree, &tree);

    if (settings->call_depth) {
        commit_rec *result = make_virtual_commit(tree, "merged tree");
        commit_chain_push(merge, &result->parents);
        commit_chain_push(head, &result->parents);
        *out = result;
    }
    merge_output_flush(settings);
    if (!settings->call_depth)
        trace_message("merge: rename detection took %.6f s\n", settings->rename_seconds);
    return clean;
}

// Wraps the merge for callers who hold ids, with the index lock around it. Returns 0 when clean, 1
// with conflicts and -1 on error.
int merge_recursive_by_ids(merge_settings *settings, const content_id &head,
                           const content_id &merge, int base_count, const content_id *bases,
                           commit_rec **out)
{
    static auto *lock = new lock_record();
    commit_rec *head_commit = merge_commit_or_virtual(head, settings->branch1);
    if (!head_commit)
        return -1;
    commit_rec *merge_commit = merge_commit_or_virtual(merge, settings->branch2);
    if (!merge_commit)
        return -1;
    // With a base_count of 0 the chain stays null, and merge_recursive_commits looks up the
    // ancestors itself.
    commit_chain *ancestors = nullptr;
    for (int i = 0; i < base_count; i++) {
        char name[content_id_hex_size + 1];
        memcpy(name, hex_from_content_id(bases[i]), sizeof name);
        commit_rec *base = merge_commit_or_virtual(bases[i], name);
        if (!base) {
            commit_chain_release(ancestors);
            return report_error("could not parse object '%s'", name);
        }
        commit_chain_push(base, &ancestors);
    }
    // Taken before the merge loads the index, so that no other process that honours the lock can
    // replace the index between that read and the write below.
    int fd = lock_take_index(lock, 1);
    int clean = merge_recursive_commits(settings, head_commit, merge_commit, ancestors, out);
    if (clean < 0)
        return -1;
    if (default_staging_index.changed) {
        if (idx_write_fd(&default_staging_index, fd) || lock_commit_index(lock))
            return report_error("unable to write the new index file");
    } else {
        lock_rollback(lock);
    }
    return clean ? 0 : 1;
}

// ---------------------------------------------------------------------------
// Trees.

int merge_unpack_trees(int index_only, int aggressive, int base_count, tree_rec *const *bases,
                       tree_rec *head, tree_rec *merge)
{
    if (base_count < 1 || base_count + 2 > unpack_max_trees)
        return report_error("cannot merge over %d bases at once", base_count);
    unpack_settings settings;
    unpack_settings_init(&settings);
    settings.merge = 1;
    // An inner merge must not touch the work tree, as its result is only a base; otherwise the
    // files are updated along with the index.
    if (index_only)
        settings.index_only = 1;
    else
        settings.update = 1;
    settings.aggressive = aggressive;
    // Trees are counted from 1 in the order they are filled in below: with one base, the base is
    // 1, head 2 and merge 3. Changing that order without this index would take the wrong tree for
    // head.
    settings.head_index = base_count + 1;
    settings.merge_fn = unpack_merge_three_way;
    settings.src_index = &default_staging_index;
    settings.dst_index = &default_staging_index;
    unpack_set_command_messages(&settings, "merge");
    // The cached tree of the index tells which directories the index holds
    // unchanged, so that directories no side touched are taken over without
    // reading their trees. Computing it only hashes the index's entries.
    staging_index *index = &default_staging_index;
    // An index with unmerged entries has no single tree, so it is left out. The cached tree only
    // saves work; if the rebuild fails it is dropped and the merge goes on without it.
    if (!index_only && !index->cache_tree && !idx_has_unmerged(index)) {
        idx_batch_end(index);
        index->cache_tree = ctree_node_new();
        if (ctree_rebuild(index->cache_tree, index->entries, static_cast<int>(index->count), 1,
                          1) < 0)
            ctree_release(&index->cache_tree);
    }
    tree_rec *trees[unpack_max_trees];
    int count = 0;
    for (int i = 0; i < base_count; i++)
        trees[count++] = bases[i];
    trees[count++] = head;
    trees[count++] = merge;
    tree_reader readers[unpack_max_trees];
    for (int i = 0; i < count; i++) {
        if (tree_load(trees[i]))
            fatal_exit("unable to read tree %s", hex_from_content_id(trees[i]->object.id));
        treerd_init(&readers[i], trees[i]->buffer, trees[i]->size);
    }
    int result = unpack_into_index(count, readers, &settings);
    unpack_settings_release(&settings);
    // It described the index before the unpacking, which has since changed the entries.
    // merge_index_to_tree starts a new one when it needs it.
    ctree_release(&default_staging_index.cache_tree);
    return result;
}

int merge_unpack_three(int call_depth, tree_rec *common, tree_rec *head, tree_rec *merge)
{
    return merge_unpack_trees(call_depth != 0, 0, 1, &common, head, merge);
}

tree_rec *merge_index_to_tree(merge_settings *settings)
{
    (void)settings;
    staging_index *index = &default_staging_index;
    idx_batch_end(index);
    // A tree holds one version per path, so every entry must be at stage 0. Inner merges come here
    // after merge_decide_unmerged, which has to settle each path even where it reports a conflict.
    if (idx_has_unmerged(index)) {
        con_print_stream(stderr, "BUG: there are unmerged index entries:\n");
        for (uint32_t i = 0; i < index->count; i++) {
            const staged_entry *entry = index->entries[i];
            if (idx_entry_stage(entry))
                con_print_stream(stderr, "BUG: %d %s\n", idx_entry_stage(entry), entry->path);
        }
        fatal_exit("the merged index cannot be written as a tree");
    }
    if (!index->cache_tree)
        index->cache_tree = ctree_node_new();
    if (ctree_rebuild(index->cache_tree, index->entries, static_cast<int>(index->count), 0, 0) <
        0)
        fatal_exit("error building trees");
    return tree_find_or_make(index->cache_tree->id);
}

// ---------------------------------------------------------------------------
// Where a path is a directory: looked up in the two trees along the path.

namespace {

int path_mode_in(merge_settings *settings, tree_rec *tree, const char *path, uint32_t *mode)
{
    if (!tree)
        return -1;
    settings->trees_looked_up++;
    content_id id;
    *mode = 0;
    return tree_find_path_entry(tree->object.id, path, &id, mode);
}

} // namespace

// Looks in head's and then merge's tree and remembers a hit, so the next question about the same
// path needs no tree. A miss is not remembered and is looked up again.
int merge_path_is_dir(merge_settings *settings, const char *path)
{
    if (nlist_has(&settings->current_dirs, path))
        return 1;
    uint32_t mode;
    for (tree_rec *tree : {settings->head_tree, settings->merge_tree}) {
        if (!path_mode_in(settings, tree, path, &mode) && tree_mode_is_dir(mode)) {
            nlist_insert_sorted(&settings->current_dirs, path);
            return 1;
        }
    }
    return 0;
}

// Asks the same two trees, but a hit found there is not added to current_files. A path that is a
// file on one side and a directory on the other gets 1 from both functions.
int merge_path_is_file(merge_settings *settings, const char *path)
{
    if (nlist_has(&settings->current_files, path))
        return 1;
    uint32_t mode;
    for (tree_rec *tree : {settings->head_tree, settings->merge_tree})
        if (!path_mode_in(settings, tree, path, &mode) && !tree_mode_is_dir(mode))
            return 1;
    return 0;
}

// ---------------------------------------------------------------------------
// Renames of one side.

namespace {

merge_stage_record *record_for(merge_settings *settings, name_list *entries, const char *path,
                               tree_rec *common, tree_rec *head, tree_rec *merge)
{
    // There is one record per path, shared by the unmerged entries and the renames of both sides,
    // so a processed mark set through one is seen through the others.
    if (name_list_item *item = nlist_find(entries, path))
        return static_cast<merge_stage_record *>(item->extra);
    auto *record = static_cast<merge_stage_record *>(mem_alloc_zeroed(1, sizeof(merge_stage_record)));
    // Slot 0 is a filler that makes the array index equal the stage: 1 common, 2 head, 3 merge.
    tree_rec *trees[4] = {nullptr, common, head, merge};
    for (int stage = 1; stage <= 3; stage++) {
        settings->trees_looked_up++;
        content_id id;
        uint32_t mode = 0;
        if (!tree_find_path_entry(trees[stage]->object.id, path, &id, &mode) &&
            !tree_mode_is_dir(mode)) {
            record->stages[stage].mode = mode;
            record->stages[stage].id = id;
        }
    }
    nlist_insert_sorted(entries, path)->extra = record;
    return record;
}

// Compares common with side, keeps the pairs with status R and frees the rest. The list is keyed
// by the old path, and each rename is tied to the records of its old and new path, which are added
// to entries if they are not there yet.
name_list *detect_renames(merge_settings *settings, tree_rec *side, tree_rec *common,
                          tree_rec *head, tree_rec *merge, name_list *entries)
{
    auto started = std::chrono::steady_clock::now();
    auto *renames = new name_list();
    renames->owns_texts = 1;
    diff_settings options;
    diff_settings_init(&options);
    options.flags |= diff_flag_recursive;
    options.rename_mode = 1;
    // The first limit that is set wins: with merge.renamelimit unset and diff.renamelimit 200 the
    // limit is 200, and with neither it is 500.
    options.rename_limit = settings->merge_rename_limit >= 0   ? settings->merge_rename_limit
                           : settings->diff_rename_limit >= 0 ? settings->diff_rename_limit
                                                              : 500;
    options.output_format = diff_output_none;
    if (diff_settings_finish(&options) < 0)
        fatal_exit("the settings of rename detection were refused");
    tdiff_trees(common->object.id, side->object.id, "", &options);
    diff_queue_postprocess(&options);
    diff_queue *queue = &pending_diff_queue;
    for (int i = 0; i < queue->count; i++) {
        diff_pair *pair = queue->items[i];
        if (pair->status != 'R') {
            diff_pair_free(pair);
            continue;
        }
        auto *rename = static_cast<merge_rename *>(mem_alloc_zeroed(1, sizeof(merge_rename)));
        rename->pair = pair;
        rename->source = record_for(settings, entries, pair->one->path, common, head, merge);
        rename->destination = record_for(settings, entries, pair->two->path, common, head, merge);
        nlist_insert_sorted(renames, pair->one->path)->extra = rename;
    }
    // The queue is global and its pairs have been freed or handed on. It must be left empty, or
    // the next diff would add to stale pointers.
    queue->count = 0;
    free(queue->items);
    queue->items = nullptr;
    queue->capacity = 0;
    settings->rename_seconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return renames;
}

// Frees the pairs and the renames but not the source and destination records, which belong to the
// entries list.
void free_renames(name_list *renames)
{
    for (uint32_t i = 0; i < renames->count; i++) {
        auto *rename = static_cast<merge_rename *>(renames->items[i].extra);
        diff_pair_free(rename->pair);
        free(rename);
    }
    nlist_clear(renames, 0);
    delete renames;
}

} // namespace

int merge_detect_renames(merge_settings *settings, tree_rec *side, tree_rec *common,
                         tree_rec *head, tree_rec *merge, name_list *entries, name_list **out)
{
    *out = detect_renames(settings, side, common, head, merge, entries);
    return 0;
}

// Works in four steps: gather the unmerged stages by path, handle renames, decide the remaining
// paths, and last those left over for the directory and file decision. Returns 1 when all were
// settled without conflict, 0 otherwise. The last two steps skip records already marked processed,
// so the order decides who settles a path.
int merge_decide_unmerged(merge_settings *settings, tree_rec *head, tree_rec *merge,
                          tree_rec *renames_base)
{
    staging_index *index = &default_staging_index;
    idx_batch_end(index);
    if (!idx_has_unmerged(index))
        return 1;
    int clean = 1;
    nlist_clear(&settings->current_files, 0);
    nlist_clear(&settings->current_dirs, 0);
    settings->current_files.owns_texts = 1;
    settings->current_dirs.owns_texts = 1;
    // merge_path_is_dir and merge_path_is_file look in these two trees, so they must be set before
    // any decision; the old values return at the end.
    tree_rec *saved_head = settings->head_tree;
    tree_rec *saved_merge = settings->merge_tree;
    settings->head_tree = head;
    settings->merge_tree = merge;

    name_list entries;
    entries.owns_texts = 1;
    for (uint32_t i = 0; i < index->count; i++) {
        const staged_entry *entry = index->entries[i];
        int stage = idx_entry_stage(entry);
        if (!stage)
            continue;
        merge_stage_record *record;
        if (name_list_item *item = nlist_find(&entries, entry->path)) {
            record = static_cast<merge_stage_record *>(item->extra);
        } else {
            record = static_cast<merge_stage_record *>(mem_alloc_zeroed(1, sizeof *record));
            nlist_insert_sorted(&entries, entry->path)->extra = record;
        }
        record->stages[stage].mode = entry->mode;
        record->stages[stage].id = entry->id;
    }

    name_list *head_renames = nullptr;
    name_list *merge_renames = nullptr;
    if (renames_base) {
        // Both sides are searched before either is processed, since merge_process_renames takes
        // the two lists together. A null renames_base skips renames altogether.
        head_renames = detect_renames(settings, head, renames_base, head, merge, &entries);
        merge_renames = detect_renames(settings, merge, renames_base, head, merge, &entries);
        if (!merge_process_renames(settings, head_renames, merge_renames))
            clean = 0;
    }
    // A decision may add entries (unique side names go elsewhere), so
    // walk by position over a list that only grows at its sorted place.
    for (uint32_t i = 0; i < entries.count; i++) {
        auto *record = static_cast<merge_stage_record *>(entries.items[i].extra);
        if (!record->processed && !merge_decide_path(settings, entries.items[i].text, record))
            clean = 0;
    }
    for (uint32_t i = 0; i < entries.count; i++) {
        auto *record = static_cast<merge_stage_record *>(entries.items[i].extra);
        if (!record->processed && !merge_decide_dir_file(settings, entries.items[i].text, record))
            clean = 0;
    }
    if (renames_base) {
        free_renames(head_renames);
        free_renames(merge_renames);
    }
    nlist_clear(&entries, 1);
    settings->head_tree = saved_head;
    settings->merge_tree = saved_merge;
    return clean;
}

// Merges two trees over a common one and returns 1 when clean, else 0. *out is set by inner merges
// and when there is nothing to merge; otherwise it stays as it was, the result being in the index.
int merge_tree_triple(merge_settings *settings, tree_rec *head, tree_rec *merge,
                      tree_rec *common, tree_rec **out)
{
    if (settings->subtree_prefix) {
        merge = merge_subtree_shift(head, merge, settings->subtree_prefix);
        common = merge_subtree_shift(head, common, settings->subtree_prefix);
    }
    // Equal trees mean that merge changed nothing since common, so head is the answer, and the
    // index and work tree are left alone here.
    if (!memcmp(common->object.id.hash, merge->object.id.hash, content_id_size)) {
        merge_output(settings, 0, "Already up to date.");
        *out = head;
        return 1;
    }
    int failed = merge_unpack_three(settings->call_depth, common, head, merge);
    // Files the unpacking could not write (reported) leave its index whole:
    // the merge goes on, not clean, so that it stops with its state.
    bool unwritten = failed == unpack_files_unwritten && !settings->call_depth;
    // An inner merge writes no files, so any failure there is fatal. In an outer merge at
    // verbosity 3 or less the process ends with 128 and adds no message here.
    if (failed && !unwritten) {
        if (settings->call_depth || settings->verbosity > 3)
            fatal_exit("merging of trees %s and %s failed",
                       hex_from_content_id(head->object.id),
                       hex_from_content_id(merge->object.id));
        exit(128);
    }

    int clean = unwritten ? 0 : 1;
    if (!merge_decide_unmerged(settings, head, merge, common))
        clean = 0;
    // The level above needs a tree as its base, so the settled index is turned into one.
    if (settings->call_depth)
        *out = merge_index_to_tree(settings);
    return clean;
}
