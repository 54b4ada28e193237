/*
 * Pairs local references with those of the other side and works out what each pair means for a
 * push. push_match_refs handles the explicit mappings first, then lets pattern and matching
 * mappings take the local references left over. A pairing is a copied source record in the
 * target's peer field, and targets the other side lacks are appended to its list.
 * push_compute_statuses must run after the pairing, because it reads peer to fill new_id; it asks
 * remote_is_fast_forward whether an update keeps the old history.
 */
#include "exchange/push/push_match.h"

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "base/report/memory.h"
#include "base/report/report.h"
#include "objects/commit/commit.h"
#include "objects/records/tag.h"
#include "objects/store/object_store.h"
#include "refs/names/ref_names.h"
#include "refs/revision/revision.h"
#include "refs/store/ref_store.h"

const char push_delete_source_name[] = "(delete)";

namespace {

const char default_mapping[] = ":";
const char top_namespace[] = "refs/";
const char branch_namespace[] = "refs/heads/";
const char tag_namespace[] = "refs/tags/";

bool starts_with(const char *text, const char *prefix)
{
    return !strncmp(text, prefix, strlen(prefix));
}

remote_ref *find_exact(remote_ref *list, const char *name)
{
    for (; list; list = list->next)
        if (!strcmp(list->name, name))
            return list;
    return nullptr;
}

// Walks the link pointers, not the records, so an empty list needs no special case: the caller's
// head pointer is then the link that is set.
void append(remote_ref **list, remote_ref *ref)
{
    while (*list)
        list = &(*list)->next;
    *list = ref;
}

// The local reference (or revision, or deletion stand-in) named by an
// explicit mapping's source; a new record, or null after an error.
remote_ref *source_of(remote_ref *local, const char *source, std::set<std::string> *used)
{
    if (!*source) {
        remote_ref *deletion = remote_ref_make(push_delete_source_name);
        return deletion;
    }
    const remote_ref *match = nullptr;
    int count = remote_ref_count_matches(source, local, &match);
    if (count > 1) {
        report_error("source reference '%s' matches more than one local reference", source);
        return nullptr;
    }
    if (count == 1) {
        // Keeps match_patterns from offering this reference again, even if match_explicit fails
        // later on.
        used->insert(match->name);
        remote_ref *copy = remote_ref_copy(match);
        // The copy must stand alone; its next pointer would otherwise still lead into the local
        // list.
        copy->next = nullptr;
        return copy;
    }
    // Only a source that matches no local reference is tried as a revision, such as a commit id.
    // Its text as given becomes the record's name.
    content_id id{};
    if (revname_to_id(source, &id)) {
        report_error("source reference '%s' matches nothing", source);
        return nullptr;
    }
    remote_ref *ref = remote_ref_make(source);
    ref->new_id = id;
    return ref;
}

// Pairs one explicit mapping and returns 0, or -1 after a reported error. The source record
// belongs to this function until it becomes the target's peer, so every error return after
// source_of has succeeded must free it.
int match_explicit(remote_ref *local, remote_ref **remote, const ref_mapping &mapping,
                   std::set<std::string> *used)
{
    remote_ref *source = source_of(local, mapping.source, used);
    if (!source)
        return -1;
    std::string destination;
    if (mapping.destination && *mapping.destination) {
        destination = mapping.destination;
    } else if (mapping.destination && !*mapping.source) {
        remote_ref_free(source);
        report_error("nothing to push or delete for ':'");
        return -1;
    } else {
        // Without a destination, the source's own resolved name is used: main found as
        // refs/heads/main goes to refs/heads/main. A symbolic source such as HEAD goes to the
        // branch it stands for. A source that is only a revision resolves to nothing and ends the
        // program.
        content_id id{};
        unsigned flags = 0;
        const char *resolved = ref_resolve_chain(source->name, &id, 1, &flags);
        if (!resolved)
            fatal_exit("'%s' is not a reference and needs a destination", mapping.source);
        if ((flags & ref_flag_symbolic) && !starts_with(resolved, branch_namespace))
            fatal_exit("'%s' stands for '%s', which is not a branch", mapping.source, resolved);
        destination = resolved;
    }

    const remote_ref *found = nullptr;
    int count = remote_ref_count_matches(destination.c_str(), *remote, &found);
    remote_ref *target = const_cast<remote_ref *>(found);
    if (count > 1) {
        report_error("destination '%s' matches more than one reference of the other side",
                     destination.c_str());
        remote_ref_free(source);
        return -1;
    }
    if (count == 0 && !*mapping.source) {
        // Nothing there to delete: no new reference is made up for it.
        report_error("cannot delete '%s': the other side has no such reference",
                     destination.c_str());
        remote_ref_free(source);
        return -1;
    }
    if (count == 0) {
        std::string full;
        if (starts_with(destination.c_str(), top_namespace)) {
            full = destination;
        } else {
            // A short destination takes its namespace from the source: v1 becomes refs/tags/v1
            // when a tag is pushed and refs/heads/v1 when a branch is. Any other source leaves
            // full empty, which the next check refuses.
            content_id id{};
            const char *resolved = ref_resolve_chain(source->name, &id, 1, nullptr);
            if (resolved && starts_with(resolved, branch_namespace))
                full = std::string(branch_namespace) + destination;
            else if (resolved && starts_with(resolved, tag_namespace))
                full = std::string(tag_namespace) + destination;
        }
        // Emptiness is tested first; a full name that is not empty begins with refs/, so the
        // offset stays inside the string. Only the rest of the name is checked.
        if (full.empty() || ref_check_name(full.c_str() + strlen(top_namespace)) != ref_name_valid) {
            report_error("destination '%s' is not a full reference name, and its source is "
                         "neither a branch nor a tag",
                         destination.c_str());
            remote_ref_free(source);
            return -1;
        }
        target = remote_ref_make(full.c_str());
        append(remote, target);
    }
    // An earlier mapping may have taken this target already; the first pairing stays and the
    // second is an error.
    if (target->peer) {
        report_error("'%s' would receive from more than one source", target->name);
        remote_ref_free(source);
        return -1;
    }
    target->peer = source;
    if (mapping.flags & refmap_force)
        target->flags |= remote_ref_force;
    return 0;
}

// Chooses at most one mapping for each local reference that no explicit mapping used, and pairs it
// with the target of that mapping. Conflicts are passed over silently here, whereas match_explicit
// reports them.
void match_patterns(remote_ref *local, remote_ref **remote, const ref_mapping *mappings, int count,
                    unsigned flags, const std::set<std::string> &used)
{
    for (remote_ref *ref = local; ref; ref = ref->next) {
        if (used.count(ref->name))
            continue;
        const ref_mapping *chosen = nullptr;
        char *pattern_result = nullptr;
        // The first pattern that fits wins, so the order of the mappings matters.
        for (int i = 0; i < count && !chosen; i++) {
            const ref_mapping &mapping = mappings[i];
            if (!(mapping.flags & refmap_pattern))
                continue;
            // A pattern without a destination maps names to themselves.
            const char *other = mapping.destination ? mapping.destination : mapping.source;
            if (refmap_match_pattern(mapping.source, ref->name, other, &pattern_result))
                chosen = &mapping;
        }
        if (!chosen) {
            // Matching mappings count only when no pattern fits. The loop does not stop at the
            // first, so that a forced one wins wherever it stands: with : and +: together, +: is
            // chosen.
            for (int i = 0; i < count; i++) {
                const ref_mapping &mapping = mappings[i];
                if (!(mapping.flags & refmap_matching))
                    continue;
                if (!chosen || (!(chosen->flags & refmap_force) && (mapping.flags & refmap_force)))
                    chosen = &mapping;
            }
        }
        if (!chosen)
            continue;
        bool matching = (chosen->flags & refmap_matching) != 0;
        std::string destination;
        if (matching) {
            // Matching covers branches only; a mirror push takes references of all namespaces.
            if (!(flags & push_match_mirror) && !starts_with(ref->name, branch_namespace))
                continue;
            destination = ref->name;
        } else {
            destination = pattern_result;
            // The string was allocated by the successful pattern match and is copied into
            // destination before it is released.
            free(pattern_result);
        }
        remote_ref *target = find_exact(*remote, destination.c_str());
        // A target paired by an explicit mapping or by an earlier local reference keeps its
        // source.
        if (target && target->peer)
            continue;
        if (!target) {
            // Plain matching updates only what both sides have. A pattern, or the all and mirror
            // flags, may create the reference on the other side.
            if (matching && !(flags & (push_match_all | push_match_mirror)))
                continue;
            target = remote_ref_make(destination.c_str());
            target->new_id = ref->new_id;
            append(remote, target);
        }
        remote_ref *copy = remote_ref_copy(ref);
        copy->next = nullptr;
        target->peer = copy;
        if (chosen->flags & refmap_force)
            target->flags |= remote_ref_force;
    }
}

commit_rec *peel_to_commit(const content_id &id)
{
    repo_object *object = obj_load_by_id(id);
    if (object)
        object = tag_peel_object(object, nullptr, 0);
    // The type is tested before the cast, so a tag that leads to a tree or blob gives null instead
    // of a wrongly read record.
    return object && object->type == obj_type_commit ? reinterpret_cast<commit_rec *>(object)
                                                     : nullptr;
}

} // namespace

