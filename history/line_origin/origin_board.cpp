// Origins, entries, splits and the line-start table of an annotation.
#include "history/line_origin/origin_board.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/text.h"
#include "diff/output/text_conversion.h"
#include "diff/queue/diff_queue.h"
#include "diff/settings/diff_settings.h"
#include "objects/hash/content_id.h"
#include "objects/records/object_table.h"
#include "objects/store/object_store.h"

// Keeps the line ranges of an annotation and the counted origins they point to. origin_split_entry
// cuts a range into at most three parts held outside the list, origin_split_pick_higher compares
// such splits by the score of their middle, and origin_split_apply writes one into the board's
// list. Splits and entries hold references of their own, so a split must be released even after it
// was applied. Scoring needs the line-start table, so origin_build_line_starts has to run on the
// final text first.
origin_counters origin_stats;

bool origin_is_worktree_commit(const commit_rec *commit)
{
    return content_id_is_null(commit->object.id);
}

bool origin_same(const origin_record *a, const origin_record *b)
{
    // Two null pointers count as the same origin; one null pointer matches nothing else.
    return a == b || (a && b && a->commit == b->commit && !strcmp(a->path, b->path));
}

origin_record *origin_new(commit_rec *commit, const char *path)
{
    size_t length = strlen(path);
    // Zeroed memory makes the text and the previous origin null and marks the blob as not known
    // yet. The path "f.txt" needs 6 bytes from the offset of path on.
    auto *origin = static_cast<origin_record *>(
        mem_alloc_zeroed(1, offsetof(origin_record, path) + length + 1));
    // The one reference belongs to the caller.
    origin->refs = 1;
    origin->commit = commit;
    memcpy(origin->path, path, length + 1);
    return origin;
}

origin_record *origin_ref(origin_record *origin)
{
    if (origin)
        origin->refs++;
    return origin;
}

origin_record *origin_get(origin_board *board, commit_rec *commit, const char *path)
{
    // A linear search that sees only origins held by list entries. One held just by a split or by
    // another record's previous pointer is not found, so a second record for the same commit and
    // path can exist; origin_same therefore compares contents too.
    for (origin_entry *e = board->entries; e; e = e->next)
        if (e->origin->commit == commit && !strcmp(e->origin->path, path))
            return origin_ref(e->origin);
    return origin_new(commit, path);
}

void origin_release(origin_record *origin)
{
    // A chain of previous origins can be as long as the history; walk it
    // instead of recursing.
    while (origin) {
        // A freed record's reference to its previous origin is dropped in the next round, so the
        // walk ends at the first record that something else still holds.
        if (--origin->refs > 0)
            return;
        origin_record *previous = origin->previous;
        free(origin->text);
        free(origin);
        origin = previous;
    }
}

uint32_t origin_entry_score(const origin_board *board, origin_entry *entry)
{
    // The score is kept in the entry, so code that changes its range must set it back to 0.
    // Counting starts at 1 so that a range without letters or digits still differs from "not
    // computed".
    if (entry->score)
        return entry->score;
    uint32_t score = 1;
    size_t from = board->line_starts[entry->final_line];
    // For a range at the end of the text this reads the extra last slot of the table, which holds
    // the text size.
    size_t to = board->line_starts[entry->final_line + entry->count];
    for (size_t at = from; at < to; at++)
        if (byte_is_alnum(static_cast<unsigned char>(board->final_text[at])))
            score++;
    entry->score = score;
    return score;
}

