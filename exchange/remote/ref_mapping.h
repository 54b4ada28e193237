// Reference mappings and remote reference lists.
//
// A mapping text is [+]source[:destination], either side possibly a pattern
// with one '*'; fetch mappings map another repository's references to
// local ones, push mappings local references (or revision expressions) to
// the other side's. A remote_ref list is what another repository
// advertises, or local references prepared for a push; each entry may carry
// its peer, the reference it pairs with on the other side. Lookups that
// turn an advertised list into fetch targets go through a name index, so
// mapping many names costs no more than sorting them. Bad mapping texts,
// patterns without '*' and two sources for one local reference are fatal.
// Requires the reference name rules and the reference store.
#pragma once

#include <cstddef>

#include "objects/hash/content_id.h"

struct remote_site;

constexpr unsigned refmap_force = 1;
constexpr unsigned refmap_pattern = 2;
constexpr unsigned refmap_matching = 4;

struct ref_mapping {
    unsigned char flags;
    char *source;      // may be empty
    char *destination; // null without ':'; empty when ':' ends the text
};

constexpr unsigned remote_ref_force = 1;
constexpr unsigned remote_ref_merge = 2;
constexpr unsigned remote_ref_not_forward = 4;
constexpr unsigned remote_ref_deletion = 8;

struct remote_ref {
    remote_ref *next;
    content_id old_id;
    content_id new_id;
    char *symbolic_target;
    unsigned char flags;
    int push_status;
    char *status_text;
    remote_ref *peer;
    char name[1]; // NUL-terminated, stored inline
};

// Candidate full names for a short name when looking for a fetch source.
extern const char *const fetch_rule_formats[];

ref_mapping *refmap_parse(int count, const char *const *texts, int fetch, int check_only);
ref_mapping *refmap_parse_fetch_list(int count, const char *const *texts);
int refmap_is_valid_fetch(const char *text);
void refmap_free_array(ref_mapping *mappings, int count);
// 1 when name matches the pattern side (and, with other, *result is the
// other side with the matched middle put in), else 0.
int refmap_match_pattern(const char *pattern, const char *name, const char *other, char **result);
// Fills the missing side of query from the remote's fetch mappings: 0, or
// -1 when none matches.
int refmap_find_tracking(const remote_site *remote, ref_mapping *query);
// Appends the fetch targets of mapping found in the advertised list behind
// *tail; a missing plain source is fatal unless missing_ok.
int refmap_fetch_map(const remote_ref *advertised, const ref_mapping *mapping, remote_ref ***tail,
                     int missing_ok);

remote_ref *remote_ref_make(const char *name);
remote_ref *remote_ref_make_prefixed(const char *prefix, size_t prefix_length, const char *name);
remote_ref *remote_ref_copy(const remote_ref *ref);
remote_ref *remote_ref_copy_list(const remote_ref *list);
void remote_ref_free(remote_ref *ref);
int remote_ref_free_list(remote_ref *list);
remote_ref *remote_ref_find_fetch_source(const remote_ref *advertised, const char *short_name);
int remote_ref_count_matches(const char *short_name, const remote_ref *list,
                             const remote_ref **match);
remote_ref *remote_guess_head_refs(const remote_ref *head, const remote_ref *list, int all);
remote_ref *remote_refs_from_local();
remote_ref *remote_stale_tracking_refs(const remote_site *remote, const remote_ref *advertised);
void remote_ref_drop_duplicate_peers(remote_ref **list);

// A name index over an advertised list, for many lookups in one list (the
// list must outlive it and stay unchanged).
struct remote_ref_index;
remote_ref_index *remote_ref_index_make(const remote_ref *advertised);
void remote_ref_index_free(remote_ref_index *index);
// The entry of exactly that name, or null.
const remote_ref *remote_ref_index_find(const remote_ref_index *index, const char *name);
// refmap_fetch_map looking plain sources up through index (may be null).
int refmap_fetch_map_indexed(const remote_ref *advertised, const remote_ref_index *index,
                             const ref_mapping *mapping, remote_ref ***tail, int missing_ok);
