// The decisions of a tree merge for every path the unpacking left open:
// content, mode and type merges, renames on one or both sides, additions,
// deletions and directory/file clashes, and writing each outcome.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/files/path.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "diff/engine/line_diff.h"
#include "diff/glue/ldiff.h"
#include "diff/merge/merge_driver.h"
#include "diff/merge/merge_recursive.h"
#include "diff/queue/diff_queue.h"
#include "index/checkout/checkout.h"
#include "index/convert/convert.h"
#include "index/file/path_rule.h"
#include "index/file/staging_index.h"
#include "index/sublink/sublink_merge.h"
#include "index/worktree/leading_path.h"
#include "index/worktree/worktree_ops.h"
#include "objects/store/blob_stream.h"
#include "objects/store/object_store.h"
#include "objects/tree/tree.h"

namespace {

constexpr int object_type_blob = 3;

// Favour codes of the text merge for side preferences 1 and 2.
constexpr unsigned favour_for_preference[2] = {1, 2};

// A zero id stands for "no such version" throughout the merge.
bool id_is_zero(const content_id &id)
{
    static const content_id zero{};
    return !memcmp(id.hash, zero.hash, content_id_size);
}

bool ids_equal(const content_id &a, const content_id &b)
{
    return !memcmp(a.hash, b.hash, content_id_size);
}

// Both a mode and an id are needed; a slot with a mode but a zero id counts as absent.
bool slot_present(const merge_stage_slot &slot)
{
    return slot.mode && !id_is_zero(slot.id);
}

// Copies the mode and id but only borrows the path, which must outlive the returned side.
merge_side side_of(const char *path, const merge_stage_slot &slot)
{
    return {path, slot.mode, slot.id};
}

merge_side side_of_pair(const diff_side *side)
{
    return {side->path, side->mode, side->id};
}

// Whether the merge leaves the working tree alone: an inner merge, or one
// asked to write the index only.
bool index_only(const merge_settings *settings)
{
    return settings->call_depth || (settings->options & merge_opt_index_only);
}

// The path may be written: held to the path rule, and no leading
// directory is a symbolic link. Reports why not.
bool path_is_writable(const char *path)
{
    if (!idx_path_is_valid(path)) {
        report_error("refusing to write the merged path '%s': not a valid path", path);
        return false;
    }
    if (wt_path_crosses_symlink(path, strlen(path))) {
        report_error("refusing to write '%s': a leading directory is a symbolic link", path);
        return false;
    }
    return true;
}

// Writes the version at path in the working tree as checkout writes an
// entry: a regular file in its working-tree form, a symbolic link where
// links are made and a file holding the link text where they are not. The
// entry made for it, with the written file's stat data, goes back to the
// caller; null when the write was refused or failed (reported), the path
// then staying as the unpacking left it.
staged_entry *write_worktree_entry(const content_id &id, uint32_t mode, const char *path)
{
    uint32_t type = mode & tree_mode_type_mask;
    // Nested links never get here from merge_write_path, so any type besides file and symbolic
    // link is an error.
    if (type != tree_mode_regular && type != tree_mode_symlink) {
        report_error("do not know what to do with %06o %s '%s'", mode, hex_from_content_id(id),
                     path);
        return nullptr;
    }
    int made = path_make_parent_dirs_copy(path);
    // The value -3 is told apart to give a hint about the file in the way; other negative values
    // are explained through errno.
    if (made == -3) {
        report_error("failed to create the leading directories of '%s' (a file is in the way; "
                     "perhaps a directory/file conflict)",
                     path);
        return nullptr;
    }
    if (made < 0) {
        report_error("failed to create the leading directories of '%s': %s", path,
                     strerror(errno));
        return nullptr;
    }
    // merge_write_path has asked this already, but leading directories may have been created
    // since, so it is asked again right before the path is touched.
    if (wt_path_crosses_symlink(path, strlen(path))) {
        report_error("refusing to write '%s': a leading directory is a symbolic link", path);
        return nullptr;
    }
    file_status st;
    // A file counts as ours to replace when the index has the path merged (stage 0) or as our side
    // of a conflict (stage 2). Entries at stages 1 or 3 alone do not count, and a file found there
    // is then refused as untracked. Callers that set the stages before writing rely on this.
    bool tracked = idx_find_entry(&default_staging_index, path, strlen(path), 0) ||
                   idx_find_entry(&default_staging_index, path, strlen(path), 2);
    if (!tracked && !win_stat_nofollow(path, &st)) {
        report_error("refusing to lose untracked file at '%s'", path);
        return nullptr;
    }
    // The old file goes before the new one is written; a path with nothing there (ENOENT) is the
    // normal case for a new file.
    if (win_remove_file(path) && errno != ENOENT) {
        report_error("failed to remove the old file at '%s'", path);
        return nullptr;
    }
    wt_leading_path_forget(path, strlen(path));
    staged_entry *entry = idx_entry_new(mode, id, path, 0, 0);
    if (!entry)
        return nullptr;
    checkout_state state;
    state.flags = checkout_refresh;
    if (wt_write_entry_file(entry, path, &state, nullptr)) {
        free(entry);
        return nullptr;
    }
    return entry;
}

// Puts the entry into the default index (taking it), or reports why not.
int insert_entry(staged_entry *entry, int options)
{
    // The entry is gone for the caller either way: the index takes it on success, and it is freed
    // here on failure.
    if (!idx_insert_entry(&default_staging_index, entry, options))
        return 0;
    report_error("cannot add '%s' to the index", entry->path);
    free(entry);
    return -1;
}

} // namespace

