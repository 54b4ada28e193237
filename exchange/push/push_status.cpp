/*
 * Turns the statuses, flags and ids that matching and sending left in a remote_ref list into
 * printed lines, and then into changes of local tracking references. describe picks the flag,
 * summary and reason for an entry, and print_line lays them out for people or for programs.
 * push_print_statuses walks the list in separate passes so that the lines come out grouped: up to
 * date, done, then refused. Both public functions read the statuses without changing them, so they
 * belong after the send.
 */
#include "exchange/push/push_status.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/output/output.h"
#include "exchange/push/push_match.h"
#include "exchange/remote/remote.h"
#include "objects/store/object_store.h"
#include "refs/revision/revision.h"
#include "refs/store/ref_store.h"
#include "refs/update/ref_update.h"

const char push_advice_not_forward[] =
    "hint: Updates were refused because a pushed branch tip is behind its remote\n"
    "hint: counterpart. Bring the remote changes in first (fetch and merge), or\n"
    "hint: push with force to replace them.\n";

namespace {

const char tracking_log_message[] = "update by push";

struct line_parts {
    char flag;
    std::string summary;
    bool show_source;
    std::string detail;
};

std::string short_id(const content_id &id)
{
    return revname_shortest_abbrev(id, 7);
}

// For status ok the order of the tests decides: a deletion is recognised first, then a null old id
// as a creation, and only then the non-forward flag. Two dots join the ids of a plain advance,
// three those of a forced one.
line_parts describe(const remote_ref *ref)
{
    bool deletion = (ref->flags & remote_ref_deletion) != 0;
    switch (ref->push_status) {
    case push_status_ok:
        if (deletion)
            return {'-', "[deleted]", false, ""};
        if (content_id_is_null(ref->old_id))
            return {'*', !strncmp(ref->name, "refs/tags/", 10) ? "[new tag]" : "[new branch]",
                    true, ""};
        if (ref->flags & remote_ref_not_forward)
            return {'+', short_id(ref->old_id) + "..." + short_id(ref->new_id), true,
                    "forced update"};
        return {' ', short_id(ref->old_id) + ".." + short_id(ref->new_id), true, ""};
    case push_status_not_forward:
        return {'!', "[rejected]", true, "non-fast-forward"};
    case push_status_no_delete:
        return {'!', "[rejected]", false, "the other side does not allow deletions"};
    case push_status_up_to_date:
        return {'=', "[up to date]", true, ""};
    case push_status_remote_rejected:
        return {'!', "[remote rejected]", !deletion, ref->status_text ? ref->status_text : ""};
    case push_status_expecting_report:
        return {'!', "[remote failure]", !deletion, "the other side did not report a status"};
    default:
        return {'X', "[no match]", false, ""};
    }
}

void print_line(const remote_ref *ref, int porcelain, bool *header, const char *url)
{
    FILE *out = porcelain ? stdout : stderr;
    // The passes share this flag, so the target is named once, and not at all when no entry gets a
    // line.
    if (!*header) {
        out_fprintf(out, "To %s\n", url);
        *header = true;
    }
    line_parts parts = describe(ref);
    const char *source = ref->peer && parts.show_source ? ref->peer->name : nullptr;
    std::string line;
    // A deletion gives '-', a tab, ':refs/heads/old', a tab and '[deleted]', with nothing before
    // the colon; names stay in full here.
    if (porcelain) {
        line += parts.flag;
        line += '\t';
        if (source) {
            line += source;
        }
        line += ':';
        line += ref->name;
        line += '\t';
        line += parts.summary;
    } else {
        line += ' ';
        line += parts.flag;
        line += ' ';
        char column[64];
        // Two 7-digit ids joined by three dots take 7 + 3 + 7 = 17 characters, the column's width,
        // so the names line up; '[new branch]' has 12 and gets 5 spaces.
        snprintf(column, sizeof(column), "%-17s", parts.summary.c_str());
        line += column;
        line += ' ';
        if (source) {
            line += ref_strip_namespace(source);
            line += " -> ";
        }
        line += ref_strip_namespace(ref->name);
    }
    if (!parts.detail.empty())
        line += " (" + parts.detail + ")";
    line += '\n';
    out_fputs(line.c_str(), out);
}

} // namespace

void push_print_statuses(const char *url, const remote_ref *list, int verbose, int porcelain,
                         int *not_forward)
{
    *not_forward = 0;
    bool header = false;
    if (verbose)
        for (const remote_ref *ref = list; ref; ref = ref->next)
            if (ref->push_status == push_status_up_to_date)
                print_line(ref, porcelain, &header, url);
    for (const remote_ref *ref = list; ref; ref = ref->next)
        if (ref->push_status == push_status_ok)
            print_line(ref, porcelain, &header, url);
    for (const remote_ref *ref = list; ref; ref = ref->next) {
        int status = ref->push_status;
        if (status == push_status_none || status == push_status_ok ||
            status == push_status_up_to_date)
            continue;
        if (status == push_status_not_forward)
            *not_forward = 1;
        print_line(ref, porcelain, &header, url);
    }
    fflush(stderr);
    out_flush();
}

void push_update_tracking_ref(const remote_site *remote, const remote_ref *ref, int verbose)
{
    if (!remote || (ref->push_status != push_status_ok &&
                    ref->push_status != push_status_up_to_date))
        return;
    ref_mapping query{};
    query.source = const_cast<char *>(ref->name);
    // A non-zero result means that no tracking reference is mapped for this name, so there is
    // nothing to update. Otherwise destination is filled in and has to be freed below.
    if (refmap_find_tracking(remote, &query))
        return;
    if (verbose)
        con_print_stream(stderr, "updating local tracking reference '%s'\n", query.destination);
    if (ref->flags & remote_ref_deletion)
        ref_remove(query.destination, nullptr, 0);
    else
        ref_update_or_report(tracking_log_message, query.destination, ref->new_id, nullptr, 0,
                             ref_policy_report);
    free(query.destination);
}