// Checks the mapping texts alone, before any reference list is needed, and ends the program at the
// first bad one.
void xfer_check_push_destinations(int count, const char *const *texts)
{
    for (int i = 0; i < count; i++) {
        const char *text = texts[i];
        // The force mark is not part of a name and would fail the name check.
        if (*text == '+')
            text++;
        if (!strcmp(text, ":"))
            continue;
        // The part after the last colon is the destination; without a colon the whole text serves
        // as source and destination, so main is checked as main.
        const char *colon = strrchr(text, ':');
        const char *destination = colon ? colon + 1 : text;
        int verdict = ref_check_name(destination);
        if (verdict != ref_name_valid && verdict != ref_name_one_level &&
            verdict != ref_name_pattern)
            fatal_exit("invalid reference mapping for a push: '%s'", texts[i]);
    }
}

int push_match_refs(remote_ref *local, remote_ref **remote, int count, const char *const *texts,
                    unsigned flags)
{
    const char *const defaults[] = {default_mapping};
    // A push without mappings behaves as if a single colon had been given, the matching mapping.
    if (!count) {
        count = 1;
        texts = defaults;
    }
    ref_mapping *mappings = refmap_parse(count, texts, 0, 0);
    int result = 0;
    std::set<std::string> used;
    // Explicit mappings run first because they fill the used set and the peers that match_patterns
    // respects. A failure is remembered and the loop goes on, so one call reports the errors of
    // all of them.
    for (int i = 0; i < count; i++) {
        if (mappings[i].flags & (refmap_pattern | refmap_matching))
            continue;
        if (match_explicit(local, remote, mappings[i], &used))
            result = -1;
    }
    match_patterns(local, remote, mappings, count, flags, used);
    refmap_free_array(mappings, count);
    return result;
}

