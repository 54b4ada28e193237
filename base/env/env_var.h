// Setting environment variables for this process and its children.
//
// A value set here (and a pointer that win_env_get gave for it) stays valid
// until the same variable is set here again; the text it replaces is freed
// then. Requires the platform layer and base/report/memory.h.
#pragma once

// 0 / -1. Without overwrite an existing variable (even an empty one) stays.
int env_set_var(const char *name, const char *value, int overwrite);
