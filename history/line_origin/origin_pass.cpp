// The passing engine of line-origin annotation.
#include "history/line_origin/origin_pass.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/options/options.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "diff/glue/ldiff.h"
#include "diff/index_diff/index_diff.h"
#include "diff/queue/diff_queue.h"
#include "diff/settings/diff_settings.h"
#include "diff/tree/tree_diff.h"
#include "history/walk/walk.h"
#include "objects/commit/commit.h"
#include "objects/hash/content_id.h"
#include "objects/records/object_table.h"

// Shared by the whole engine: the option callbacks below fill in detect and the scores, and the
// searches read them back.
origin_settings origin_run;
// May be null; origin_assign_all calls it only in streaming mode, right after an entry is marked
// settled.
origin_settled_fn origin_settled_hook;

namespace {

// The commits whose extra pointer holds a cached lookup, freed at the end.
std::vector<commit_rec *> &cached_commits()
{
    // Allocated once and not deleted, so no destructor runs at exit while other static objects may
    // still use the list.
    static auto *list = new std::vector<commit_rec *>;
    return *list;
}

// Returns 0 for every argument, so a bad score is not reported as an error. A null argument keeps
// the current score, "40" stores 40, and "", "x" or "40x" store 0.
int take_score(const char *argument, unsigned *score)
{
    if (!argument)
        return 0;
    char *end = nullptr;
    unsigned long value = strtoul(argument, &end, 10);
    *score = (end == argument || *end) ? 0 : static_cast<unsigned>(value);
    return 0;
}

// The largest end (origin line + count) of o's unsettled entries, or -1.
int32_t last_unsettled_line(const origin_board *board, const origin_record *origin)
{
    // Ends are exclusive: an entry with origin_line 10 and count 5 gives 15. A negative result
    // tells the callers that o has no unsettled entry left.
    int32_t last = -1;
    for (const origin_entry *e = board->entries; e; e = e->next)
        if (!e->settled && origin_same(e->origin, origin) && e->origin_line + e->count > last)
            last = e->origin_line + e->count;
    return last;
}

// First step of a fixed sequence: setup_diff, any extra settings, finish_diff, queue_changes,
// reading the queue, flush_diff. Null paths mean the whole tree is compared.
void setup_diff(diff_settings *settings, int rename_mode, const char **paths)
{
    diff_settings_init(settings);
    settings->flags |= diff_flag_recursive;
    settings->output_format = diff_output_none;
    settings->rename_mode = rename_mode;
    if (paths)
        tdiff_set_path_limits(paths, settings);
}

// The rename mode is written again after finishing, so that the caller's choice holds whatever the
// finishing step decided; a negative mode leaves that decision alone.
void finish_diff(diff_settings *settings, int rename_mode)
{
    if (diff_settings_finish(settings) < 0)
        fatal_exit("diff setup failed");
    if (rename_mode >= 0)
        settings->rename_mode = rename_mode;
}

// Fills the queue with the changes from the parent to the commit.
void queue_changes(commit_rec *parent, commit_rec *commit, diff_settings *settings)
{
    if (origin_is_worktree_commit(commit))
        idiff_tree_index_queue(parent->tree->object.id, settings);
    else
        tdiff_trees(parent->tree->object.id, commit->tree->object.id, "", settings);
}

// The queue is shared by all the diffs here, so each lookup has to empty it before the next one
// fills it. Anything needed from a pair, such as its blob id or path, must be taken before this
// call.
void flush_diff(diff_settings *settings)
{
    diff_queue_clear(&pending_diff_queue);
    tdiff_free_path_limits(settings);
}

// Offers q the lines target up to but not including same_end of o, which match q's lines from
// parent_line on. One range may touch several entries, or only part of one.
void pass_range(origin_board *board, int32_t target, int32_t parent_line, int32_t same_end,
                origin_record *o, origin_record *q)
{
    for (origin_entry *e = board->entries; e; e = e->next) {
        if (e->settled || !origin_same(e->origin, o))
            continue;
        if (same_end > e->origin_line && target < e->origin_line + e->count) {
            origin_split split;
            origin_split_entry(&split, e, target, parent_line, same_end, q);
            // A middle part without an origin means that nothing passes to q, so the entry is left
            // as it was.
            if (split.part[origin_middle].origin)
                origin_split_apply(board, &split, e);
            origin_split_release(&split);
        }
    }
}

// Carries the position between callbacks: parent_line and target_line are where the next unchanged
// run starts in each text.
struct parent_hunk_data {
    origin_board *board;
    origin_record *target;
    origin_record *parent;
    long parent_line;
    long target_line;
};

void parent_hunk_cb(void *data, long same, long parent_next, long target_next)
{
    auto *d = static_cast<parent_hunk_data *>(data);
    pass_range(d->board, static_cast<int32_t>(d->target_line),
               static_cast<int32_t>(d->parent_line), static_cast<int32_t>(same), d->target,
               d->parent);
    d->parent_line = parent_next;
    d->target_line = target_next;
}

ldiff_params line_params()
{
    ldiff_params params{};
    params.flags = origin_run.line_diff_flags;
    return params;
}

// Hands every line that q has unchanged to q: 1 when nothing of o is
// left to pass.
int pass_to_parent(origin_board *board, origin_record *o, origin_record *q)
{
    int32_t last = last_unsettled_line(board, o);
    if (last < 0)
        return 1;
    const diff_settings *settings = &board->walk->diff_options;
    origin_load_text(settings, q);
    origin_load_text(settings, o);
    origin_stats.line_diffs++;
    mem_file parent_text{q->text, q->text_size}, target_text{o->text, o->text_size};
    // Both positions start at 0, so the lines above the first change count as an unchanged run.
    parent_hunk_data data{board, o, q, 0, 0};
    ldiff_params params = line_params();
    ldiff_emit_config config;
    config.context = 0;
    ldiff_report_change_ranges(&parent_text, &target_text, parent_hunk_cb, &data, &params,
                               &config);
    pass_range(board, static_cast<int32_t>(data.target_line),
               static_cast<int32_t>(data.parent_line), last, o, q);
    // The result is 0 even when this call passed the last lines; the next search on o then finds
    // no unsettled entry and returns 1.
    return 0;
}

// The counterpart of parent_hunk_data for one entry: target_line counts from the entry's first
// line, and best collects the strongest match over all runs.
struct copy_hunk_data {
    origin_board *board;
    origin_entry *entry;
    origin_record *candidate;
    origin_split *best;
    long parent_line;
    long target_line;
};

// Tries one matching run, lines t up to s of the entry against line p of the candidate, and keeps
// it if it beats best. Adding origin_line turns entry-relative lines into lines of the origin:
// with origin_line 40, t 2 and s 6 the range is 42 to 46. Empty runs and runs starting past the
// entry are skipped.
void copy_piece(const origin_board *board, origin_entry *e, int32_t t, int32_t p, int32_t s,
                origin_record *r, origin_split *best)
{
    if (t < e->count && t < s) {
        origin_split split;
        origin_split_entry(&split, e, e->origin_line + t, p, e->origin_line + s, r);
        origin_split_pick_higher(board, best, &split);
        origin_split_release(&split);
    }
}

void copy_hunk_cb(void *data, long same, long parent_next, long target_next)
{
    auto *d = static_cast<copy_hunk_data *>(data);
    copy_piece(d->board, d->entry, static_cast<int32_t>(d->target_line),
               static_cast<int32_t>(d->parent_line), static_cast<int32_t>(same), d->candidate,
               d->best);
    d->parent_line = parent_next;
    d->target_line = target_next;
}

// Looks for the entry's lines in a candidate text; the best part found
// goes to split.
void find_copy_in_text(origin_board *board, origin_entry *e, origin_record *r,
                       origin_split *split, const char *text, size_t size)
{
    // The entry's text is cut from the final text, so its origin's text need not be loaded. An
    // entry at final_line 3 with count 2 spans line_starts[3] to line_starts[5], so the table
    // needs one offset past the last line.
    size_t from = board->line_starts[e->final_line];
    size_t to = board->line_starts[e->final_line + e->count];
    mem_file candidate_text{text, size}, entry_text{board->final_text + from, to - from};
    // Callers read a null middle origin as no match, so the split must start zeroed; it also gives
    // the first comparison an empty best.
    memset(split, 0, sizeof(*split));
    copy_hunk_data data{board, e, r, split, 0, 0};
    ldiff_params params = line_params();
    ldiff_emit_config config;
    config.context = 1;
    origin_stats.line_diffs++;
    ldiff_report_change_ranges(&candidate_text, &entry_text, copy_hunk_cb, &data, &params,
                               &config);
    // Covers the run after the last change. If that change reached the end of the entry,
    // target_line equals count and copy_piece does nothing.
    copy_piece(board, e, static_cast<int32_t>(data.target_line),
               static_cast<int32_t>(data.parent_line), e->count, r, split);
}

// Moves within q's file: 1 when nothing of o is left.
int find_move_in_parent(origin_board *board, origin_record *o, origin_record *q)
{
    if (last_unsettled_line(board, o) < 0)
        return 1;
    origin_load_text(&board->walk->diff_options, q);
    bool changed = true;
    // Applying a split can leave pieces that still belong to o and match elsewhere in q, so the
    // list is gone through again until a full round moves nothing.
    while (changed) {
        changed = false;
        for (origin_entry *e = board->entries; e; e = e->next) {
            if (e->settled || !origin_same(e->origin, o) ||
                origin_entry_score(board, e) < origin_run.move_score)
                continue;
            origin_split split;
            find_copy_in_text(board, e, q, &split, q->text, q->text_size);
            // The found part must score above move_score, while the entry itself need only reach
            // it: with a limit of 20, an entry of 20 is searched, but a part of 20 stays and one
            // of 21 moves.
            if (split.part[origin_middle].origin &&
                origin_entry_score(board, &split.part[origin_middle]) > origin_run.move_score) {
                origin_split_apply(board, &split, e);
                changed = true;
            }
            origin_split_release(&split);
        }
    }
    return 0;
}

// Pairs an entry with the best split found for it over all the files tried in a round; nothing is
// applied until the round ends.
struct copy_candidate {
    origin_entry *entry;
    origin_split best;
};

// Leaves out entries already marked copy_searched, so later rounds take up only the pieces that a
// successful split has left with o.
std::vector<copy_candidate> collect_copy_candidates(origin_board *board, origin_record *o,
                                                    unsigned minimum)
{
    std::vector<copy_candidate> list;
    for (origin_entry *e = board->entries; e; e = e->next)
        if (!e->settled && !e->copy_searched && origin_same(e->origin, o) &&
            origin_entry_score(board, e) > minimum) {
            copy_candidate c{};
            c.entry = e;
            list.push_back(c);
        }
    return list;
}

// Copies from other files of the parent: 1 when nothing is left to search.
int find_copy_in_parent(origin_board *board, origin_record *o, commit_rec *parent,
                        origin_record *q, unsigned detect)
{
    std::vector<copy_candidate> candidates =
        collect_copy_candidates(board, o, origin_run.copy_score);
    if (candidates.empty())
        return 1;
    diff_settings settings;
    setup_diff(&settings, -1, nullptr);
    // The wider search applies whenever copy_any is set; with copy_new alone it applies only if
    // the parent has no usable q or q has a different path, as after a rename. The wider search
    // reads the queue without postprocessing it.
    bool harder = (detect & origin_detect_copy_any) ||
                  ((detect & origin_detect_copy_new) && (!q || strcmp(q->path, o->path)));
    if (harder)
        settings.flags |= diff_flag_copies_harder;
    finish_diff(&settings, -1);
    queue_changes(parent, o->commit, &settings);
    if (!harder)
        diff_queue_postprocess(&settings);

    int result = 0;
    for (;;) {
        for (int i = 0; i < pending_diff_queue.count; i++) {
            diff_pair *pair = pending_diff_queue.items[i];
            diff_side *one = pair->one;
            // Passes over files the parent does not have, links, and q's own file, which is the
            // business of the move search.
            if (!diff_side_exists(one) ||
                (one->mode & diff_mode_type_mask) == diff_mode_link ||
                (q && !strcmp(q->path, one->path)))
                continue;
            origin_record *r = origin_get(board, parent, one->path);
            // The blob comes from the parent's side of the pair and must be set before the text is
            // loaded.
            r->blob = one->id;
            origin_load_text(&board->walk->diff_options, r);
            for (copy_candidate &c : candidates) {
                origin_split split;
                find_copy_in_text(board, c.entry, r, &split, r->text, r->text_size);
                origin_split_pick_higher(board, &c.best, &split);
                origin_split_release(&split);
            }
            origin_release(r);
        }
        // Splits are applied only after every file has been tried, so each entry goes to its best
        // source and not to the first one that is good enough.
        bool changed = false;
        for (copy_candidate &c : candidates) {
            origin_entry *middle = &c.best.part[origin_middle];
            if (middle->origin && origin_entry_score(board, middle) > origin_run.copy_score) {
                origin_split_apply(board, &c.best, c.entry);
                changed = true;
            } else {
                // This entry has now been compared with every queued file without success, so
                // another round over the same queue would find nothing new for it.
                c.entry->copy_searched = 1;
            }
            origin_split_release(&c.best);
        }
        if (!changed)
            break;
        // The remaining pieces of split entries become the next candidates. The queue is still
        // filled, so no new tree diff is needed.
        candidates = collect_copy_candidates(board, o, origin_run.copy_score);
        if (candidates.empty()) {
            result = 1;
            break;
        }
    }
    // The marks hold for this parent alone; clearing them lets the next parent be searched for
    // every entry.
    for (origin_entry *e = board->entries; e; e = e->next)
        e->copy_searched = 0;
    flush_diff(&settings);
    return result;
}

// Loads the commit on first use. False means it could not be read, and the callers then skip that
// parent.
bool load_commit(commit_rec *commit)
{
    return commit->object.parsed || commit_load(commit) == 0;
}

} // namespace

