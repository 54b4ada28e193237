// The index-to-working-tree command.
#include "index/commands/checkout_index.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/config/config.h"
#include "base/files/lock_file.h"
#include "base/options/options.h"
#include "base/output/output.h"
#include "base/repo/setup.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/quote.h"
#include "base/text/text_buf.h"
#include "index/checkout/checkout.h"
#include "index/file/index_lock.h"
#include "index/file/staging_index.h"
#include "platform/platform.h"

namespace {

const char *const usage_lines[] = {
    "vok checkout-index [options] [--] [<file>...]",
    nullptr,
};

// The stage word for all conflict stages at once.
const char all_stages_word[] = "all";
// One past the highest conflict stage, so it cannot be confused with a real one. It is not a slot
// of temp_names, whose last index is 3.
constexpr int all_stages = 4;

// Kept at file scope because stage_option fills it during option parsing, while the writing
// functions read it later without having it passed to them.
struct checkout_command_state {
    checkout_state checkout;
    // Stage 0 is the merged entry, so a run without --stage writes merged paths only.
    int stage = 0;
    bool to_temp = false;
    int terminator = '\n';
    // Indexed by stage, 0 to 3. An empty string means that no temporary file is recorded for that
    // stage of the current path.
    char temp_names[4][checkout_temp_name_size] = {};
};

checkout_command_state state;
staging_index *const the_index = &default_staging_index;

// With all stages chosen, stage 0 is left out, so merged paths are passed over and only stages 1
// to 3 match.
bool stage_selected(int stage)
{
    return state.stage == all_stages ? stage != 0 : stage == state.stage;
}

// Picks the slot by the entry's own stage, so up to three stages of one path can be written before
// print_temp_names reads them. A null slot asks for a write in place.
int write_entry(staged_entry *entry)
{
    char *temp = state.to_temp ? state.temp_names[idx_entry_stage(entry)] : nullptr;
    return wt_write_staged_entry(entry, &state.checkout, temp);
}

// Prints the temporary names written for path and empties the slots.
void print_temp_names(const char *path, size_t prefix_length)
{
    // The three columns keep their positions: a path with only stages 1 and 3 prints the first
    // name, a dot and the third name, then a tab and the path.
    if (state.stage == all_stages) {
        for (int stage = 1; stage <= 3; stage++) {
            if (stage > 1)
                out_byte(' ');
            const char *name = state.temp_names[stage];
            out_text(*name ? name : ".");
        }
    } else {
        out_text(state.temp_names[state.stage]);
    }
    out_byte('\t');
    quote_write_name(path + prefix_length, stdout, state.terminator);
    // Without this, a stage missing from the next path would show the name left by this one
    // instead of a dot.
    for (auto &name : state.temp_names)
        name[0] = '\0';
}

// Writes every entry of path at the selected stage: 0, or -1 when one
// failed or there was none (reported unless quiet).
int checkout_named_path(const char *path, size_t prefix_length)
{
    if (!idx_path_is_valid(path))
        return report_error("refusing the invalid path '%s'", path);
    size_t length = strlen(path);
    // The search is for stage 0. An unmerged path has no such entry, so the result is negative and
    // encodes the insertion point: -4 becomes 3, where the path's higher stages begin, if it has
    // any.
    int position = idx_find_pos(the_index, path, idx_make_flags(length, 0));
    if (position < 0)
        position = -position - 1;
    bool in_index = false;
    bool written = false;
    int result = 0;
    // Entries of one path lie side by side in the index, so the first different name ends the
    // walk.
    for (; position < static_cast<int>(the_index->count); position++) {
        staged_entry *entry = the_index->entries[position];
        if (idx_entry_name_differs(entry, path, length))
            break;
        in_index = true;
        if (!stage_selected(idx_entry_stage(entry)))
            continue;
        // Set before the write, so a failed write still counts as a selected entry and returns
        // below without a message about a missing one. The remaining stages are still tried.
        written = true;
        if (write_entry(entry) < 0)
            result = -1;
    }
    if (written) {
        if (state.to_temp)
            print_temp_names(path, prefix_length);
        return result;
    }
    // Quiet drops only the message; the caller still sees the failure.
    if (state.checkout.flags & checkout_quiet)
        return -1;
    if (!in_index)
        con_print_stream(stderr, "vok checkout-index: %s is not in the index\n", path);
    else if (!state.stage)
        con_print_stream(stderr, "vok checkout-index: %s is unmerged\n", path);
    else
        con_print_stream(stderr, "vok checkout-index: %s does not exist at stage %d\n", path,
                         state.stage);
    return -1;
}

// Writes every entry of the selected stage below the prefix: the number
// that failed.
int checkout_all(const char *prefix, size_t prefix_length)
{
    int failures = 0;
    // Temporary names can be printed only once all stages of a path are done, so the last entry is
    // remembered until a different path turns up.
    const staged_entry *last_written = nullptr;
    for (uint32_t i = 0; i < the_index->count; i++) {
        staged_entry *entry = the_index->entries[i];
        if (!stage_selected(idx_entry_stage(entry)))
            continue;
        // Entries outside the prefix are skipped; a zero length lets every path through.
        if (prefix_length && strncmp(entry->path, prefix, prefix_length))
            continue;
        if (state.to_temp && last_written && !idx_entries_same_path(last_written, entry))
            print_temp_names(last_written->path, prefix_length);
        if (write_entry(entry) < 0)
            failures++;
        last_written = entry;
    }
    // No later entry follows the final path to trigger its printing, so it is done here.
    if (state.to_temp && last_written)
        print_temp_names(last_written->path, prefix_length);
    return failures;
}

int stage_option(const opt_desc *, const char *argument, int unset)
{
    if (unset || !argument)
        fatal_exit("--stage needs a value");
    if (!strcmp(argument, all_stages_word)) {
        state.stage = all_stages;
        // Several stages of one path cannot share its place in the working tree, so choosing all
        // of them implies temporary files.
        state.to_temp = true;
    } else if (argument[0] >= '1' && argument[0] <= '3') {
        state.stage = argument[0] - '0';
    } else {
        fatal_exit("stage should be between 1 and 3 or all");
    }
    return 0;
}

// Joined with the prefix and written: 0 / -1.
int checkout_argument(const char *argument, const char *prefix, size_t prefix_length)
{
    char *path = repo_join_prefix_strict(prefix, prefix_length, argument);
    mem_owned_text path_owner(path);
    return checkout_named_path(path, prefix_length);
}

} // namespace

