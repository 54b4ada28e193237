// Collecting the working-tree status.
#include "index/commands/status_report.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "base/config/config.h"
#include "base/locations/repo_locations.h"
#include "base/output/color.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "diff/index_diff/index_diff.h"
#include "diff/queue/diff_queue.h"
#include "diff/settings/diff_settings.h"
#include "diff/settings/link_ignore.h"
#include "index/file/staging_index.h"
#include "index/worktree/dir_scan.h"
#include "objects/hash/content_id.h"
#include "refs/revision/revision.h"
#include "refs/store/ref_store.h"

namespace {

// The order must follow the status_slot_ constants, because status_report_init copies text i into
// colours[i]. A configured colour replaces the copy, not this table.
const char *const default_colours[status_slot_count] = {
    "",           // header
    "\033[32m",   // staged
    "\033[31m",   // unstaged
    "\033[31m",   // untracked
    "\033[31m",   // no branch
    "\033[31m",   // unmerged
    "\033[32m",   // local branch
    "\033[31m",   // upstream
};

const char key_colour_status[] = "color.status";
const char key_status_colour[] = "status.color";
const char colour_prefix_status[] = "color.status.";
const char colour_prefix_short[] = "status.color.";
const char key_relative_paths[] = "status.relativepaths";
const char key_nested_summary[] = "status.submodulesummary";
const char key_untracked_files[] = "status.showuntrackedfiles";

// One word that may follow the colour prefix of a config key, with the slot it sets. Several words
// may lead to one slot, as "updated" and "added" do. The local branch and upstream slots have no
// word, so status_config leaves them at their defaults.
struct slot_word {
    const char *word;
    int slot;
};
const slot_word slot_words[] = {
    {"header", status_slot_header},       {"updated", status_slot_staged},
    {"added", status_slot_staged},        {"changed", status_slot_unstaged},
    {"untracked", status_slot_untracked}, {"nobranch", status_slot_no_branch},
    {"unmerged", status_slot_unmerged},
};

// Returns the record of the path, creating a zeroed one on first use, so that a letter of 0 means
// no change seen yet. Both diff callbacks come through here, which is how a path that differs on
// both sides ends up with one record holding two letters.
status_change *change_for(status_report *report, const char *path)
{
    name_list_item *item = nlist_insert_sorted(&report->changes, path);
    if (!item->extra)
        item->extra = mem_alloc_zeroed(1, sizeof(status_change));
    return static_cast<status_change *>(item->extra);
}

// Runs when the diff of work tree against index delivers its queue; data is the report that
// collect_worktree stored in format_data. When a path is queued more than once the first letter
// stays, while the nested bits of all its pairs add up.
void worktree_cb(diff_queue *queue, diff_settings *, void *data)
{
    auto *report = static_cast<status_report *>(data);
    for (int i = 0; i < queue->count; i++) {
        diff_pair *pair = queue->items[i];
        report->worktree_changed = 1;
        status_change *change = change_for(report, pair->one->path);
        if (!change->worktree_letter)
            change->worktree_letter = pair->status;
        const diff_side *two = pair->two;
        if (two->side_flags & side_link_untracked)
            change->nested |= 1;
        if (two->side_flags & side_link_modified)
            change->nested |= 2;
        // The ids are compared only when the work-tree side is a nested repository link. A link
        // with untracked files, modified files and another commit checked out gets 1 | 2 | 4 = 7.
        if ((two->mode & diff_mode_type_mask) == diff_mode_link &&
            content_id_compare(pair->one->id, two->id))
            change->nested |= 4;
    }
}

// Runs for the diff of the reference tree against the index. Records are keyed by the new path, so
// a rename appears under its new name and the old one is kept in source.
void index_cb(diff_queue *queue, diff_settings *, void *data)
{
    auto *report = static_cast<status_report *>(data);
    staging_index *index = &default_staging_index;
    for (int i = 0; i < queue->count; i++) {
        diff_pair *pair = queue->items[i];
        status_change *change = change_for(report, pair->two->path);
        if (!change->index_letter)
            change->index_letter = pair->status;
        // The text is duplicated because the record owns it and free_change frees it. Testing
        // source first keeps a second pair for the same path from leaking the first copy.
        if ((pair->status == 'R' || pair->status == 'C') && !change->source)
            change->source = mem_dup_text(pair->one->path);
        if (pair->status == 'U') {
            const char *path = pair->two->path;
            // An unmerged path has no stage 0 entry, so the search normally returns the place
            // where one would go, coded as -place - 1: a result of -6 means place 5. The higher
            // stages of the path start there.
            int position = idx_find_pos(index, path, idx_make_flags(strlen(path), 0));
            if (position < 0)
                position = -position - 1;
            for (; position < static_cast<int>(index->count); position++) {
                const staged_entry *entry = index->entries[position];
                if (idx_entry_name_differs(entry, path, strlen(path)))
                    break;
                // Stage n sets bit n - 1, so a path with only stages 2 and 3 gets 2 | 4 = 6. A
                // stage 0 entry sets nothing, and its shift would be negative.
                if (idx_entry_stage(entry))
                    change->stage_mask |= 1 << (idx_entry_stage(entry) - 1);
            }
        }
    }
}

// Has to run after diff_settings_init, since it adds to the flags already there. A null mode
// leaves the settings as they are.
void apply_nested_mode(const status_report *report, diff_settings *settings)
{
    if (!report->nested_ignore_mode)
        return;
    settings->flags |= diff_flag_link_mode_given;
    sublink_parse_ignore_mode(&settings->flags, report->nested_ignore_mode);
}

void collect_worktree(status_report *report)
{
    diff_settings settings;
    diff_settings_init(&settings);
    settings.output_format = diff_output_callback;
    settings.format_fn = worktree_cb;
    settings.format_data = report;
    settings.flags |= diff_flag_patch_out;
    if (!report->untracked_mode)
        settings.flags |= diff_flag_ignore_link_untracked;
    apply_nested_mode(report, &settings);
    idiff_choices choices{report->patterns, false, false, 0, false};
    idiff_worktree_index_run(&settings, &choices, 0);
}

// Fills the index letters in one of two ways. Before the first commit there is no tree to compare
// with, so the index entries are walked directly; otherwise a tree diff feeds index_cb.
void collect_index(status_report *report)
{
    if (report->initial) {
        staging_index *index = &default_staging_index;
        for (uint32_t i = 0; i < index->count; i++) {
            const staged_entry *entry = index->entries[i];
            if (!idx_entry_in_prefixes(entry, report->patterns))
                continue;
            status_change *change = change_for(report, entry->path);
            int stage = idx_entry_stage(entry);
            if (!stage) {
                change->index_letter = 'A';
            } else {
                // Each stage of an unmerged path is an entry of its own, so the same record is
                // visited several times and its mask grows: stages 1, 2 and 3 give 7.
                change->index_letter = 'U';
                change->stage_mask |= 1 << (stage - 1);
            }
        }
        return;
    }
    // When the reference does not resolve, no index letters are collected and the caller is not
    // told; the work-tree letters stay.
    content_id reference;
    if (revname_to_id(report->reference, &reference))
        return;
    diff_settings settings;
    diff_settings_init(&settings);
    settings.output_format = diff_output_callback;
    settings.format_fn = index_cb;
    settings.format_data = report;
    settings.rename_mode = 1;
    settings.rename_limit = 200;
    settings.break_score = 0;
    if (report->quiet)
        settings.caller_flags |= diff_caller_quiet_limit;
    apply_nested_mode(report, &settings);
    idiff_choices choices{report->patterns, false, false, 0, true};
    idiff_walk_tree_run(&settings, &choices, reference, true);
}

// With untracked mode 0 nothing is scanned, so the ignored list stays empty too, even when
// show_ignored is set.
void collect_untracked(status_report *report)
{
    if (!report->untracked_mode)
        return;
    dir_scan scan;
    // In mode 1 an untracked directory is listed as one entry; mode 2 leaves these flags off so
    // that the files inside are listed one by one.
    if (report->untracked_mode != 2)
        scan.flags = scan_dirs_as_entries | scan_skip_empty_dirs;
    ign_add_standard_sources(&scan);
    ign_scan_worktree(&scan, report->patterns);
    for (size_t i = 0; i < scan.count; i++) {
        scan_entry *entry = scan.entries[i];
        if (idx_path_is_untracked(&default_staging_index, entry->path, entry->length) &&
            ign_pathlist_best_match(report->patterns, entry->path, entry->length, 0, nullptr))
            nlist_insert_sorted(&report->untracked, entry->path);
        // The entry can go at once because the lists have owns_texts set and keep their own copy
        // of the path.
        free(entry);
    }
    // The entries before this point are freed, so the count is cleared before the scan is used
    // again or released.
    scan.count = 0;
    if (report->show_ignored) {
        // The flags are assigned, not added, so ignored directories are listed as single entries
        // even in mode 2.
        scan.flags = scan_only_ignored | scan_dirs_as_entries;
        ign_scan_worktree(&scan, report->patterns);
        for (size_t i = 0; i < scan.count; i++) {
            scan_entry *entry = scan.entries[i];
            if (idx_path_is_untracked(&default_staging_index, entry->path, entry->length) &&
                ign_pathlist_best_match(report->patterns, entry->path, entry->length, 0,
                                        nullptr))
                nlist_insert_sorted(&report->ignored, entry->path);
            free(entry);
        }
        scan.count = 0;
    }
    dir_scan_release(&scan);
}

void free_change(void *extra, const char *)
{
    auto *change = static_cast<status_change *>(extra);
    if (change)
        free(change->source);
    free(change);
}

} // namespace

