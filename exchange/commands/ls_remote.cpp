// Listing another repository's references.
#include "exchange/commands/ls_remote.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/config/config.h"
#include "base/output/output.h"
#include "base/report/report.h"
#include "exchange/remote/ref_mapping.h"
#include "exchange/remote/remote.h"
#include "exchange/transport/transport.h"
#include "platform/fnmatch.h"
#include "refs/names/ref_names.h"

namespace {

const char ls_remote_usage[] =
    "vok ls-remote [--heads] [--tags] [--refs] [-q | --quiet] [--upload-pack=<exec>]\n"
    "              [<repository> [<refs>...]]";

constexpr unsigned filter_valid_names = 1;
constexpr unsigned filter_heads = 2;
constexpr unsigned filter_tags = 4;

// Without bits every name passes. The valid-names bit is a condition of its own, while heads and
// tags are alternatives: --heads --tags keeps a name under either, and adding --refs also demands
// that the name is well formed.
bool passes_filter(const char *name, unsigned filter)
{
    if (!filter)
        return true;
    if (filter & filter_valid_names) {
        // The check sees the name without "refs/", so "refs/heads/main" is tested as "heads/main".
        // A name such as "HEAD" fails on the prefix already.
        if (strncmp(name, "refs/", 5) || ref_check_name(name + 5) != ref_name_valid)
            return false;
    }
    unsigned kinds = filter & (filter_heads | filter_tags);
    if (!kinds)
        return true;
    return ((kinds & filter_heads) && !strncmp(name, "refs/heads/", 11)) ||
           ((kinds & filter_tags) && !strncmp(name, "refs/tags/", 10));
}

} // namespace

int remote_name_matches_tail(const char *const *patterns, const char *name)
{
    if (!patterns)
        return 1;
    char path[260];
    int length = snprintf(path, sizeof(path), "/%s", name);
    // snprintf returns the length it needed, so truncation shows here. With the added '/', 257
    // characters is the longest name that can be tested.
    if (length < 0 || static_cast<size_t>(length) >= sizeof(path) - 1) {
        report_error("reference name too long to match: %.20s...", name);
        return -1;
    }
    for (; *patterns; patterns++)
        if (!fnmatch(*patterns, path, 0))
            return 1;
    return 0;
}

int remote_list_refs_command(int argc, const char **argv, const char *prefix)
{
    (void)prefix;
    const char *upload_program = nullptr;
    unsigned filter = 0;
    int quiet = 0;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; i++) {
        const char *arg = argv[i];
        if (!strncmp(arg, "--upload-pack=", 14))
            upload_program = arg + 14;
        else if (!strncmp(arg, "--exec=", 7))
            upload_program = arg + 7;
        else if (!strcmp(arg, "--tags") || !strcmp(arg, "-t"))
            filter |= filter_tags;
        else if (!strcmp(arg, "--heads") || !strcmp(arg, "-h"))
            filter |= filter_heads;
        else if (!strcmp(arg, "--refs"))
            filter |= filter_valid_names;
        else if (!strcmp(arg, "--quiet") || !strcmp(arg, "-q"))
            quiet = 1;
        else
            usage_exit(ls_remote_usage);
    }
    const char *dest = i < argc ? argv[i++] : nullptr;
    // The strings are all in place before pointers to them are taken below, since a growing vector
    // may move its strings and leave earlier pointers dangling.
    std::vector<std::string> pattern_texts;
    for (; i < argc; i++)
        pattern_texts.push_back(std::string("*/") + argv[i]);
    std::vector<const char *> patterns;
    for (const std::string &text : pattern_texts)
        patterns.push_back(text.c_str());
    patterns.push_back(nullptr);

    remote_site *remote = remote_site_get(dest);
    if (!remote) {
        if (dest) {
            char *shown = xfer_url_without_user(dest);
            fatal_exit("bad repository '%s'", shown);
        }
        fatal_exit("no remote configured to list refs from");
    }
    if (!remote->url_count)
        fatal_exit("remote %s has no configured URL", remote->name);
    xfer_channel *channel = xfer_channel_make(remote, nullptr);
    if (upload_program)
        xfer_set_option(channel, "uploadpack", upload_program);
    // The list is copied, and the URL below as well, because both are used after the channel is
    // closed. Closing comes before printing, so a failed close gives status 1 and no listing.
    remote_ref *list = remote_ref_copy_list(xfer_advertised_refs(channel));
    std::string url = remote->urls[0];
    if (xfer_close(channel))
        return 1;
    // Shown only when the user named no repository, to tell which one was chosen. It goes to
    // standard error, which leaves just the listing on standard output.
    if (!dest && !quiet) {
        char *shown = xfer_url_without_user(url.c_str());
        con_print_stream(stderr, "From %s\n", shown);
        free(shown);
    }
    for (const remote_ref *ref = list; ref; ref = ref->next) {
        if (!passes_filter(ref->name, filter))
            continue;
        // With no patterns null is passed, as an array holding only its end marker would match
        // nothing. A result of -1 is non-zero, so a name too long to test is listed.
        if (!remote_name_matches_tail(pattern_texts.empty() ? nullptr : patterns.data(),
                                      ref->name))
            continue;
        out_printf("%s\t%s\n", hex_from_content_id(ref->old_id), ref->name);
    }
    remote_ref_free_list(list);
    return 0;
}