// ---------------------------------------------------------------------------
// Index and working-tree steps.

int merge_stage_entry_add(uint32_t mode, const content_id *id, const char *path, int stage,
                          int refresh, int options)
{
    // A null id is stored as the zero id.
    static const content_id zero{};
    staged_entry *entry = idx_entry_new(mode, id ? *id : zero, path, stage, refresh);
    if (!entry)
        return report_error("cannot add '%s' to the index", path);
    return insert_entry(entry, options);
}

// Where a result goes depends on three cases. In an inner merge it becomes a stage 0 index entry
// even when not clean. At depth 0 a clean file is written to the working tree and then entered in
// the index. At depth 0 an unclean one is written to the working tree only, so the conflict stages
// in the index stay as they are. Returns 0, or -1 when a step failed.
int merge_write_path(merge_settings *settings, int clean, const content_id &id, uint32_t mode,
                     const char *path)
{
    if (!path_is_writable(path))
        return -1;
    const int options = idx_insert_may_add | idx_insert_may_replace;
    // Above depth 0 (or when asked) only the index changes; a nested link
    // is no file.
    if (index_only(settings) || (mode & tree_mode_type_mask) == tree_mode_nested) {
        // An unclean result at depth 0 has no place here: a stage 0 entry would hide the conflict,
        // and the file is not to be written.
        if (!settings->call_depth && !clean)
            return 0;
        return merge_stage_entry_add(mode, &id, path, 0, 0, options);
    }
    // A path whose file could not be written stays as the unpacking left
    // it, and the merge is not clean.
    staged_entry *written = write_worktree_entry(id, mode, path);
    if (!written)
        return -1;
    // The file is in the tree for the user to resolve, but its entry is dropped, since the index
    // must go on showing the path as unmerged.
    if (!clean) {
        free(written);
        return 0;
    }
    return insert_entry(written, options);
}

// The counterpart of merge_write_path: the index entry goes when the removal is clean or the merge
// is an inner one, and the file goes unless only the index is written or no_worktree is set. An
// unclean removal at depth 0 leaves the index alone.
int merge_remove_path(merge_settings *settings, int clean, const char *path, int no_worktree)
{
    if (settings->call_depth || clean)
        idx_remove_path(&default_staging_index, path);
    if (!index_only(settings) && !no_worktree) {
        // These checks come after the index step, so a refusal returns -1 with the index entry
        // possibly gone already.
        if (!idx_path_is_valid(path))
            return report_error("refusing to remove '%s': not a valid path", path);
        if (wt_path_crosses_symlink(path, strlen(path)))
            return report_error("refusing to remove '%s': a leading directory is a symbolic "
                                "link",
                                path);
        if (wt_unlink_and_prune(path))
            return report_error("cannot remove '%s'", path);
    }
    return 0;
}

// Replaces what the index holds for the path by one entry per given side. A null side, or one
// without a mode or id, leaves its stage empty, which is how additions and deletions are shown.
int merge_set_stages(const char *path, const merge_side *common, const merge_side *ours,
                     const merge_side *theirs)
{
    idx_remove_path(&default_staging_index, path);
    // The unused first slot makes the array index equal to the stage: 1 common, 2 ours, 3 theirs.
    const merge_side *sides[4] = {nullptr, common, ours, theirs};
    for (int stage = 1; stage <= 3; stage++) {
        const merge_side *side = sides[stage];
        if (!side || !side->mode || id_is_zero(side->id))
            continue;
        // Stops at the first failure, with the old entries removed and the earlier stages already
        // added.
        if (merge_stage_entry_add(side->mode, &side->id, path, stage, 0,
                                  idx_insert_may_add | idx_insert_may_replace))
            return -1;
    }
    return 0;
}

// Path "a/f" and branch "topic/x" give "a/f~topic_x"; if that is taken, "a/f~topic_x_0" is tried,
// then "a/f~topic_x_1". The caller frees the returned copy.
char *merge_unique_side_name(merge_settings *settings, const char *path, const char *branch)
{
    std::string base = path;
    base += '~';
    // A slash in the branch name would put the file into another directory, so it is replaced.
    for (const char *c = branch; *c; c++)
        base += *c == '/' ? '_' : *c;
    std::string name = base;
    for (int counter = 0;; counter++) {
        file_status st;
        // A name is free only when the merge knows no file or directory of that name and the stat
        // call finds nothing on disk either.
        if (!merge_path_is_file(settings, name.c_str()) &&
            !merge_path_is_dir(settings, name.c_str()) &&
            win_stat_nofollow(name.c_str(), &st))
            break;
        // Built from base each time, so the counters do not pile up behind one another.
        name = base + "_" + std::to_string(counter);
    }
    // The name joins the merge's files at once, before anything is written under it.
    nlist_insert_sorted(&settings->current_files, name.c_str());
    return mem_dup_text(name.c_str());
}

int merge_read_blob_text(const content_id &id, text_buf *out)
{
    int type = 0;
    unsigned long size = 0;
    void *data = odb_read_object(id, &type, &size, nullptr);
    if (!data)
        return report_error("cannot read object %s", hex_from_content_id(id));
    if (type != object_type_blob) {
        free(data);
        return report_error("object %s is not a blob", hex_from_content_id(id));
    }
    // The buffer takes over the allocation, which counts one byte more than the text; on the error
    // paths out is left untouched.
    tbuf_adopt(out, static_cast<char *>(data), size, size + 1);
    return 0;
}

