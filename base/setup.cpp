#include "base/setup.h"

#include "base/report.h"

const char repo_dir_variable[] = "VOK_DIR";
const char work_tree_variable[] = "VOK_WORK_TREE";

int bare_repo_setting;
startup_record *startup_record_ptr;

// Discovery walks up from the current directory to find ".vok"; until it is
// built, the commands that need it are not available either, and reaching
// these calls is a fault in dispatch.
const char *repo_discover_strict()
{
    fatal_exit("repository discovery is not available yet");
}

const char *repo_discover(int *not_found)
{
    (void)not_found;
    fatal_exit("repository discovery is not available yet");
}

void repo_enter_work_tree()
{
    fatal_exit("repository discovery is not available yet");
}
