// Handing out the commits of a prepared walk: limits by date, skip and
// count, boundary commits at the end, and reverse order.
#include <cstring>

#include "base/report/report.h"
#include "history/graph/graph.h"
#include "history/reflog_walk/reflog_walk.h"
#include "history/walk/walk.h"
#include "history/walk/walk_internal.h"
#include "objects/commit/commit.h"

namespace {

// Takes commits off the list until one is to be shown; null means the list ran empty. An unlimited
// walk queues the parents here, so the list grows while it is consumed. A limited walk had that
// done by limit_list, which leaves just the decision to show.
commit_rec *raw_step(walk_state *walk)
{
    while (walk->commits) {
        // The hint points at a node of this list. It has to be forgotten before that node is taken
        // off, or the next insertion would start from a node no longer in the list.
        if (walk->commits == walk->insert_hint)
            walk->insert_hint = nullptr;
        commit_rec *commit = commit_chain_take_first(&walk->commits);
        if (walk->reflog_walk)
            rlwalk_fake_parent(walk->reflog_walk, commit);
        if (!walk->limited) {
            // max_age is the lowest date allowed. Skipping before the parent step means this
            // commit's parents are not queued through it.
            if (walk->max_age != walk_no_age && commit->date < walk->max_age)
                continue;
            if (walk_add_parents(walk, commit, &walk->commits, &walk->insert_hint) < 0)
                fatal_exit("cannot read the parents of commit %s",
                           hex_from_content_id(commit->object.id));
        }
        switch (walk_simplify_commit(walk, commit)) {
        case 1:
            return commit;
        case 2:
            fatal_exit("cannot simplify the parents of commit %s",
                       hex_from_content_id(commit->object.id));
        default:
            break;
        }
    }
    return nullptr;
}

// Makes room in a full vector of boundary candidates by dropping those that
// were shown since, keeping the order of the rest.
void compact_boundary_parents(object_vector *vector)
{
    uint32_t kept = 0;
    for (uint32_t i = 0; i < vector->count; i++) {
        if (vector->entries[i].item->marks & walk_mark_shown)
            continue;
        // kept is at most i, so an entry moves to a slot that was already read.
        vector->entries[kept++] = vector->entries[i];
    }
    // The moves copy pointers, so the slots behind kept still hold entries that now live further
    // forward. Clearing them leaves each entry in one place.
    if (kept < vector->count)
        memset(static_cast<void *>(vector->entries + kept), 0,
               (vector->count - kept) * sizeof *vector->entries);
    vector->count = kept;
}

// The child-shown mark doubles as a guard against adding a parent twice when several of its
// children are shown.
void collect_boundary_parents(walk_state *walk, commit_rec *commit)
{
    for (commit_chain *node = commit->parents; node; node = node->next) {
        commit_rec *parent = node->item;
        if (parent->object.marks & (walk_mark_shown | walk_mark_child_shown))
            continue;
        parent->object.marks |= walk_mark_child_shown;
        if (walk->boundary_parents.count == walk->boundary_parents.capacity)
            compact_boundary_parents(&walk->boundary_parents);
        obj_vector_append(&parent->object, nullptr, &walk->boundary_parents);
    }
}

// Replaces what is left of the work list by parents of shown commits that were not shown
// themselves. With history A, B, C and a count of 2, showing C collects B and showing B collects
// A; B has been shown by now, so A alone becomes a boundary.
void start_boundary_phase(walk_state *walk)
{
    commit_chain_release(walk->commits);
    walk->commits = nullptr;
    walk->insert_hint = nullptr;
    for (uint32_t i = 0; i < walk->boundary_parents.count; i++) {
        repo_object *object = walk->boundary_parents.entries[i].item;
        if (!(object->marks & walk_mark_child_shown) ||
            (object->marks & (walk_mark_shown | walk_mark_boundary)))
            continue;
        object->marks |= walk_mark_boundary;
        commit_chain_push(reinterpret_cast<commit_rec *>(object), &walk->commits);
    }
    commit_chain_topo_order(&walk->commits, walk->stack_order);
    walk->boundary_emitting = 1;
}

// Applies skip before count, so skipped commits use up none of the count. The outer loop comes
// round again just once, after the boundary phase was started, and then serves that list.
commit_rec *counted_step(walk_state *walk)
{
    for (;;) {
        if (walk->boundary_emitting) {
            commit_rec *commit = commit_chain_take_first(&walk->commits);
            if (commit)
                commit->object.marks |= walk_mark_shown;
            return commit;
        }
        commit_rec *commit;
        for (;;) {
            commit = raw_step(walk);
            // With a skip count of 2, two commits are dropped without the shown mark and the third
            // leaves this loop.
            if (!commit || walk->skip_count <= 0)
                break;
            walk->skip_count--;
        }
        // A negative count means no limit. Zero ends the walk even when a commit was found.
        if (walk->max_count == 0) {
            commit = nullptr;
        } else if (commit) {
            if (walk->max_count > 0)
                walk->max_count--;
            commit->object.marks |= walk_mark_shown;
        }
        if (!walk->boundary)
            return commit;
        if (commit) {
            collect_boundary_parents(walk, commit);
            return commit;
        }
        start_boundary_phase(walk);
    }
}

commit_rec *next_commit(walk_state *walk);

} // namespace

commit_rec *walk_next(walk_state *walk)
{
    commit_rec *commit = next_commit(walk);
    if (commit && walk->graph)
        graph_take_commit(walk->graph, commit);
    return commit;
}

namespace {

// Reversing needs the whole output first, so skip, count and boundary commits are settled in
// forward order. Pushing C, B, A to the front hands out A, B, C.
commit_rec *next_commit(walk_state *walk)
{
    if (walk->reverse) {
        if (!walk->reverse_ready) {
            commit_chain *reversed = nullptr;
            while (commit_rec *commit = counted_step(walk))
                commit_chain_push(commit, &reversed);
            // Whatever a count left unvisited goes, as the reversed list takes its place and later
            // calls read straight from it.
            commit_chain_release(walk->commits);
            walk->commits = reversed;
            walk->insert_hint = nullptr;
            walk->reverse_ready = 1;
        }
        return commit_chain_take_first(&walk->commits);
    }
    return counted_step(walk);
}

} // namespace