void origin_split_entry(origin_split *split, const origin_entry *e, int32_t target,
                        int32_t parent_line, int32_t same_end, origin_record *parent)
{
    // Old contents are overwritten without a release, so a split that holds references must be
    // released before it is filled again. Parts not set below stay without an origin, which marks
    // them absent, and all parts start unsettled.
    memset(split, 0, sizeof(*split));
    origin_entry &before = split->part[origin_before];
    origin_entry &middle = split->part[origin_middle];
    origin_entry &after = split->part[origin_after];
    if (e->origin_line < target) {
        before.origin = origin_ref(e->origin);
        before.final_line = e->final_line;
        before.origin_line = e->origin_line;
        before.count = target - e->origin_line;
        middle.final_line = e->final_line + target - e->origin_line;
        middle.origin_line = parent_line;
    } else {
        middle.final_line = e->final_line;
        middle.origin_line = parent_line + e->origin_line - target;
    }
    int32_t middle_end;
    if (same_end < e->origin_line + e->count) {
        after.origin = origin_ref(e->origin);
        after.final_line = e->final_line + same_end - e->origin_line;
        after.origin_line = same_end;
        after.count = e->origin_line + e->count - same_end;
        middle_end = after.final_line;
    } else {
        middle_end = e->final_line + e->count;
    }
    middle.count = middle_end - middle.final_line;
    // The count is 0 or negative when the run and the entry share no line. The middle then has no
    // origin, and callers must check for that before they apply the split.
    if (middle.count > 0)
        middle.origin = origin_ref(parent);
}

origin_entry *origin_entry_replace(origin_entry *entry, const origin_entry *part)
{
    // The new reference is taken first because part and entry may share an origin; releasing first
    // could free it.
    origin_ref(part->origin);
    origin_release(entry->origin);
    origin_entry *prev = entry->prev, *next = entry->next;
    *entry = *part;
    entry->prev = prev;
    entry->next = next;
    // A score copied along with part is dropped and counted again on demand.
    entry->score = 0;
    return next;
}

origin_entry *origin_entry_insert(origin_board *board, const origin_entry *part)
{
    auto *entry = static_cast<origin_entry *>(mem_alloc_zeroed(1, sizeof(origin_entry)));
    *entry = *part;
    entry->prev = entry->next = nullptr;
    origin_ref(entry->origin);
    origin_entry *after = nullptr;
    // Stops at the first entry that does not start earlier, so an entry with an equal first line
    // ends up behind the new one.
    for (origin_entry *e = board->entries; e && e->final_line < entry->final_line; e = e->next)
        after = e;
    if (!after) {
        entry->next = board->entries;
        if (board->entries)
            board->entries->prev = entry;
        board->entries = entry;
    } else {
        entry->next = after->next;
        entry->prev = after;
        if (after->next)
            after->next->prev = entry;
        after->next = entry;
    }
    return entry;
}

// The entry itself becomes the first part present, and the others are inserted as new entries,
// where origin_entry_insert finds their place by final line. The list takes its own references, so
// the split keeps the ones it has.
void origin_split_apply(origin_board *board, origin_split *split, origin_entry *entry)
{
    const origin_entry &before = split->part[origin_before];
    const origin_entry &middle = split->part[origin_middle];
    const origin_entry &after = split->part[origin_after];
    if (before.origin && after.origin) {
        origin_entry_replace(entry, &before);
        origin_entry_insert(board, &after);
        origin_entry_insert(board, &middle);
    } else if (!before.origin && !after.origin) {
        origin_entry_replace(entry, &middle);
    } else if (before.origin) {
        origin_entry_replace(entry, &before);
        origin_entry_insert(board, &middle);
    } else {
        origin_entry_replace(entry, &middle);
        origin_entry_insert(board, &after);
    }
}

void origin_split_release(origin_split *split)
{
    for (origin_entry &part : split->part) {
        origin_release(part.origin);
        // Clearing the pointer makes a second release of the same split do nothing.
        part.origin = nullptr;
    }
}

void origin_split_pick_higher(const origin_board *board, origin_split *best,
                              origin_split *candidate)
{
    // A candidate without a middle part moves no lines and never wins. best must be zeroed or
    // filled before the first call, since its origins are read here and released below.
    if (!candidate->part[origin_middle].origin)
        return;
    // Only a strictly lower score loses, so a tie goes to the candidate.
    if (best->part[origin_middle].origin &&
        origin_entry_score(board, &candidate->part[origin_middle]) <
            origin_entry_score(board, &best->part[origin_middle]))
        return;
    // The copy needs its own references, taken before best lets go of its old ones because the two
    // may share origins. Both splits must be released later.
    for (origin_entry &part : candidate->part)
        origin_ref(part.origin);
    origin_split_release(best);
    *best = *candidate;
}