int origin_move_option(const opt_desc *, const char *argument, int)
{
    origin_run.detect |= origin_detect_move;
    return take_score(argument, &origin_run.move_score);
}

// Each repetition widens the search by one step: the first use sets move and copy, the second adds
// copy_new, the third adds copy_any. The tests run from the widest level down; in the opposite
// order, the second use would set copy_new and copy_any together.
int origin_copy_option(const opt_desc *, const char *argument, int)
{
    if (origin_run.detect & origin_detect_copy_new)
        origin_run.detect |= origin_detect_copy_any;
    if (origin_run.detect & origin_detect_copy)
        origin_run.detect |= origin_detect_copy_new;
    origin_run.detect |= origin_detect_move | origin_detect_copy;
    return take_score(argument, &origin_run.copy_score);
}

// In reverse mode the children take the place of the parents, so the rest of the engine passes
// lines towards newer commits without knowing it. Null means the commit has nowhere to pass lines
// to.
commit_chain *origin_first_link(walk_state *walk, commit_rec *commit)
{
    if (origin_run.reverse)
        return static_cast<commit_chain *>(obj_map_get(&walk->children, &commit->object));
    return commit->parents;
}

// Looks for origin's path in the parent under the same name. The result carries a reference that
// the caller must release; null means that the parent has no such file or has it as another type.
origin_record *origin_find_in_parent(origin_board *board, commit_rec *parent,
                                     origin_record *origin)
{
    auto *cached = static_cast<origin_record *>(parent->extra);
    if (cached) {
        // The cached blob depends only on the parent and the path, so it serves whichever commit
        // asks, without a tree diff.
        if (!strcmp(cached->path, origin->path)) {
            origin_record *found = origin_get(board, parent, origin->path);
            // A count of 1 means this call holds the sole reference, so the record was not in use
            // elsewhere and its blob is filled in from the cache.
            if (found->refs == 1)
                found->blob = cached->blob;
            return found;
        }
        // One lookup is kept per commit, so a different path replaces it.
        free(cached);
        parent->extra = nullptr;
    }

    const char *paths[] = {origin->path, nullptr};
    diff_settings settings;
    setup_diff(&settings, 0, paths);
    finish_diff(&settings, 0);
    queue_changes(parent, origin->commit, &settings);
    diff_queue_postprocess(&settings);

    origin_record *found = nullptr;
    // The diff is limited to this path, so an empty queue means the file is the same in both
    // commits and the blob can be taken over.
    if (!pending_diff_queue.count) {
        found = origin_get(board, parent, origin->path);
        found->blob = origin->blob;
    } else {
        diff_pair *match = nullptr;
        for (int i = 0; i < pending_diff_queue.count && !match; i++) {
            diff_pair *pair = pending_diff_queue.items[i];
            const char *name = pair->one->path ? pair->one->path : pair->two->path;
            if (!strcmp(name, origin->path))
                match = pair;
        }
        if (!match)
            fatal_exit("internal error: no change for %s in %s", origin->path,
                       hex_from_content_id(parent->object.id));
        switch (match->status) {
        case 'M':
            found = origin_get(board, parent, origin->path);
            found->blob = match->one->id;
            break;
        // Added here or changed in type: found stays null, and origin_pass_to_parents tries a
        // rename in its second pass.
        case 'A':
        case 'T':
            break;
        default:
            fatal_exit("unexpected change '%c' of %s while annotating", match->status,
                       origin->path);
        }
    }
    flush_diff(&settings);
    if (found) {
        // The cache gets a record of its own, because the caller may release found while the
        // cached entry is still needed.
        origin_record *copy = origin_new(found->commit, found->path);
        copy->blob = found->blob;
        if (!parent->extra)
            cached_commits().push_back(parent);
        parent->extra = copy;
    }
    return found;
}

