// merge-recursive and merge-subtree: <base>... -- <head> <remote>
#include "diff/commands/merge_recursive.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/output/output.h"
#include "base/report/report.h"
#include "diff/merge/merge_recursive.h"
#include "diff/merge_run/merge_run.h"
#include "refs/revision/revision.h"

namespace {

// Turns a strategy command line into settings for the recursive merge and passes its result on as
// the exit code. The settings are initialised first, then changed by the command word and by the
// options in turn, so a later choice wins. Both heads are resolved to ids before the merge starts,
// and a name that does not resolve ends the command with nothing touched.
constexpr int base_limit = 20;
constexpr char subtree_suffix[] = "-subtree";

// "subtree=" keeps a pointer into the option text, so the parsed call must outlive the settings.
// argument serves only the error message and may be a temporary.
void take_strategy_option(merge_settings *settings, const char *option, const char *argument)
{
    if (!strcmp(option, "ours"))
        settings->side_preference = merge_prefer_ours;
    else if (!strcmp(option, "theirs"))
        settings->side_preference = merge_prefer_theirs;
    else if (!strcmp(option, "subtree"))
        settings->subtree_prefix = "";
    else if (!strncmp(option, "subtree=", 8))
        settings->subtree_prefix = option + 8;
    else if (!strcmp(option, "renormalize"))
        settings->options |= merge_opt_renormalise;
    else if (!strcmp(option, "no-renormalize"))
        settings->options &= ~merge_opt_renormalise;
    else
        fatal_exit("unknown option %s", argument);
}

} // namespace

int recursive_strategy_command(int argc, const char **argv, const char *prefix)
{
    (void)prefix;
    merge_settings settings;
    merge_settings_init(&settings);
    size_t word_length = strlen(argv[0]);
    size_t suffix_length = sizeof subtree_suffix - 1;
    // The length test keeps the pointer from starting before the word. For "merge-subtree", 13
    // characters, the comparison starts at 13 - 8 = 5.
    if (word_length >= suffix_length &&
        !strcmp(argv[0] + word_length - suffix_length, subtree_suffix))
        settings.subtree_prefix = "";
    if (argc < 4)
        usage_exit_fmt("vok %s <base>... -- <head> <remote> ...", argv[0]);

    merge_strategy_call call;
    merge_strategy_call_parse(argc, argv, base_limit, &call);
    for (const std::string &option : call.options)
        take_strategy_option(&settings, option.c_str(), ("--" + option).c_str());
    if (!call.separated || !call.head || call.remotes.size() != 1)
        fatal_exit("not handling anything other than two heads merge");
    content_id head, remote;
    if (revname_to_id(call.head, &head))
        fatal_exit("could not resolve ref '%s'", call.head);
    if (revname_to_id(call.remotes[0], &remote))
        fatal_exit("could not resolve ref '%s'", call.remotes[0]);
    settings.branch1 = merge_name_from_env(call.head);
    settings.branch2 = merge_name_from_env(call.remotes[0]);
    if (settings.verbosity > 2)
        out_printf("Merging %s with %s\n", settings.branch1, settings.branch2);
    commit_rec *result = nullptr;
    int status = merge_recursive_by_ids(&settings, head, remote,
                                        static_cast<int>(call.bases.size()), call.bases.data(),
                                        &result);
    merge_settings_release(&settings);
    // Negative means an error and becomes 128; 0 and positive results pass through unchanged.
    return status < 0 ? 128 : status;
}
