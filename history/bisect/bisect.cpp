// Bisection: the verdict sets, the weights of the candidates and one step.
#include "history/bisect/bisect.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>

#include "base/config/config.h"
#include "base/files/io.h"
#include "base/locations/path_buffers.h"
#include "base/output/output.h"
#include "base/process/run_command.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/quote.h"
#include "base/text/text_buf.h"
#include "diff/settings/diff_settings.h"
#include "history/decorate/decorations.h"
#include "history/format/pretty.h"
#include "history/log_output/log_output.h"
#include "history/walk/walk.h"
#include "objects/commit/commit.h"
#include "objects/hash/content_id.h"
#include "objects/reach/reach.h"
#include "platform/platform.h"
#include "refs/store/ref_store.h"

// Chooses the next commit to test between a bad commit and the good ones, and checks it out.
// bisect_step loads the verdict references into process-wide sets, checks once that the good
// commits are ancestors of the bad one, and walks what the bad commit reaches and the good ones do
// not. bisect_find weighs those candidates and puts the best split first; when some are skipped,
// bisect_filter_skipped removes them and another is picked. Weights and marks live on the shared
// commit objects, so they are cleared before a later walk can meet them. Several outcomes end the
// process with their own exit code.
const char bisect_ref_namespace[] = "refs/bisect/";
const char bisect_paths_file[] = "bisect-paths";
const char bisect_ancestors_file[] = "bisect-ancestry-checked";
const char bisect_expected_file[] = "bisect-expected";