// Compares the whole trees with rename detection on and takes the old side of the rename or copy
// whose new side is origin's path. Null if there is none; otherwise the caller owns a reference.
// The result is not cached.
origin_record *origin_find_rename(origin_board *board, commit_rec *parent, origin_record *origin)
{
    diff_settings settings;
    setup_diff(&settings, 1, nullptr);
    settings.follow_path = origin->path;
    finish_diff(&settings, 1);
    queue_changes(parent, origin->commit, &settings);
    diff_queue_postprocess(&settings);
    origin_record *found = nullptr;
    for (int i = 0; i < pending_diff_queue.count; i++) {
        diff_pair *pair = pending_diff_queue.items[i];
        if ((pair->status == 'R' || pair->status == 'C') &&
            !strcmp(pair->two->path, origin->path)) {
            found = origin_get(board, parent, pair->one->path);
            found->blob = pair->one->id;
            break;
        }
    }
    flush_diff(&settings);
    return found;
}

void origin_forget_parent_cache()
{
    // A commit whose cached path was replaced can be listed twice. The first turn frees the record
    // and clears the pointer, so the second frees null, which does nothing.
    for (commit_rec *commit : cached_commits()) {
        free(commit->extra);
        commit->extra = nullptr;
    }
    cached_commits().clear();
}

