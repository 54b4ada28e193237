/*
 * Defines the one list of these names; the header's extern declaration gives the const array
 * external linkage, which it would otherwise lack.
 */
#include "objects/store/local_env.h"

#include "base/config/config.h"
#include "base/locations/replace_setting.h"
#include "base/locations/repo_locations.h"
#include "base/repo/setup.h"
#include "objects/store/object_store.h"

const char *const local_env_names[] = {
    repo_dir_variable,     work_tree_variable,  object_dir_variable,
    index_file_variable,   graft_file_variable, cfg_parameters_variable,
    replace_off_variable,  alternates_variable, nullptr,
};
