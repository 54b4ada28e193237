/*
 * Pushes local references to a remote: push_command turns the arguments into push_settings and a
 * list of mappings, then calls push_to_channel once for each destination URL. Mappings come from
 * the arguments, else from the remote's configured push mappings, else from the push mode. The
 * remote is looked up before the conflicts of --all and --mirror are tested, because its own
 * settings can switch mirroring on. push_to_channel reduces a push and the closing of its channel
 * to 0 or 1, and the command fails if one destination failed.
 */
#include "exchange/commands/push.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/config/advice.h"
#include "base/config/config.h"
#include "base/config/settings.h"
#include "base/options/options.h"
#include "base/report/report.h"
#include "exchange/push/push_status.h"
#include "exchange/push/xfer_push.h"
#include "exchange/remote/remote.h"
#include "exchange/transport/transport.h"

namespace {

const char *const push_usage[] = {
    "vok push [<options>] [<repository> [<refspec>...]]",
    nullptr,
};

const char all_tags_mapping[] = "refs/tags/*";
const char tag_word[] = "tag";

// The option table stores through the addresses of these fields, so switches are int rather than
// bool. bits gathers the xfer_push flags that go on to xfer_push unchanged.
struct push_settings {
    int verbosity = 0;
    int bits = 0;
    const char *remote_program = nullptr;
    int outside_base = 0;
    int progress = 0;
    int deletion = 0;
    int tags = 0;
    const char *repository = nullptr;
};

// Takes over the channel and closes it whether or not the push worked. It returns 0 only when both
// push and close succeed, and 1 otherwise, so the caller can add up the results.
int push_to_channel(xfer_channel *channel, const push_settings &settings,
                    const std::vector<std::string> &mappings)
{
    xfer_set_verbosity(channel, settings.verbosity, settings.progress);
    if (settings.remote_program)
        xfer_set_option(channel, "receivepack", settings.remote_program);
    if (settings.outside_base)
        xfer_set_option(channel, "thin", "yes");
    if (settings.verbosity > 0)
        con_print_stream(stderr, "Pushing to %s\n", channel->url ? channel->url : "");
    // The pointers borrow from mappings, which stays unchanged for the length of the call.
    std::vector<const char *> texts;
    for (const std::string &text : mappings)
        texts.push_back(text.c_str());
    int not_forward = 0;
    int pushed = xfer_push(channel, static_cast<int>(texts.size()), texts.data(),
                           static_cast<unsigned>(settings.bits), &not_forward);
    if (pushed)
        report_error("failed to push some references to '%s'", channel->url ? channel->url : "");
    // Closed before the outcome is judged, since the close can fail after a push that reported
    // success.
    int closed = xfer_close(channel);
    if (!pushed && !closed)
        return 0;
    // The advice is printed only when xfer_push flagged an update that is not a fast-forward and
    // the user has not switched the hint off.
    if (not_forward && advice_switches.push_refused)
        con_put_text(push_advice_not_forward, stderr);
    return 1;
}

} // namespace

