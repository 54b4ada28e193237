// The apply command: options, configuration and the run over its inputs.
#include "diff/commands/apply.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

#include "base/config/config.h"
#include "base/files/lock_file.h"
#include "base/files/path.h"
#include "base/options/options.h"
#include "base/repo/setup.h"
#include "base/report/report.h"
#include "base/text/hex.h"
#include "base/text/text_buf.h"
#include "diff/apply/apply_check.h"
#include "diff/apply/apply_report.h"
#include "diff/apply/apply_write.h"
#include "diff/apply/patch_parse.h"
#include "index/file/index_lock.h"
#include "index/file/staging_index.h"
#include "platform/fnmatch.h"
#include "platform/platform.h"
#include "refs/revision/revision.h"

namespace {

// Drives a patch from the command line to the work tree or index: patch_apply_command reads
// configuration, then options, settles them into the shared run record, and feeds each named file
// or standard input to apply_one_input. That function parses one input into a list of patches,
// filters them by name, checks them, writes the results and index, then prints the requested
// reports. The parsing, checking, writing and reporting routines receive the same run record, so
// its flags must be final before the first input. Whitespace errors add up over the whole run and
// are reported once at the end.
apply_run run;
// Both texts stay null unless configuration sets them. A non-null whitespace text also keeps
// default_ws_action from choosing an action.
const char *ws_config_text = nullptr;
const char *ignore_config_text = nullptr;
const char *fake_ancestor = nullptr;
// Raw option results, zero until the parser sets them; patch_apply_command copies them into run
// only after parsing, where the rules between options are applied.
int opt_stat, opt_numstat, opt_summary, opt_check, opt_index, opt_cached, opt_apply;
int opt_reverse, opt_zero, opt_no_add, opt_reject, opt_verbose, opt_unused;
// -1 means the option was not given, so an explicit 0 can still replace the default in run.
int opt_min_context = -1;
int opt_parse_bits;
// One --include or --exclude argument. Both kinds share one list, because their order on the
// command line decides which one wins.
struct pattern {
    std::string text;
    bool include;
};
std::vector<pattern> patterns;
// Turns the default for names that match no pattern from keep to drop.
bool has_include;
lock_record index_lock;
int index_lock_fd = -1;
// True only from taking the index lock until its commit, so each input that writes the index takes
// a fresh lock.
bool lock_held;

const char *const apply_usage[] = {"vok apply [options] [<patch>...]", nullptr};

// Maps a whitespace word to its action; a null word counts as "warn". It also has a side effect:
// "error-all" sets the report limit in run to 0, which the final report treats as no limit.
int parse_ws_action(const char *word)
{
    if (!word || !strcmp(word, "warn"))
        return ws_act_warn;
    if (!strcmp(word, "nowarn"))
        return ws_act_nowarn;
    if (!strcmp(word, "error"))
        return ws_act_error;
    if (!strcmp(word, "error-all")) {
        run.ws_report_limit = 0;
        return ws_act_error;
    }
    if (!strcmp(word, "strip") || !strcmp(word, "fix"))
        return ws_act_fix;
    fatal_exit("unrecognised whitespace option '%s'", word);
}

// A null word means the same as "no"; "change" is the only word that turns the setting on, and an
// unknown word ends the command.
int parse_ignore(const char *word)
{
    if (!word)
        return 0;
    if (!strcmp(word, "no") || !strcmp(word, "false") || !strcmp(word, "never") ||
        !strcmp(word, "none"))
        return 0;
    if (!strcmp(word, "change"))
        return 1;
    fatal_exit("unrecognised whitespace ignore option '%s'", word);
}

// Only stores the two texts. They are parsed after all configuration is read, so a word that a
// later setting replaces is not judged.
int apply_config(const char *key, const char *value, void *data)
{
    if (!strcmp(key, "apply.whitespace"))
        return cfg_take_string(&ws_config_text, key, value);
    if (!strcmp(key, "apply.ignorewhitespace"))
        return cfg_take_string(&ignore_config_text, key, value);
    return cfg_default_handler(key, value, data);
}

int cb_exclude(const opt_desc *, const char *argument, int)
{
    patterns.push_back({argument, false});
    return 0;
}

int cb_include(const opt_desc *, const char *argument, int)
{
    patterns.push_back({argument, true});
    has_include = true;
    return 0;
}

int cb_strip(const opt_desc *, const char *argument, int)
{
    char *end;
    long value = strtol(argument, &end, 10);
    // Rejects trailing characters as in "2x", an argument without digits, and negative numbers.
    if (*end || end == argument || value < 0)
        usage_exit_fmt("option 'p' expects a number");
    run.strip = static_cast<int>(value);
    // Records that the count was given explicitly, which the value alone could not show.
    run.strip_known = true;
    return 0;
}

int cb_nul(const opt_desc *, const char *, int unset)
{
    run.nul_terminate = !unset;
    return 0;
}

int cb_ignore(const opt_desc *, const char *, int unset)
{
    run.ignore_ws = !unset;
    return 0;
}

// Runs during option parsing, after the configured action is in place, so the command line wins.
// The given flag then blocks default_ws_action.
int cb_ws(const opt_desc *, const char *argument, int)
{
    run.ws_action = parse_ws_action(argument);
    run.ws_action_given = true;
    return 0;
}

int cb_root(const opt_desc *, const char *argument, int)
{
    run.root = argument;
    // The root is meant to be joined directly to a name, so "sub" becomes "sub/"; an empty root
    // stays empty and adds no slash.
    if (!run.root.empty() && run.root.back() != '/')
        run.root.push_back('/');
    return 0;
}

// Whether the patch's name survives the path limits.
bool keep_patch(const file_patch *patch)
{
    // The new name decides, and the old name stands in when there is none. The caller has already
    // swapped sides and added the prefix, so patterns must match that final name.
    const std::string &name = patch->new_name.empty() ? patch->old_name : patch->new_name;
    // The name must go on past the prefix: with "sub/", "sub/a.c" passes while "lib/a.c" and
    // "sub/" itself do not. This matters for top-relative patches, whose names get no prefix
    // added.
    if (!run.prefix.empty() && (name.size() <= run.prefix.size() ||
                                name.compare(0, run.prefix.size(), run.prefix)))
        return false;
    // The first matching pattern wins. With --exclude=a.c before --include=*.c, a.c is dropped,
    // b.c is kept, and d.h matches neither and is dropped because an include exists.
    for (const pattern &p : patterns)
        if (!fnmatch(p.text.c_str(), name.c_str(), 0))
            return p.include;
    return !has_include;
}

// Builds an index in memory that holds the old side of each patch and writes it to the given file.
// Blob ids come from the patch's own id text, or from the real index when the patch changes no
// lines.
void build_fake_ancestor(const patch_list &patches, const char *file)
{
    staging_index ancestor = {};
    for (const auto &patch : patches) {
        // A created file has no old side to record.
        if (patch->creates_file > 0)
            continue;
        const std::string &name = patch->old_name.empty() ? patch->new_name : patch->old_name;
        content_id id;
        size_t length = strlen(patch->old_id);
        // Fewer than four digits is not accepted as an id. The cast below keeps a byte above 127
        // from becoming a negative table index.
        bool hex = length >= 4;
        for (size_t i = 0; i < length && hex; i++)
            hex = hex_digit_value[static_cast<unsigned char>(patch->old_id[i])] >= 0;
        // Only hex ids from the patch: never a revision expression.
        bool found = hex && (length == 40 ? !hex_to_content_id(patch->old_id, id.hash)
                                          : revname_find_abbrev(patch->old_id, length, &id, 1) ==
                                                revname_abbrev_found);
        if (!found) {
            // With changed lines the old content must be known exactly, so a missing id is fatal.
            // A pure mode change or rename leaves content alone, so the id staged under the old
            // name serves.
            if (patch->added_lines || patch->removed_lines)
                fatal_exit("sha1 information is lacking or useless (%s).", name.c_str());
            idx_load(&default_staging_index);
            staged_entry *entry = idx_find_entry(&default_staging_index, name.c_str(), name.size(), 0);
            if (!entry)
                fatal_exit("%s: no such path in the index", name.c_str());
            id = entry->id;
        }
        // A patch that states no old mode is recorded as a regular, non-executable file.
        staged_entry *entry = idx_entry_new(patch->old_mode ? patch->old_mode : 0100644, id,
                                            name.c_str(), 0, 0);
        if (!entry)
            fatal_exit("make_cache_entry failed for path '%s'", name.c_str());
        if (idx_insert_entry(&ancestor, entry, idx_insert_may_add) < 0)
            fatal_exit("could not add %s to temporary index", name.c_str());
    }
    int fd = win_open_path(file, O_WRONLY | O_CREAT | O_TRUNC | compat_open_binary, 0666);
    // A failing close counts as a failed write, since some write errors surface only there.
    if (fd < 0 || idx_write_fd(&ancestor, fd) || compat_close_descriptor(fd))
        fatal_errno_exit("could not write temporary index to %s", file);
    idx_discard(&ancestor);
    // The entry array is released separately from the discard above.
    free(ancestor.entries);
}

// Takes one input from bytes to results: read, parse and filter, check, write, report. The
// descriptor stays the caller's to close. A failed check or write ends the whole command, so later
// inputs are not read.
void apply_one_input(int fd, const std::string &display)
{
    // These records belong to a single input. The whitespace counts and width maxima are not
    // cleared here, so they carry over to the next one.
    run.paths.clear();
    run.verified_dirs.clear();
    run.display_name = display;
    text_buf input;
    if (tbuf_read_fd(&input, fd, 0) < 0)
        fatal_errno_exit("read patch '%s'", display.c_str());
    // The length is saved before padding. The 16 zero bytes lie beyond it, giving the parser
    // defined bytes past the end without counting them as input; the reserve must come first so
    // that there is room for them.
    size_t length = input.length;
    tbuf_reserve(&input, 16);
    memset(input.data + length, 0, 16);

    patch_list patches;
    int skipped = 0;
    size_t offset = 0;
    while (offset < length) {
        auto patch = std::make_unique<file_patch>();
        if (run.parse_bits & 1)
            patch->flags |= fpatch_inaccurate_eof;
        if (run.parse_bits & 2)
            patch->flags |= fpatch_recount;
        // Returns how many bytes the patch took, and the offset moves on by that amount even for a
        // patch that is filtered out. A negative result ends the loop.
        long used = patch_parse_next(&run, input.data + offset, length - offset, patch.get());
        if (used < 0)
            break;
        // Sides are swapped before prefixing and filtering, so from here on "new" means the result
        // of this run, also when applying in reverse.
        if (run.reverse)
            patch_swap_sides(patch.get());
        if (!run.prefix.empty() && !(patch->flags & fpatch_top_relative)) {
            if (!patch->new_name.empty())
                patch->new_name = run.prefix + patch->new_name;
            if (!patch->old_name.empty())
                patch->old_name = run.prefix + patch->old_name;
        }
        offset += static_cast<size_t>(used);
        if (!keep_patch(patch.get())) {
            skipped++;
            continue;
        }
        // Only patches that passed the filter count towards the maxima, so a skipped patch cannot
        // widen the report.
        int change = patch->added_lines + patch->removed_lines;
        if (change > run.max_change)
            run.max_change = change;
        for (const std::string *name : {&patch->new_name, &patch->old_name})
            if (!name->empty()) {
                int width = apply_name_width(*name);
                if (width > run.max_name)
                    run.max_name = width;
            }
        patches.push_back(std::move(patch));
    }
    // Must come after parsing and before the lock is considered: under the error action, one
    // whitespace error stops this input from being written. Nothing in the input loop turns apply
    // back on, so later inputs are not written either.
    if (run.ws_errors && run.ws_action == ws_act_error)
        run.apply = false;
    bool write_index = run.index && run.apply;
    // The lock is taken before the index is loaded, so no other process that honours it can change
    // the index between this read and the write below.
    if (write_index && !lock_held) {
        index_lock_fd = lock_take_index(&index_lock, 1);
        lock_held = true;
    }
    if (run.index && idx_load(&default_staging_index) < 0)
        fatal_exit("unable to read index file");
    // Applying implies checking, and all patches are checked before any is written. Only when
    // rejects are kept may a failed check go on to the write step.
    if (run.check || run.apply) {
        if (apply_check_all(&run, patches) < 0 && !run.keep_rejects)
            exit(1);
    }
    if (run.apply) {
        int status = apply_write_results(&run, patches, skipped, write_index);
        if (status) {
            // Drops the pending index before leaving, so the old index stays in force.
            if (lock_held)
                lock_rollback(&index_lock);
            exit(1);
        }
        // The index follows each input's work-tree changes at once, so a
        // later input that fails leaves no written file unstaged.
        if (write_index) {
            if (idx_write_fd(&default_staging_index, index_lock_fd) || lock_commit_index(&index_lock))
                fatal_exit("unable to write new index file");
            // The commit used up the lock, so the next input has to take it again.
            lock_held = false;
        }
    }
    if (fake_ancestor)
        build_fake_ancestor(patches, fake_ancestor);
    if (run.stat)
        apply_show_stat(&run, patches);
    if (run.numstat)
        apply_show_counts(&run, patches);
    if (run.summary)
        apply_show_summary(&run, patches);
    tbuf_free_data(&input);
}

// Chooses an action only when neither the command line nor configuration did: warn when applying,
// stay quiet when merely inspecting. It depends on run.apply, so it must run after the options are
// settled.
void default_ws_action()
{
    if (!run.ws_action_given && !ws_config_text)
        run.ws_action = run.apply ? ws_act_warn : ws_act_nowarn;
}

} // namespace

