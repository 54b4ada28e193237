// The merge-program-per-path command.
#include "diff/commands/merge_index.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/report/report.h"
#include "base/process/run_command.h"
#include "index/file/staging_index.h"
#include "objects/hash/content_id.h"

namespace {

const char merge_index_usage[] =
    "vok merge-index [-o] [-q] <merge-program> (-a | [--] <file>...)";

// Settings and tally shared by all runs of one command. With one_shot set a failure is only
// counted and the next path follows; without it the first failure ends the command.
struct per_path_run {
    const char *program;
    int one_shot;
    int quiet;
    int failures;
};

// Runs the program for the entries of the path that start at position: the
// number of entries the path has.
int merge_one_index_path(per_path_run *run, int position, const char *path)
{
    // Zeroed, so a stage the path lacks is passed as an empty string, and the 40 hex digits copied
    // below are already terminated.
    char ids[3][41] = {};
    char modes[3][8] = {};
    staging_index *index = &default_staging_index;
    int found = 0;
    for (int stage = 1; stage <= 3; stage++) {
        if (position + found >= (int)index->count)
            break;
        const staged_entry *entry = index->entries[position + found];
        if (strcmp(entry->path, path) != 0)
            break;
        int entry_stage = idx_entry_stage(entry);
        // The stage is missing, so the same entry is tried against the next one. For a path with
        // stages 2 and 3 only, stage 1 matches nothing, then both entries are taken, found ends at
        // 2 and ids[0] stays empty.
        if (entry_stage != stage)
            continue;
        memcpy(ids[stage - 1], hex_from_content_id(entry->id), 40);
        snprintf(modes[stage - 1], sizeof modes[0], "%o", (unsigned)entry->mode);
        found++;
    }
    if (!found)
        fatal_exit("%s is not in the cache", path);

    const char *argv[] = {run->program, ids[0], ids[1], ids[2], path,
                          modes[0],     modes[1], modes[2], nullptr};
    // The program sees a fixed argument order, three ids, the path, then three modes, so it can
    // tell a missing stage by its position.
    if (proc_run_argv(argv, 0) != 0) {
        if (run->one_shot)
            run->failures++;
        else if (run->quiet)
            exit(1);
        else
            fatal_exit("merge program failed");
    }
    return found;
}

void merge_one_path(per_path_run *run, const char *path)
{
    staging_index *index = &default_staging_index;
    // Searches for the path at stage 0, the merged state. A negative answer encodes where that
    // entry would go, which is where the path's higher stages begin: -3 becomes position 2.
    int position = idx_find_pos(index, path, idx_make_flags(strlen(path), 0));
    if (position >= 0)
        return; // merged already
    position = -position - 1;
    merge_one_index_path(run, position, path);
}

void merge_all_paths(per_path_run *run)
{
    staging_index *index = &default_staging_index;
    for (int i = 0; i < (int)index->count;) {
        const staged_entry *entry = index->entries[i];
        // Stage 0 entries are merged and skipped one at a time. An unmerged path advances by all
        // its entries, so the program runs once per path; the count is at least 1, as finding none
        // is fatal.
        if (!idx_entry_stage(entry)) {
            i++;
            continue;
        }
        // The program may rewrite the index; our copy stays as it was read.
        i += merge_one_index_path(run, i, entry->path);
    }
}

} // namespace

int merge_per_path_command(int argc, const char **argv, const char *)
{
    if (argc < 3)
        usage_exit(merge_index_usage);
    if (idx_load(&default_staging_index) < 0)
        fatal_exit("index file corrupt");

    per_path_run run{};
    int i = 1;
    // The leading options have a fixed order, -o before -q, and the next word is taken as the
    // program whatever it looks like.
    if (!strcmp(argv[i], "-o")) {
        run.one_shot = 1;
        i++;
    }
    if (i < argc && !strcmp(argv[i], "-q")) {
        run.quiet = 1;
        i++;
    }
    if (i >= argc)
        usage_exit(merge_index_usage);
    run.program = argv[i++];
    int paths_only = 0;
    for (; i < argc; i++) {
        const char *word = argv[i];
        if (!paths_only && word[0] == '-') {
            if (!strcmp(word, "--")) {
                // After -- a word starting with a dash is a path, and so is a later -a.
                paths_only = 1;
                continue;
            }
            if (!strcmp(word, "-a")) {
                merge_all_paths(&run);
                continue;
            }
            fatal_exit("merge-index: unknown option %s", word);
        }
        merge_one_path(&run, word);
    }
    // Reached with failures only under -o, after all paths have had their run.
    if (run.failures && !run.quiet)
        fatal_exit("merge program failed");
    // A count of failed runs would wrap at 256: any failure is status 1.
    return run.failures ? 1 : 0;
}