// Answers whether one side left the blob as it was, which lets the other side's deletion stand.
// Equal ids settle it at once. With renormalise set, two blobs that differ only in what
// conv_renormalize evens out for this path also count as unchanged.
int merge_blob_unchanged(const content_id &common, const content_id &side, int renormalise,
                         const char *path)
{
    if (ids_equal(common, side))
        return 1;
    // A zero id has no content to normalise, so it differs from a real blob.
    if (!renormalise || id_is_zero(common) || id_is_zero(side))
        return 0;
    text_buf one, two, normal_one, normal_two;
    tbuf_setup(&one, 0);
    tbuf_setup(&two, 0);
    tbuf_setup(&normal_one, 0);
    tbuf_setup(&normal_two, 0);
    int result = 0;
    // A blob that cannot be read leaves result at 0, so the path counts as modified and is kept
    // rather than deleted.
    if (!merge_read_blob_text(common, &one) && !merge_read_blob_text(side, &two)) {
        int changed_one = conv_renormalize(path, one.data, one.length, &normal_one);
        int changed_two = conv_renormalize(path, two.data, two.length, &normal_two);
        // When normalising changed neither text, the differing ids already say that the contents
        // differ, and no comparison is needed.
        if (changed_one || changed_two) {
            // The normalised buffer is used only for a text that was changed; the other one is
            // compared as it was read.
            const text_buf *a = changed_one ? &normal_one : &one;
            const text_buf *b = changed_two ? &normal_two : &two;
            result = a->length == b->length && !memcmp(a->data, b->data, a->length);
        }
    }
    tbuf_free_data(&one);
    tbuf_free_data(&two);
    tbuf_free_data(&normal_one);
    tbuf_free_data(&normal_two);
    return result;
}

// ---------------------------------------------------------------------------
// Merging one path's three versions.

namespace {

// Loads a version for the text merge. A zero id gives an empty text, and a missing object or one
// that is no blob ends the process. The caller frees the buffer with ldiff_free_buffer.
void read_mem_file(const content_id &id, mem_file *out)
{
    out->data = nullptr;
    out->size = 0;
    if (id_is_zero(id)) {
        // One byte is allocated so that an absent version has a non-null pointer with size 0.
        out->data = static_cast<char *>(mem_alloc(1));
        return;
    }
    int type = 0;
    unsigned long size = 0;
    void *data = odb_read_object(id, &type, &size, nullptr);
    if (!data || type != object_type_blob)
        fatal_exit("unable to read blob %s", hex_from_content_id(id));
    out->data = static_cast<char *>(data);
    out->size = static_cast<long>(size);
}

// When one of the three versions is a large blob and the path's driver
// settles the merge as binary anyway (the binary driver, or the text driver
// meeting binary content), the version that driver keeps is taken as it
// is: large blobs are judged from their first bytes, so that none of the
// three is read whole. True with *kept set (after the driver's warning);
// false when the content is needed (no large blob, renormalisation, a
// driver program, or text). Small versions are read as the merge reads
// them, and so fail as it would when missing.
bool keep_large_binary(const char *path, const content_id *const versions[3], unsigned flags,
                       const char *our_label, const char *their_label, content_id *kept)
{
    // Renormalising has to see the whole content, so this short cut does not apply.
    if (flags & fmerge_renormalise_flag)
        return false;
    bool large[3];
    bool any_large = false;
    for (int i = 0; i < 3; i++) {
        unsigned long size = 0;
        large[i] = !id_is_zero(*versions[i]) && odb_is_large_blob(*versions[i], &size);
        any_large = any_large || large[i];
    }
    // Without a large blob the ordinary merge decides, and no driver is looked up here.
    if (!any_large)
        return false;
    int marker_size = 0;
    const file_merge_driver *driver = fmerge_path_driver(path, flags, &marker_size);
    if (!fmerge_driver_keeps_binary(driver))
        return false;
    bool binary = false;
    for (int i = 0; i < 3; i++) {
        if (large[i]) {
            // The call stands before "|| binary", so each version is examined even after one has
            // turned out to be binary.
            binary = ldiff_stored_is_binary(*versions[i]) || binary;
            continue;
        }
        mem_file text;
        read_mem_file(*versions[i], &text);
        binary = ldiff_is_binary(text.data, static_cast<size_t>(text.size)) || binary;
        ldiff_free_buffer(&text);
    }
    // The binary driver keeps a version whatever the content. The text driver does so only for
    // binary content, and then warns; for text the real merge has to run.
    if (driver->function != fmerge_binary_driver) {
        if (!binary)
            return false;
        fmerge_warn_binary(driver, path, our_label, their_label);
    }
    // An inner merge falls back to the common version (index 0), an outer one to ours (index 1).
    const content_id &taken = *versions[(flags & fmerge_inner) ? 0 : 1];
    // The version to keep may be absent, for example common when both sides added the file. An
    // empty blob is then stored, so that *kept names a real object.
    if (!id_is_zero(taken))
        *kept = taken;
    else if (odb_write_object("", 0, "blob", kept))
        fatal_exit("unable to add %s to the object store", path);
    return true;
}

// Gives "topic:a/f" for the name "topic" and path "a/f", or ":a/f" when the name is null.
std::string labelled(const char *name, const char *path)
{
    return std::string(name ? name : "") + ":" + path;
}

} // namespace

