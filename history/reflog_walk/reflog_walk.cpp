// Walking reference logs as lines of history.
#include "history/reflog_walk/reflog_walk.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/output/output.h"
#include "base/report/report.h"
#include "base/time/date.h"
#include "history/walk/walk.h"
#include "objects/commit/commit.h"
#include "objects/hash/content_id.h"
#include "objects/store/object_store.h"
#include "refs/log/ref_log.h"
#include "refs/names/ref_names.h"
#include "refs/revision/revision.h"
#include "refs/store/ref_store.h"

namespace {

// One log line, with its strings copied so that they outlive the visit that delivered them.
struct log_entry {
    content_id old_id;
    content_id new_id;
    std::string identity;
    int64_t time;
    int zone;               // signed HHMM
    std::string message;    // with its newline
};

// Entries are kept in the order of the visit, oldest first, so the newest is at the back.
struct reference_log {
    std::string name;
    std::string abbreviated; // made on first use
    std::vector<log_entry> entries;
};

// A cursor into one log, moving towards older entries. Once an entry has been taken, position is
// already one below it, so the entry being shown is at position + 1.
struct selector {
    bool by_date;
    long position;          // the entry to use next; negative: none left
    reference_log *log;
};

// commit is the one the walk is expected to take next on this line. It becomes null when the line
// has ended, and then matches nothing.
struct start_point {
    commit_rec *commit;
    selector *from;
};

const char selector_opening[] = "%s@{";
const char one_line_format[] = "%s: %s";
const char long_format[] = "Reflog: %s (%s)\nReflog message: %s";

int collect_entry(const content_id &old_id, const content_id &new_id, const char *identity,
                  int64_t time, int zone, const char *message, void *data)
{
    auto *log = static_cast<reference_log *>(data);
    log->entries.push_back({old_id, new_id, identity, time, zone, message ? message : ""});
    return 0;
}

void read_log_into(reference_log *log, const char *name)
{
    refhist_visit_entries(name, collect_entry, log);
}

// The log of name, trying the name resolved, then under the top and the
// branch namespaces; it may have no entries.
reference_log *load_log(const char *name)
{
    auto *log = new reference_log;
    log->name = name;
    read_log_into(log, name);
    // Each further name is tried only while the log is still empty, so entries of two logs are
    // never mixed.
    if (log->entries.empty()) {
        content_id id;
        const char *resolved = ref_resolve_chain(name, &id, 1, nullptr);
        if (resolved && strcmp(resolved, name))
            read_log_into(log, std::string(resolved).c_str());
    }
    if (log->entries.empty())
        read_log_into(log, (std::string(ref_top_prefix) + name).c_str());
    if (log->entries.empty())
        read_log_into(log, (std::string(ref_branch_prefix) + name).c_str());
    // The result can be empty; the caller checks for that and owns it.
    return log;
}

const log_entry *current_entry(const rlwalk_state *state);

} // namespace

// The map owns the logs, keyed by the reference text as it was given, and several starts can share
// one. Each start owns its selector. current borrows the selector of the commit being shown, or is
// null.
struct rlwalk_state {
    std::vector<start_point> starts;
    std::map<std::string, reference_log *> logs;
    selector *current = nullptr;
};

namespace {

const log_entry *current_entry(const rlwalk_state *state)
{
    const selector *at = state->current;
    if (!at)
        return nullptr;
    // Steps back over the decrement in rlwalk_fake_parent. With 3 entries and a start at the
    // newest, position goes from 2 to 1 when the entry is taken, and index 2 is the one to show.
    size_t index = static_cast<size_t>(at->position + 1);
    if (index >= at->log->entries.size())
        return nullptr;
    return &at->log->entries[index];
}

} // namespace

void rlwalk_init(rlwalk_state **state)
{
    *state = new rlwalk_state;
}

