// Merge messages from fetch results.
#include "history/merge_msg/merge_msg.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/config/config.h"
#include "base/report/report.h"
#include "base/text/hex.h"
#include "history/format/pretty.h"
#include "history/format/user_format.h"
#include "history/walk/walk.h"
#include "objects/commit/commit.h"
#include "objects/records/object_table.h"
#include "objects/records/tag.h"
#include "objects/store/object_store.h"
#include "refs/revision/revision.h"
#include "refs/store/ref_store.h"

// Turns fetch result lines into the text of a merge commit. merge_msg_format parses each line,
// groups the references by the repository they came from for the title, and keeps the merged ids
// in input order for the subject lists. append_subjects then walks from each id with HEAD excluded
// and lists what the merge brings in. merge_msg_compose and merge_msg_append_subjects are fixed
// choices of the two parts. The switch set by merge_msg_config is not consulted here; a caller
// passes its choice as an argument.
int merge_msg_shortlog = 0;

namespace {

const char exclusion_word[] = "not-for-merge";
const char origin_separator[] = " of ";
const char local_marker[] = ".";
const char branch_namespace[] = "refs/heads/";
const char default_branch[] = "master";
constexpr int subject_limit = 20;

bool log_key_seen = false;

// One repository the merged references came from.
struct merge_source {
    // The key for grouping: the text after " of ", or the whole note if a line has no such
    // separator.
    std::string origin;
    // The lists keep the rest of the description as written, quotes included, so the title needs
    // to add none.
    std::vector<std::string> branches;
    std::vector<std::string> tags;
    std::vector<std::string> remote_branches;
    // Descriptions that match no known kind; the title calls them commits.
    std::vector<std::string> others;
    unsigned head_status = 0; // 1 its head was merged, 2 named references were
};

struct merged_commit {
    // Heads this commit's subject list and also names it in the walk.
    std::string name;
    content_id id;
};

bool starts_with(const std::string &text, const char *prefix)
{
    return text.compare(0, strlen(prefix), prefix) == 0;
}

// "branch 'a'" for one item, "branches 'a', 'b' and 'c'" for more.
void format_list(const char *singular, const char *plural, const std::vector<std::string> &items,
                 std::string *out)
{
    // An empty list adds nothing, not even the noun.
    if (items.empty())
        return;
    *out += items.size() == 1 ? singular : plural;
    for (size_t i = 0; i < items.size(); i++) {
        if (i)
            *out += i + 1 == items.size() ? " and " : ", ";
        *out += items[i];
    }
}

void add_group(std::string *out, bool *first, const char *singular, const char *plural,
               const std::vector<std::string> &items)
{
    // The flag is shared by successive calls for one repository. An empty group leaves it
    // untouched, so no stray comma appears: HEAD followed by one branch gives "HEAD, branch 'a'".
    if (items.empty())
        return;
    if (!*first)
        *out += ", ";
    *first = false;
    format_list(singular, plural, items, out);
}

void append_subjects(const merged_commit &merged, commit_rec *head, text_buf *out)
{
    repo_object *object = obj_load_by_id(merged.id);
    std::string hex = hex_from_content_id(merged.id);
    // A tag object is followed to what it tags. Anything that does not end at a commit gets no
    // list and raises no error.
    object = tag_peel_object(object, hex.c_str(), hex.size());
    if (!object || object->type != obj_type_commit)
        return;
    // Relies on the type test above and on a commit record beginning with its repo_object.
    commit_rec *commit = reinterpret_cast<commit_rec *>(object);

    walk_state walk;
    walk_init(&walk, nullptr);
    walk.commit_format = pretty_kind_oneline;
    walk.ignore_merges = 1;
    walk.limited = 1;
    walk_queue_object(&walk, &commit->object, merged.name.c_str());
    // Excluding HEAD hides everything already reachable from it, which leaves just the commits
    // this merge would add.
    head->object.marks |= walk_mark_excluded;
    walk_queue_object(&walk, &head->object, "^HEAD");
    if (walk_start(&walk))
        fatal_exit("revision walk setup failed");

    std::vector<std::string> subjects;
    int count = 0;
    pretty_context context{};
    while (commit_rec *found = walk_next(&walk)) {
        // Merges are neither listed nor counted.
        if (found->parents && found->parents->next)
            continue;
        count++;
        // Counting goes on past the limit, but storing stops after 21 subjects, one more than is
        // printed. That extra one makes the loop below write the "..." line: 25 commits give "(25
        // commits)", 20 subjects and "...", while exactly 20 give neither count nor dots.
        if (subjects.size() > subject_limit)
            continue;
        text_buf subject;
        tbuf_scope release(subject);
        pretty_expand_user_format(found, "%s", &subject, &context);
        tbuf_trim_start(&subject);
        // A commit with an empty subject is listed by its full id.
        subjects.push_back(subject.length ? std::string(subject.data, subject.length)
                                          : hex_from_content_id(found->object.id));
    }

    if (count > subject_limit)
        tbuf_printf(out, "\n* %s: (%d commits)\n", merged.name.c_str(), count);
    else
        tbuf_printf(out, "\n* %s:\n", merged.name.c_str());
    for (size_t i = 0; i < subjects.size(); i++) {
        if (i == subject_limit)
            tbuf_append_text(out, "  ...\n");
        else
            tbuf_printf(out, "  %s\n", subjects[i].c_str());
    }

    // The marks sit on shared commit records, and HEAD is walked again for the next merged
    // reference. Left in place, they would make that walk skip commits it has not listed, so they
    // are cleared from both starting points.
    const unsigned walk_marks = walk_mark_seen | walk_mark_excluded | walk_mark_same_tree |
                                walk_mark_shown | walk_mark_added;
    commit_unmark_ancestry(commit, walk_marks);
    commit_unmark_ancestry(head, walk_marks);
    walk_release(&walk);
}

} // namespace

