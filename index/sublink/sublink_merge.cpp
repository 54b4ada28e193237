// Nested-repository object stores and link merging.
#include "index/sublink/sublink_merge.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/locations/repo_locations.h"
#include "base/output/output.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/files/path.h"
#include "objects/commit/commit.h"
#include "objects/records/object_table.h"
#include "objects/store/object_store.h"
#include "refs/revision/revision.h"
#include "refs/store/ref_store.h"
#include "platform/platform.h"

namespace {

// The repository directory of the nested repository at path, or empty.
std::string nested_repo_dir(const char *path)
{
    // The .vok entry may be the repository directory itself or a regular file that names it. The
    // first stat does not follow symlinks, so only a real file is read as a link file. The second
    // one follows them, so a symlink to a directory is accepted as well.
    std::string repo = std::string(path) + "/.vok";
    file_status st;
    if (!win_stat_nofollow(repo.c_str(), &st) &&
        (st.mode & file_type_mask) == file_type_regular) {
        char *target = repo_read_link_file(repo.c_str());
        if (!target)
            return std::string();
        repo = target;
        // The string was copied into repo on the line above, so the buffer can be released here.
        free(target);
    }
    if (win_stat_follow(repo.c_str(), &st) || (st.mode & file_type_mask) != file_type_directory)
        return std::string();
    return repo;
}

} // namespace

// Finds the repository directory, checks that its objects directory exists and enters that as an
// alternate. It has to succeed before commits of the nested repository are looked up by id, as
// sublink_try_merge and sublink_print_summary do.
int sublink_add_object_store(const char *path)
{
    std::string repo = nested_repo_dir(path);
    if (repo.empty())
        return -1;
    std::string objects = repo + "/objects";
    file_status st;
    if (win_stat_follow(objects.c_str(), &st) ||
        (st.mode & file_type_mask) != file_type_directory)
        return -1;
    // Made absolute so that the entry does not depend on the current directory.
    std::string absolute = path_make_absolute(objects.c_str());
    odb_load_alternates();
    // The list parser gets a newline as separator, so a path containing ':' or ';' is still taken
    // as one entry.
    odb_parse_alternate_list(absolute.data(), absolute.data() + absolute.size(), '\n', nullptr,
                             0);
    return 0;
}

namespace {

bool id_is_zero(const content_id &id)
{
    static const content_id zero{};
    return !memcmp(id.hash, zero.hash, content_id_size);
}

void warn_not_merged(const char *path, const char *reason)
{
    report_warning("failed to merge the nested repository %s (%s)", path, reason);
}

// Gives an empty string when the commit's text is not loaded or has no subject line, so callers
// can print the result as it is.
std::string subject_of(commit_rec *commit)
{
    const char *start = nullptr;
    int length = commit->text ? commit_first_body_line(commit->text, &start) : 0;
    return length > 0 ? std::string(start, static_cast<size_t>(length)) : std::string();
}

} // namespace

// Tries the plain cases first and searches for hints last. *result is ours from the start, so each
// early return leaves a defined value, and only the case where theirs contains ours changes it.
int sublink_try_merge(content_id *result, const char *path, const content_id &base,
                      const content_id &ours, const content_id &theirs)
{
    *result = ours;
    // A zero id means that the link is missing on that side. There is no pair of histories to
    // compare then, and no warning is printed.
    if (id_is_zero(base) || id_is_zero(ours) || id_is_zero(theirs))
        return 0;
    if (sublink_add_object_store(path)) {
        warn_not_merged(path, "not checked out");
        return 0;
    }
    commit_rec *base_commit = commit_from_id_peeled(base, 1);
    commit_rec *our_commit = commit_from_id_peeled(ours, 1);
    commit_rec *their_commit = commit_from_id_peeled(theirs, 1);
    if (!base_commit || !our_commit || !their_commit) {
        warn_not_merged(path, "commits not present");
        return 0;
    }
    // Both sides must build on the base. If one side had moved the link back to an older commit,
    // taking the side that contains the other would silently undo that step.
    if (!commit_is_ancestor_of(base_commit, &our_commit, 1) ||
        !commit_is_ancestor_of(base_commit, &their_commit, 1)) {
        warn_not_merged(path, "commits do not follow the merge base");
        return 0;
    }
    // With a history A-B-C, base A, ours B and theirs C, ours is contained in theirs and the
    // result is C. With ours and theirs exchanged, the next test returns 1 and *result, already
    // ours, is C again.
    if (commit_is_ancestor_of(our_commit, &their_commit, 1)) {
        *result = theirs;
        return 1;
    }
    if (commit_is_ancestor_of(their_commit, &our_commit, 1))
        return 1;
    // Starts out empty and is filled by the search. The entries array is freed at the end of this
    // function.
    object_vector candidates{};
    // The candidates are only suggestions: even a single one leaves the result at ours and the
    // return value at 0, so that the user decides.
    int count = sublink_find_merge_candidates(&candidates, path, our_commit, their_commit);
    if (!count) {
        warn_not_merged(path, "no merge containing both was found");
    } else if (count == 1) {
        warn_not_merged(path, "a possible merge resolution was found");
        con_print_stream(stderr, "Found a possible merge resolution for the nested repository:\n");
        commit_rec *candidate = reinterpret_cast<commit_rec *>(candidates.entries[0].item);
        sublink_print_candidate(candidate);
        con_print_stream(stderr,
                "If this is correct, add it to the index, for example with:\n\n"
                "  vok update-index --cacheinfo 160000 %s \"%s\"\n\n"
                "which accepts this suggestion.\n",
                hex_from_content_id(candidate->object.id), path);
    } else {
        warn_not_merged(path, "several merges containing both were found");
        for (int i = 0; i < count; i++)
            sublink_print_candidate(reinterpret_cast<commit_rec *>(candidates.entries[i].item));
    }
    free(candidates.entries);
    return 0;
}

