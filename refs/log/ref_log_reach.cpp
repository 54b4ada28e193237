// Lazy reachability marking and the completeness check of log entries.
#include "refs/log/ref_log_reach.h"

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "objects/commit/commit.h"
#include "objects/hash/content_id.h"
#include "objects/records/object_table.h"
#include "objects/store/object_store.h"
#include "objects/tree/tree.h"

namespace {

// Follows parents from the pending commits; those older than the date
// limit wait in the new pending list.
void mark_reachable(refhist_reach *reach)
{
    // The walk takes over the pending list and builds a new one. A commit is marked before its
    // date is compared, so one that waits is already reachable and only its parents are unknown.
    // With a limit of 500 and a chain of commits dated 900, 400 and 300, the first two are marked,
    // the second waits and the third stays unmarked.
    commit_chain *work = reach->pending;
    reach->pending = nullptr;
    commit_chain *waiting = nullptr;
    while (commit_rec *commit = commit_chain_take_first(&work)) {
        if (commit->object.marks & refhist_mark_reachable)
            continue;
        // A commit that cannot be loaded gets no mark and its parents are not followed; the walk
        // goes on with the rest.
        if (commit_load(commit))
            continue;
        commit->object.marks |= refhist_mark_reachable;
        // A limit of 0 turns the waiting off, so the walk runs down to the roots.
        if (reach->date_limit && commit->date < reach->date_limit) {
            commit_chain_push(commit, &waiting);
            continue;
        }
        for (commit_chain *parent = commit->parents; parent; parent = parent->next)
            if (!(parent->item->object.marks & refhist_mark_reachable))
                commit_chain_push(parent->item, &work);
    }
    reach->pending = waiting;
}

// The parents of a commit that waits in the pending list are not marked
// yet: they go back to the work list when the marking continues.
void release_waiting(refhist_reach *reach)
{
    // Handing the waiting commits themselves back would achieve nothing, since mark_reachable
    // skips commits that carry the mark. The list is therefore replaced by their unmarked parents:
    // in a chain dated 900, 400, 300 with a limit of 500, the commit of 400 gives way to that of
    // 300.
    commit_chain *again = nullptr;
    while (commit_rec *commit = commit_chain_take_first(&reach->pending))
        for (commit_chain *parent = commit->parents; parent; parent = parent->next)
            if (!(parent->item->object.marks & refhist_mark_reachable))
                commit_chain_push(parent->item, &again);
    reach->pending = again;
}

// Whether the object is in the store (or is one held in memory, like the
// empty tree).
bool object_present(const content_id &id)
{
    if (odb_has_object(id))
        return true;
    // The lookup fills these in, but only its result matters here.
    int type;
    const void *data;
    unsigned long size;
    return odb_find_memory_object(id, &type, &data, &size) != 0;
}

// Whether the tree and everything below it is present; the answer is kept
// as a mark on the record. base is the tree's directory path, with its '/'
// (empty at the top): a directory below deeper than readers go is fatal.
bool tree_is_complete(tree_rec *tree, const std::string &base)
{
    if (tree->object.marks & refhist_mark_complete)
        return true;
    if (tree->object.marks & refhist_mark_incomplete)
        return false;
    int type = 0;
    unsigned long size = 0;
    // Presence is asked first, so a missing tree simply counts as incomplete and no read is tried.
    void *buffer = object_present(tree->object.id)
                       ? odb_read_object(tree->object.id, &type, &size, nullptr)
                       : nullptr;
    bool complete = buffer && type == obj_type_tree &&
                    !treerd_check_buffer(buffer, uint32_t(size));
    // Subtrees are gathered first and looked into after the buffer is freed, so a deep hierarchy
    // does not hold one buffer per level. It also lets a missing direct entry end the check before
    // any descent.
    std::vector<std::pair<tree_rec *, std::string>> subtrees;
    if (complete) {
        tree_reader reader;
        treerd_init(&reader, buffer, uint32_t(size));
        tree_item item;
        while (complete && treerd_next(&reader, &item)) {
            // A nested repository's commit lives in that repository.
            if (item.mode == tree_mode_nested)
                continue;
            // For a file this is the whole check: its object must be present, but its content is
            // not read.
            if (!object_present(*item.id)) {
                complete = false;
            } else if (tree_mode_is_dir(item.mode)) {
                std::string path = base + std::string(item.path, tree_item_name_length(item)) + '/';
                if (tree_directory_too_deep(tree_path_depth(path.data(), path.size()),
                                            path.size()))
                    tree_die_too_deep(*item.id, base.c_str(), base.size());
                tree_rec *subtree = tree_find_or_make(*item.id);
                if (subtree)
                    subtrees.emplace_back(subtree, std::move(path));
                else
                    complete = false;
            }
        }
    }
    free(buffer);
    for (size_t i = 0; complete && i < subtrees.size(); i++)
        complete = tree_is_complete(subtrees[i].first, subtrees[i].second);
    // Both answers are kept, so a tree shared by many commits is read once.
    tree->object.marks |= complete ? refhist_mark_complete : refhist_mark_incomplete;
    return complete;
}

} // namespace

