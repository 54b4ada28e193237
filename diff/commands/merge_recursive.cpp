// merge-recursive and merge-subtree: <base>... -- <head> <remote>
#include "diff/commands/merge_recursive.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/output/output.h"
#include "base/report/report.h"
#include "diff/merge/merge_recursive.h"
#include "refs/revision/revision.h"

namespace {

constexpr int base_limit = 20;
constexpr char subtree_suffix[] = "-subtree";
constexpr char head_name_prefix[] = "VOK_HEAD_";

// The name the merge command gave a commit given as 40 hex digits.
const char *name_from_env(const char *argument)
{
    if (strlen(argument) != content_id_hex_size)
        return argument;
    std::string variable = std::string(head_name_prefix) + argument;
    const char *name = getenv(variable.c_str());
    return name ? name : argument;
}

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
    if (word_length >= suffix_length &&
        !strcmp(argv[0] + word_length - suffix_length, subtree_suffix))
        settings.subtree_prefix = "";
    if (argc < 4)
        usage_exit_fmt("vok %s <base>... -- <head> <remote> ...", argv[0]);

    std::vector<content_id> bases;
    int i = 1;
    for (; i < argc; i++) {
        const char *argument = argv[i];
        if (!strncmp(argument, "--", 2)) {
            if (!argument[2])
                break;
            take_strategy_option(&settings, argument + 2, argument);
            continue;
        }
        if (static_cast<int>(bases.size()) >= base_limit) {
            report_warning("cannot handle more than %d bases; ignoring %s", base_limit,
                           argument);
            continue;
        }
        content_id id;
        if (revname_to_id(argument, &id))
            fatal_exit("could not parse object '%s'", argument);
        bases.push_back(id);
    }
    if (argc - i != 3)
        fatal_exit("not handling anything other than two heads merge");
    content_id head, remote;
    if (revname_to_id(argv[i + 1], &head))
        fatal_exit("could not resolve ref '%s'", argv[i + 1]);
    if (revname_to_id(argv[i + 2], &remote))
        fatal_exit("could not resolve ref '%s'", argv[i + 2]);
    settings.branch1 = name_from_env(argv[i + 1]);
    settings.branch2 = name_from_env(argv[i + 2]);
    if (settings.verbosity > 2)
        out_printf("Merging %s with %s\n", settings.branch1, settings.branch2);
    commit_rec *result = nullptr;
    int status = merge_recursive_by_ids(&settings, head, remote, static_cast<int>(bases.size()),
                                        bases.data(), &result);
    merge_settings_release(&settings);
    return status < 0 ? 128 : status;
}
