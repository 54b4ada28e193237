// Checking the integrity of a repository.
#include "objects/commands/fsck.h"

#include <cstring>
#include <string>

#include "base/config/config.h"
#include "base/locations/replace_setting.h"
#include "base/locations/repo_locations.h"
#include "base/options/options.h"
#include "base/report/report.h"
#include "index/file/cached_tree.h"
#include "index/file/staging_index.h"
#include "objects/check/integrity.h"
#include "objects/check/tree_depth.h"
#include "objects/hash/content_id.h"
#include "objects/records/object_check.h"
#include "objects/store/object_store.h"
#include "objects/tree/tree.h"
#include "platform/platform.h"
#include "refs/log/ref_log.h"
#include "refs/names/ref_names.h"
#include "refs/revision/revision.h"
#include "refs/store/ref_store.h"

namespace {

const char *const fsck_usage[] = {
    "vok fsck [-v | --verbose] [--unreachable] [--tags] [--root] [--cache] [--[no-]full]\n"
    "         [--strict] [--[no-]reflogs] [--lost-found] [<object>...]",
    nullptr,
};

// Everything one check shares: the callbacks get it as their data pointer. include_index matters
// only when objects are named on the command line, and refs_seen counts just the references whose
// object could be loaded.
struct fsck_run {
    integ_state state;
    int include_index = 0;
    int full = 1;
    int logs = 1;
    unsigned refs_seen = 0;
};

void mark_root(fsck_run *run, repo_object *object)
{
    // No other object need link to a root, so it is marked as used by hand. Marking it reachable
    // makes it a starting point for integ_follow_links, which runs after the roots are in.
    object->used = 1;
    integ_mark_reachable(&run->state, object, obj_link_any_type, nullptr);
}

// Also called directly for the head. It returns 0 even for a broken reference, so the failure
// reaches the exit status through error_bits and not through the return value.
int check_ref(const char *name, const content_id &id, unsigned flags, void *data)
{
    auto *run = static_cast<fsck_run *>(data);
    repo_object *object = content_id_is_null(id) ? nullptr : integ_load_object(id);
    if (!object) {
        // A reference that leads nowhere loses what it names: a problem of
        // reachability, not a mere remark.
        report_error("%s: invalid sha1 pointer %s", name, hex_from_content_id(id));
        run->state.error_bits |= integ_bit_links;
        return 0;
    }
    // Only a message: the object is still counted and marked as a root, so what it links to gets
    // checked as well.
    if (object->type != obj_type_commit &&
        (!strcmp(name, ref_head_name) ||
         !strncmp(name, ref_branch_prefix, strlen(ref_branch_prefix))))
        report_error("%s: not a commit", name);
    run->refs_seen++;
    mark_root(run, object);
    return 0;
}

int check_log_entry(const content_id &old_id, const content_id &new_id, const char *identity,
                    int64_t time, int zone, const char *message, void *data)
{
    auto *run = static_cast<fsck_run *>(data);
    if (run->state.verbose)
        con_print_stream(stderr, "Checking reflog %s->%s\n", hex_from_content_id(old_id),
                         hex_from_content_id(new_id));
    for (const content_id *id : {&old_id, &new_id}) {
        // A null id names no object, as on the old side of the entry that creates a reference.
        if (content_id_is_null(*id))
            continue;
        // Looks the id up without loading it, so the object scan must have filled the table first.
        // An id the table does not hold is passed over in silence, since a log may outlive the
        // objects it mentions.
        if (repo_object *object = obj_table_find(*id))
            mark_root(run, object);
    }
    return 0;
}

int check_log(const char *name, const content_id &id, unsigned flags, void *data)
{
    // The id the reference has now is not used: only the ids inside the log entries become roots
    // here.
    refhist_visit_entries(name, check_log_entry, data);
    return 0;
}

// The head: where it points and whether that is a branch. 0 when it names
// an object to check.
int check_head(fsck_run *run, content_id *head)
{
    if (run->state.verbose)
        con_print_stream(stderr, "Checking HEAD link\n");
    const char *target = ref_resolve_chain(ref_head_name, head, 0, nullptr);
    if (!target) {
        run->state.error_bits |= integ_bit_links;
        return report_error("invalid HEAD");
    }
    // A head that resolves to its own name is detached and holds an id itself. Otherwise the
    // target must be a branch, that is, start with ref_branch_prefix.
    bool detached = !strcmp(target, ref_head_name);
    if (!detached && strncmp(target, ref_branch_prefix, strlen(ref_branch_prefix))) {
        run->state.error_bits |= integ_bit_links;
        return report_error("HEAD points to something strange (%s)", target);
    }
    if (content_id_is_null(*head)) {
        if (detached) {
            run->state.error_bits |= integ_bit_links;
            return report_error("HEAD: detached HEAD points at nothing");
        }
        con_print_stream(stderr, "notice: HEAD points to an unborn branch (%s)\n",
                         target + strlen(ref_branch_prefix));
        // Nonzero without an error bit: a repository with no commits yet is not damaged, it just
        // has no head object to start from.
        return -1;
    }
    return 0;
}

void mark_cached_tree(fsck_run *run, const cached_tree_node *node)
{
    // A negative entry count marks a node that is out of date and has no usable id. It is skipped,
    // but its children may still be valid and are visited below.
    if (node->entry_count >= 0) {
        repo_object *object = integ_load_object(node->id);
        if (!object) {
            report_error("%s: invalid sha1 pointer in cache-tree", hex_from_content_id(node->id));
            run->state.error_bits |= integ_bit_objects;
            // Leaves the whole subtree unvisited when the node's own tree cannot be loaded.
            return;
        }
        mark_root(run, object);
        // The object is marked before its type is tested, so a wrong type is recorded as an error
        // and the object still counts as reachable.
        if (object->type != obj_type_tree)
            integ_object_error(&run->state, object, "non-tree in cache-tree");
    }
    for (int i = 0; i < node->child_count; i++)
        if (node->children[i]->node)
            mark_cached_tree(run, node->children[i]->node);
}

void check_index(fsck_run *run)
{
    staging_index *index = &default_staging_index;
    idx_load(index);
    for (uint32_t i = 0; i < index->count; i++) {
        const staged_entry *entry = index->entries[i];
        // A nested repository's entry names a commit that lives in that repository, so its absence
        // here is no error.
        if ((entry->mode & tree_mode_type_mask) == tree_mode_nested)
            continue;
        blob_rec *blob = blob_find_or_make(entry->id);
        if (!blob)
            continue;
        mark_root(run, &blob->object);
    }
    // The cached trees may name tree objects that no commit holds yet. Marking them keeps these
    // from being listed as unreachable.
    if (index->cache_tree)
        mark_cached_tree(run, index->cache_tree);
}

} // namespace

