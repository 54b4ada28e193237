// Setting environment variables for this process and its children.
// Requires the platform layer.
#pragma once

// 0 / -1. Without overwrite an existing variable (even an empty one) stays.
int env_set_var(const char *name, const char *value, int overwrite);
