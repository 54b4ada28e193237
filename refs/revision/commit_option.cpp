// Naming commits for the options that collect them.
#include "refs/revision/commit_option.h"

#include "base/report/report.h"
#include "objects/commit/commit.h"
#include "refs/revision/revision.h"

int revname_push_named_commit(const char *name, void *chain)
{
    content_id id;
    // A name can resolve to an id whose object is no commit, so the two failures are told apart.
    // The chain changes only after both steps succeed.
    if (revname_to_id(name, &id))
        return report_error("not a valid object name: %s", name);
    commit_rec *commit = commit_from_id_or_error(id);
    if (!commit)
        return report_error("%s is not a commit", name);
    commit_chain_push(commit, static_cast<commit_chain **>(chain));
    return 0;
}