// Works from cheap to costly: differing types first, then the mode, then ids that show only one
// side changed, and last a merge by type. clean starts at 1 and is only lowered on the way, so a
// mode conflict survives an id taken over without a content merge. merged reports that both sides
// changed something. The result names an object; writing it to a path is up to the caller.
merge_file_result merge_file_versions(merge_settings *settings, const merge_side &common,
                                      const merge_side &ours, const merge_side &theirs,
                                      const char *our_branch, const char *their_branch)
{
    merge_file_result result{};
    result.clean = 1;
    // A file and a link cannot be combined, so one side is taken whole: ours when it is a regular
    // file, otherwise theirs.
    if ((ours.mode & tree_mode_type_mask) != (theirs.mode & tree_mode_type_mask)) {
        result.clean = 0;
        const merge_side &taken =
            (ours.mode & tree_mode_type_mask) == tree_mode_regular ? ours : theirs;
        result.id = taken.id;
        result.mode = taken.mode;
        return result;
    }
    if (!ids_equal(ours.id, common.id) && !ids_equal(theirs.id, common.id))
        result.merged = 1;
    // The side that changed the mode wins. With common 100644, ours 100644 and theirs 100755 the
    // result is 100755. For a file added on both sides common is 0, so ours 100755 against theirs
    // 100644 differs three ways: ours is kept and the result is not clean.
    if (ours.mode == theirs.mode || ours.mode == common.mode) {
        result.mode = theirs.mode;
    } else {
        result.mode = ours.mode;
        if (theirs.mode != common.mode) {
            result.clean = 0;
            result.merged = 1;
        }
    }
    // Both sides agree or only theirs changed, so their id is the answer without reading any blob.
    // The mirror case for ours follows.
    if (ids_equal(ours.id, theirs.id) || ids_equal(ours.id, common.id)) {
        result.id = theirs.id;
        return result;
    }
    if (ids_equal(theirs.id, common.id)) {
        result.id = ours.id;
        return result;
    }
    uint32_t type = ours.mode & tree_mode_type_mask;
    if (type == tree_mode_regular) {
        std::string common_label, our_label, their_label;
        bool have_common_label = settings->ancestor_label != nullptr;
        // Labels name the bare branches while all paths agree. When a path differs, through a
        // rename, each label gets its path, as in "topic:old.c", so that conflict markers show
        // where a text came from.
        if (!strcmp(ours.path, theirs.path)) {
            if (have_common_label && strcmp(common.path, ours.path)) {
                common_label = labelled(settings->ancestor_label, common.path);
                our_label = labelled(our_branch, ours.path);
                their_label = labelled(their_branch, theirs.path);
            } else {
                if (have_common_label)
                    common_label = settings->ancestor_label;
                our_label = our_branch ? our_branch : "";
                their_label = their_branch ? their_branch : "";
            }
        } else {
            if (have_common_label)
                common_label = labelled(settings->ancestor_label, common.path);
            our_label = labelled(our_branch, ours.path);
            their_label = labelled(their_branch, theirs.path);
        }
        unsigned flags = 0;
        // An inner merge ignores the side preference. Outside it, only the two listed preferences
        // reach the table lookup, since another value would index outside its two elements.
        if (settings->call_depth)
            flags |= fmerge_inner;
        else if (settings->side_preference == merge_prefer_ours ||
                 settings->side_preference == merge_prefer_theirs)
            flags |= favour_for_preference[settings->side_preference - 1]
                     << fmerge_favour_shift;
        if (settings->options & merge_opt_renormalise)
            flags |= fmerge_renormalise_flag;
        // The order common, ours, theirs is what keep_large_binary relies on when it picks index 0
        // or 1.
        const content_id *versions[3] = {&common.id, &ours.id, &theirs.id};
        if (keep_large_binary(ours.path, versions, flags, our_label.c_str(), their_label.c_str(),
                              &result.id)) {
            // Keeping one binary version drops the other side's change, so the path stays in
            // conflict.
            result.clean = 0;
            return result;
        }
        mem_file base_text, our_text, their_text, merged{};
        read_mem_file(common.id, &base_text);
        read_mem_file(ours.id, &our_text);
        read_mem_file(theirs.id, &their_text);
        int status = fmerge_run_driver(&merged, ours.path, &base_text,
                                       have_common_label ? common_label.c_str() : nullptr,
                                       &our_text, our_label.c_str(), &their_text,
                                       their_label.c_str(), flags);
        ldiff_free_buffer(&base_text);
        ldiff_free_buffer(&our_text);
        ldiff_free_buffer(&their_text);
        // Negative means that the driver could not run. A positive status is a conflict and goes
        // on, with its text stored below.
        if (status < 0 || !merged.data)
            fatal_exit("failed to execute the internal merge");
        // Even a text with conflict regions is stored, because callers write the result by its id.
        if (odb_write_object(merged.data, static_cast<size_t>(merged.size), "blob", &result.id))
            fatal_exit("unable to add %s to the object store", ours.path);
        fmerge_free_result(&merged);
        result.clean = status == 0;
    } else if (type == tree_mode_nested) {
        // Only the answer 1 counts as merged; anything else leaves the nested link in conflict.
        result.clean = sublink_try_merge(&result.id, common.path, common.id, ours.id,
                                         theirs.id) == 1;
    } else if (type == tree_mode_symlink) {
        // Two link targets that both changed cannot be merged as text: ours is kept and the
        // conflict reported.
        result.id = ours.id;
        result.clean = 0;
    } else {
        fatal_exit("unsupported object type in the tree at '%s'", ours.path);
    }
    return result;
}

// ---------------------------------------------------------------------------
// Renames.