int integrity_check_command(int argc, const char **argv, const char *prefix)
{
    static fsck_run run;
    integ_state &state = run.state;
    const opt_desc options[] = {
        opt_entry_count('v', "verbose", &state.verbose, "be verbose"),
        opt_entry_bool(0, "unreachable", &state.show_unreachable, "show unreachable objects"),
        opt_entry_bool(0, "tags", &state.show_tags, "report tags"),
        opt_entry_bool(0, "root", &state.show_roots, "report root nodes"),
        opt_entry_bool(0, "cache", &run.include_index, "make index objects head nodes"),
        opt_entry_bool(0, "reflogs", &run.logs, "make reflogs head nodes (default)"),
        opt_entry_bool(0, "full", &run.full, "also consider packs and alternate objects"),
        opt_entry_bool(0, "strict", &state.strict, "enable more strict checking"),
        opt_entry_bool(0, "lost-found", &state.lost_found, "write dangling objects in lost-found"),
        opt_entry_end(),
    };
    // Objects must be checked as they are stored, so replacements are switched off before the
    // first lookup.
    replace_lookup_on = 0;
    cfg_read_all(cfg_default_handler, nullptr);
    argc = opt_parse_args(argc, argv, prefix, options, fsck_usage, 0);
    // Applied after parsing, so it wins over --no-full and --reflogs. With the logs left out,
    // objects that only a log mentions can turn up as lost.
    if (state.lost_found) {
        run.full = 1;
        run.logs = 0;
    }

    content_id head;
    // head is filled only when the reference resolves, so the id is used further down only if
    // head_ok is 1.
    int head_ok = !check_head(&run, &head);

    // The scans come before any root from the logs or the command line is marked, because those
    // are looked up in the object table and not loaded.
    integ_scan_object_dir(&state, repo_object_dir_path());
    odb_load_alternates();
    for (alt_object_dir *alternate = alt_dir_list_head; alternate; alternate = alternate->next) {
        // name points just past the slash that ends the directory part of base. For "/a/objects/"
        // it is at offset 11, and 11 - 1 = 10 characters give "/a/objects".
        std::string dir(alternate->base, static_cast<size_t>(alternate->name - alternate->base) - 1);
        integ_scan_object_dir(&state, dir.c_str());
    }
    if (run.full)
        integ_check_packs(&state);

    // Counts the names that resolve to an id, even if the table has no such object. If none
    // resolves, the check starts from the references as though nothing had been named.
    int named = 0;
    for (int i = 0; i < argc; i++) {
        content_id id;
        if (revname_to_id(argv[i], &id)) {
            report_error("invalid parameter: expected sha1, got '%s'", argv[i]);
            continue;
        }
        named++;
        if (repo_object *object = obj_table_find(id))
            mark_root(&run, object);
    }
    if (named) {
        if (run.include_index)
            check_index(&run);
    } else {
        // The head is checked apart from the references because a detached head may be the only
        // way to its commit. It also counts towards refs_seen.
        if (head_ok)
            check_ref(ref_head_name, head, 0, &run);
        ref_visit_all_with_broken(check_ref, &run);
        if (run.logs)
            refhist_visit_all_logs(check_log, &run);
        // With no reference to start from, nearly everything would be listed as unreachable, so
        // that list is switched off.
        if (!run.refs_seen) {
            con_print_stream(stderr, "notice: No default references\n");
            state.show_unreachable = 0;
        }
        check_index(&run);
    }

    // Follows links from the roots marked above, so no root may be added after this. The reports
    // come last, and the bits gathered on the way become the exit status.
    integ_follow_links(&state);
    integ_report_deep_trees(&state);
    integ_report_objects(&state, repo_dir_path());
    return state.error_bits;
}