// Expects a report that holds nothing yet: the old contents are overwritten without being freed.
// The caller sets patterns, prefix and the other choices afterwards.
void status_report_init(status_report *report)
{
    memset(static_cast<void *>(report), 0, sizeof *report);
    // The lists are constructed after the memset, which would otherwise wipe what their
    // constructors set.
    new (&report->changes) name_list();
    new (&report->untracked) name_list();
    new (&report->ignored) name_list();
    report->reference = "HEAD";
    report->colour = -1;
    report->relative_paths = 1;
    report->untracked_mode = 1;
    for (int i = 0; i < status_slot_count; i++)
        snprintf(report->colours[i], sizeof report->colours[i], "%s", default_colours[i]);
    content_id id;
    const char *branch = ref_resolve_chain("HEAD", &id, 0, nullptr);
    report->branch = branch ? mem_dup_text(branch) : nullptr;
    report->stream = stdout;
    report->index_file = repo_index_file_path();
    // Must be set before the first insertion, since the collectors free the scanned paths right
    // after inserting them.
    report->changes.owns_texts = 1;
    report->untracked.owns_texts = 1;
    report->ignored.owns_texts = 1;
}

// Frees what the report owns: the change records with their sources, the path lists and the branch
// name. The patterns, the prefix and the stream stay with the caller.
void status_report_release(status_report *report)
{
    nlist_clear_with(&report->changes, free_change);
    nlist_clear(&report->untracked, 0);
    nlist_clear(&report->ignored, 0);
    free(report->branch);
    report->branch = nullptr;
}