namespace {

merge_rename *rename_at(name_list *list, uint32_t i)
{
    return static_cast<merge_rename *>(list->items[i].extra);
}

// The rename lists are ordered by source. This view of the same records is ordered by destination,
// so that two renames landing on one name can be found.
void index_by_destination(name_list *renames, name_list *out)
{
    for (uint32_t i = 0; i < renames->count; i++) {
        merge_rename *rename = rename_at(renames, i);
        nlist_insert_sorted(out, rename->pair->two->path)->extra = rename;
    }
}

// Marks the result of a write or removal that failed as a conflict.
void note_failure(int status, int *clean)
{
    if (status < 0)
        *clean = 0;
}

} // namespace

// Walks both lists in step, as in a merge of sorted lists, so that renames of one source on both
// sides meet in the same round. Both must be sorted by source in strcmp order. A source renamed on
// both sides is settled in the r2 branch, the others below it. Returns 1 when all went cleanly;
// clean is only ever lowered to 0, and one conflict does not stop the rest.
int merge_process_renames(merge_settings *settings, name_list *head_renames,
                          name_list *merge_renames)
{
    int clean = 1;
    name_list head_by_dst, merge_by_dst;
    index_by_destination(head_renames, &head_by_dst);
    index_by_destination(merge_renames, &merge_by_dst);

    uint32_t i = 0, j = 0;
    while (i < head_renames->count || j < merge_renames->count) {
        merge_rename *r1 = nullptr;
        merge_rename *r2 = nullptr;
        name_list *first_list;
        name_list *other_by_dst;
        const char *branch1;
        const char *branch2;
        int order;
        // A list that has run out leaves the turn to the other. Below 0 means the source was
        // renamed in head only, 0 in both, above 0 in the other branch only.
        if (i >= head_renames->count)
            order = 1;
        else if (j >= merge_renames->count)
            order = -1;
        else
            order = strcmp(head_renames->items[i].text, merge_renames->items[j].text);
        if (order > 0) {
            r1 = rename_at(merge_renames, j++);
            first_list = merge_renames;
            other_by_dst = &head_by_dst;
            // branch1 names the side that made r1, not always settings->branch1; here the two are
            // swapped.
            branch1 = settings->branch2;
            branch2 = settings->branch1;
        } else {
            r1 = rename_at(head_renames, i++);
            if (!order)
                r2 = rename_at(merge_renames, j++);
            first_list = head_renames;
            other_by_dst = &merge_by_dst;
            branch1 = settings->branch1;
            branch2 = settings->branch2;
        }
        bool first_is_head = first_list == head_renames;

        r1->source->processed = 1;
        r1->destination->processed = 1;
        // A rename may have been settled in an earlier round, as the partner that landed on the
        // same destination (r3 below).
        if (r1->processed)
            continue;
        r1->processed = 1;
        const char *src = r1->pair->one->path;
        const char *dst1 = r1->pair->two->path;

        if (r2) {
            // Entries with equal list text must describe the same source; otherwise the lists were
            // built inconsistently and going on would mix two files.
            if (strcmp(src, r2->pair->one->path))
                fatal_exit("the renames of '%s' and '%s' do not share their source", src,
                           r2->pair->one->path);
            r2->destination->processed = 1;
            r2->processed = 1;
            const char *dst2 = r2->pair->two->path;
            // One source went to two names. With a to b in ours and a to c in theirs, b is staged
            // as ours and c as theirs.
            if (strcmp(dst1, dst2)) {
                merge_output(settings, 1,
                             "CONFLICT (rename/rename): Rename \"%s\"->\"%s\" in branch \"%s\" "
                             "rename \"%s\"->\"%s\" in \"%s\"%s",
                             src, dst1, branch1, src, dst2, branch2,
                             settings->call_depth ? " (left unresolved)" : "");
                // An inner merge has nobody to ask, so it undoes both renames: the common version
                // goes back under the source name, and both destinations leave the index further
                // down.
                if (settings->call_depth) {
                    idx_remove_path(&default_staging_index, src);
                    note_failure(merge_write_path(settings, 0, r1->pair->one->id,
                                                  r1->pair->one->mode, src),
                                 &clean);
                }
                // A destination that is a directory takes a unique side name.
                auto side_name = [&](const char *dst, const char *branch, const char *other) {
                    std::string name = dst;
                    if (merge_path_is_dir(settings, dst)) {
                        char *unique = merge_unique_side_name(settings, dst, branch);
                        merge_output(settings, 1, "%s is a directory in %s adding as %s instead",
                                     dst, other, unique);
                        // Not marked clean, so at depth 0 only the working tree is touched and the
                        // index entry stays.
                        note_failure(merge_remove_path(settings, 0, dst, 0), &clean);
                        name = unique;
                        free(unique);
                    }
                    return name;
                };
                std::string name1 = side_name(dst1, branch1, branch2);
                std::string name2 = side_name(dst2, branch2, branch1);
                if (settings->call_depth) {
                    idx_remove_path(&default_staging_index, name1.c_str());
                    idx_remove_path(&default_staging_index, name2.c_str());
                } else {
                    merge_side one = side_of_pair(r1->pair->two);
                    merge_side two = side_of_pair(r2->pair->two);
                    one.path = name1.c_str();
                    two.path = name2.c_str();
                    // The files themselves go to the tree under their names.
                    if (!path_is_writable(name1.c_str()) || !path_is_writable(name2.c_str()) ||
                        merge_set_stages(name1.c_str(), nullptr, &one, nullptr) ||
                        merge_set_stages(name2.c_str(), nullptr, nullptr, &two))
                        clean = 0;
                    // A version that kept its own name is only staged here; one that moved to a
                    // side name also has to be written there.
                    if (name1 != dst1)
                        note_failure(merge_write_path(settings, 0, one.id, one.mode,
                                                      name1.c_str()),
                                     &clean);
                    if (name2 != dst2)
                        note_failure(merge_write_path(settings, 0, two.id, two.mode,
                                                      name2.c_str()),
                                     &clean);
                }
                clean = 0;
            } else {
                // Both sides moved the file to the same place, so the source leaves the index. The
                // working tree is left alone, since our side has already moved it.
                merge_remove_path(settings, 1, src, 1);
                merge_side base = side_of_pair(r1->pair->one);
                merge_side ours = side_of_pair(r1->pair->two);
                merge_side theirs = side_of_pair(r2->pair->two);
                merge_file_result result =
                    merge_file_versions(settings, base, ours, theirs, branch1, branch2);
                if (result.merged || !result.clean)
                    merge_output(settings, 1, "Renaming %s->%s", src, dst1);
                if (result.merged)
                    merge_output(settings, 2, "Auto-merging %s", dst1);
                if (!result.clean) {
                    merge_output(settings, 1,
                                 "CONFLICT (content): Merge conflict in %s", dst1);
                    // The stages are set before the file is written: write_worktree_entry replaces
                    // an existing file only when the index knows the path at stage 0 or 2. Writing
                    // an unclean result afterwards leaves the stages in place.
                    if (!settings->call_depth &&
                        merge_set_stages(dst1, &base, &ours, &theirs))
                        clean = 0;
                    clean = 0;
                }
                note_failure(merge_write_path(settings, result.clean, result.id, result.mode,
                                              dst1),
                             &clean);
            }
            continue;
        }

        // A rename on one side only.
        merge_remove_path(settings, 1, src,
                          settings->call_depth || first_is_head);
        // The side that did not rename: stage 3 when head made the rename, stage 2 otherwise. From
        // it come that side's version of the source and whatever it has at the destination.
        int other_stage = first_is_head ? 3 : 2;
        merge_stage_slot &src_other = r1->source->stages[other_stage];
        merge_stage_slot &dst_other = r1->destination->stages[other_stage];
        const diff_side *renamed = r1->pair->two;

        // The directory keeps the name and the renamed file moves to a side name. This comes
        // first, because the cases below write to dst1 itself.
        if (merge_path_is_dir(settings, dst1)) {
            merge_output(settings, 1,
                         "CONFLICT (rename/directory): Rename %s->%s in %s directory %s added "
                         "in %s",
                         src, dst1, branch1, dst1, branch2);
            char *unique = merge_unique_side_name(settings, dst1, branch1);
            merge_output(settings, 1, "Renaming %s to %s instead", src, unique);
            note_failure(merge_remove_path(settings, 0, dst1, 0), &clean);
            note_failure(merge_write_path(settings, 0, renamed->id, renamed->mode, unique),
                         &clean);
            free(unique);
            clean = 0;
            continue;
        }
        // The other side no longer has the source, so there is nothing to merge with: the renamed
        // version is written and, at depth 0, staged for its own side alone.
        if (!slot_present(src_other)) {
            merge_output(settings, 1,
                         "CONFLICT (rename/delete): Rename %s->%s in %s and deleted in %s", src,
                         dst1, branch1, branch2);
            note_failure(merge_write_path(settings, 0, renamed->id, renamed->mode, dst1),
                         &clean);
            if (!settings->call_depth) {
                merge_side side = side_of_pair(renamed);
                // Compares pointers, not text: branch1 was copied from one of the two settings
                // fields above, so this holds when head made the rename.
                bool ours = branch1 == settings->branch1;
                if (merge_set_stages(dst1, nullptr, ours ? &side : nullptr,
                                     ours ? nullptr : &side))
                    clean = 0;
            }
            clean = 0;
            continue;
        }
        // The other side already has the same content and mode at the destination, so the path is
        // settled without a merge.
        if (dst_other.mode == renamed->mode && ids_equal(dst_other.id, renamed->id)) {
            note_failure(merge_write_path(settings, 1, renamed->id, dst_other.mode, dst1),
                         &clean);
            continue;
        }
        bool try_merge = true;
        // With nothing staged by the other side at dst1, another of its renames may still end
        // there; it is looked up by destination.
        if (!slot_present(dst_other)) {
            name_list_item *item = nlist_find(other_by_dst, dst1);
            merge_rename *r3 = item ? static_cast<merge_rename *>(item->extra) : nullptr;
            // Two different sources landed on one name, as with a to c in ours and b to c in
            // theirs. Both files move to side names, and r3 is marked so that its own turn in the
            // walk skips it.
            if (r3 && strcmp(r3->pair->one->path, src)) {
                r3->processed = 1;
                merge_output(settings, 1,
                             "CONFLICT (rename/rename): Rename %s->%s in %s. Rename %s->%s in %s",
                             src, dst1, branch1, r3->pair->one->path, r3->pair->two->path,
                             branch2);
                char *name1 = merge_unique_side_name(settings, dst1, branch1);
                char *name2 = merge_unique_side_name(settings, r3->pair->two->path, branch2);
                merge_output(settings, 1, "Renaming %s to %s and %s to %s instead", src, name1,
                             r3->pair->one->path, name2);
                note_failure(merge_remove_path(settings, 0, dst1, 0), &clean);
                note_failure(merge_write_path(settings, 0, renamed->id, renamed->mode, name1),
                             &clean);
                note_failure(merge_write_path(settings, 0, r3->pair->two->id,
                                              r3->pair->two->mode, name2),
                             &clean);
                free(name1);
                free(name2);
                clean = 0;
                // Both versions have been written under names of their own, so no content merge
                // into dst1 follows.
                try_merge = false;
            }
        } else {
            merge_output(settings, 1,
                         "CONFLICT (rename/add): Rename %s->%s in %s. %s added in %s", src, dst1,
                         branch1, dst1, branch2);
            if (settings->call_depth) {
                // The two files at dst1 share no history, so they are merged against an absent
                // version: mode 0 and a zero id, which read_mem_file turns into an empty text.
                merge_side none{dst1, 0, content_id{}};
                merge_side ours = side_of_pair(renamed);
                merge_side theirs = side_of(dst1, dst_other);
                ours.path = dst1;
                merge_file_result result =
                    merge_file_versions(settings, none, ours, theirs, branch1, branch2);
                merge_output(settings, 1, "Adding merged %s", dst1);
                // Passed as not clean, yet at this depth it still becomes a stage 0 entry, so the
                // outer merge finds one file here.
                note_failure(merge_write_path(settings, 0, result.id, result.mode, dst1),
                             &clean);
                try_merge = false;
            } else {
                // At depth 0 the added file steps aside under a side name. try_merge stays true,
                // so dst1 still receives the renamed file merged with the other side's changes to
                // its source.
                char *unique = merge_unique_side_name(settings, dst1, branch2);
                merge_output(settings, 1, "Adding as %s instead", unique);
                note_failure(merge_write_path(settings, 0, dst_other.id, dst_other.mode, unique),
                             &clean);
                free(unique);
            }
            clean = 0;
        }
        if (!try_merge)
            continue;

        merge_side base = side_of_pair(r1->pair->one);
        merge_side other = side_of(src, src_other);
        merge_side moved = side_of_pair(renamed);
        // moved and other are put back in head-first order, so that stages and conflict labels
        // match settings->branch1 and settings->branch2.
        merge_side ours = first_is_head ? moved : other;
        merge_side theirs = first_is_head ? other : moved;
        merge_file_result result = merge_file_versions(settings, base, ours, theirs,
                                                       settings->branch1, settings->branch2);
        // The other side added nothing to the renamed file, so there is no new content to write.
        if (result.clean && result.mode == moved.mode && ids_equal(result.id, moved.id)) {
            merge_output(settings, 3, "Skipped %s (merged same as existing)", dst1);
            bool stage2 = r1->destination->stages[2].mode != 0;
            bool stage3 = r1->destination->stages[3].mode != 0;
            // When just one side has an entry at the destination, the path is marked as open
            // again, so that it can still be decided as a one-sided addition; with both or neither
            // it stays processed.
            if (stage2 != stage3)
                r1->destination->processed = 0;
            continue;
        }
        if (result.merged || !result.clean)
            merge_output(settings, 1, "Renaming %s => %s", src, dst1);
        if (result.merged)
            merge_output(settings, 2, "Auto-merging %s", dst1);
        if (!result.clean) {
            merge_output(settings, 1, "CONFLICT (rename/modify): Merge conflict in %s", dst1);
            if (!settings->call_depth) {
                merge_side b = base, o = ours, t = theirs;
                // Staged before the write below, for our stage 2 entry is what lets the existing
                // file at dst1 be replaced.
                if (merge_set_stages(dst1, &b, &o, &t))
                    clean = 0;
            }
            clean = 0;
        }
        note_failure(merge_write_path(settings, result.clean, result.id, result.mode, dst1),
                     &clean);
    }
    // These lists only borrowed the rename records, which still belong to the two lists passed in.
    nlist_clear(&head_by_dst, 0);
    nlist_clear(&merge_by_dst, 0);
    return clean;
}

