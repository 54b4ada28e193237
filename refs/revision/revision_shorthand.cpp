// Branch shorthands: '@{-N}', the branch that was left N branch switches
// ago (read back from the head's log), and 'branch@{upstream}' (or
// 'branch@{u}'), the remote-tracking reference that the branch's configured
// merge source is fetched into. Also the text of the branch-switch message.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/config/config.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "refs/log/ref_log.h"
#include "refs/names/ref_names.h"
#include "refs/revision/revision.h"
#include "refs/store/ref_store.h"

const char revname_switch_opening[] = "checkout: moving from ";
const char revname_switch_separator[] = " to ";
const char revname_upstream_long[] = "@{upstream}";
const char revname_upstream_short[] = "@{u}";

char *revname_switch_message(const char *from_branch, const char *to_branch)
{
    text_buf message;
    tbuf_printf(&message, "%s%s%s%s", revname_switch_opening, from_branch,
                revname_switch_separator, to_branch);
    return tbuf_take_data(&message, nullptr);
}

namespace {

// How far back from the end of the head's log the first look for branch
// switches reaches.
constexpr long previous_branch_window = 40960;

// The branches left by the branch switches of the head's log, oldest first.
struct switch_list {
    char **names = nullptr;
    size_t count = 0;
    size_t capacity = 0;

    switch_list() = default;
    switch_list(const switch_list &) = delete;
    switch_list &operator=(const switch_list &) = delete;
    ~switch_list() { clear(); }
    void clear()
    {
        for (size_t i = 0; i < count; i++)
            free(names[i]);
        free(names);
        names = nullptr;
        count = capacity = 0;
    }
};

int collect_switch(const content_id &, const content_id &, const char *, int64_t, int,
                   const char *message, void *data)
{
    size_t opening_length = strlen(revname_switch_opening);
    if (strncmp(message, revname_switch_opening, opening_length))
        return 0;
    const char *from = message + opening_length;
    const char *separator = strstr(from, revname_switch_separator);
    if (!separator)
        return 0;
    // No branch name holds "@{"; such a text would expand into itself.
    const char *brace = strstr(from, "@{");
    if (brace && brace < separator)
        return 0;
    auto *list = static_cast<switch_list *>(data);
    mem_grow_array(list->names, list->count + 1, list->capacity);
    list->names[list->count++] = mem_dup_bytes(from, size_t(separator - from));
    return 0;
}

// The number N of '@{-N}' at the start of text, and the length up to and
// including the '}'; 0 when the text does not start with that form.
size_t parse_previous_form(const char *text, size_t length, unsigned long *number)
{
    if (length < 5 || text[0] != '@' || text[1] != '{' || text[2] != '-')
        return 0;
    size_t end = 3;
    unsigned long value = 0;
    bool overflow = false;
    while (end < length && text[end] >= '0' && text[end] <= '9') {
        unsigned digit = static_cast<unsigned>(text[end] - '0');
        if (value > (ULONG_MAX - digit) / 10)
            overflow = true;
        else
            value = value * 10 + digit;
        end++;
    }
    if (end == 3 || end >= length || text[end] != '}')
        return 0;
    *number = overflow ? ULONG_MAX : value;
    return value || overflow ? end + 1 : 0;
}

int expand_previous(const char *text, size_t length, size_t form_length, unsigned long number,
                    text_buf *buffer)
{
    switch_list list;
    if (refhist_visit_entries_from(ref_head_name, collect_switch, previous_branch_window,
                                   &list) ||
        list.count < number) {
        list.clear();
        refhist_visit_entries(ref_head_name, collect_switch, &list);
    }
    if (list.count < number)
        return 0;
    tbuf_clear(buffer);
    tbuf_append_text(buffer, list.names[list.count - number]);
    if (form_length == length)
        return static_cast<int>(form_length);

    // More text follows: expand the combined text again.
    size_t expansion_length = buffer->length;
    text_buf combined;
    tbuf_scope combined_scope(combined);
    tbuf_append(&combined, buffer->data, buffer->length);
    tbuf_append(&combined, text + form_length, length - form_length);
    text_buf again;
    tbuf_scope again_scope(again);
    int consumed = revname_expand_branch_shorthand(combined.data, combined.length, &again);
    if (consumed <= 0 || static_cast<size_t>(consumed) < expansion_length)
        return static_cast<int>(form_length);
    tbuf_clear(buffer);
    tbuf_append(buffer, again.data, again.length);
    return static_cast<int>(form_length + (size_t(consumed) - expansion_length));
}

// ---------------------------------------------------------------------------
// Upstreams.

// What the configuration says about one branch and its remote.
struct upstream_query {
    text_buf remote_key;   // "branch.<name>.remote"
    text_buf merge_key;    // "branch.<name>.merge"
    char *remote = nullptr;
    char *merge = nullptr; // the first merge source
};

int read_branch_keys(const char *key, const char *value, void *data)
{
    auto *query = static_cast<upstream_query *>(data);
    if (!value)
        return 0;
    if (!strcmp(key, query->remote_key.data)) {
        free(query->remote);
        query->remote = mem_dup_text(value);
    } else if (!strcmp(key, query->merge_key.data) && !query->merge) {
        query->merge = mem_dup_text(value);
    }
    return 0;
}

// One fetch mapping applied to a source name: the destination as a new
// text, or null when the mapping does not take that source. A mapping is
// "[+]source:destination"; a '*' in both sides stands for the same text.
char *map_fetch_source(const char *mapping, const char *source)
{
    if (*mapping == '+')
        mapping++;
    const char *colon = strchr(mapping, ':');
    if (!colon || !colon[1])
        return nullptr;
    const char *destination = colon + 1;
    size_t source_side = size_t(colon - mapping);
    const char *star = static_cast<const char *>(memchr(mapping, '*', source_side));
    const char *destination_star = strchr(destination, '*');
    if (!star) {
        if (destination_star || strlen(source) != source_side ||
            strncmp(mapping, source, source_side))
            return nullptr;
        return mem_dup_text(destination);
    }
    if (!destination_star)
        return nullptr;
    size_t head = size_t(star - mapping);
    size_t tail = source_side - head - 1;
    size_t length = strlen(source);
    if (length < head + tail || strncmp(source, mapping, head) ||
        strncmp(source + length - tail, star + 1, tail))
        return nullptr;
    text_buf result;
    tbuf_append(&result, destination, size_t(destination_star - destination));
    tbuf_append(&result, source + head, length - head - tail);
    tbuf_append_text(&result, destination_star + 1);
    return tbuf_take_data(&result, nullptr);
}

struct fetch_query {
    text_buf fetch_key;    // "remote.<name>.fetch"
    const char *source;
    char *destination = nullptr;
};

int read_fetch_mappings(const char *key, const char *value, void *data)
{
    auto *query = static_cast<fetch_query *>(data);
    if (value && !query->destination && !strcmp(key, query->fetch_key.data))
        query->destination = map_fetch_source(value, query->source);
    return 0;
}

// The local reference that the first merge source of the branch (short
// name) is tracked in, as a new text, or null.
char *branch_tracking_ref(const char *branch)
{
    upstream_query query;
    tbuf_scope remote_scope(query.remote_key);
    tbuf_scope merge_scope(query.merge_key);
    tbuf_printf(&query.remote_key, "branch.%s.remote", branch);
    tbuf_printf(&query.merge_key, "branch.%s.merge", branch);
    cfg_read_all(read_branch_keys, &query);
    char *tracking = nullptr;
    if (query.remote && query.merge) {
        fetch_query fetch;
        tbuf_scope fetch_scope(fetch.fetch_key);
        tbuf_printf(&fetch.fetch_key, "remote.%s.fetch", query.remote);
        fetch.source = query.merge;
        cfg_read_all(read_fetch_mappings, &fetch);
        tracking = fetch.destination;
        // The local repository as remote: the merge source is the upstream.
        if (!tracking && !strcmp(query.remote, "."))
            tracking = mem_dup_text(query.merge);
    }
    free(query.remote);
    free(query.merge);
    return tracking;
}

} // namespace