// Goes from cheap to costly: same path, then renames, then unchanged lines, moves and copies,
// stopping once a step reports that it is finished. Entries still pointing to o afterwards are
// settled by origin_assign_all.
void origin_pass_to_parents(origin_board *board, origin_record *o, unsigned detect)
{
    commit_rec *c = o->commit;
    int links = 0;
    for (commit_chain *l = origin_first_link(board->walk, c); l; l = l->next)
        links++;
    // One slot per link, in link order, holding a reference or null; every loop over the links
    // must advance k in step with l.
    std::vector<origin_record *> slots(static_cast<size_t>(links), nullptr);
    bool done = false;

    for (int pass = 0; pass < 2 && !done && links; pass++) {
        int k = 0;
        for (commit_chain *l = origin_first_link(board->walk, c); l && !done; l = l->next, k++) {
            commit_rec *p = l->item;
            // A parent found under the same path in the first pass is not searched again for a
            // rename.
            if (slots[k] || !load_commit(p))
                continue;
            origin_record *q = pass == 0 ? origin_find_in_parent(board, p, o)
                                         : origin_find_rename(board, p, o);
            if (!q)
                continue;
            if (!content_id_compare(q->blob, o->blob)) {
                // The parent has the very same content: all lines go there.
                if (!q->text && o->text) {
                    // The loaded text changes hands instead of being read again; clearing o's
                    // pointer leaves the buffer with one owner.
                    q->text = o->text;
                    q->text_size = o->text_size;
                    o->text = nullptr;
                    o->text_size = 0;
                }
                for (origin_entry *e = board->entries; e; e = e->next) {
                    if (!origin_same(e->origin, o))
                        continue;
                    // Each entry needs its own reference to q. Releasing the entries' references
                    // cannot free o during the loop, since origin_assign_all holds one of its own.
                    origin_ref(q);
                    origin_release(e->origin);
                    e->origin = q;
                }
                // Here q was not put into a slot, so the cleanup below will not release the
                // reference from the lookup.
                origin_release(q);
                done = true;
                break;
            }
            // When an earlier parent has the same blob, a second line diff would find the same
            // unchanged lines again, so only the first such parent keeps a slot.
            bool duplicate = false;
            for (int j = 0; j < k; j++)
                if (slots[j] && !content_id_compare(slots[j]->blob, q->blob))
                    duplicate = true;
            if (duplicate)
                origin_release(q);
            else
                slots[k] = q;
        }
    }

    if (!done && links) {
        origin_stats.commits_examined++;
        for (int k = 0; k < links && !done; k++) {
            origin_record *q = slots[k];
            if (!q)
                continue;
            // Remembers the first parent found and takes an extra reference, since the slots are
            // released at the end.
            if (!o->previous)
                o->previous = origin_ref(q);
            if (pass_to_parent(board, o, q))
                done = true;
        }
        if (!done && (detect & origin_detect_move))
            for (int k = 0; k < links && !done; k++)
                if (slots[k] && find_move_in_parent(board, o, slots[k]))
                    done = true;
        // Walks the links and not just the filled slots: a parent without this file may still hold
        // the source of a copy, and slots[k] is then passed as null.
        if (!done && (detect & origin_detect_copy)) {
            int k = 0;
            for (commit_chain *l = origin_first_link(board->walk, c); l && !done;
                 l = l->next, k++) {
                if (!load_commit(l->item))
                    continue;
                if (find_copy_in_parent(board, o, l->item, slots[k], detect))
                    done = true;
            }
        }
    }

    for (origin_record *q : slots) {
        if (!q)
            continue;
        // Texts are dropped once the commit is done, which limits how many are held at a time. A q
        // with identical content is in no slot and so keeps the text it took over from o.
        origin_drop_text(q);
        origin_release(q);
    }
    origin_drop_text(o);
}

