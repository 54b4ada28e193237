// Making, checking, listing and unpacking bundles.
#include "exchange/commands/bundle.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "base/config/config.h"
#include "base/files/path.h"
#include "base/locations/repo_locations.h"
#include "base/report/report.h"
#include "exchange/bundle/bundle.h"

namespace {

const char bundle_usage[] = "vok bundle (create <file> <rev-list-args> | verify <file> |\n"
                            "            list-heads <file> [<refname>...] |\n"
                            "            unbundle <file> [<refname>...])";

// The header belongs to bundle_command, which releases it after this returns, so the early returns
// here need no cleanup of it.
int run_bundle(int argc, const char **argv, const char *prefix, bundle_header &header)
{
    if (argc < 3)
        usage_exit(bundle_usage);
    const char *word = argv[1];
    std::string path = argv[2];
    // A relative path is taken from prefix: with prefix "sub/", "x.bundle" becomes "sub/x.bundle".
    // "-", a rooted path and a drive path stay as given.
    if (prefix && *prefix && path[0] != '/' && path != "-" && !path_has_drive_prefix(path.c_str()))
        path = std::string(prefix) + path;
    if (path.size() > path_max_length)
        fatal_exit("path too long: %s", argv[2]);
    // Checked before the file is opened, so a mistyped word gives the usage text and not a
    // complaint about the file.
    bool known = !strcmp(word, "create") || !strcmp(word, "verify") ||
                 !strcmp(word, "list-heads") || !strcmp(word, "unbundle");
    if (!known)
        usage_exit(bundle_usage);
    int fd = -1;
    // create has no bundle to read yet, so fd stays -1 and header stays empty for
    // bundle_write_file.
    if (strcmp(word, "create")) {
        fd = bundle_parse_header(path.c_str(), &header);
        if (fd < 0)
            return 1;
    }
    if (!strcmp(word, "verify")) {
        close(fd);
        // A bundle without prerequisites can be verified outside a repository.
        if (!repo_dir_known() && header.prerequisites.count)
            fatal_exit("need a repository to verify a bundle");
        if (bundle_check_prerequisites(&header, 1))
            return 1;
        con_print_stream(stderr, "%s is okay\n", path.c_str());
        return 0;
    }
    if (!strcmp(word, "list-heads")) {
        close(fd);
        // argv + 2 begins with the file name, so the names to list start at its second element.
        return bundle_print_refs(&header, argc - 2, argv + 2);
    }
    if (!repo_dir_known())
        fatal_exit("need a repository to %s a bundle", word);
    cfg_read_all(cfg_default_handler, nullptr);
    if (!strcmp(word, "create"))
        return bundle_write_file(&header, path.c_str(), argc - 2, argv + 2) ? 1 : 0;
    // The references are printed only once the pack has been taken in.
    if (bundle_feed_pack(&header, fd))
        return 1;
    return bundle_print_refs(&header, argc - 2, argv + 2);
}

} // namespace

int bundle_command(int argc, const char **argv, const char *prefix)
{
    bundle_header header{};
    int result = run_bundle(argc, argv, prefix, header);
    bundle_header_release(&header);
    return result;
}
