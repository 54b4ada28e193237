/*
 * Runs one fetch from the command line: the options become a fetch_pack_options, a connection
 * supplies two descriptors, and the advertised references read from it go with the requested names
 * to fetch_pack_run. In stateless mode the descriptors are standard input and output and no
 * connection is opened. The names array is shared with the fetch, which blanks an entry once it
 * matched; what is left unblanked turns the status into a failure. The connection is finished
 * before the status is decided, because its result is part of that status.
 */
#include "exchange/commands/fetch_pack.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "base/output/output.h"
#include "base/report/report.h"
#include "base/text/hex.h"
#include "exchange/connect/connection.h"
#include "exchange/fetch/fetch_pack.h"
#include "exchange/upload/upload_pack.h"
#include "platform/platform.h"

namespace {

const char usage_text[] =
    "vok fetch-pack [--all] [--quiet|-q] [--keep|-k] [--thin] [--include-tag] "
    "[--upload-pack=<program>] [--depth=<n>] [--no-progress] [-v] [<host>:]<directory> "
    "[<refs>...]";

// Returns the text after the prefix, or null when arg does not start with it: "--depth=5" with
// "--depth=" gives "5". An option with nothing after the sign gives an empty string, which still
// counts as a match.
const char *value_after(const char *arg, const char *prefix)
{
    size_t length = strlen(prefix);
    return strncmp(arg, prefix, length) ? nullptr : arg + length;
}

} // namespace

int fetch_pack_command(int argc, const char **argv, const char *prefix)
{
    (void)prefix;
    fetch_pack_options options{};
    options.upload_program = upload_program_name;
    bool print_lock = false;
    int i = 1;
    for (; i < argc; i++) {
        const char *arg = argv[i];
        const char *value;
        if (arg[0] != '-')
            break;
        if ((value = value_after(arg, "--upload-pack=")) || (value = value_after(arg, "--exec=")))
            options.upload_program = value;
        else if (!strcmp(arg, "--quiet") || !strcmp(arg, "-q"))
            options.bits |= fetch_pack_quiet;
        else if (!strcmp(arg, "--keep") || !strcmp(arg, "-k")) {
            // The test has to come before the keep bit is set: the first --keep finds it clear and
            // only keeps, a second one finds it set and adds the lock bit.
            if (options.bits & fetch_pack_keep)
                options.bits |= fetch_pack_lock;
            options.bits |= fetch_pack_keep;
        } else if (!strcmp(arg, "--thin"))
            options.bits |= fetch_pack_outside_bases;
        else if (!strcmp(arg, "--include-tag"))
            options.bits |= fetch_pack_follow_tags;
        else if (!strcmp(arg, "--all"))
            options.bits |= fetch_pack_all;
        else if (!strcmp(arg, "-v"))
            options.bits |= fetch_pack_verbose;
        else if ((value = value_after(arg, "--depth="))) {
            char *end;
            long depth = strtol(value, &end, 10);
            // Refuses trailing characters, negative numbers and values above the int range, so the
            // cast below cannot change the number. "5x" stops at the 'x' and ends in the usage
            // text.
            if (*end || depth < 0 || depth > 0x7fffffff)
                usage_exit(usage_text);
            options.depth = static_cast<int>(depth);
        } else if (!strcmp(arg, "--no-progress"))
            options.bits |= fetch_pack_no_progress;
        else if (!strcmp(arg, "--stateless-rpc"))
            options.mode |= fetch_pack_stateless;
        else if (!strcmp(arg, "--lock-pack")) {
            options.bits |= fetch_pack_lock;
            // The lock path is requested and printed only for --lock-pack; a doubled --keep sets
            // the same bit but leaves this false, and null is passed for the path.
            print_lock = true;
        } else
            usage_exit(usage_text);
    }
    if (i >= argc)
        usage_exit(usage_text);
    const char *url = argv[i++];
    int count = argc - i;
    // One extra zeroed slot leaves a null after the last name and keeps the size above zero when
    // no names are given.
    char **names = static_cast<char **>(calloc(static_cast<size_t>(count) + 1, sizeof(char *)));
    char **originals = static_cast<char **>(calloc(static_cast<size_t>(count) + 1, sizeof(char *)));
    int kept = 0;
    for (int n = 0; n < count; n++) {
        // originals owns each copy and names borrows the ones kept. Freeing through originals
        // releases dropped duplicates too, and releases no string twice.
        originals[n] = strdup(argv[i + n]);
        // A name asked for twice is asked for once.
        bool repeated = false;
        for (int k = 0; k < kept && !repeated; k++)
            repeated = !strcmp(names[k], originals[n]);
        if (!repeated)
            names[kept++] = originals[n];
    }

    int fds[2];
    child_spec *connection = nullptr;
    if (options.mode & fetch_pack_stateless) {
        fds[0] = 0;
        fds[1] = 1;
    } else {
        connection = conn_open(fds, url, options.upload_program,
                               (options.bits & fetch_pack_verbose) ? conn_flag_verbose : 0);
    }
    remote_ref *advertised = nullptr;
    conn_read_advertisement(fds[0], &advertised, 0, nullptr, 0, nullptr);
    char *lock_path = nullptr;
    remote_ref *fetched = fetch_pack_run(&options, fds, connection, advertised, url, kept, names,
                                         print_lock ? &lock_path : nullptr);
    if (print_lock && lock_path) {
        out_printf("lock %s\n", lock_path);
        out_flush();
    }
    compat_close_descriptor(fds[0]);
    compat_close_descriptor(fds[1]);
    int finished = conn_finish(connection);
    // Failure is the starting point: a connection that ended with 0 and a non-null list give 0,
    // and then one unmatched name is enough to return to 1. The references that did arrive are
    // still printed in that case.
    int status = 1;
    if (!finished && fetched) {
        status = 0;
        // A name is blanked once it matched.
        for (int n = 0; n < kept; n++)
            if (names[n][0]) {
                report_error("no such remote ref %s", names[n]);
                status = 1;
            }
        for (remote_ref *ref = fetched; ref; ref = ref->next)
            out_printf("%s %s\n", hex_from_content_id(ref->old_id), ref->name);
    }
    remote_ref_free_list(fetched);
    remote_ref_free_list(advertised);
    for (int n = 0; n < count; n++)
        free(originals[n]);
    free(names);
    free(originals);
    free(lock_path);
    return status;
}