void refhist_reach_start(refhist_reach *reach, commit_chain *tips, uint32_t date_limit)
{
    reach->tips = tips;
    reach->pending = nullptr;
    reach->date_limit = date_limit;
    for (commit_chain *tip = tips; tip; tip = tip->next) {
        // A mark left on a tip would make mark_reachable skip it and its parents. Only the tips
        // are cleared here, so marks further down must have been removed by refhist_reach_clear
        // after an earlier marking.
        tip->item->object.marks &= ~refhist_mark_reachable;
        commit_chain_push(tip->item, &reach->pending);
    }
    mark_reachable(reach);
}

int refhist_reach_is_unreachable(refhist_reach *reach, const content_id &id)
{
    if (content_id_is_null(id))
        return 0;
    // An object that is not in the store counts as reachable too; missing objects are the concern
    // of refhist_commit_is_complete.
    if (!object_present(id))
        return 0;
    repo_object *object = obj_parsed_or_load(id);
    if (!object || object->type != obj_type_commit)
        return 0;
    auto *commit = reinterpret_cast<commit_rec *>(object);
    if (commit->object.marks & refhist_mark_reachable)
        return 0;
    // With nothing pending or no limit left the marking has gone as far as it can, so a missing
    // mark is final.
    if (!reach->pending || !reach->date_limit)
        return 1;
    // The limit goes to 0 before the walk resumes, so no commit waits again. The long walk thus
    // happens at most once after each refhist_reach_start; later questions are answered from the
    // marks.
    reach->date_limit = 0;
    release_waiting(reach);
    mark_reachable(reach);
    return commit->object.marks & refhist_mark_reachable ? 0 : 1;
}

void refhist_reach_clear(refhist_reach *reach)
{
    // The ancestry is found from the tips, so the marks must go before the chains are released.
    for (commit_chain *tip = reach->tips; tip; tip = tip->next)
        commit_unmark_ancestry(tip->item, refhist_mark_reachable);
    commit_chain_release(reach->tips);
    commit_chain_release(reach->pending);
    reach->tips = nullptr;
    reach->pending = nullptr;
}

int refhist_commit_is_complete(const content_id &id)
{
    if (content_id_is_null(id))
        return 1;
    if (!object_present(id))
        return 0;
    commit_rec *start = commit_find_or_make(id);
    if (!start)
        return 0;
    if (start->object.marks & refhist_mark_complete)
        return 1;
    if (start->object.marks & refhist_mark_incomplete)
        return 0;

    // The ancestry that is not known complete yet.
    std::vector<commit_rec *> visited;
    std::vector<commit_rec *> work{start};
    // The examined mark is set when a commit is queued, not when it is taken out, so a commit that
    // is the parent of two others is queued once.
    start->object.marks |= refhist_mark_examined;
    bool complete = true;
    while (complete && !work.empty()) {
        commit_rec *commit = work.back();
        work.pop_back();
        // Recorded before the load is tried, so that the cleanup below also reaches a commit that
        // fails to load.
        visited.push_back(commit);
        if ((commit->object.marks & refhist_mark_incomplete) || commit_load(commit)) {
            complete = false;
            break;
        }
        for (commit_chain *parent = commit->parents; parent; parent = parent->next) {
            commit_rec *next = parent->item;
            unsigned marks = next->object.marks;
            if (marks & (refhist_mark_examined | refhist_mark_complete))
                continue;
            if ((marks & refhist_mark_incomplete) || !odb_has_object(next->object.id)) {
                complete = false;
                break;
            }
            next->object.marks |= refhist_mark_examined;
            work.push_back(next);
        }
    }
    // Trees are checked only once the whole ancestry is known to be there, as reading them costs
    // far more than following parents.
    for (size_t i = 0; complete && i < visited.size(); i++)
        complete = visited[i]->tree && tree_is_complete(visited[i]->tree, std::string());
    for (commit_rec *commit : visited) {
        commit->object.marks &= ~refhist_mark_examined;
        if (complete)
            commit->object.marks |= refhist_mark_complete;
    }
    // When the walk stops early, queued commits still carry the examined mark; left in place, it
    // would make a later check pass over them as if they had been dealt with.
    for (commit_rec *commit : work)
        commit->object.marks &= ~refhist_mark_examined;
    // Only the starting commit is known to be incomplete. If one of its two parents is missing,
    // the other may still be complete, so the rest stay undecided.
    if (!complete)
        start->object.marks |= refhist_mark_incomplete;
    return complete ? 1 : 0;
}