char *revname_branch_upstream(const char *branch)
{
    return branch_tracking_ref(branch);
}

namespace {

// The short name of the branch "HEAD" is on, as a new text, or null when
// it is detached.
char *current_branch()
{
    content_id id;
    unsigned flags = 0;
    const char *name = ref_resolve_chain(ref_head_name, &id, 0, &flags);
    size_t prefix_length = strlen(ref_branch_prefix);
    if (!name || !(flags & ref_flag_symbolic) || strncmp(name, ref_branch_prefix, prefix_length))
        return nullptr;
    return mem_dup_text(name + prefix_length);
}

// The upstream suffix at text (up to end), or 0.
size_t upstream_suffix_length(const char *text, const char *end)
{
    size_t available = size_t(end - text);
    for (const char *suffix : {revname_upstream_long, revname_upstream_short}) {
        size_t length = strlen(suffix);
        if (available >= length && !strncmp(text, suffix, length))
            return length;
    }
    return 0;
}

int expand_upstream(const char *text, size_t length, text_buf *buffer)
{
    const char *at = static_cast<const char *>(memchr(text, '@', length));
    if (!at)
        return -1;
    size_t suffix_length = upstream_suffix_length(at, text + length);
    if (!suffix_length)
        return -1;
    size_t branch_length = size_t(at - text);
    char *branch = branch_length ? mem_dup_bytes(text, branch_length) : current_branch();
    if (branch && !strcmp(branch, ref_head_name)) {
        free(branch);
        branch = current_branch();
    }
    char *tracking = branch ? branch_tracking_ref(branch) : nullptr;
    if (!tracking) {
        report_error("no upstream configured for branch '%s'", branch ? branch : ref_head_name);
        free(branch);
        return -1;
    }
    char *short_name = ref_abbreviate_name(tracking, 0);
    tbuf_clear(buffer);
    tbuf_append_text(buffer, short_name);
    free(short_name);
    free(tracking);
    free(branch);
    return static_cast<int>(branch_length + suffix_length);
}

} // namespace

int revname_expand_branch_shorthand(const char *text, size_t length, text_buf *buffer)
{
    unsigned long number = 0;
    size_t form_length = parse_previous_form(text, length, &number);
    if (form_length)
        return expand_previous(text, length, form_length, number, buffer);
    return expand_upstream(text, length, buffer);
}
