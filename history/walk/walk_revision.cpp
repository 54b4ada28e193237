// One revision expression of the walk turned into queued objects.
#include <cstdlib>
#include <cstring>

#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/repo/setup.h"
#include "history/walk/walk.h"
#include "objects/commit/commit.h"
#include "refs/names/ref_names.h"
#include "refs/revision/revision.h"

namespace {

const char range_separator[] = "..";
const char all_parents_suffix[] = "^@";
const char exclude_parents_suffix[] = "^!";

// A copy of length bytes of text kept by the walk, or the head's name for
// none.
const char *range_end_name(walk_state *walk, const char *text, size_t length)
{
    // An empty side stands for the head, so "..b" starts there and "a.." ends there.
    if (!length)
        return ref_head_name;
    return walk_own_text(walk, mem_dup_bytes(text, length));
}

// A range 'a..b' or 'a...b': 1 when both ends resolved and were queued.
int parse_range(const char *text, const char *dots, walk_state *walk, unsigned marks,
                bool cannot_be_a_path)
{
    // dots points at the first dot, so the right end starts 3 characters on for "a...b" and 2 for
    // "a..b".
    bool symmetric = dots[2] == '.';
    const char *right_text = dots + (symmetric ? 3 : 2);
    const char *left_name = range_end_name(walk, text, static_cast<size_t>(dots - text));
    const char *right_name = range_end_name(walk, right_text, strlen(right_text));
    content_id left_id, right_id;
    // An end that does not resolve is no error yet: the caller goes on to try the whole text as a
    // plain name. An end that resolves but gives no commit is fatal.
    if (revname_to_id(left_name, &left_id) || revname_to_id(right_name, &right_id))
        return 0;
    commit_rec *left = commit_from_id_peeled(left_id, 1);
    commit_rec *right = commit_from_id_peeled(right_id, 1);
    if (!left || !right) {
        if (symmetric)
            fatal_exit("invalid symmetric difference expression %s", text);
        fatal_exit("invalid revision range %s", text);
    }
    if (!cannot_be_a_path)
        repo_check_not_path(walk->prefix, text);
    if (symmetric) {
        // Excluding the common ancestors leaves what just one side can reach. The left mark then
        // travels to parents in walk_add_parents and tells the two sides apart.
        commit_chain *bases = commit_common_ancestors_two(left, right, 1);
        walk_queue_commit_chain(walk, bases, walk_mark_excluded);
        commit_chain_release(bases);
        left->object.marks |= marks | walk_mark_left;
        right->object.marks |= marks;
    } else {
        // With marks of 0 the left end becomes excluded. With marks already excluded the two
        // cancel out, so the ends swap roles and the left one is shown.
        left->object.marks |= marks ^ walk_mark_excluded;
        right->object.marks |= marks;
    }
    walk_queue_named(walk, &left->object, left_name, obj_no_mode);
    walk_queue_named(walk, &right->object, right_name, obj_no_mode);
    return 1;
}

// The commit that text without its two-character suffix names, or null.
commit_rec *suffix_base_commit(walk_state *walk, const char *text, size_t length,
                               const char **base_name)
{
    // text has to be longer than the suffix. The copy is freed when it names no commit; otherwise
    // the walk takes it over, so that queued names can point to it.
    char *base = mem_dup_bytes(text, length - 2);
    content_id id;
    commit_rec *commit = revname_to_id(base, &id) ? nullptr : commit_from_id_peeled(id, 1);
    if (!commit) {
        free(base);
        return nullptr;
    }
    *base_name = walk_own_text(walk, base);
    return commit;
}

} // namespace

int walk_parse_revision(const char *text, walk_state *walk, unsigned marks, bool cannot_be_a_path)
{
    const char *dots = strstr(text, range_separator);
    // A failed range falls through, so a name that merely contains two dots still gets its chance
    // below.
    if (dots && parse_range(text, dots, walk, marks, cannot_be_a_path))
        return 0;

    const char *name = text;
    bool may_negate = true;
    size_t length = strlen(text);
    // The length test makes sure a name is left before the suffix.
    if (length > 2 && (!strcmp(text + length - 2, all_parents_suffix) ||
                       !strcmp(text + length - 2, exclude_parents_suffix))) {
        const char *base_name = nullptr;
        commit_rec *commit = suffix_base_commit(walk, text, length, &base_name);
        if (commit) {
            // "c^@" queues the parents of c with the marks given and is done. "c^!" with marks of
            // 0 queues the parents as excluded and then goes on to queue c itself, which leaves
            // that one commit.
            bool parents_only = text[length - 1] == all_parents_suffix[1];
            unsigned parent_marks = parents_only ? marks : marks ^ walk_mark_excluded;
            for (commit_chain *parent = commit->parents; parent; parent = parent->next) {
                parent->item->object.marks |= parent_marks;
                walk_queue_named(walk, &parent->item->object, text, obj_no_mode);
            }
            if (parents_only)
                return 0;
            name = base_name;
            may_negate = false;
        }
    }

    if (may_negate && *name == '^') {
        // Toggled rather than set, so a "^" on a name that comes with excluded marks makes it
        // included again.
        marks ^= walk_mark_excluded;
        name++;
    }

    content_id id;
    uint32_t mode = obj_no_mode;
    // The caller learns of an unknown name by -1 and nothing is queued for it.
    if (revname_resolve_with_mode(name, &id, &mode, 1, walk->prefix))
        return -1;
    if (!cannot_be_a_path)
        repo_check_not_path(walk->prefix, text);
    repo_object *object = walk_load_marked(name, id, marks);
    walk_queue_named(walk, object, name, mode);
    return 0;
}