void rlwalk_release(rlwalk_state *state)
{
    if (!state)
        return;
    // Selectors go with their starts and logs with the map, so a log shared by several starts is
    // deleted once.
    for (start_point &start : state->starts)
        delete start.from;
    for (auto &item : state->logs)
        delete item.second;
    delete state;
}

int rlwalk_add_start(rlwalk_state *state, commit_rec *commit, const char *name)
{
    if (commit->object.marks & walk_mark_excluded)
        fatal_exit("cannot walk the reference log of %s: it is excluded", name);

    std::string reference = name;
    bool by_date = false;
    unsigned long count = 0;
    unsigned long date = 0;
    const char *at = strchr(name, '@');
    if (at && at[1] == '{') {
        reference.assign(name, static_cast<size_t>(at - name));
        const char *inside = at + 2;
        char *end = nullptr;
        count = strtoul(inside, &end, 10);
        // The text is a count only when its digits run right up to the brace. "main@{2}" gives 2,
        // while "main@{2.days.ago}" stops at the first dot and is read as a date.
        if (end == inside || *end != '}') {
            std::string date_text(inside);
            if (!date_text.empty() && date_text.back() == '}')
                date_text.pop_back();
            date = date_parse_approx(date_text.c_str(), nullptr);
            by_date = true;
        }
    }

    reference_log *log = nullptr;
    // The lookup uses the text as given, before an empty name is replaced by the head's target.
    auto cached = state->logs.find(reference);
    if (cached != state->logs.end()) {
        log = cached->second;
    } else {
        std::string log_name = reference;
        if (log_name.empty()) {
            content_id id;
            const char *target = ref_resolve_chain(ref_head_name, &id, 0, nullptr);
            if (!target)
                fatal_exit("the head does not refer to a reference");
            log_name = target;
        }
        log = load_log(log_name.c_str());
        // When the simple names give nothing, the revision rules may still find a log under a full
        // name, and loading starts again with that.
        if (log->entries.empty()) {
            content_id id;
            char *full_name = nullptr;
            if (revname_guess_refhist(log_name.c_str(), log_name.size(), &id, &full_name) == 1 &&
                full_name) {
                delete log;
                log = load_log(full_name);
            }
            free(full_name);
        }
        // Empty logs are turned away before the map is filled, so a cached log has at least one
        // entry.
        if (log->entries.empty()) {
            delete log;
            return -1;
        }
        state->logs[reference] = log;
    }

    auto *from = new selector{by_date, -1, log};
    long entries = static_cast<long>(log->entries.size());
    if (!by_date) {
        // With 5 entries, "@{0}" gives index 4 and "@{1}" gives 3. "@{5}" gives -1: the start is
        // still added, but has no entry to use.
        from->position = entries - 1 - static_cast<long>(count);
    } else {
        // Searches from the newest entry for the first that is not younger than the date. With
        // times 100, 200 and 300 and a date of 250, it stops at index 1.
        long position = entries - 1;
        // Entries are read with a positive time.
        while (position >= 0 &&
               static_cast<uint64_t>(log->entries[static_cast<size_t>(position)].time) > date)
            position--;
        if (position < 0) {
            // The selector is not in starts yet, so nothing else would free it.
            delete from;
            return -1;
        }
        from->position = position;
    }
    state->starts.push_back({commit, from});
    return 0;
}