// ---------------------------------------------------------------------------
// One path.

namespace {

// A file deleted on one side and modified on the other: the modified
// version stays in the tree, beside the path under a side name when the
// path is a directory now. Not clean (0).
int delete_modify(merge_settings *settings, const char *path, const merge_stage_slot &modified,
                  const char *deleted_in, const char *modified_in)
{
    // The results of the writes here need no check: the path is a conflict in any case and the
    // answer is 0.
    if (!merge_path_is_dir(settings, path)) {
        merge_output(settings, 1,
                     "CONFLICT (delete/modify): %s deleted in %s and modified in %s. Version %s "
                     "of %s left in tree.",
                     path, deleted_in, modified_in, modified_in, path);
        merge_write_path(settings, 0, modified.id, modified.mode, path);
        return 0;
    }
    char *unique = merge_unique_side_name(settings, path, modified_in);
    merge_output(settings, 1,
                 "CONFLICT (delete/modify): %s deleted in %s and modified in %s. Version %s of "
                 "%s left in tree at %s.",
                 path, deleted_in, modified_in, modified_in, path, unique);
    // no_worktree is set because a directory holds this name now; only an inner merge drops the
    // index entry.
    merge_remove_path(settings, 0, path, 1);
    merge_write_path(settings, 0, modified.id, modified.mode, unique);
    free(unique);
    return 0;
}

} // namespace