int push_command(int argc, const char **argv, const char *prefix)
{
    push_settings settings;
    int mirror = 0;
    // Some entries share a target: -v and -q both work on verbosity, and --receive-pack and --exec
    // are two names for remote_program.
    const opt_desc options[] = {
        {opt_type_callback, 'v', "verbose", &settings.verbosity, nullptr, "be more verbose",
         opt_flag_no_arg, opt_cb_verbosity, 1},
        {opt_type_callback, 'q', "quiet", &settings.verbosity, nullptr, "be more quiet",
         opt_flag_no_arg, opt_cb_verbosity, -1},
        opt_entry_text(0, "repo", &settings.repository, "repository", "repository"),
        opt_entry_bit(0, "all", &settings.bits, "push all branches", xfer_push_all),
        opt_entry_bool(0, "mirror", &mirror, "mirror all references"),
        opt_entry_bool(0, "delete", &settings.deletion, "delete the named references"),
        opt_entry_bool(0, "tags", &settings.tags, "push tags"),
        opt_entry_bit('n', "dry-run", &settings.bits, "dry run", xfer_push_dry_run),
        opt_entry_bit(0, "porcelain", &settings.bits, "machine-readable output",
                      xfer_push_porcelain),
        opt_entry_bit('f', "force", &settings.bits, "force updates", xfer_push_force),
        opt_entry_bool(0, "thin", &settings.outside_base, "use thin pack"),
        opt_entry_text(0, "receive-pack", &settings.remote_program, "receive-pack",
                       "receive pack program"),
        opt_entry_text(0, "exec", &settings.remote_program, "receive-pack",
                       "receive pack program"),
        opt_entry_bit('u', "set-upstream", &settings.bits,
                      "set upstream for the branches pushed", xfer_push_set_upstream),
        opt_entry_bool(0, "progress", &settings.progress, "force progress reporting"),
        opt_entry_end(),
    };
    cfg_read_all(cfg_default_handler, nullptr);
    argc = opt_parse_args(argc, argv, prefix, options, push_usage, 0);
    // Mirroring brings force with it, here and again below when the remote's own settings ask for
    // it.
    if (mirror)
        settings.bits |= xfer_push_mirror | xfer_push_force;

    std::vector<std::string> mappings;
    if (settings.deletion) {
        if (settings.tags || (settings.bits & (xfer_push_all | xfer_push_mirror)))
            fatal_exit("--delete cannot be used with --all, --mirror or --tags");
        // argc counts what the parser left over, with the repository first, so a deletion needs at
        // least two arguments. A repository given through --repo does not count here.
        if (argc < 2)
            fatal_exit("--delete needs a repository and at least one reference");
    }
    // This mapping goes in first, so that the conflict messages below can recognise --tags by
    // looking at mappings[0].
    if (settings.tags)
        mappings.push_back(all_tags_mapping);
    const char *repository = settings.repository;
    // A repository among the arguments wins over --repo, which is used only when no arguments are
    // left.
    if (argc > 0) {
        repository = argv[0];
        for (int i = 1; i < argc; i++) {
            // The word takes the next argument with it: "tag v1" becomes "refs/tags/v1", or
            // ":refs/tags/v1" with --delete, where the empty source asks for removal.
            if (!strcmp(argv[i], tag_word)) {
                if (++i >= argc)
                    fatal_exit("'tag' needs a tag name");
                mappings.push_back(std::string(settings.deletion ? ":refs/tags/" : "refs/tags/") +
                                   argv[i]);
            } else if (settings.deletion) {
                // A plain name gets a colon in front, so "old" becomes ":old". One that already
                // has a colon would turn into ":a:b", so it is refused.
                if (strchr(argv[i], ':'))
                    fatal_exit("--delete takes reference names, not mappings: '%s'", argv[i]);
                mappings.push_back(std::string(":") + argv[i]);
            } else {
                mappings.push_back(argv[i]);
            }
        }
    }

    remote_site *remote = remote_site_get(repository);
    if (!remote) {
        if (repository)
            fatal_exit("bad repository '%s'", repository);
        fatal_exit("no destination for the push: name a remote or a URL");
    }
    // Merged before the checks below, so that a remote configured as a mirror rejects named
    // mappings just as --mirror does.
    if (remote->mirror)
        settings.bits |= xfer_push_mirror | xfer_push_force;
    bool all = settings.bits & xfer_push_all;
    bool is_mirror = settings.bits & xfer_push_mirror;
    if (all && !mappings.empty())
        opt_usage_with_message_exit(mappings[0] == all_tags_mapping
                                        ? "--all and --tags cannot be used together"
                                        : "--all cannot be combined with reference mappings",
                                    push_usage, options);
    if (is_mirror && !mappings.empty())
        opt_usage_with_message_exit(mappings[0] == all_tags_mapping
                                        ? "--mirror and --tags cannot be used together"
                                        : "--mirror cannot be combined with reference mappings",
                                    push_usage, options);
    if (all && is_mirror)
        opt_usage_with_message_exit("--all and --mirror cannot be used together", push_usage,
                                    options);

    // Configured push mappings come before the push mode, which is consulted only when both counts
    // are zero. A mirror with nothing configured keeps an empty list.
    if (mappings.empty() && !all) {
        if (remote->push_parsed_count || remote->push_mapping_count) {
            for (int i = 0; i < remote->push_mapping_count; i++)
                mappings.push_back(remote->push_texts[i]);
        } else if (!is_mirror) {
            switch (push_mode_default) {
            case 0:
                fatal_exit("nothing to push: the push mode pushes nothing by default");
            // Pushes the current branch to the one it merges from: "topic" with the upstream
            // "refs/heads/main" gives "topic:refs/heads/main". Exactly one upstream is required,
            // as otherwise the destination would be missing or ambiguous.
            case 2: {
                branch_setting *branch = branch_setting_get(nullptr);
                if (!branch)
                    fatal_exit("not on a branch: name what to push");
                if (!branch->merge_count)
                    fatal_exit("branch '%s' has no upstream to push to", branch->name);
                if (branch->merge_count > 1)
                    fatal_exit("branch '%s' has more than one upstream", branch->name);
                mappings.push_back(std::string(branch->name) + ":" +
                                   branch->merge_mappings[0]->source);
                break;
            }
            case 3:
                mappings.push_back("HEAD");
                break;
            default:
                mappings.push_back(":");
                break;
            }
        }
    }

    // Push URLs replace the ordinary ones, they do not add to them. Pointer and count are chosen
    // by the same test and so describe the same array.
    const char **urls = remote->push_url_count ? remote->push_urls : remote->urls;
    size_t url_count = remote->push_url_count ? remote->push_url_count : remote->url_count;
    // A remote without a URL still gets one push, over a channel made from the remote alone.
    if (!url_count)
        return push_to_channel(xfer_channel_make(remote, nullptr), settings, mappings);
    int failures = 0;
    // A failure does not stop the loop, so later URLs are still tried; one failure or several give
    // status 1.
    for (size_t i = 0; i < url_count; i++)
        failures += push_to_channel(xfer_channel_make(remote, urls[i]), settings, mappings);
    return failures ? 1 : 0;
}
