/*
 * Turns mapping texts into ref_mapping records and uses them to pair references on two sides.
 * refmap_parse builds the records, refmap_match_pattern does the '*' matching, and the fetch-map
 * and tracking functions apply both to an advertised list or to a single name. Fetch targets come
 * out as a linked list of copies whose peer holds the local name, so the advertised list stays
 * unchanged and the two lists are freed separately. The list builders keep a pointer to the last
 * next slot, which preserves input order.
 */
#include "exchange/remote/ref_mapping.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "base/report/memory.h"
#include "base/report/report.h"
#include "exchange/remote/remote.h"
#include "refs/names/ref_names.h"
#include "refs/store/ref_store.h"

// Order is priority: find_by_rules tries the formats from the top, so "v1" finds refs/tags/v1
// before refs/heads/v1. The closing null ends the loop there, so new formats go above it.
const char *const fetch_rule_formats[] = {
    "%.*s",
    "refs/%.*s",
    "refs/tags/%.*s",
    "refs/heads/%.*s",
    nullptr,
};

// Holds borrowed pointers into the advertised list; freeing the index leaves the entries alone.
struct remote_ref_index {
    std::unordered_map<std::string, const remote_ref *> by_name;
};

namespace {

const char head_name[] = "HEAD";
const char default_branch_full[] = "refs/heads/master";

// Copies exactly length bytes and adds the terminator, so text may go on past the part wanted.
char *copy_text(const char *text, size_t length)
{
    char *copy = static_cast<char *>(mem_alloc(length + 1));
    memcpy(copy, text, length);
    copy[length] = 0;
    return copy;
}

// ref_check_name, where a one-level name passes and a whole-component '*'
// passes only in a pattern.
bool name_ok(const char *name, bool pattern)
{
    int result = ref_check_name(name);
    return result == ref_name_valid || result == ref_name_one_level ||
           (pattern && result == ref_name_pattern);
}

bool parse_one(const char *text, bool fetch, ref_mapping *out)
{
    const char *cursor = text;
    if (*cursor == '+') {
        out->flags |= refmap_force;
        cursor++;
    }
    // A push text ":" or "+:" ends here with both strings still null, so code reading push
    // mappings has to test refmap_matching before using source. In a fetch, ":" goes on and gives
    // two empty strings.
    if (!fetch && !strcmp(cursor, ":")) {
        out->flags |= refmap_matching;
        return true;
    }
    // The last colon splits, so an extra one lands in the source: "a:b:refs/heads/c" gives the
    // source "a:b", which the fetch name check refuses.
    const char *colon = strrchr(cursor, ':');
    bool source_pattern, destination_pattern = false;
    if (colon) {
        out->destination = mem_dup_text(colon + 1);
        destination_pattern = *out->destination && strchr(out->destination, '*');
        out->source = copy_text(cursor, static_cast<size_t>(colon - cursor));
    } else {
        out->source = mem_dup_text(cursor);
    }
    source_pattern = *out->source && strchr(out->source, '*');
    bool pattern;
    if (colon) {
        if (source_pattern != destination_pattern)
            return false;
        pattern = source_pattern;
    } else {
        if (source_pattern && fetch)
            return false;
        pattern = source_pattern;
    }
    if (pattern)
        out->flags |= refmap_pattern;
    if (fetch) {
        // Empty sides pass in a fetch: refmap_fetch_map_indexed reads an empty source as HEAD and
        // gives no peer for an empty destination.
        if (*out->source && !name_ok(out->source, pattern))
            return false;
        if (out->destination && *out->destination && !name_ok(out->destination, pattern))
            return false;
    } else {
        // A plain push source goes unchecked when a destination follows, as it may be a revision
        // expression: "HEAD~2:refs/heads/old" passes.
        if (*out->source && pattern && !name_ok(out->source, pattern))
            return false;
        if (!out->destination) {
            // With no destination the source must itself be a reference name, so "HEAD~2" alone
            // fails.
            if (!name_ok(out->source, pattern))
                return false;
        } else if (!*out->destination) {
            return false;
        } else if (!name_ok(out->destination, pattern)) {
            return false;
        }
    }
    return true;
}

// Returns a copy the caller frees, or null. The formats form the outer loop, so rule order beats
// list order: a tag wins over a branch of the same short name even when the branch is listed
// first. With an index, each format costs one hash lookup instead of a walk along the list.
remote_ref *find_by_rules(const remote_ref *list, const remote_ref_index *index,
                          const char *short_name)
{
    int length = static_cast<int>(strlen(short_name));
    for (const char *const *format = fetch_rule_formats; *format; format++) {
        // This first call only measures. One byte is added for the terminator, which the second
        // call writes inside the string's own buffer.
        int made = snprintf(nullptr, 0, *format, length, short_name);
        if (made < 0)
            continue;
        std::string formatted(static_cast<size_t>(made) + 1, '\0');
        snprintf(&formatted[0], formatted.size(), *format, length, short_name);
        const char *candidate = formatted.c_str();
        if (index) {
            const remote_ref *found = remote_ref_index_find(index, candidate);
            if (found)
                return remote_ref_copy(found);
            continue;
        }
        for (const remote_ref *ref = list; ref; ref = ref->next)
            if (!strcmp(ref->name, candidate))
                return remote_ref_copy(ref);
    }
    return nullptr;
}

// The local name a plain fetch destination stands for.
remote_ref *peer_for_destination(const char *destination)
{
    // A full name is kept, "tags/t" becomes "refs/tags/t", and a name with none of these
    // beginnings is taken as a branch: "copy" becomes "refs/heads/copy".
    if (!strncmp(destination, "refs/", 5))
        return remote_ref_make(destination);
    if (!strncmp(destination, "heads/", 6) || !strncmp(destination, "tags/", 5) ||
        !strncmp(destination, "remotes/", 8))
        return remote_ref_make_prefixed("refs/", 5, destination);
    return remote_ref_make_prefixed("refs/heads/", 11, destination);
}

} // namespace