// The collectors read default_staging_index directly, so the caller has to have loaded it.
void status_collect(status_report *report)
{
    collect_worktree(report);
    collect_index(report);
    collect_untracked(report);
}

int status_parse_untracked_mode(const char *word)
{
    // The comparison is case-sensitive, and a null word counts as "normal". status_config turns a
    // missing value away before it gets here.
    if (!word || !strcmp(word, "normal"))
        return 1;
    if (!strcmp(word, "no"))
        return 0;
    if (!strcmp(word, "all"))
        return 2;
    return -1;
}

int status_config(const char *key, const char *value, void *data)
{
    auto *report = static_cast<status_report *>(data);
    if (!strcmp(key, key_colour_status) || !strcmp(key, key_status_colour)) {
        report->colour = color_read_switch(key, value, -1);
        return 0;
    }
    const char *slot = nullptr;
    if (!strncmp(key, colour_prefix_status, strlen(colour_prefix_status)))
        slot = key + strlen(colour_prefix_status);
    else if (!strncmp(key, colour_prefix_short, strlen(colour_prefix_short)))
        slot = key + strlen(colour_prefix_short);
    // An unknown slot word is skipped without an error, with or without a value. A known word that
    // has no value is an error.
    if (slot) {
        for (const slot_word &entry : slot_words) {
            if (strcasecmp(slot, entry.word))
                continue;
            if (!value)
                return cfg_error_missing_value(key);
            color_read_spec(value, key, report->colours[entry.slot]);
            return 0;
        }
        return 0;
    }
    if (!strcmp(key, key_nested_summary)) {
        int is_bool = 0;
        int number = cfg_parse_bool_or_int(key, value, &is_bool);
        // A plain true becomes -1, false becomes 0, and a number is taken as it is: "true" gives
        // -1, "5" gives 5.
        report->nested_summary_limit = is_bool && number ? -1 : number;
        return 0;
    }
    if (!strcmp(key, key_relative_paths)) {
        report->relative_paths = cfg_parse_bool(key, value);
        return 0;
    }
    if (!strcmp(key, key_untracked_files)) {
        if (!value)
            return cfg_error_missing_value(key);
        int mode = status_parse_untracked_mode(value);
        if (mode < 0)
            return report_error("invalid untracked files mode '%s'", value);
        report->untracked_mode = mode;
        return 0;
    }
    return diff_config_user_keys(key, value, data);
}