// Moves one line of history a step back. The start whose expected commit is this one supplies the
// entry to show, and the entry's old value becomes both the sole parent and the commit expected
// next. A commit that matches no start keeps its parents and has no current entry.
void rlwalk_fake_parent(rlwalk_state *state, commit_rec *commit)
{
    state->current = nullptr;
    start_point *start = nullptr;
    for (start_point &candidate : state->starts)
        if (candidate.commit == commit) {
            start = &candidate;
            // When two starts stand at the same commit, the earlier one is used.
            break;
        }
    if (!start)
        return;
    // The commit is taken for the next entry of its log. An entry that set
    // the reference to the value it already had makes the commit its own
    // fake parent, and it is marked added and shown after the parent's
    // marks were cleared below; it is cleared here again so that it is shown
    // once per entry and its next fake parent is added.
    commit->object.marks &= ~(walk_mark_shown | walk_mark_added);
    // The real parents go before the log is checked, so a commit whose log is used up ends its
    // line instead of going on into real history.
    commit_chain_release(commit->parents);
    commit->parents = nullptr;
    selector *from = start->from;
    if (from->position < 0)
        return;
    // current is set before the object checks below, so the last commit of a line still shows its
    // entry.
    state->current = from;
    const log_entry &entry = from->log->entries[static_cast<size_t>(from->position)];
    from->position--;
    repo_object *object =
        content_id_is_null(entry.old_id) ? nullptr : obj_load_by_id(entry.old_id);
    // A null old value, an object that cannot be loaded and one that is not a commit all end the
    // line here, leaving the commit without parents.
    if (!object || object->type != obj_type_commit) {
        start->commit = nullptr;
        return;
    }
    auto *parent = reinterpret_cast<commit_rec *>(object);
    // The next call finds this start through the parent. For a log that went from A to B, showing
    // B leaves the start waiting for A.
    start->commit = parent;
    commit_chain_push(parent, &commit->parents);
    // The parent may have been walked already, for this or another entry, and with its old marks
    // the walk would pass it over.
    parent->object.marks &= ~(walk_mark_seen | walk_mark_shown | walk_mark_added);
}

void rlwalk_append_selector(text_buf *buffer, const rlwalk_state *state, int date_mode,
                            bool abbreviate)
{
    const log_entry *entry = current_entry(state);
    if (!entry)
        return;
    selector *at = state->current;
    const char *name = at->log->name.c_str();
    if (abbreviate) {
        // The short name is stored with the log, so it is worked out once however many entries are
        // shown.
        if (at->log->abbreviated.empty()) {
            char *short_name = ref_abbreviate_name(name, 0);
            at->log->abbreviated = short_name;
            free(short_name);
        }
        name = at->log->abbreviated.c_str();
    }
    tbuf_printf(buffer, selector_opening, name);
    if (at->by_date || date_mode) {
        const char *shown = date_format(entry->time, entry->zone, date_mode);
        tbuf_append_text(buffer, shown ? shown : "");
    } else {
        // The shown entry is at position + 1, and its distance from the newest is size - 1 -
        // (position + 1). With 5 entries and position 3 that is 0, the newest; with position 2 it
        // is 1.
        long back = static_cast<long>(at->log->entries.size()) - 2 - at->position;
        tbuf_printf(buffer, "%ld", back);
    }
    tbuf_append_byte(buffer, '}');
}

void rlwalk_append_message(text_buf *buffer, const rlwalk_state *state)
{
    const log_entry *entry = current_entry(state);
    // An empty message has to leave here, because size() - 1 would wrap around for it.
    if (!entry || entry->message.empty())
        return;
    tbuf_append(buffer, entry->message.data(), entry->message.size() - 1);
}

void rlwalk_show_entry_header(const rlwalk_state *state, bool one_line, int date_mode)
{
    if (!state)
        return;
    const log_entry *entry = current_entry(state);
    if (!entry) {
        // A commit reached past the oldest entry has no selector; its line
        // still ends.
        if (one_line)
            out_byte('\n');
        return;
    }
    text_buf selector_text;
    // Frees the selector text on leaving the function.
    tbuf_scope release(selector_text);
    rlwalk_append_selector(&selector_text, state, date_mode, false);
    const std::string &message = entry->message;
    // A stored message normally brings its own newline; one is added only when it is missing or
    // the message is empty, so the header ends its line either way.
    const char *end = message.empty() || message.back() != '\n' ? "\n" : "";
    if (one_line)
        out_printf(one_line_format, selector_text.data, message.c_str());
    else
        out_printf(long_format, selector_text.data, entry->identity.c_str(), message.c_str());
    out_text(end);
}
