// The common set-up of the low-level diff commands.
#include "diff/commands/diff_plumbing_setup.h"

#include <cstring>

#include "diff/settings/sublink_config.h"
#include "base/config/config.h"
#include "diff/settings/diff_settings.h"
#include "history/walk/walk.h"

// Readies a walk for the low-level diff commands and recognises their stage words. The
// configuration is read and the abbreviation lengths are zeroed before walk_parse_args, so that
// the command line has the last word; raw output fills in only when parsing left no format.
int diff_plumbing_setup(walk_state *walk, int argc, const char **argv, walk_setup *setup)
{
    sublink_load_config_file();
    cfg_read_all(diff_config_plumbing_keys, nullptr);
    walk->abbrev = 0;
    walk->diff_options.abbrev = 0;
    int left = walk_parse_args(argc, argv, walk, setup);
    if (!walk->diff_options.output_format)
        walk->diff_options.output_format = diff_output_raw;
    return left;
}

// *silent is written only for -q; the other words leave it untouched.
int diff_stage_word(const char *word, bool *silent)
{
    if (!strcmp(word, "--base"))
        return 1;
    if (!strcmp(word, "--ours"))
        return 2;
    if (!strcmp(word, "--theirs"))
        return 3;
    if (!strcmp(word, "-q")) {
        *silent = true;
        return 0;
    }
    return -1;
}
