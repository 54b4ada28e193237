// The option callback that names commits.
#include "refs/revision/commit_option.h"

#include "base/options/options.h"
#include "base/report/report.h"
#include "objects/commit/commit.h"
#include "refs/names/ref_names.h"
#include "refs/revision/revision.h"

int revname_opt_commit_chain(const opt_desc *option, const char *argument, int unset)
{
    if (unset)
        return -1;
    const char *name = argument ? argument : ref_head_name;
    content_id id;
    if (revname_to_id(name, &id))
        return report_error("not a valid object name: %s", name);
    commit_rec *commit = commit_from_id_peeled(id, 1);
    if (!commit)
        return report_error("%s is not a commit", name);
    commit_chain_push(commit, static_cast<commit_chain **>(option->value));
    return 0;
}