namespace {

struct tip_list {
    std::vector<commit_rec *> tips;
};

// References that do not lead to a commit, such as a tag of a blob, are passed over.
int collect_tip(const char *name, const content_id &id, unsigned flags, void *data)
{
    (void)name;
    (void)flags;
    if (commit_rec *commit = commit_from_id_peeled(id, 1))
        static_cast<tip_list *>(data)->tips.push_back(commit);
    return 0;
}

// Turns the ancestry question round so that the calls below read naturally. Only an answer of
// exactly 1 counts as containing.
bool contains(commit_rec *descendant, commit_rec *ancestor)
{
    return commit_is_ancestor_of(ancestor, &descendant, 1) == 1;
}

} // namespace

// Works in two passes: a walk from all reference tips collects the merges that contain both sides,
// then a comparison of each pair drops those that merely build on another one. Returns 0 when the
// nested repository cannot be found.
int sublink_find_merge_candidates(object_vector *result, const char *path, commit_rec *ours,
                                  commit_rec *theirs)
{
    std::string repo = nested_repo_dir(path);
    if (repo.empty())
        return 0;
    repo += '/';
    tip_list tips;
    ref_visit_core(repo.c_str(), "refs/", 5, 0, collect_tip, &tips);
    // The merges that descend from ours, found from the tips down to ours;
    // those that contain theirs are candidates.
    std::vector<commit_rec *> pending = tips.tips, seen, found;
    while (!pending.empty()) {
        commit_rec *commit = pending.back();
        pending.pop_back();
        // A commit can be reached from several tips or through several parents, so seen keeps it
        // from being handled twice. One that cannot be loaded is skipped, and its parents are not
        // visited through it.
        if (std::find(seen.begin(), seen.end(), commit) != seen.end() || commit_load(commit))
            continue;
        seen.push_back(commit);
        // Cuts the walk short: if a commit does not contain ours, none of its ancestors can
        // either.
        if (commit == ours || !contains(commit, ours))
            continue;
        // A second parent is what makes a commit a merge. Ordinary commits are not collected, but
        // the walk still goes on through their parents.
        if (commit->parents && commit->parents->next && contains(commit, theirs))
            found.push_back(commit);
        for (commit_chain *parent = commit->parents; parent; parent = parent->next)
            pending.push_back(parent->item);
    }
    std::sort(found.begin(), found.end(),
              [](commit_rec *a, commit_rec *b) { return a->date > b->date; });
    int count = 0;
    for (commit_rec *candidate : found) {
        // If M1 merges both sides and M2 is a later merge on top of M1, both were found. M2
        // contains M1 and is dropped, so only M1, the merge that first joined the two sides, is
        // reported.
        bool holds_other = false;
        for (commit_rec *other : found)
            if (other != candidate && contains(candidate, other))
                holds_other = true;
        if (holds_other)
            continue;
        obj_vector_append(&candidate->object, nullptr, result);
        count++;
    }
    return count;
}

void sublink_print_candidate(commit_rec *commit)
{
    con_print_stream(stderr, "  %s: %s\n", revname_shortest_abbrev(commit->object.id, 7),
            subject_of(commit).c_str());
}

// ---------------------------------------------------------------------------
// The history summary of a changed link.