int index_to_worktree_command(int argc, const char **argv, const char *prefix)
{
    // Must come before parsing, since stage_option writes into this state. It also clears whatever
    // an earlier call in the same process left behind.
    state = checkout_command_state{};
    int all = 0, force = 0, quiet = 0, existing_only = 0, refresh = 0, from_stdin = 0;
    int nul_terminated = 0, to_temp = 0;
    const char *base = nullptr;
    const opt_desc options[] = {
        opt_entry_bool('a', "all", &all, "check out all files in the index"),
        opt_entry_bool('f', "force", &force, "force overwrite of existing files"),
        opt_entry_bool('q', "quiet", &quiet,
                       "no warning for existing files and files not in the index"),
        opt_entry_bool('n', "no-create", &existing_only, "don't check out new files"),
        opt_entry_bool('u', "index", &refresh, "update stat information in the index file"),
        opt_entry_bool('z', nullptr, &nul_terminated, "paths are separated with NUL character"),
        opt_entry_bool(0, "stdin", &from_stdin, "read list of paths from the standard input"),
        opt_entry_bool(0, "temp", &to_temp, "write the content to temporary files"),
        opt_entry_text(0, "prefix", &base, "string", "when creating files, prepend <string>"),
        opt_entry_callback(0, "stage", nullptr, "1-3|all",
                           "copy out the files from named stage", stage_option),
        opt_entry_end(),
    };
    cfg_read_all(cfg_default_handler, nullptr);
    argc = opt_parse_args(argc, argv, prefix, options, usage_lines, 0);
    // Only ever switches the flag on, so that the value set by --stage=all survives when --temp is
    // not given.
    if (to_temp)
        state.to_temp = true;
    state.terminator = nul_terminated ? 0 : '\n';
    state.checkout.flags = (force ? checkout_force : 0) | (quiet ? checkout_quiet : 0) |
                           (existing_only ? checkout_existing_only : 0) |
                           (refresh ? checkout_refresh : 0);
    if (base) {
        state.checkout.base = base;
        state.checkout.base_length = strlen(base);
    }
    size_t prefix_length = prefix ? strlen(prefix) : 0;

    // Stat data are worth keeping only for files written in their place.
    if (state.checkout.base_length || state.to_temp)
        state.checkout.flags &= ~checkout_refresh;
    static lock_record lock;
    int lock_fd = -1;
    // The lock is taken before the index is loaded, so that no other writer honouring it can
    // change the index between this read and the write at the end. Without a refresh the
    // descriptor stays -1 and nothing is written back.
    if (state.checkout.flags & checkout_refresh)
        lock_fd = lock_take_index(&lock, 1);
    idx_load(the_index);

    if (argc && (all || from_stdin))
        fatal_exit(all ? "paths given together with --all" : "paths given together with --stdin");
    bool any_failed = false;
    // A failed path does not stop the others; it only turns the final status into 1.
    for (int i = 0; i < argc; i++)
        if (checkout_argument(argv[i], prefix, prefix_length))
            any_failed = true;

    if (from_stdin) {
        if (all)
            fatal_exit("--stdin given together with --all");
        text_buf line;
        text_buf unquoted;
        tbuf_scope line_scope(line);
        tbuf_scope unquoted_scope(unquoted);
        while (tbuf_read_line(&line, stdin, state.terminator) != EOF) {
            const char *path = line.data;
            // Quoting is recognised only in newline mode. With NUL terminators a leading quote is
            // part of the name.
            if (state.terminator == '\n' && path[0] == '"') {
                tbuf_clear(&unquoted);
                const char *end = nullptr;
                // The closing quote must end the line: "a"b leaves end at b and is fatal.
                if (quote_c_parse(&unquoted, path, &end) < 0 || (end && *end))
                    fatal_exit("line is badly quoted: %s", path);
                path = unquoted.data;
            }
            if (checkout_argument(path, prefix, prefix_length))
                any_failed = true;
        }
    }

    // Failures here exit before the index is written, whereas failures of named paths still let
    // the refreshed index be committed below.
    if (all && checkout_all(prefix, prefix_length))
        exit(exit_fatal);

    if (lock_fd >= 0 && (idx_write_fd(the_index, lock_fd) || lock_commit_index(&lock)))
        fatal_exit("unable to write the new index file");
    return any_failed ? 1 : 0;
}