namespace {

const char bad_name[] = "bad";
const char good_prefix[] = "good-";
const char skip_prefix[] = "skip-";
const char walk_first_word[] = "bisect";
const char walk_separator_word[] = "--";
const char distance_format[] = "dist=%d";

// The verdicts, read once.
struct id_set {
    std::vector<content_id> ids;
    // False after an insertion that may break the order; set_contains then sorts before it
    // searches.
    bool sorted = false;
};
id_set *good_ids()
{
    // Built at first use and kept for the life of the process, so the pointer stays valid for all
    // callers.
    static auto *set = new id_set;
    return set;
}
id_set *skip_ids()
{
    static auto *set = new id_set;
    return set;
}
// Null until the "bad" reference has been seen, which is how bisect_step knows that no bad commit
// was given.
content_id *bad_id;
bool verdicts_read;

bool content_ids_equal(const content_id &a, const content_id &b)
{
    return content_id_compare(a, b) == 0;
}

bool id_less(const content_id &a, const content_id &b)
{
    return memcmp(a.hash, b.hash, sizeof(a.hash)) < 0;
}

// Sorting reorders the ids in place. Only the skipped ids are searched this way; the good ids keep
// their visiting order, which the walk words and the messages follow.
bool set_contains(id_set *set, const content_id &id)
{
    if (!set->sorted) {
        std::sort(set->ids.begin(), set->ids.end(), id_less);
        set->sorted = true;
    }
    return std::binary_search(set->ids.begin(), set->ids.end(), id, id_less);
}

// Names arrive without the namespace, so "bad" must match exactly while the other two kinds match
// by prefix. Other names are ignored.
int register_ref(const char *name, const content_id &id, unsigned, void *)
{
    if (!strcmp(name, bad_name)) {
        if (!bad_id)
            bad_id = new content_id;
        *bad_id = id;
    } else if (!strncmp(name, good_prefix, strlen(good_prefix))) {
        good_ids()->ids.push_back(id);
    } else if (!strncmp(name, skip_prefix, strlen(skip_prefix))) {
        skip_ids()->ids.push_back(id);
        skip_ids()->sorted = false;
    }
    return 0;
}

std::string join_good_ids()
{
    std::string joined;
    for (const content_id &id : good_ids()->ids) {
        if (!joined.empty())
            joined += ' ';
        joined += hex_from_content_id(id);
    }
    return joined;
}

// A path that cannot be examined counts as absent, as does a directory.
bool regular_file_exists(const char *path)
{
    file_status st;
    return !win_stat_follow(path, &st) && (st.mode & file_type_mask) == file_type_regular;
}

// ---------------------------------------------------------------------------
// Weights.

// The weight slot of a candidate, or null for a commit outside the list.
struct weight_table {
    // Commits point straight into this vector through their extra field, so it must not be resized
    // once the pointers are handed out.
    std::vector<int> slots;
    int *of(const commit_rec *commit)
    {
        auto *slot = static_cast<int *>(commit->extra);
        // The range test rejects a null extra as well as a pointer that belongs to something else,
        // so a parent outside the list gives no weight.
        if (!slot || slots.empty() || slot < slots.data() || slot >= slots.data() + slots.size())
            return nullptr;
        return slot;
    }
};

bool is_excluded(const commit_rec *commit)
{
    return commit->object.marks & walk_mark_excluded;
}

bool is_same_tree(const commit_rec *commit)
{
    return commit->object.marks & walk_mark_same_tree;
}

int count_candidate_parents(const commit_rec *commit)
{
    int count = 0;
    for (const commit_chain *parent = commit->parents; parent; parent = parent->next)
        if (!is_excluded(parent->item))
            count++;
    return count;
}

// The number of tree-changing commits that commit reaches without passing
// an excluded one, itself included. Every commit it counts keeps the
// counted mark and is appended to marked.
int count_reach(commit_rec *commit, std::vector<commit_rec *> &marked)
{
    // An explicit stack keeps a long history from exhausting the call stack. A commit may be
    // pushed once per child, but the mark set when it is taken off makes it count once.
    int count = 0;
    std::vector<commit_rec *> stack{commit};
    while (!stack.empty()) {
        commit_rec *at = stack.back();
        stack.pop_back();
        if (at->object.marks & (walk_mark_excluded | bisect_mark_counted))
            continue;
        at->object.marks |= bisect_mark_counted;
        marked.push_back(at);
        // A commit that changes nothing in the tree is passed through without being counted, so
        // its ancestors still are.
        if (!is_same_tree(at))
            count++;
        for (commit_chain *parent = at->parents; parent; parent = parent->next)
            stack.push_back(parent->item);
    }
    return count;
}

// Whether a commit of weight w splits all candidates at the middle.
bool halfway(const commit_rec *commit, int weight, int all)
{
    if (is_same_tree(commit))
        return false;
    // Doubling avoids rounding: of 7 candidates a weight of 3 or 4 gives -1 or 1 and qualifies, of
    // 8 only a weight of 4 does.
    int difference = 2 * weight - all;
    return difference >= -1 && difference <= 1;
}

// The smaller side of the split, which is the least a test is sure to eliminate. With 10
// candidates, weight 3 gives 3 and weight 8 gives 2, so the larger result is the better choice.
int distance_of(int weight, int all)
{
    return std::min(weight, all - weight);
}

struct distance_record {
    commit_rec *commit;
    int distance;
};

void free_chain_except(commit_chain *list, const commit_chain *kept)
{
    while (list) {
        commit_chain *next = list->next;
        if (list != kept)
            free(list);
        list = next;
    }
}

// Every counted mark cleared, every weight pointer reset.
void clear_weights(commit_chain *list, std::vector<commit_rec *> &marked)
{
    for (commit_rec *commit : marked)
        commit->object.marks &= ~bisect_mark_counted;
    marked.clear();
    // The slots belong to a local table of bisect_find, so pointers left behind would dangle after
    // it returns.
    for (commit_chain *entry = list; entry; entry = entry->next)
        entry->item->extra = nullptr;
}

// The answer found early: a one-element list.
commit_chain *single(commit_chain *list, commit_chain *answer)
{
    // The answer must be a node of the list. Only nodes are freed; the commits outlive them.
    free_chain_except(list, answer);
    answer->next = nullptr;
    return answer;
}

// ---------------------------------------------------------------------------
// One step.

// The words of a candidate walk: the bad id, the good ids, and the saved
// path limits when asked.
std::vector<std::string> walk_words(const char *bad_format, const char *good_format,
                                    bool read_paths, std::vector<char *> &owned_paths)
{
    std::vector<std::string> words{walk_first_word};
    char buffer[64];
    snprintf(buffer, sizeof(buffer), bad_format, hex_from_content_id(*bad_id));
    words.push_back(buffer);
    // The two formats decide the direction: "%s" with "^%s" lists what lies between the good
    // commits and the bad one, the reverse lists good history that the bad commit lacks.
    for (const content_id &id : good_ids()->ids) {
        snprintf(buffer, sizeof(buffer), good_format, hex_from_content_id(id));
        words.push_back(buffer);
    }
    words.push_back(walk_separator_word);
    if (!read_paths)
        return words;

    const char *path = path_in_repo("%s", bisect_paths_file);
    std::string shown = path;
    FILE *stream = win_open_stream(path, "r");
    if (!stream) {
        // No file means that the bisection has no path limits; any other failure must stop the
        // step, because ignoring the limits would change the candidates.
        if (errno == ENOENT)
            return words;
        fatal_errno_exit("could not open '%s'", shown.c_str());
    }
    text_buf line;
    tbuf_scope release(line);
    int number = 0;
    while (tbuf_read_line(&line, stream, '\n') != EOF) {
        number++;
        tbuf_trim_both(&line);
        char *copy = mem_dup_text(line.data);
        // The split words may point into this copy, so it is kept until the caller has finished
        // with the words. The strings pushed below are copies of their own, which is why argv can
        // be freed at once.
        owned_paths.push_back(copy);
        const char **argv = nullptr;
        int count = 0, capacity = 0;
        if (quote_shell_words_to_argv(copy, &argv, &count, &capacity) < 0) {
            fclose(stream);
            fatal_exit("badly quoted content in file '%s' at line %d", shown.c_str(), number);
        }
        for (int i = 0; i < count; i++)
            words.push_back(argv[i]);
        free(argv);
    }
    fclose(stream);
    return words;
}

void walk_setup_words(walk_state *walk, const char *prefix, const char *bad_format,
                      const char *good_format, bool read_paths)
{
    walk_init(walk, prefix);
    walk->abbrev = 0;
    walk->commit_format = walk_format_unset;
    std::vector<char *> owned;
    std::vector<std::string> words = walk_words(bad_format, good_format, read_paths, owned);
    // Pending objects keep pointers to their names: the walk owns the texts.
    std::vector<const char *> argv;
    for (const std::string &word : words)
        argv.push_back(walk_own_text(walk, mem_dup_text(word.c_str())));
    // The closing null is not part of the count, which is taken from words.
    argv.push_back(nullptr);
    walk_parse_args(static_cast<int>(words.size()), argv.data(), walk, nullptr);
    for (char *text : owned)
        free(text);
}

void walk_prepare(walk_state *walk)
{
    if (walk_start(walk))
        fatal_exit("revision walk setup failed");
    if (walk->list_trees)
        reach_mark_edge_trees(walk->commits, false, nullptr, nullptr);
}

// Whether some good commit is not an ancestor of the bad one. The marks
// of that walk are cleared again, so that they cannot disturb the next.
bool goods_not_reachable(const char *prefix)
{
    walk_state walk;
    walk_setup_words(&walk, prefix, "^%s", "%s", false);
    // The starting objects are noted before the walk begins, because the cleanup afterwards has to
    // start from them.
    std::vector<repo_object *> remembered;
    for (uint32_t i = 0; i < walk.pending.count; i++)
        remembered.push_back(walk.pending.entries[i].item);
    walk_prepare(&walk);
    // The walk lists good commits and their history minus all that the bad commit reaches, so one
    // remaining commit proves that some good commit is not its ancestor.
    bool found = walk.commits != nullptr;
    for (repo_object *object : remembered) {
        commit_rec *commit = commit_from_id_peeled(object->id, 1);
        if (commit)
            commit_unmark_ancestry(commit, walk_marks_all);
        // The named object may be a tag that peels to a commit; clearing the commit's ancestry
        // does not reach it.
        object->marks &= ~walk_marks_all;
    }
    walk_release(&walk);
    return found;
}

// Returns only when nothing was skipped. The bad commit is passed in when it is the last candidate
// left, since it may then be the first bad one as well as any skipped commit.
void exit_if_only_skipped(commit_chain *tried, const content_id *bad)
{
    if (!tried)
        return;
    out_printf("There are only 'skip'ped commits left to test.\n"
           "The first bad commit could be any of:\n");
    for (; tried; tried = tried->next)
        out_printf("%s\n", hex_from_content_id(tried->item->object.id));
    if (bad)
        out_printf("%s\n", hex_from_content_id(*bad));
    out_printf("We cannot bisect more!\n");
    out_end_record();
    exit(bisect_exit_only_skipped);
}

int switch_to_candidate(const char *hex)
{
    // The id is recorded before the checkout, so that check_merge_bases can later tell whether a
    // commit marked bad is the one that was asked for.
    std::string text = std::string(hex) + "\n";
    const char *path = path_in_repo("%s", bisect_expected_file);
    std::string shown = path;
    int fd = win_open_path(path, O_WRONLY | O_CREAT | O_TRUNC | compat_open_binary, 0600);
    if (fd < 0)
        fatal_errno_exit("could not create file '%s'", shown.c_str());
    if (io_write_full(fd, text.data(), text.size()) != static_cast<long>(text.size()))
        fatal_errno_exit("could not write to file '%s'", shown.c_str());
    if (compat_close_descriptor(fd))
        fatal_errno_exit("could not close file '%s'", shown.c_str());
    // Buffered messages must leave this process before the child commands write theirs, or the
    // output would appear out of order.
    out_flush();

    const char *checkout[] = {"checkout", "-q", hex, "--", nullptr};
    int status = proc_run_argv(checkout, run_own_command);
    // A failed checkout ends the process with the command's own status, so no log line is shown
    // for a commit that is not checked out.
    if (status)
        exit(status);
    const char *report[] = {"log", hex, "--max-count=1", "--pretty=oneline", nullptr};
    return proc_run_argv(report, run_own_command);
}

// Returns only when the common ancestors are all good or skipped. A bad one or an untested one
// ends the process, the latter after it has been checked out for testing.
void check_merge_bases()
{
    commit_rec *bad = commit_from_id_peeled(*bad_id, 1);
    if (!bad)
        fatal_exit("bad commit %s is not a commit", hex_from_content_id(*bad_id));
    std::vector<commit_rec *> goods;
    for (const content_id &id : good_ids()->ids) {
        commit_rec *good = commit_from_id_peeled(id, 1);
        if (!good)
            fatal_exit("good commit %s is not a commit", hex_from_content_id(id));
        goods.push_back(good);
    }
    // The clean variant: no merge-base marks stay behind to be mistaken
    // for walk marks by the candidate walk.
    commit_chain *bases = commit_common_ancestors_many(bad, static_cast<int>(goods.size()),
                                                       goods.data(), 1);
    std::string bad_hex = hex_from_content_id(*bad_id);
    for (commit_chain *entry = bases; entry; entry = entry->next) {
        const content_id &base = entry->item->object.id;
        // The bad commit being its own merge base means that a good commit descends from it.
        if (content_ids_equal(base, *bad_id)) {
            std::string joined = join_good_ids();
            FILE *expected = win_open_stream(path_in_repo("%s", bisect_expected_file), "r");
            bool was_expected = false;
            if (expected && regular_file_exists(path_in_repo("%s", bisect_expected_file))) {
                text_buf line;
                tbuf_scope release(line);
                // If the last commit handed out for testing is the bad one, the verdict on this
                // base was deliberate and the change went from bad to good. Otherwise the two
                // verdicts were probably swapped.
                if (tbuf_read_line(&line, expected, '\n') != EOF && line.data == bad_hex)
                    was_expected = true;
            }
            if (expected)
                fclose(expected);
            if (was_expected) {
                con_print_stream(stderr,
                        "The merge base %s is bad.\n"
                        "This means the bug has been fixed between %s and [%s].\n",
                        bad_hex.c_str(), bad_hex.c_str(), joined.c_str());
                exit(bisect_exit_base_is_bad);
            }
            con_print_stream(stderr,
                    "Some good revs are not ancestors of the bad rev.\n"
                    "The bisection cannot work properly in this case.\n"
                    "Maybe you mistook good and bad revs?\n");
            exit(bisect_exit_no_candidate);
        }
        if (std::find_if(good_ids()->ids.begin(), good_ids()->ids.end(),
                         [&](const content_id &id) { return content_ids_equal(id, base); }) !=
            good_ids()->ids.end())
            continue;
        std::string base_hex = hex_from_content_id(base);
        // An untestable base only weakens the result, so the step warns and goes on to the next
        // base.
        if (set_contains(skip_ids(), base)) {
            report_warning("the merge base between %s and [%s] must be skipped.\n"
                           "So we cannot be sure the first bad commit is between %s and %s.\n"
                           "We continue anyway.",
                           bad_hex.c_str(), join_good_ids().c_str(), base_hex.c_str(),
                           bad_hex.c_str());
            continue;
        }
        out_printf("Bisecting: a merge base must be tested\n");
        commit_chain_release(bases);
        exit(switch_to_candidate(base_hex.c_str()));
    }
    commit_chain_release(bases);
}

void check_ancestors(const char *prefix)
{
    const char *marker = path_in_repo("%s", bisect_ancestors_file);
    // The marker file limits this check to once per bisection. Without good commits there is
    // nothing to compare, and the marker is left unwritten so that a later step still checks.
    if (regular_file_exists(marker) || good_ids()->ids.empty())
        return;
    // The merge bases are computed only when the simpler walk shows that a good commit lies
    // outside the bad one's history.
    if (goods_not_reachable(prefix))
        check_merge_bases();
    // Reached only if check_merge_bases did not end the process, so a base still waiting for its
    // verdict makes the next step check again. Failing to write the marker merely repeats the
    // check.
    std::string path = path_in_repo("%s", bisect_ancestors_file);
    int fd = win_open_path(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | compat_open_binary, 0600);
    if (fd < 0)
        report_warning("could not create file '%s': %s", path.c_str(), strerror(errno));
    else
        compat_close_descriptor(fd);
}

// Shows the first bad commit as a raw log entry.
void show_first_bad(commit_rec *commit)
{
    walk_state walk;
    walk_init(&walk, nullptr);
    cfg_read_all(diff_config_plumbing_keys, nullptr);
    walk.abbrev = 0;
    const char *argv[] = {walk_first_word, nullptr};
    walk_parse_args(1, argv, &walk, nullptr);
    walk.diff = 1;
    walk.verbose_header = 1;
    walk.use_terminator = 0;
    walk.commit_format = pretty_kind_medium;
    // Raw output is the fallback; a format that is already set is kept.
    if (!walk.diff_options.output_format)
        walk.diff_options.output_format = diff_output_raw;
    walk.diff_options.flags |= diff_flag_recursive;
    logout_show_commit(&walk, commit);
    out_end_record();
    walk_release(&walk);
}

const char *plural(int number)
{
    return number == 1 ? "" : "s";
}

} // namespace