// Chooses by which of the three versions exist: o common, a ours, b theirs. Returns 1 when the
// path is settled cleanly and 0 for a conflict or a failed step. A clean removal or write that
// fails also gives 0, because the helpers' results are compared with 0.
int merge_decide_path(merge_settings *settings, const char *path, merge_stage_record *record)
{
    record->processed = 1;
    const merge_stage_slot &o = record->stages[1];
    const merge_stage_slot &a = record->stages[2];
    const merge_stage_slot &b = record->stages[3];
    bool has_o = slot_present(o), has_a = slot_present(a), has_b = slot_present(b);
    int renormalise = (settings->options & merge_opt_renormalise) != 0;

    // Both sides deleted the path, so only the index entry is left to remove.
    if (has_o && !has_a && !has_b)
        return merge_remove_path(settings, 1, path, 1) == 0;
    if (has_o && !has_a && has_b) {
        // We deleted the file and they left it alone, so the deletion stands. The working tree is
        // not touched, as our side has no file there.
        if (merge_blob_unchanged(o.id, b.id, renormalise, path))
            return merge_remove_path(settings, 1, path, 1) == 0;
        return delete_modify(settings, path, b, settings->branch1, settings->branch2);
    }
    if (has_o && has_a && !has_b) {
        // The mirror case: they deleted what we left alone. Our file is still in the working tree,
        // so it is removed there too.
        if (merge_blob_unchanged(o.id, a.id, renormalise, path)) {
            merge_output(settings, 2, "Removing %s", path);
            return merge_remove_path(settings, 1, path, 0) == 0;
        }
        return delete_modify(settings, path, a, settings->branch2, settings->branch1);
    }
    if (has_a && has_b) {
        const char *reason = has_o ? "content" : "add/add";
        merge_output(settings, 2, "Auto-merging %s", path);
        // For a file added on both sides the common version is mode 0 with a zero id. Equal
        // contents still merge by id alone; differing ones are merged against an empty text.
        merge_side common{path, has_o ? o.mode : 0, has_o ? o.id : content_id{}};
        merge_side ours = side_of(path, a);
        merge_side theirs = side_of(path, b);
        merge_file_result result = merge_file_versions(settings, common, ours, theirs,
                                                       settings->branch1, settings->branch2);
        if (result.clean)
            return merge_write_path(settings, 1, result.id, result.mode, path) == 0;
        if ((result.mode & tree_mode_type_mask) == tree_mode_nested)
            reason = "submodule";
        merge_output(settings, 1, "CONFLICT (%s): Merge conflict in %s", reason, path);
        // Leaves the result, conflict regions included, in the working tree, while the index keeps
        // the stages it had. In an inner merge it is entered in the index instead.
        merge_write_path(settings, 0, result.id, result.mode, path);
        return 0;
    }
    // Slots may carry a mode without an id and still count as absent. The file is removed from the
    // working tree only when our slot has a mode.
    if (!has_o && !has_a && !has_b)
        return merge_remove_path(settings, 1, path, a.mode == 0) == 0;
    // Added on one side only.
    if (merge_path_is_dir(settings, path)) {
        // The name is a directory in the merge, so the decision is put off: the record stays open
        // for merge_decide_dir_file, which takes exactly such one-sided additions. Our own file is
        // removed from the tree now to make room, and 1 is returned because no conflict is certain
        // yet.
        record->processed = 0;
        if (has_a)
            merge_output(settings, 2, "Removing %s", path);
        merge_remove_path(settings, 0, path, !has_a);
        return 1;
    }
    const merge_stage_slot &added = has_a ? a : b;
    merge_output(settings, 2, "Adding %s", path);
    return merge_write_path(settings, 1, added.id, added.mode, path) == 0;
}

