// The environment variables that choose a repository.
//
// A child that runs in another repository (a nested link's status, a
// local peer of an exchange) must not inherit them, or it would work on
// ours. Requires base/repo/setup.h, base/locations/repo_locations.h,
// base/config/config.h, base/locations/replace_setting.h and
// objects/store/object_store.h for the names.
#pragma once

// The names, ending with a null entry.
extern const char *const local_env_names[];
