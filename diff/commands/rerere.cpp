// The recorded-resolutions command.
#include "diff/commands/rerere.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/config/config.h"
#include "base/locations/path_buffers.h"
#include "base/options/options.h"
#include "base/output/output.h"
#include "base/repo/setup.h"
#include "base/report/report.h"
#include "diff/glue/ldiff.h"
#include "diff/resolve/resolve.h"
#include "platform/platform.h"

namespace {

// Dispatches on the first word left after option parsing. No word runs the post-merge pass, and
// forget works on the paths given; both return before the path list is loaded here. The other
// words load that list through resolve_setup, act on it, then roll the state back and release it.
// A list item holds a path in text and a record id in extra, which may be null. The two expiry
// limits are file-level variables that the configuration overwrites before gc uses them.
const char *const rerere_usage[] = {
    "vok rerere [--rerere-autoupdate] [clear | forget <path>... | status | diff | gc]",
    nullptr,
};

// Days before gc drops a record: this limit applies when a post-image exists, the next one when
// only a pre-image does.
int resolved_days = 60;
int unresolved_days = 15;

// Keys other than the two limits go on to cfg_default_handler, so reading the configuration here
// still applies the common settings.
int expiry_config(const char *key, const char *value, void *data)
{
    if (!strcmp(key, "gc.rerereresolved")) {
        resolved_days = cfg_parse_int(key, value);
        return 0;
    }
    if (!strcmp(key, "gc.rerereunresolved")) {
        unresolved_days = cfg_parse_int(key, value);
        return 0;
    }
    return cfg_default_handler(key, value, data);
}

// The modification time of a record's file, or 0 when there is none.
int64_t record_time(const char *id_hex, const char *file_name)
{
    file_status st;
    if (win_stat_nofollow(resolve_record_path(id_hex, file_name), &st))
        return 0;
    return st.modification_time;
}

// Gathers the expired ids first and drops them after the directory is closed, so entries do not
// vanish while it is being read.
void expire_records()
{
    cfg_read_all(expiry_config, nullptr);
    int64_t now = time(nullptr);
    // The cast makes the product 64-bit, so a large configured day count does not overflow int.
    // The default of 60 days puts the limit 5184000 seconds back.
    int64_t resolved_limit = now - static_cast<int64_t>(resolved_days) * 86400;
    int64_t unresolved_limit = now - static_cast<int64_t>(unresolved_days) * 86400;
    const char *dir_path = path_in_repo("%s", resolve_record_dir);
    dir_stream *dir = win_dir_open(dir_path);
    if (!dir)
        fatal_errno_exit("unable to open rr-cache directory");
    std::vector<std::string> expired;
    while (dir_entry *entry = win_dir_next_entry(dir)) {
        // Only record directories; anything else in there is not ours.
        if (!resolve_is_record_name(entry->name, strlen(entry->name)))
            continue;
        int64_t then = record_time(entry->name, resolve_post_image);
        int64_t limit = resolved_limit;
        // Without a post-image the age of the pre-image counts, against the other limit. A record
        // with neither file keeps a time of 0 and is left alone.
        if (!then) {
            then = record_time(entry->name, resolve_pre_image);
            limit = unresolved_limit;
        }
        if (then && then < limit)
            expired.push_back(entry->name);
    }
    win_dir_close(dir);
    for (const std::string &id : expired)
        resolve_drop_record(id.c_str());
}

// Records that have a resolution survive; only unresolved ones are dropped. The state file goes
// afterwards, and its absence is no error.
void clear_records(name_list *state)
{
    for (uint32_t i = 0; i < state->count; i++) {
        const char *id_hex = static_cast<const char *>(state->items[i].extra);
        if (id_hex && !resolve_has_resolution(id_hex))
            resolve_drop_record(id_hex);
    }
    const char *path = path_in_repo("%s", resolve_state_file);
    if (win_remove_file(path) && errno != ENOENT)
        report_warning("failed to remove %s: %s", path, strerror(errno));
}

void print_line(void *, const char *line, size_t length)
{
    out_write(line, length);
}

// Compares the stored pre-image with the file as it is now, and passes over a path silently when
// either cannot be read.
void show_diffs(name_list *state)
{
    for (uint32_t i = 0; i < state->count; i++) {
        const char *path = state->items[i].text;
        const char *id_hex = static_cast<const char *>(state->items[i].extra);
        if (!id_hex)
            continue;
        std::string pre_image = resolve_record_path(id_hex, resolve_pre_image);
        mem_file before{}, after{};
        if (!ldiff_read_file(&before, pre_image.c_str()) && !ldiff_read_file(&after, path)) {
            out_printf("--- a/%s\n+++ b/%s\n", path, path);
            out_flush();
            ldiff_params params{};
            ldiff_emit_config config;
            config.context = 3;
            ldiff_run_lines(&before, &after, print_line, nullptr, &params, &config);
        }
        ldiff_free_buffer(&before);
        ldiff_free_buffer(&after);
    }
}

} // namespace

int resolve_command(int argc, const char **argv, const char *prefix)
{
    // Stays -1 when the option is not given, which leaves flags at 0 and so asks for neither
    // staging mode.
    int stage_setting = -1;
    const opt_desc table[] = {
        {opt_type_set_int, 0, "rerere-autoupdate", &stage_setting, nullptr,
         "register clean resolutions in index", opt_flag_no_arg, nullptr, 1},
        opt_entry_end(),
    };
    argc = opt_parse_args(argc, argv, prefix, table, rerere_usage, 0);
    int flags = 0;
    if (stage_setting == 1)
        flags = resolve_auto_stage;
    else if (stage_setting == 0)
        flags = resolve_no_auto_stage;

    if (argc < 1) {
        repo_enter_work_tree();
        return resolve_after_merge(flags);
    }
    const char *word = argv[0];
    if (!strcmp(word, "forget")) {
        if (argc < 2)
            opt_usage_exit(rerere_usage, table);
        repo_enter_work_tree();
        // The returned list ends with a null pointer, which the freeing loop relies on; its
        // strings and the array itself are released here.
        const char **patterns = repo_prefix_arg_list(prefix, argc - 1, argv + 1);
        int status = resolve_forget(patterns);
        for (const char **p = patterns; *p; p++)
            free(const_cast<char *>(*p));
        free(patterns);
        return status;
    }
    bool known = !strcmp(word, "clear") || !strcmp(word, "gc") || !strcmp(word, "status") ||
                 !strcmp(word, "diff");
    // Unknown words stop here, before resolve_setup has produced any state that would need rolling
    // back.
    if (!known)
        opt_usage_exit(rerere_usage, table);

    // show_diffs opens the listed paths as they stand, so the current directory has to be the top
    // of the work tree first.
    if (!strcmp(word, "diff"))
        repo_enter_work_tree();
    name_list state;
    if (resolve_setup(&state, flags) < 0)
        return 0;
    if (!strcmp(word, "clear")) {
        clear_records(&state);
    } else if (!strcmp(word, "gc")) {
        expire_records();
    } else if (!strcmp(word, "status")) {
        for (uint32_t i = 0; i < state.count; i++)
            if (state.items[i].extra)
                out_printf("%s\n", state.items[i].text);
    } else {
        show_diffs(&state);
    }
    resolve_rollback_state();
    resolve_release_state(&state);
    return 0;
}