void bisect_read_verdicts()
{
    if (verdicts_read)
        return;
    // Without this flag a second call would append the good and skipped ids again.
    verdicts_read = true;
    if (ref_visit_prefix(bisect_ref_namespace, register_ref, nullptr) < 0)
        fatal_exit("cannot read the bisection references");
}

// Takes over the nodes of the list: they are freed or returned. Without find_all the result is one
// node, the best split; with it, the tree-changing candidates, best first. An empty list gives
// null.
commit_chain *bisect_find(commit_chain *list, int *reaches, int *all, bool find_all)
{
    // Reverse the list, dropping the excluded commits.
    commit_chain *reversed = nullptr;
    int kept = 0;
    *all = 0;
    while (list) {
        commit_chain *next = list->next;
        if (is_excluded(list->item)) {
            free(list);
        } else {
            // Where the walk listed a child before its parent, the parent now comes first, and a
            // weight can travel down a chain of children in a single pass.
            list->next = reversed;
            reversed = list;
            kept++;
            if (!is_same_tree(list->item))
                (*all)++;
        }
        list = next;
    }
    list = reversed;
    *reaches = 0;

    weight_table weights;
    // Sized for the kept commits, including those that change no tree, and not resized afterwards.
    weights.slots.assign(static_cast<size_t>(kept), 0);
    int index = 0;
    for (commit_chain *entry = list; entry; entry = entry->next)
        entry->item->extra = &weights.slots[static_cast<size_t>(index++)];

    int total = *all;
    int counted = 0;
    for (commit_chain *entry = list; entry; entry = entry->next) {
        int *weight = weights.of(entry->item);
        switch (count_candidate_parents(entry->item)) {
        case 0:
            // A root of the candidate graph reaches just itself. One that changes no tree keeps
            // weight 0, which already counts as known; the negative values below mean "not known
            // yet", -1 for one candidate parent and -2 for several.
            if (!is_same_tree(entry->item)) {
                *weight = 1;
                counted++;
            }
            break;
        case 1:
            *weight = -1;
            break;
        default:
            *weight = -2;
            break;
        }
    }

    std::vector<commit_rec *> marked;
    for (commit_chain *entry = list; entry; entry = entry->next) {
        int *weight = weights.of(entry->item);
        // A merge is counted by walking, because adding its parents' weights would count shared
        // ancestors twice. With B and C both on top of A, each weighs 2, and a merge of them
        // weighs 4, not 5.
        if (*weight != -2)
            continue;
        *weight = count_reach(entry->item, marked);
        // Marks left from this merge would stop the count of the next one too early.
        for (commit_rec *commit : marked)
            commit->object.marks &= ~bisect_mark_counted;
        marked.clear();
        if (!find_all && halfway(entry->item, *weight, total)) {
            *reaches = *weight;
            clear_weights(list, marked);
            return single(list, entry);
        }
        counted++;
    }

    // The single-parent commits take their parent's weight, one more when
    // they change the tree. A pass that learns nothing ends the loop.
    bool progress = true;
    while (counted < total && progress) {
        progress = false;
        for (commit_chain *entry = list; entry; entry = entry->next) {
            int *weight = weights.of(entry->item);
            if (*weight >= 0)
                continue;
            const int *known = nullptr;
            for (commit_chain *parent = entry->item->parents; parent; parent = parent->next) {
                if (is_excluded(parent->item))
                    continue;
                const int *slot = weights.of(parent->item);
                if (slot && *slot >= 0) {
                    known = slot;
                    break;
                }
            }
            if (!known)
                continue;
            progress = true;
            // Above a parent of weight 4, a commit that changes the tree gets 5 and one that does
            // not gets 4.
            if (!is_same_tree(entry->item)) {
                *weight = *known + 1;
                counted++;
            } else {
                *weight = *known;
            }
            // A middle commit cannot be beaten by more than rounding, so the remaining weights
            // need not be worked out.
            if (!find_all && halfway(entry->item, *weight, total)) {
                *reaches = *weight;
                clear_weights(list, marked);
                return single(list, entry);
            }
        }
    }

    if (!find_all) {
        commit_chain *best = list;
        int best_distance = -1;
        for (commit_chain *entry = list; entry; entry = entry->next) {
            if (is_same_tree(entry->item))
                continue;
            int distance = distance_of(*weights.of(entry->item), total);
            // The strict comparison keeps the earliest of equal candidates. With 10 candidates and
            // weights 1, 3, 8 and 10, the distances are 1, 3, 2 and 0, so weight 3 wins.
            if (distance > best_distance) {
                best = entry;
                best_distance = distance;
            }
        }
        if (best)
            *reaches = *weights.of(best->item);
        clear_weights(list, marked);
        return best ? single(list, best) : nullptr;
    }

    std::vector<distance_record> records;
    for (commit_chain *entry = list; entry; entry = entry->next)
        if (!is_same_tree(entry->item))
            records.push_back({entry->item, distance_of(*weights.of(entry->item), total)});
    std::stable_sort(records.begin(), records.end(),
                     [](const distance_record &a, const distance_record &b) {
                         // Equal distances are ordered by id, which makes the ranking independent
                         // of the order of the walk.
                         if (a.distance != b.distance)
                             return a.distance > b.distance;
                         return id_less(a.commit->object.id, b.commit->object.id);
                     });
    // Must be read before clear_weights, which removes the pointers to the weights.
    if (!records.empty())
        *reaches = *weights.of(records.front().commit);
    clear_weights(list, marked);

    // The list is rewritten in that order; left-over nodes are freed.
    commit_chain *entry = list;
    commit_chain *result = nullptr;
    commit_chain **tail = &result;
    for (const distance_record &record : records) {
        char text[32];
        snprintf(text, sizeof(text), distance_format, record.distance);
        decor_add_front(&record.commit->object, decor_kind_other, mem_dup_text(text));
        // The old nodes are reused in sequence. There are at least as many nodes as records, since
        // a record was made from a node; the surplus held the commits that change no tree.
        commit_chain *node = entry;
        entry = entry->next;
        node->item = record.commit;
        node->next = nullptr;
        *tail = node;
        tail = &node->next;
    }
    commit_chain_release(entry);
    return result;
}