// Walks the other side's list and sets new_id, flags and status from each peer. A reference
// without a peer is left alone, except in a mirror push, where its null new_id makes it a
// deletion.
void push_compute_statuses(remote_ref *remote, int mirror, int force_all)
{
    for (remote_ref *ref = remote; ref; ref = ref->next) {
        if (ref->peer)
            ref->new_id = ref->peer->new_id;
        else if (!mirror)
            continue;
        else
            ref->new_id = content_id{};
        bool deletion = content_id_is_null(ref->new_id);
        if (deletion) {
            ref->flags |= remote_ref_deletion;
            continue;
        }
        ref->flags &= static_cast<unsigned char>(~remote_ref_deletion);
        if (!content_id_compare(ref->new_id, ref->old_id)) {
            ref->push_status = push_status_up_to_date;
            continue;
        }
        // A reference that is new on the other side has no old history to lose, so no ancestry
        // test is made.
        if (content_id_is_null(ref->old_id))
            continue;
        // The old id may name an object that only the other side has. It is then not loaded, and
        // the update counts as not forward.
        bool forward = odb_has_object(ref->old_id) && remote_is_fast_forward(ref->new_id, ref->old_id);
        if (forward) {
            ref->flags &= static_cast<unsigned char>(~remote_ref_not_forward);
            continue;
        }
        // The flag records the fact even for a forced update; only the refusing status depends on
        // force.
        ref->flags |= remote_ref_not_forward;
        if (!(ref->flags & remote_ref_force) && !force_all)
            ref->push_status = push_status_not_forward;
    }
}

// Both ids are peeled through tags first. If either does not end at a commit the answer is 0, so
// moving a tag of a blob needs force.
int remote_is_fast_forward(const content_id &new_id, const content_id &old_id)
{
    commit_rec *old_commit = peel_to_commit(old_id);
    commit_rec *new_commit = peel_to_commit(new_id);
    if (!old_commit || !new_commit)
        return 0;
    return commit_is_ancestor_of(old_commit, &new_commit, 1);
}