int merge_msg_config(const char *key, const char *value, void *)
{
    // merge.log wins over merge.summary in either order: coming later it overwrites the value, and
    // coming first it sets the flag that makes merge.summary ignored.
    if (!strcmp(key, "merge.log")) {
        log_key_seen = true;
        merge_msg_shortlog = cfg_parse_bool(key, value);
    } else if (!strcmp(key, "merge.summary") && !log_key_seen) {
        merge_msg_shortlog = cfg_parse_bool(key, value);
    }
    return 0;
}

int merge_msg_format(int title, int shortlog, const char *text, size_t length, text_buf *out)
{
    content_id head_id;
    const char *head_ref = ref_resolve_chain("HEAD", &head_id, 1, nullptr);
    if (!head_ref)
        fatal_exit("No current branch.");
    std::string current = head_ref;
    // A branch is named by its short form, "refs/heads/topic" as "topic"; another reference keeps
    // its full name.
    if (starts_with(current, branch_namespace))
        current.erase(0, strlen(branch_namespace));

    std::vector<merge_source> sources;
    std::vector<merged_commit> merged;
    size_t at = 0;
    // The number counts excluded lines too, so an error message gives the true position in the
    // input. The last line may lack its newline.
    for (int number = 1; at < length; number++) {
        const char *end = static_cast<const char *>(memchr(text + at, '\n', length - at));
        size_t line_end = end ? static_cast<size_t>(end - text) : length;
        std::string line(text + at, line_end - at);
        at = end ? line_end + 1 : length;

        // A line is 40 characters of id, a tab, an optional exclusion word, a tab and the note.
        // Without the word the second tab is at index 41 and the note starts at 42, so more than
        // 42 characters means the note is not empty.
        if (line.size() <= 42 || line[40] != '\t')
            fatal_exit("Error in line %d: %s", number, line.c_str());
        if (line.compare(41, strlen(exclusion_word), exclusion_word) == 0)
            continue;
        content_id id;
        if (line[41] != '\t' || revname_to_id(line.substr(0, 40).c_str(), &id))
            fatal_exit("Error in line %d: %s", number, line.c_str());

        std::string note = line.substr(42);
        std::string description, origin;
        size_t separator = note.find(origin_separator);
        // A note without " of " names just a repository, which means that its head was merged.
        bool head_merge = separator == std::string::npos;
        if (head_merge) {
            origin = note;
        } else {
            description = note.substr(0, separator);
            origin = note.substr(separator + strlen(origin_separator));
        }

        // A linear search keeps the repositories in order of first appearance, which is the order
        // of the title. The pointer stays valid for the rest of this pass because nothing more is
        // added to the vector.
        merge_source *source = nullptr;
        for (auto &candidate : sources)
            if (candidate.origin == origin)
                source = &candidate;
        if (!source) {
            sources.push_back({});
            source = &sources.back();
            source->origin = origin;
        }
        if (head_merge) {
            source->head_status |= 1;
        } else {
            source->head_status |= 2;
            if (starts_with(description, "branch "))
                source->branches.push_back(description.substr(7));
            else if (starts_with(description, "tag "))
                source->tags.push_back(description.substr(4));
            else if (starts_with(description, "remote branch "))
                source->remote_branches.push_back(description.substr(14));
            else
                source->others.push_back(description);
        }

        std::string name;
        if (origin == local_marker || origin == description) {
            name = description;
            // Quotes are dropped when they enclose the whole description: "'x'" becomes "x", but
            // "branch 'x'" stays as it is.
            if (name.size() >= 2 && name.front() == '\'' && name.back() == '\'')
                name = name.substr(1, name.size() - 2);
        } else if (head_merge) {
            name = origin;
        } else {
            name = description + origin_separator + origin;
        }
        merged.push_back({name, id});
    }

    // If all lines were excluded or there were none, the buffer is left untouched and the call
    // still succeeds.
    if (sources.empty())
        return 0;

    if (title) {
        std::string line = "Merge ";
        for (size_t i = 0; i < sources.size(); i++) {
            const merge_source &source = sources[i];
            if (i)
                line += "; ";
            // A status of exactly 1 means that the head alone was merged, so the repository's name
            // is enough. With 3, named references came as well and the head is listed as "HEAD"
            // before them.
            if (source.head_status == 1) {
                line += source.origin;
                continue;
            }
            bool first = true;
            if (source.head_status & 1) {
                line += "HEAD";
                first = false;
            }
            // Branches a and b and tag v from one repository, merged into topic, give "Merge
            // branches 'a' and 'b', tag 'v' of repo into topic". The repository is left out when
            // it is ".", and the target when it is "master".
            add_group(&line, &first, "branch ", "branches ", source.branches);
            add_group(&line, &first, "remote branch ", "remote branches ",
                      source.remote_branches);
            add_group(&line, &first, "tag ", "tags ", source.tags);
            add_group(&line, &first, "commit ", "commits ", source.others);
            if (source.origin != local_marker)
                line += " of " + source.origin;
        }
        if (current != default_branch)
            line += " into " + current;
        line += "\n";
        tbuf_append_text(out, line.c_str());
    }

    if (shortlog) {
        commit_rec *head = commit_find_or_make(head_id);
        if (!head || commit_load(head))
            fatal_exit("could not read the head commit");
        // Each subject list begins with a newline of its own, so text already in the buffer must
        // end its line first for a blank line to come between.
        if (out->length && out->data[out->length - 1] != '\n')
            tbuf_append_byte(out, '\n');
        for (const auto &commit : merged)
            append_subjects(commit, head, out);
    }
    return 0;
}

int merge_msg_compose(int shortlog, const char *text, size_t length, text_buf *out)
{
    // The title is always written; the subject lists are left to the caller.
    return merge_msg_format(1, shortlog, text, length, out);
}

int merge_msg_append_subjects(const char *text, size_t length, text_buf *out)
{
    // Leaves out the title, for a buffer that may already hold a message.
    return merge_msg_format(0, 1, text, length, out);
}