// Stops at the first bad text, either exiting or, with check_only, freeing the array and returning
// null. The caller owns the result and passes the same count to refmap_free_array.
ref_mapping *refmap_parse(int count, const char *const *texts, int fetch, int check_only)
{
    // The spare entry keeps the request non-empty when count is zero, so a null result is left to
    // mean a refused text. Zeroing matters too: entries not yet reached hold null pointers, which
    // free accepts when the array is released early.
    ref_mapping *mappings =
        static_cast<ref_mapping *>(mem_alloc_zeroed(static_cast<size_t>(count) + 1, sizeof(ref_mapping)));
    for (int i = 0; i < count; i++) {
        if (!parse_one(texts[i], fetch != 0, &mappings[i])) {
            if (!check_only)
                fatal_exit("invalid reference mapping: '%s'", texts[i]);
            refmap_free_array(mappings, count);
            return nullptr;
        }
    }
    return mappings;
}

ref_mapping *refmap_parse_fetch_list(int count, const char *const *texts)
{
    return refmap_parse(count, texts, 1, 0);
}

int refmap_is_valid_fetch(const char *text)
{
    // check_only is set, so a bad text gives null instead of ending the process, and
    // refmap_free_array accepts that null.
    ref_mapping *parsed = refmap_parse(1, &text, 1, 1);
    refmap_free_array(parsed, 1);
    return parsed != nullptr;
}

void refmap_free_array(ref_mapping *mappings, int count)
{
    if (!mappings)
        return;
    for (int i = 0; i < count; i++) {
        free(mappings[i].source);
        free(mappings[i].destination);
    }
    free(mappings);
}

// The pattern, and other when given, must hold a star or the process ends. *result is written only
// on a match with other given, and the caller then frees it.
int refmap_match_pattern(const char *pattern, const char *name, const char *other, char **result)
{
    const char *star = strchr(pattern, '*');
    if (!star)
        fatal_exit("reference pattern '%s' has no '*'", pattern);
    size_t head = static_cast<size_t>(star - pattern);
    size_t tail = strlen(star + 1);
    size_t length = strlen(name);
    // Requiring room for head and tail together stops one stretch of the name from serving as
    // both: "a" has length 1 and fails against "a*b", which needs 2. It also keeps name + length -
    // tail inside the string. "ab" passes with an empty middle.
    if (length < head + tail || strncmp(name, pattern, head) ||
        strcmp(name + length - tail, star + 1))
        return 0;
    if (other) {
        const char *other_star = strchr(other, '*');
        if (!other_star)
            fatal_exit("reference pattern '%s' has no '*'", other);
        std::string made(other, static_cast<size_t>(other_star - other));
        made.append(name + head, length - head - tail);
        made.append(other_star + 1);
        *result = mem_dup_text(made.c_str());
    }
    return 1;
}