// Each round takes the origin of the first unsettled entry, lets it pass on what it can and
// settles whatever stays with it. Lines passed to a parent remain unsettled and come up in a later
// round, until none are left.
void origin_assign_all(origin_board *board, unsigned detect)
{
    walk_state *walk = board->walk;
    for (;;) {
        origin_entry *first = board->entries;
        while (first && first->settled)
            first = first->next;
        if (!first)
            return;
        // Passing may take the last entry away from o; this reference keeps it valid for the
        // comparisons below.
        origin_record *o = origin_ref(first->origin);
        commit_rec *c = o->commit;
        if (!c->object.parsed)
            commit_load(c);
        // A commit dated before max_age counts as too old: with max_age 1000, a date of 900 does
        // and 1000 does not.
        bool old = walk->max_age != walk_no_age &&
                   static_cast<uint64_t>(walk->max_age) > static_cast<uint64_t>(c->date);
        // An excluded or too old commit keeps all its lines, as nothing is passed beyond it.
        // Reverse mode ignores both limits.
        if (!origin_run.reverse && ((c->object.marks & walk_mark_excluded) || old)) {
            c->object.marks |= walk_mark_excluded;
            if (c->object.parsed)
                walk_mark_ancestors_excluded(c);
        } else {
            origin_pass_to_parents(board, o, detect);
        }
        // Unless show_root is set, a commit with no further links gets the same mark as one at the
        // edge of the range.
        if (!origin_first_link(walk, c) && !origin_run.show_root)
            c->object.marks |= walk_mark_excluded;
        for (origin_entry *e = board->entries; e; e = e->next) {
            if (e->settled || !origin_same(e->origin, o))
                continue;
            // Set before the hook runs, so that the hook sees the entry in its settled state.
            e->settled = 1;
            if (origin_run.streaming && origin_settled_hook)
                origin_settled_hook(board, e);
        }
        origin_release(o);
    }
}