commit_chain *bisect_filter_skipped(commit_chain *list, commit_chain **tried, bool show_all,
                                    int *count, int *skipped_first)
{
    *tried = nullptr;
    *count = 0;
    *skipped_first = 0;
    // With nothing skipped the list comes back as it is, and count stays 0 rather than giving its
    // length.
    if (skip_ids()->ids.empty())
        return list;
    commit_chain *filtered = nullptr;
    commit_chain **filtered_tail = &filtered;
    commit_chain **tried_tail = tried;
    while (list) {
        commit_chain *next = list->next;
        list->next = nullptr;
        if (set_contains(skip_ids(), list->item->object.id)) {
            // Set to 1 only if no unskipped commit came before. With show_all such a commit sets
            // -1 first, which blocks this branch and is turned back into 0 at the end.
            if (!*skipped_first)
                *skipped_first = 1;
            *tried_tail = list;
            tried_tail = &list->next;
        } else {
            if (!show_all) {
                // The best candidate is not skipped, so it is the answer: the rest is linked on
                // again unfiltered and count stays 0. Once a skipped commit has led the list, the
                // filtering runs to the end instead.
                if (*skipped_first != 1) {
                    list->next = next;
                    *filtered_tail = list;
                    return filtered;
                }
            } else if (!*skipped_first) {
                *skipped_first = -1;
            }
            *filtered_tail = list;
            filtered_tail = &list->next;
            (*count)++;
        }
        list = next;
    }
    if (*skipped_first == -1)
        *skipped_first = 0;
    return filtered;
}