// The first mapping that fits wins, so the order of the fetch texts matters. The side filled in is
// newly allocated and belongs to the caller. remote->fetch_mappings must already hold
// fetch_mapping_count parsed entries.
int refmap_find_tracking(const remote_site *remote, ref_mapping *query)
{
    bool by_source = query->source != nullptr;
    // The negations turn both pointers into booleans, so this catches both set as well as both
    // null.
    if (!query->source == !query->destination) {
        report_error("a tracking query needs exactly one of source and destination");
        return -1;
    }
    const char *needle = by_source ? query->source : query->destination;
    for (int i = 0; i < remote->fetch_mapping_count; i++) {
        const ref_mapping *mapping = &remote->fetch_mappings[i];
        // A mapping without a colon stores nothing locally, so it cannot track a name.
        if (!mapping->destination)
            continue;
        const char *key = by_source ? mapping->source : mapping->destination;
        const char *value = by_source ? mapping->destination : mapping->source;
        char **fill = by_source ? &query->destination : &query->source;
        if (mapping->flags & refmap_pattern) {
            if (!refmap_match_pattern(key, needle, value, fill))
                continue;
        } else {
            if (strcmp(key, needle))
                continue;
            *fill = mem_dup_text(value);
        }
        // The force bit comes from the mapping that matched, replacing whatever the query had; its
        // other bits stay.
        query->flags = static_cast<unsigned char>((query->flags & ~refmap_force) |
                                                  (mapping->flags & refmap_force));
        return 0;
    }
    return -1;
}

int refmap_fetch_map(const remote_ref *advertised, const ref_mapping *mapping, remote_ref ***tail,
                     int missing_ok)
{
    return refmap_fetch_map_indexed(advertised, nullptr, mapping, tail, missing_ok);
}

// Targets are gathered in a private list first, so refused names can be dropped before the
// caller's list changes. The index serves plain sources; a pattern walks the whole advertised
// list.
int refmap_fetch_map_indexed(const remote_ref *advertised, const remote_ref_index *index,
                             const ref_mapping *mapping, remote_ref ***tail, int missing_ok)
{
    remote_ref *made = nullptr;
    remote_ref **made_tail = &made;
    if (mapping->flags & refmap_pattern) {
        for (const remote_ref *ref = advertised; ref; ref = ref->next) {
            char *local = nullptr;
            if (strchr(ref->name, '^') ||
                !refmap_match_pattern(mapping->source, ref->name, mapping->destination, &local))
                continue;
            remote_ref *copy = remote_ref_copy(ref);
            copy->peer = remote_ref_make(local);
            free(local);
            if (mapping->flags & refmap_force)
                copy->peer->flags |= remote_ref_force;
            *made_tail = copy;
            made_tail = &copy->next;
        }
    } else {
        const char *source = *mapping->source ? mapping->source : head_name;
        remote_ref *found = find_by_rules(advertised, index, source);
        if (!found) {
            if (missing_ok)
                return 0;
            fatal_exit("could not find remote reference %s", source);
        }
        // Without a destination the target keeps a null peer, and the name check below passes over
        // it.
        if (mapping->destination && *mapping->destination) {
            found->peer = peer_for_destination(mapping->destination);
            if (mapping->flags & refmap_force)
                found->peer->flags |= remote_ref_force;
        }
        made = found;
    }
    // Drop targets whose local name breaks the name rules.
    for (remote_ref **link = &made; *link;) {
        remote_ref *entry = *link;
        if (entry->peer) {
            int check = ref_check_name(entry->peer->name + 5);
            if (strncmp(entry->peer->name, "refs/", 5) ||
                (check != ref_name_valid && check != ref_name_one_level)) {
                // A bad name costs just its own entry. link stays in place after the removal, so
                // the following entry is looked at next.
                report_error("refusing to fetch into invalid reference name '%s'",
                             entry->peer->name);
                *link = entry->next;
                remote_ref_free(entry);
                continue;
            }
        }
        link = &entry->next;
    }
    // If nothing was made, the caller's tail is untouched. Otherwise it moves to the new last next
    // slot, so several mappings can be applied in turn to build one list.
    if (made) {
        **tail = made;
        remote_ref *last = made;
        while (last->next)
            last = last->next;
        *tail = &last->next;
    }
    return 0;
}

remote_ref *remote_ref_make(const char *name)
{
    return remote_ref_make_prefixed("", 0, name);
}

