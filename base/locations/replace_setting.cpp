/*
 * Defines the replacement-lookup switch, on until repo_load_locations finds its variable set.
 */
#include "base/locations/replace_setting.h"

int replace_lookup_on = 1;
const char replace_off_variable[] = "VOK_NO_REPLACE_OBJECTS";