void origin_merge_neighbours(origin_board *board)
{
    for (origin_entry *e = board->entries; e && e->next;) {
        origin_entry *next = e->next;
        if (origin_same(e->origin, next->origin) && e->settled == next->settled &&
            e->origin_line + e->count == next->origin_line) {
            e->count += next->count;
            e->next = next->next;
            if (e->next)
                e->next->prev = e;
            origin_release(next->origin);
            free(next);
            e->score = 0;
            // e stays where it is so that it can take in the following entry as well.
            continue;
        }
        e = next;
    }
}

void origin_build_line_starts(origin_board *board)
{
    const char *text = board->final_text;
    size_t size = board->final_size;
    size_t lines = 0;
    for (size_t at = 0; at < size; at++)
        if (text[at] == '\n')
            lines++;
    if (size && text[size - 1] != '\n')
        lines++;
    free(board->line_starts);
    // One slot more than there are lines, so a line's end is always the next slot. "a\nbc" gives
    // 0, 2, 4, and an empty text the single slot 0.
    board->line_starts = static_cast<size_t *>(mem_alloc((lines + 1) * sizeof(size_t)));
    size_t k = 0;
    if (size)
        board->line_starts[k++] = 0;
    // A newline as the last byte starts no further line.
    for (size_t at = 0; at < size; at++)
        if (text[at] == '\n' && at + 1 < size)
            board->line_starts[k++] = at + 1;
    board->line_starts[lines] = size;
    if (lines > INT32_MAX)
        fatal_exit("%s: too many lines to annotate", board->path);
    board->line_count = static_cast<int32_t>(lines);
}

// Leaves the commit, the walk and the path alone; they are not the board's to free.
void origin_board_free(origin_board *board)
{
    for (origin_entry *e = board->entries; e;) {
        origin_entry *next = e->next;
        origin_release(e->origin);
        free(e);
        e = next;
    }
    board->entries = nullptr;
    free(board->line_starts);
    board->line_starts = nullptr;
    free(board->final_text);
    board->final_text = nullptr;
}

int origin_converted_blob_text(const char *path, const content_id &blob, char **text,
                               size_t *size)
{
    diff_side *side = diff_side_new(path);
    diff_side_set_id(side, &blob, 0100664);
    diff_driver *driver = diff_side_conversion_driver(side);
    if (!driver) {
        diff_side_unref(side);
        return 0;
    }
    *text = diff_side_converted_text(driver, side, size);
    diff_side_unref(side);
    return 1;
}

void origin_load_text(const diff_settings *settings, origin_record *origin)
{
    // A text that is present marks the origin as loaded, so the blob id must be set before the
    // first call.
    if (origin->text)
        return;
    origin_stats.texts_read++;
    char *text = nullptr;
    size_t size = 0;
    if (settings && (settings->flags & diff_flag_text_conversion) &&
        origin_converted_blob_text(origin->path, origin->blob, &text, &size)) {
        origin->text = text;
        origin->text_size = size;
        return;
    }
    int type = 0;
    unsigned long length = 0;
    void *data = odb_read_object(origin->blob, &type, &length, nullptr);
    if (!data || type != obj_type_blob)
        fatal_exit("cannot read blob %s for path %s", hex_from_content_id(origin->blob),
                   origin->path);
    // The origin takes over the buffer; origin_drop_text or the last origin_release frees it.
    origin->text = static_cast<char *>(data);
    origin->text_size = length;
}

void origin_drop_text(origin_record *origin)
{
    if (!origin)
        return;
    free(origin->text);
    // With the pointer cleared, origin_load_text can read the text again later.
    origin->text = nullptr;
    origin->text_size = 0;
}