int patch_apply_command(int argc, const char **argv, const char *prefix)
{
    run.prefix = prefix ? prefix : "";
    // A missing startup record, or any value other than 1, counts as outside a repository.
    run.in_repo = startup_record_ptr && startup_record_ptr->inside_repository == 1;
    // Configuration is read and parsed before the options, so that option callbacks overwrite what
    // it set.
    cfg_read_all(apply_config, nullptr);
    if (ws_config_text) {
        run.ws_action = parse_ws_action(ws_config_text);
    }
    if (ignore_config_text)
        run.ignore_ws = parse_ignore(ignore_config_text);

    // Callbacks write straight into run, while plain flags go to the opt_ variables. The two parse
    // options set separate bits, 1 and 2, of one variable, so giving both yields 3.
    const opt_desc options[] = {
        opt_entry_callback(0, "exclude", nullptr, "path", "don't apply changes matching the given path",
                           cb_exclude),
        opt_entry_callback(0, "include", nullptr, "path", "apply changes matching the given path",
                           cb_include),
        opt_entry_callback('p', nullptr, nullptr, "num",
                           "remove <num> leading slashes from traditional diff paths", cb_strip),
        opt_entry_bool(0, "no-add", &opt_no_add, "ignore additions made by the patch"),
        opt_entry_bool(0, "stat", &opt_stat, "instead of applying the patch, output diffstat for the input"),
        {opt_type_bit, 0, "allow-binary-replacement", &opt_unused, nullptr, "old option, does nothing",
         opt_flag_no_arg | opt_flag_hidden, nullptr, 1},
        {opt_type_bit, 0, "binary", &opt_unused, nullptr, "old option, does nothing",
         opt_flag_no_arg | opt_flag_hidden, nullptr, 1},
        opt_entry_bool(0, "numstat", &opt_numstat, "show number of added and deleted lines in decimal notation"),
        opt_entry_bool(0, "summary", &opt_summary, "instead of applying the patch, output a summary for the input"),
        opt_entry_bool(0, "check", &opt_check, "instead of applying the patch, see if the patch is applicable"),
        opt_entry_bool(0, "index", &opt_index, "make sure the patch is applicable to the current index"),
        opt_entry_bool(0, "cached", &opt_cached, "apply a patch without touching the working tree"),
        opt_entry_bool(0, "apply", &opt_apply, "also apply the patch (use with --stat/--summary/--check)"),
        opt_entry_filename(0, "build-fake-ancestor", &fake_ancestor, "file",
                           "build a temporary index based on embedded index information"),
        {opt_type_callback, 'z', nullptr, nullptr, nullptr,
         "paths are separated with NUL character", opt_flag_no_arg, cb_nul, 0},
        opt_entry_integer('C', nullptr, &opt_min_context, "n",
                          "ensure at least <n> lines of context match"),
        opt_entry_callback(0, "whitespace", nullptr, "action",
                           "detect new or modified lines that have whitespace errors", cb_ws),
        {opt_type_callback, 0, "ignore-space-change", nullptr, nullptr,
         "ignore changes in whitespace when finding context", opt_flag_no_arg, cb_ignore, 0},
        {opt_type_callback, 0, "ignore-whitespace", nullptr, nullptr,
         "ignore changes in whitespace when finding context", opt_flag_no_arg, cb_ignore, 0},
        opt_entry_bool('R', "reverse", &opt_reverse, "apply the patch in reverse"),
        opt_entry_bool(0, "unidiff-zero", &opt_zero, "don't expect at least one line of context"),
        opt_entry_bool(0, "reject", &opt_reject, "leave the rejected hunks in corresponding *.rej files"),
        opt_entry_bool('v', "verbose", &opt_verbose, "be verbose"),
        opt_entry_bit(0, "inaccurate-eof", &opt_parse_bits, "tolerate incorrectly detected missing new-line at the end of file", 1),
        opt_entry_bit(0, "recount", &opt_parse_bits, "do not trust the line counts in the hunk headers", 2),
        opt_entry_callback(0, "directory", nullptr, "root", "prepend <root> to all filenames", cb_root),
        opt_entry_end(),
    };
    argc = opt_parse_args(argc, argv, prefix, options, apply_usage, 0);

    run.stat = opt_stat;
    run.numstat = opt_numstat;
    run.summary = opt_summary;
    run.check = opt_check;
    run.reverse = opt_reverse;
    run.zero_context = opt_zero;
    run.skip_additions = opt_no_add;
    run.verbose = opt_verbose;
    run.keep_rejects = opt_reject;
    run.parse_bits = static_cast<unsigned>(opt_parse_bits);
    if (opt_min_context >= 0)
        run.min_context = static_cast<unsigned>(opt_min_context);
    // Keeping rejects turns on verbose output and applying. This stands before the next two tests
    // so that they can still override it: --reject with --check does not apply, but adding --apply
    // does.
    if (run.keep_rejects) {
        run.verbose = true;
        run.apply = true;
    }
    if (!opt_apply && (run.stat || run.numstat || run.summary || run.check || fake_ancestor))
        run.apply = false;
    if (opt_apply)
        run.apply = true;
    // --cached implies --index, since the index is then the only target.
    run.index = opt_index || opt_cached;
    run.index_only = opt_cached;
    if (run.index && !run.in_repo)
        fatal_exit("--%s outside a repository", opt_cached ? "cached" : "index");

    bool read_any = false;
    for (int i = 0; i < argc; i++) {
        const char *arg = argv[i];
        if (!strcmp(arg, "-")) {
            default_ws_action();
            apply_one_input(0, "<stdin>");
            read_any = true;
            continue;
        }
        std::string path = arg;
        // Option parsing leaves plain arguments as typed, so a relative patch name is joined to
        // the prefix here; the error message below still shows the name as typed.
        if (!run.prefix.empty() && !path_is_absolute(arg))
            path = run.prefix + path;
        int fd = win_open_path(path.c_str(), O_RDONLY | compat_open_binary, 0);
        if (fd < 0)
            fatal_errno_exit("can't open patch '%s'", arg);
        default_ws_action();
        apply_one_input(fd, path);
        compat_close_descriptor(fd);
        read_any = true;
    }
    default_ws_action();
    // Without any patch argument, standard input is the single input.
    if (!read_any)
        apply_one_input(0, "<stdin>");

    if (run.ws_errors) {
        // A limit of 0 means nothing was held back. With a limit of 5 and 8 errors, 3 are reported
        // as squelched.
        if (run.ws_report_limit && run.ws_errors > run.ws_report_limit) {
            int hidden = run.ws_errors - run.ws_report_limit;
            report_warning("squelched %d whitespace error%s", hidden, hidden == 1 ? "" : "s");
        }
        // Under the error action the command fails here, after all inputs were parsed, so the
        // count covers the whole run.
        if (run.ws_action == ws_act_error)
            fatal_exit("%d line%s add%s whitespace errors.", run.ws_errors,
                       run.ws_errors == 1 ? "" : "s", run.ws_errors == 1 ? "s" : "");
        // The fixed count is reported only if patches were really applied; otherwise the message
        // falls back to the number of lines with errors.
        if (run.ws_fixed && run.apply)
            report_warning("%d line%s applied after fixing whitespace errors.", run.ws_fixed,
                           run.ws_fixed == 1 ? "" : "s");
        else
            report_warning("%d line%s add%s whitespace errors.", run.ws_errors,
                           run.ws_errors == 1 ? "" : "s", run.ws_errors == 1 ? "s" : "");
    }
    return 0;
}