remote_ref *remote_ref_make_prefixed(const char *prefix, size_t prefix_length, const char *name)
{
    size_t length = strlen(name);
    // The struct's name[1] already counts one byte, which is the room for the terminator copied
    // below. Zeroed memory leaves next, peer and the text pointers null.
    remote_ref *ref = static_cast<remote_ref *>(
        mem_alloc_zeroed(1, sizeof(remote_ref) + prefix_length + length));
    memcpy(ref->name, prefix, prefix_length);
    memcpy(ref->name + prefix_length, name, length + 1);
    return ref;
}

// A deep copy except for next, which stays null so the copy stands alone. Peers are copied by
// recursion and must not form a loop.
remote_ref *remote_ref_copy(const remote_ref *ref)
{
    if (!ref)
        return nullptr;
    remote_ref *copy = remote_ref_make(ref->name);
    copy->old_id = ref->old_id;
    copy->new_id = ref->new_id;
    copy->flags = ref->flags;
    copy->push_status = ref->push_status;
    copy->symbolic_target = ref->symbolic_target ? mem_dup_text(ref->symbolic_target) : nullptr;
    copy->status_text = ref->status_text ? mem_dup_text(ref->status_text) : nullptr;
    copy->peer = remote_ref_copy(ref->peer);
    return copy;
}

remote_ref *remote_ref_copy_list(const remote_ref *list)
{
    remote_ref *result = nullptr;
    remote_ref **tail = &result;
    for (; list; list = list->next) {
        *tail = remote_ref_copy(list);
        tail = &(*tail)->next;
    }
    return result;
}

// Frees one entry and its peer but not the entries after it, so an entry inside a list has to be
// unlinked first.
void remote_ref_free(remote_ref *ref)
{
    if (!ref)
        return;
    remote_ref_free(ref->peer);
    free(ref->status_text);
    free(ref->symbolic_target);
    free(ref);
}

int remote_ref_free_list(remote_ref *list)
{
    while (list) {
        // next lies inside the entry, so it is read before the entry is freed.
        remote_ref *next = list->next;
        remote_ref_free(list);
        list = next;
    }
    return 0;
}

remote_ref *remote_ref_find_fetch_source(const remote_ref *advertised, const char *short_name)
{
    return find_by_rules(advertised, nullptr, short_name);
}

// Weak matches count only when there is no strong one. The result is the size of the group used,
// so above 1 means an ambiguous short name, and *match is then the last of that group in list
// order. With no match it returns 0 and sets *match to null.
int remote_ref_count_matches(const char *short_name, const remote_ref *list,
                             const remote_ref **match)
{
    int length = static_cast<int>(strlen(short_name));
    int strong = 0, weak = 0;
    const remote_ref *strong_match = nullptr, *weak_match = nullptr;
    for (const remote_ref *ref = list; ref; ref = ref->next) {
        if (!ref_matches_rules(short_name, ref->name, ref_rule_formats))
            continue;
        size_t name_length = strlen(ref->name);
        // Strong means the name was given in full, lacks just five leading characters, or lies
        // under heads or tags. A matching "refs/remotes/o/m" has 16 characters, so the short name
        // "remotes/o/m" with 11 makes it strong.
        if (name_length == static_cast<size_t>(length) ||
            name_length == static_cast<size_t>(length) + 5 ||
            !strncmp(ref->name, "refs/heads/", 11) || !strncmp(ref->name, "refs/tags/", 10)) {
            strong++;
            strong_match = ref;
        } else {
            weak++;
            weak_match = ref;
        }
    }
    if (strong) {
        *match = strong_match;
        return strong;
    }
    *match = weak_match;
    return weak;
}

// Returns copies the caller frees, or null. The symbolic target decides alone when it is known.
// Otherwise, unless all is set, a master branch with HEAD's id is preferred, and after that come
// the entries sharing this id.
remote_ref *remote_guess_head_refs(const remote_ref *head, const remote_ref *list, int all)
{
    if (!head)
        return nullptr;
    if (head->symbolic_target) {
        for (const remote_ref *ref = list; ref; ref = ref->next)
            if (!strcmp(ref->name, head->symbolic_target))
                return remote_ref_copy(ref);
        // A known target absent from the list gives null; no guess by id follows.
        return nullptr;
    }
    if (!all) {
        for (const remote_ref *ref = list; ref; ref = ref->next)
            if (!strcmp(ref->name, default_branch_full) &&
                !content_id_compare(ref->old_id, head->old_id))
                return remote_ref_copy(ref);
    }
    remote_ref *result = nullptr;
    remote_ref **tail = &result;
    for (const remote_ref *ref = list; ref; ref = ref->next) {
        // HEAD shares its own id and is left out by address, so head must be the node in list, not
        // a copy of it.
        if (ref == head || content_id_compare(ref->old_id, head->old_id))
            continue;
        *tail = remote_ref_copy(ref);
        tail = &(*tail)->next;
        if (!all)
            break;
    }
    return result;
}

