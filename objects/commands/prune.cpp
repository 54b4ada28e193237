// Removing unreachable loose objects and stale temporary files.
#include "objects/commands/prune.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>

#include "base/config/config.h"
#include "base/files/io.h"
#include "base/locations/replace_setting.h"
#include "base/locations/repo_locations.h"
#include "base/options/options.h"
#include "base/output/output.h"
#include "base/report/report.h"
#include "history/reach/reach_roots.h"
#include "history/walk/walk.h"
#include "objects/commands/prune_packed.h"
#include "objects/commit/commit.h"
#include "objects/pack/object_dir_files.h"
#include "objects/records/object_table.h"
#include "objects/store/loose_scan.h"
#include "objects/store/object_store.h"
#include "platform/platform.h"
#include "refs/revision/revision.h"

namespace {

// Deletes loose objects that a reachability walk did not meet, and leftover temporary files. The
// command first queues the named heads and marks from the roots, which fills the object table. The
// loose scan then calls back for each entry, and an id absent from that table counts as
// unreachable. Marking must therefore be complete before the scan starts. Afterwards loose copies
// of packed objects go, and temporary files at the top of the object directory and in its pack
// directory. The callbacks share the global settings.
const char *const prune_usage[] = {
    "vok prune [-n] [-v] [--expire <time>] [--] [<head>...]",
    nullptr,
};

struct prune_run {
    int dry_run = 0;
    int verbose = 0;
    // The largest 32-bit value, so without --expire no file with an ordinary time counts as too
    // new.
    unsigned long expire = 0xffffffffUL;
};

prune_run settings;

// A temporary file younger than this may belong to a writer still at work,
// whatever the expiry: it stays.
constexpr int64_t temp_file_grace_seconds = 24 * 60 * 60;

void prune_stale_temp_file(const char *dir, const char *name)
{
    std::string path = std::string(dir) + "/" + name;
    file_status st;
    if (win_stat_nofollow(path.c_str(), &st)) {
        report_error("could not stat '%s'", path.c_str());
        return;
    }
    // A file has to pass both limits. With an expiry of one hour ago, a file five hours old still
    // stays because of the 24-hour grace.
    if (st.modification_time > static_cast<int64_t>(settings.expire) ||
        st.modification_time > static_cast<int64_t>(time(nullptr)) - temp_file_grace_seconds)
        return;
    out_printf("Removing stale temporary file %s\n", path.c_str());
    if (!settings.dry_run)
        io_unlink_reporting(path.c_str());
}

// Temporary object files, and in the pack directory temporary packs and
// indexes.
int pack_dir_temp_name(const char *name)
{
    return loose_is_temp_name(name) || pack_dir_is_temp_name(name);
}

void prune_temp_files_in_dir(const char *dir, int (*is_temp_name)(const char *name))
{
    dir_stream *stream = win_dir_open(dir);
    // A directory that cannot be opened costs only a message; the command goes on.
    if (!stream) {
        con_print_stream(stderr, "Unable to open directory %s\n", dir);
        return;
    }
    while (dir_entry *entry = win_dir_next_entry(stream))
        if (is_temp_name(entry->name))
            prune_stale_temp_file(dir, entry->name);
    win_dir_close(stream);
}

int prune_entry(const loose_scan_entry &entry, void *data)
{
    (void)data;
    content_id id;
    // The fan-out directory supplies the first two hex digits, so the name must have exactly the
    // remaining 38.
    if (strlen(entry.name) == content_id_hex_size - 2 &&
        loose_entry_id(entry.fanout, entry.name, &id)) {
        // Presence in the table is the whole test for reachability, and it comes before any file
        // access.
        if (obj_table_find(id))
            return 0;
        file_status st;
        if (win_stat_nofollow(entry.path, &st)) {
            report_error("could not stat '%s'", entry.path);
            return 0;
        }
        // An unreachable object newer than the expiry is kept, since it may be about to be
        // referenced.
        if (st.modification_time > static_cast<int64_t>(settings.expire))
            return 0;
        if (settings.dry_run || settings.verbose) {
            // The type is looked up before the file is removed, while the object can still be
            // read.
            const char *word = odb_type_word(odb_object_type(id, nullptr));
            out_printf("%s %s\n", hex_from_content_id(id), word ? word : "unknown");
        }
        if (!settings.dry_run)
            io_unlink_reporting(entry.path);
        return 0;
    }
    // Covers temporary files inside the fan-out directories, which the two later directory passes
    // do not visit.
    if (loose_is_temp_name(entry.name)) {
        prune_stale_temp_file(entry.dir_path, entry.name);
        return 0;
    }
    // A stray name is reported; the objects after it are still judged.
    con_print_stream(stderr, "bad sha1 file: %s\n", entry.path);
    return 0;
}

void directory_done(const char *dir_path, unsigned index, void *data)
{
    (void)index;
    (void)data;
    // Tried without checking for remaining entries, and the result is dropped: a directory that
    // cannot be removed is no error.
    if (!settings.dry_run)
        win_remove_dir(dir_path);
}

} // namespace

int prune_command(int argc, const char **argv, const char *prefix)
{
    static walk_state walk;
    // Objects are judged by what they name themselves: no replacement, and
    // a grafted commit keeps the parents its text names beside the graft's.
    replace_lookup_on = 0;
    graft_parents_override = 0;
    keep_commit_texts = 0;
    walk_init(&walk, prefix);
    const opt_desc options[] = {
        opt_entry_bool('n', nullptr, &settings.dry_run, "do not remove, show only"),
        opt_entry_bool('v', nullptr, &settings.verbose, "report pruned objects"),
        opt_entry_callback(0, "expire", &settings.expire, "time",
                           "expire objects older than <time>", opt_cb_approx_date),
        opt_entry_end(),
    };
    cfg_read_all(cfg_default_handler, nullptr);
    argc = opt_parse_args(argc, argv, prefix, options, prune_usage, 0);
    // Only the heads are left in argv after option parsing. A name that does not resolve or parse
    // ends the command before anything has been removed.
    for (int i = 0; i < argc; i++) {
        content_id id;
        if (revname_to_id(argv[i], &id))
            fatal_exit("unrecognized argument: %s", argv[i]);
        repo_object *object = obj_load_by_id(id);
        if (!object)
            fatal_exit("unable to parse object: %s", argv[i]);
        walk_queue_object(&walk, object, argv[i]);
    }

    // Must finish before the scan: an object not yet in the table would be taken for unreachable
    // and deleted.
    reach_mark_from_roots(&walk, true);
    walk_release(&walk);

    const char *object_dir = repo_object_dir_path();
    loose_scan(object_dir, prune_entry, directory_done, nullptr);
    // Only the dry-run bit is passed on, so this scan shows no progress meter.
    loose_prune_packed_scan(settings.dry_run ? prune_packed_dry_run : 0);
    prune_temp_files_in_dir(object_dir, loose_is_temp_name);
    prune_temp_files_in_dir((std::string(object_dir) + "/pack").c_str(), pack_dir_temp_name);
    return 0;
}