// Settles an addition that met a directory of the same name. If the directory is still there, the
// file gets a side name and the path is a conflict (0); if it has gone, the file is added under
// its own name.
int merge_decide_dir_file(merge_settings *settings, const char *path,
                          merge_stage_record *record)
{
    const merge_stage_slot &a = record->stages[2];
    const merge_stage_slot &b = record->stages[3];
    // Equal presence means that both sides or neither have the path, and a common version means
    // that it is no addition; either would have been decided elsewhere.
    if (slot_present(record->stages[1]) || slot_present(a) == slot_present(b))
        fatal_exit("the directory/file pass met '%s', which is not a one-sided addition", path);
    record->processed = 1;
    bool ours = slot_present(a);
    const merge_stage_slot &added = ours ? a : b;
    const char *adding = ours ? settings->branch1 : settings->branch2;
    const char *other = ours ? settings->branch2 : settings->branch1;
    file_status st;
    // An index-only merge has no tree to look at and asks the merge's own records. Otherwise the
    // disk decides, without following links, so a link to a directory does not count as one.
    bool is_dir = index_only(settings)
                      ? merge_path_is_dir(settings, path)
                      : !win_stat_nofollow(path, &st) &&
                            (st.mode & file_type_mask) == file_type_directory;
    if (is_dir) {
        char *unique = merge_unique_side_name(settings, path, adding);
        merge_output(settings, 1,
                     "CONFLICT (%s): There is a directory with name %s in %s. Adding %s as %s",
                     ours ? "file/directory" : "directory/file", path, other, path, unique);
        // The directory there is the other side's: only the index entry
        // goes (above depth 0), the directory stays in the working tree.
        merge_remove_path(settings, 0, path, 1);
        merge_write_path(settings, 0, added.id, added.mode, unique);
        free(unique);
        return 0;
    }
    merge_output(settings, 2, "Adding %s", path);
    // The name is free, so the file is entered as a clean addition; a failed write still turns the
    // answer into 0.
    return merge_write_path(settings, 1, added.id, added.mode, path) == 0;
}