namespace {

struct local_collect {
    remote_ref **tail;
};

int collect_local(const char *name, const content_id &id, unsigned flags, void *data)
{
    (void)flags;
    local_collect *collect = static_cast<local_collect *>(data);
    // The five characters skipped are taken to be "refs/". A rest of one level is left out too, as
    // only ref_name_valid passes.
    if (strlen(name) <= 5 || ref_check_name(name + 5) != ref_name_valid)
        return 0;
    remote_ref *ref = remote_ref_make(name);
    ref->new_id = id;
    *collect->tail = ref;
    collect->tail = &ref->next;
    return 0;
}

// tail points into the object itself, so a copy would append to the original's list; pass it by
// address.
struct stale_collect {
    const remote_site *remote;
    std::unordered_map<std::string, bool> advertised;
    remote_ref *list = nullptr;
    remote_ref **tail = &list;
};

int collect_stale(const char *name, const content_id &id, unsigned flags, void *data)
{
    stale_collect *collect = static_cast<stale_collect *>(data);
    if (flags & ref_flag_symbolic)
        return 0;
    ref_mapping query{};
    // name is lent to the query, not copied. With source null, refmap_find_tracking reads
    // destination and writes source, so the const text stays unchanged and source is the one
    // string to free.
    query.destination = const_cast<char *>(name);
    if (refmap_find_tracking(collect->remote, &query))
        return 0;
    bool gone = !collect->advertised.count(query.source);
    free(query.source);
    if (gone) {
        remote_ref *ref = remote_ref_make(name);
        ref->new_id = id;
        *collect->tail = ref;
        collect->tail = &ref->next;
    }
    return 0;
}

} // namespace

remote_ref *remote_refs_from_local()
{
    remote_ref *list = nullptr;
    local_collect collect{&list};
    ref_visit_all(collect_local, &collect);
    return list;
}

remote_ref *remote_stale_tracking_refs(const remote_site *remote, const remote_ref *advertised)
{
    stale_collect collect;
    collect.remote = remote;
    for (const remote_ref *ref = advertised; ref; ref = ref->next)
        collect.advertised[ref->name] = true;
    ref_visit_all(collect_stale, &collect);
    return collect.list;
}

// Keeps the first entry for a peer name and frees later ones with the same source name, without
// comparing ids. As the entries recorded in seen are the ones kept, its pointers stay valid
// throughout. Entries without a peer are left alone.
void remote_ref_drop_duplicate_peers(remote_ref **list)
{
    std::unordered_map<std::string, const remote_ref *> seen;
    for (remote_ref **link = list; *link;) {
        remote_ref *entry = *link;
        if (!entry->peer) {
            link = &entry->next;
            continue;
        }
        auto found = seen.find(entry->peer->name);
        if (found == seen.end()) {
            seen.emplace(entry->peer->name, entry);
            link = &entry->next;
            continue;
        }
        if (strcmp(found->second->name, entry->name))
            fatal_exit("%s tracks both %s and %s", entry->peer->name, found->second->name,
                       entry->name);
        *link = entry->next;
        remote_ref_free(entry);
    }
}

remote_ref_index *remote_ref_index_make(const remote_ref *advertised)
{
    remote_ref_index *index = new remote_ref_index;
    // emplace keeps the first entry of a repeated name, the same one a walk along the list finds,
    // so lookups agree with and without an index.
    for (const remote_ref *ref = advertised; ref; ref = ref->next)
        index->by_name.emplace(ref->name, ref);
    return index;
}

void remote_ref_index_free(remote_ref_index *index)
{
    delete index;
}

const remote_ref *remote_ref_index_find(const remote_ref_index *index, const char *name)
{
    auto found = index->by_name.find(name);
    return found == index->by_name.end() ? nullptr : found->second;
}