// Newton's method, starting at the value itself and stopping when a round changes less than 0.5;
// the result is cut to an integer. For 10 it goes 5.5, 3.66, 3.20 and returns 3. Zero and negative
// values give 0, which also keeps the division away from zero.
int bisect_sqrt(int value)
{
    if (value <= 0)
        return 0;
    float x = static_cast<float>(value);
    for (;;) {
        float y = (x + static_cast<float>(value) / x) * 0.5f;
        float change = y > x ? y - x : x - y;
        x = y;
        if (change < 0.5f)
            break;
    }
    return static_cast<int>(x);
}

// Picks a position below count, for a positive count, that looks random but is the same whenever
// the count is. The square-root factor pulls it towards the head, where the better splits are. For
// 100, prn is 12663, the plain position 38, and 38 * 112 / 181 gives 23.
int bisect_skip_away_index(int count)
{
    // Unsigned arithmetic lets the product wrap without undefined behaviour.
    uint32_t mixed = static_cast<uint32_t>(count) * 1103515245u + 12345u;
    int32_t prn = static_cast<int32_t>(mixed) / 65536;
    // The signed division can give a negative number; the mask brings it into 0 to 32767.
    prn &= 0x7fff;
    int64_t index = static_cast<int64_t>(count) * prn / 32768;
    index = index * bisect_sqrt(prn) / bisect_sqrt(32768);
    return static_cast<int>(index);
}