namespace {

// Commits on the first-parent line from tip that the bases do not reach,
// newest first.
void first_parent_line(commit_rec *tip, commit_chain *bases, std::vector<commit_rec *> *out)
{
    // Follows only the first parent, so commits brought in by a merge are represented by the merge
    // itself. With A-B-C, tip C and base A, the result is C, B; the base is left out. Having no
    // bases means walking to the root.
    for (commit_rec *commit = tip; commit;) {
        bool reached = false;
        for (commit_chain *base = bases; base && !reached; base = base->next) {
            commit_rec *held = base->item;
            reached = commit == held || commit_is_ancestor_of(commit, &held, 1);
        }
        // The commit must be loaded before its parents are read below; a failure ends the line
        // with what was gathered so far.
        if (reached || commit_load(commit))
            break;
        out->push_back(commit);
        commit = commit->parents ? commit->parents->item : nullptr;
    }
}

} // namespace

// Settles first whether the two histories can be compared. If not, reason holds the text that ends
// the header line and no commits are listed; otherwise the first-parent lines of both sides are
// merged by date.
void sublink_print_summary(FILE *stream, const char *path, const content_id &old_id,
                           const content_id &new_id, unsigned worktree_state,
                           const sublink_summary_layout &layout)
{
    const char *reason = nullptr;
    commit_rec *left = nullptr;
    commit_rec *right = nullptr;
    bool fast_forward = false, rewind = false;
    commit_chain *bases = nullptr;
    if (id_is_zero(new_id))
        reason = " (link deleted)";
    else if (sublink_add_object_store(path))
        reason = " (not checked out)";
    else if (id_is_zero(old_id))
        reason = " (new link)";
    else if (!(left = commit_from_id_peeled(old_id, 1)) ||
             !(right = commit_from_id_peeled(new_id, 1)))
        reason = " (commits not present)";
    else {
        bases = commit_common_ancestors_two(left, right, 1);
        // If the best common ancestor is the old commit, the link only moved forward; if it is the
        // new one, the link moved back. Otherwise the two sides have diverged.
        if (bases && bases->item == left)
            fast_forward = true;
        else if (bases && bases->item == right)
            rewind = true;
    }
    if (worktree_state == 1)
        out_fprintf(stream, "%sNested repository %s contains untracked content\n",
                    layout.line_start, path);
    else if (worktree_state == 2)
        out_fprintf(stream, "%sNested repository %s contains modified content\n",
                    layout.line_start, path);
    // The link itself did not move, so the line about the work tree, if there was one, is all
    // there is to report.
    if (!memcmp(old_id.hash, new_id.hash, content_id_size)) {
        commit_chain_release(bases);
        return;
    }
    std::string header = layout.line_start;
    header += "Nested repository ";
    header += path;
    header += ' ';
    header += revname_shortest_abbrev(old_id, 7);
    header += "..";
    // Two dots stand for a straight move forward or back. The third dot marks diverged sides, or a
    // pair that could not be compared.
    if (reason || (!fast_forward && !rewind))
        header += '.';
    header += revname_shortest_abbrev(new_id, 7);
    if (reason) {
        out_fprintf(stream, "%s%s\n", header.c_str(), reason);
        // No release is needed here: bases is filled only in the branch that leaves reason null.
        return;
    }
    out_fprintf(stream, "%s%s:\n", header.c_str(), rewind ? " (rewind)" : "");
    std::vector<commit_rec *> added, dropped;
    first_parent_line(right, bases, &added);
    first_parent_line(left, bases, &dropped);
    // Released only now, because both walks above compare against this list.
    commit_chain_release(bases);
    // Newest first across both sides, as a walk by date gives them.
    size_t i = 0, j = 0;
    // The limit counts commit lines, not the header: 0 prints the header alone, and a negative
    // limit prints everything.
    for (int shown = 0; (i < added.size() || j < dropped.size()) &&
                        (layout.limit < 0 || shown < layout.limit);
         shown++) {
        // Takes the newer of the two front commits, and the new side when the dates are equal.
        // With added dates 9, 5 and a dropped date 7, the order is 9, 7, 5; once one side runs
        // out, the other supplies the rest.
        bool take_right = j >= dropped.size() ||
                          (i < added.size() && added[i]->date >= dropped[j]->date);
        commit_rec *commit = take_right ? added[i++] : dropped[j++];
        out_fprintf(stream, "%s%s%s%s\n", layout.line_start,
                    take_right ? layout.right_prefix : layout.left_prefix,
                    subject_of(commit).c_str(), layout.line_end);
    }
}
