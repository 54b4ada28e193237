/*
 * Runs a whole push over a channel, from checking the mapping texts to printing the result.
 * xfer_push builds two lists, the advertised references and the local ones; matching ties them
 * together through peer, and from then on the outcome travels in the push_status of the remote
 * entries. Printing, upstream settings and tracking updates read that status, so they have to
 * follow the channel's push_refs.
 */
#include "exchange/push/xfer_push.h"

#include <cstdio>
#include <cstring>

#include "base/output/output.h"
#include "base/report/report.h"
#include "exchange/push/push_match.h"
#include "exchange/push/push_status.h"
#include "exchange/remote/remote.h"
#include "exchange/transport/transport.h"
#include "refs/branches/branch_create.h"
#include "refs/store/ref_store.h"

namespace {

const char branch_namespace[] = "refs/heads/";

bool is_failure(int status)
{
    return status == push_status_not_forward || status == push_status_no_delete ||
           status == push_status_remote_rejected || status == push_status_expecting_report;
}

// Up-to-date entries count too, so an upstream can be set without anything being sent. Deletions
// drop out by their null new id, and a pair with either side outside refs/heads/ is passed over.
void record_upstream(xfer_channel *channel, const remote_ref *list, unsigned flags)
{
    size_t prefix = strlen(branch_namespace);
    for (const remote_ref *ref = list; ref; ref = ref->next) {
        if ((ref->push_status != push_status_ok && ref->push_status != push_status_up_to_date) ||
            !ref->peer || content_id_is_null(ref->new_id))
            continue;
        const char *local = ref->peer->name;
        content_id id{};
        unsigned ref_flags = 0;
        const char *resolved = ref_resolve_chain(local, &id, 1, &ref_flags);
        // A symbolic source is replaced by the branch it points to: with HEAD on topic, local
        // becomes refs/heads/topic and the setting is written for topic.
        if ((ref_flags & ref_flag_symbolic) && resolved && !strncmp(resolved, branch_namespace, prefix))
            local = resolved;
        if (strncmp(local, branch_namespace, prefix) || strncmp(ref->name, branch_namespace, prefix))
            continue;
        if (flags & xfer_push_dry_run)
            con_print_stream(stderr, "Would set the upstream of '%s' to '%s' of '%s'\n", local + prefix,
                    ref->name + prefix, channel->remote->name);
        else
            branch_write_upstream_config(branch_upstream_verbose, local + prefix,
                                         channel->remote->name, ref->name);
    }
}

} // namespace

int xfer_push(xfer_channel *channel, int count, const char *const *texts, unsigned flags,
              int *not_forward)
{
    *not_forward = 0;
    xfer_check_push_destinations(count, texts);
    if (!channel->push_refs)
        return 1;
    remote_ref *remote = channel->get_refs(channel, 1);
    if (channel->unreachable)
        return 1;
    remote_ref *local = remote_refs_from_local();
    unsigned match = 0;
    if (flags & xfer_push_all)
        match |= push_match_all;
    if (flags & xfer_push_mirror)
        match |= push_match_mirror;
    if (push_match_refs(local, &remote, count, texts, match)) {
        remote_ref_free_list(local);
        remote_ref_free_list(remote);
        return -1;
    }
    push_compute_statuses(remote, (flags & xfer_push_mirror) != 0, (flags & xfer_push_force) != 0);

    int result = channel->push_refs(channel, remote, flags);
    bool failed = false;
    for (const remote_ref *ref = remote; ref; ref = ref->next)
        if (is_failure(ref->push_status))
            failed = true;
    // A quiet channel, with negative verbosity, still prints when something failed; not_forward is
    // set during that printing.
    if (channel->verbosity >= 0 || failed) {
        int porcelain = (flags & xfer_push_porcelain) != 0;
        push_print_statuses(channel->url ? channel->url : "", remote,
                            porcelain || channel->verbosity > 0, porcelain, not_forward);
    }
    // Setting the low bit turns 0 into 1 and leaves -1 as it is, so a negative back-end result
    // stays negative.
    if (failed)
        result |= 1;
    if (flags & xfer_push_set_upstream)
        record_upstream(channel, remote, flags);
    // A dry run can leave entries with status ok although the other side has not changed, so
    // moving the tracking references would record a false state.
    if (!(flags & xfer_push_dry_run))
        for (const remote_ref *ref = remote; ref; ref = ref->next)
            push_update_tracking_ref(channel->remote, ref, channel->verbosity > 0);
    if ((flags & xfer_push_porcelain) && !result)
        out_printf("Done\n");
    else if (channel->verbosity >= 0 && !result && !xfer_refs_any_failed(remote))
        con_print_stream(stderr, "Everything up-to-date\n");
    remote_ref_free_list(local);
    remote_ref_free_list(remote);
    return result;
}