int bisect_estimate_steps(int all)
{
    if (all < 3)
        return 0;
    int n = 0;
    for (int rest = all; rest > 1; rest >>= 1)
        n++;
    int e = 1 << n;
    // n is the whole part of the base-two logarithm and e the power of two it stands for; the
    // estimate is one lower unless the count is well above e. For 10, 8 < 6 fails and gives 2; for
    // 11, 8 < 9 holds and gives 3.
    return e < 3 * (all - e) ? n : n - 1;
}

int bisect_step(const char *prefix)
{
    bisect_read_verdicts();
    if (!bad_id)
        fatal_exit("a bad revision is needed");
    // Runs before the candidate walk because it may end the process with a merge base to test
    // first.
    check_ancestors(prefix);

    walk_state walk;
    walk_setup_words(&walk, prefix, "%s", "^%s", true);
    walk.limited = 1;
    walk_prepare(&walk);

    // With skipped commits the single best split may be unusable, so bisect_find is asked for the
    // full ranking.
    bool skipping = !skip_ids()->ids.empty();
    int reaches = 0, all = 0;
    commit_chain *list = bisect_find(walk.commits, &reaches, &all, skipping);
    // bisect_find has freed or handed on these nodes, so the walk must not release them again.
    walk.commits = nullptr;

    commit_chain *tried = nullptr;
    if (skipping) {
        int count = 0, skipped_first = 0;
        list = bisect_filter_skipped(list, &tried, false, &count, &skipped_first);
        // The neighbours of a skipped commit are often untestable too, so the choice moves away
        // from the head instead of taking the next best.
        if (skipped_first && list) {
            int at = bisect_skip_away_index(count);
            commit_chain *previous = nullptr;
            commit_chain *entry = list;
            for (int i = 0; entry && i < at; i++) {
                previous = entry;
                entry = entry->next;
            }
            commit_chain *chosen = list;
            if (entry)
                chosen = !content_ids_equal(entry->item->object.id, *bad_id) ? entry
                         : previous                                          ? previous
                                                                             : list;
            // The chosen candidate goes to the head of the list.
            if (chosen != list) {
                commit_chain *link = list;
                while (link->next != chosen)
                    link = link->next;
                link->next = chosen->next;
                chosen->next = list;
                list = chosen;
            }
        }
    }

    // Either the candidates were all skipped, which the first call reports before it exits, or
    // there were none because a good commit reaches the bad one.
    if (!list) {
        exit_if_only_skipped(tried, nullptr);
        out_printf("%s was both good and bad\n", hex_from_content_id(*bad_id));
        out_end_record();
        exit(bisect_exit_no_candidate);
    }
    // Candidates exist, but none of them changes the tree within the path limits.
    if (!all) {
        con_print_stream(stderr, "No testable commit found.\n"
                        "Maybe you started with bad path limits?\n");
        exit(bisect_exit_no_testable);
    }

    commit_rec *candidate = list->item;
    std::string hex = hex_from_content_id(candidate->object.id);
    // The bad commit has the poorest distance, 0, so it normally leads only when no better
    // candidate is left. Skipped commits still leave the answer open, which is why they are
    // reported first.
    if (content_ids_equal(candidate->object.id, *bad_id)) {
        exit_if_only_skipped(tried, bad_id);
        out_printf("%s is the first bad commit\n", hex.c_str());
        show_first_bad(candidate);
        exit(bisect_exit_found);
    }
    commit_chain_release(list);
    commit_chain_release(tried);
    walk_release(&walk);

    // A tree-changing candidate below a bad tip that changes nothing in
    // the paths leaves no fewer than none.
    int left = std::max(all - reaches - 1, 0);
    int steps = bisect_estimate_steps(all);
    out_printf("Bisecting: %d revision%s left to test after this (roughly %d step%s)\n", left,
           plural(left), steps, plural(steps));
    // Uses the copied hex text, since the lists and the walk have been released by now.
    return switch_to_candidate(hex.c_str());
}
