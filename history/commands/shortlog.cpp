// The per-author summary command.
#include "history/commands/shortlog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/config/config.h"
#include "base/options/options.h"
#include "base/repo/setup.h"
#include "base/report/report.h"
#include "history/format/pretty.h"
#include "history/shortlog/author_summary.h"
#include "history/walk/walk.h"
#include "objects/commit/commit.h"
#include "platform/platform.h"

namespace {

// Groups commits by author and prints the summary, taking them either from a revision walk or from
// a log on standard input. Options are parsed first and write straight into one shared summary
// state; options not in the command's own table are offered to the walk. Whichever source is used
// then fills that same state, and a single print step at the end serves both.
const char *const shortlog_usage[] = {"vok shortlog [<options>] [<revision range>] [[--] <path>...]",
                                      nullptr};
const char stdin_notice[] = "(reading the log from standard input ...)\n";

authsum_state state;

// Parses the value of -w into the shared state and returns -1 for a bad one. For '40,4,8' the
// width is 40, the first line is indented by 4 and later lines by 8.
int wrap_option(const opt_desc *, const char *argument, int unset)
{
    if (unset) {
        state.wrap = 0;
        return 0;
    }
    state.wrap = 1;
    if (!argument) {
        state.wrap_width = 76;
        state.indent_first = 6;
        state.indent_rest = 9;
        return 0;
    }
    const char *at = argument;
    int width = authsum_take_number(&at, ',', 76);
    // A negative number marks a failed read, and each later read is skipped after one, so the text
    // position is not used past an error.
    int first = width < 0 ? -1 : authsum_take_number(&at, ',', 6);
    int rest = first < 0 ? -1 : authsum_take_number(&at, '\0', 9);
    if (width < 0 || first < 0 || rest < 0 ||
        (width && ((first && first >= width) || (rest && rest >= width)))) {
        report_error("-w expects <width>[,<indent1>[,<indent2>]], with indents below the width");
        return -1;
    }
    state.wrap_width = width;
    state.indent_first = first;
    state.indent_rest = rest;
    return 0;
}

} // namespace

int author_summary_command(int argc, const char **argv, const char *prefix)
{
    bool inside = startup_record_ptr && startup_record_ptr->inside_repository == 1;
    cfg_read_all(cfg_default_handler, nullptr);
    // Must come before option parsing, because the table below holds pointers into this state and
    // clearing it later would lose the choices made.
    authsum_init(&state);
    static walk_state walk;
    walk_init(&walk, prefix);
    const opt_desc table[] = {
        opt_entry_bool('n', "numbered", &state.sort_by_count, "sort by the number of commits"),
        opt_entry_bool('s', "summary", &state.summary, "only the number of commits"),
        opt_entry_bool('e', "email", &state.show_email, "show the e-mail address of each author"),
        {opt_type_callback, 'w', nullptr, nullptr, "w[,i1[,i2]]", "wrap the subjects",
         opt_flag_optional_arg, wrap_option, 0},
        opt_entry_end(),
    };
    opt_parse_context context;
    opt_start_parse(&context, argc, argv, prefix, opt_parse_keep_command | opt_parse_keep_dashdash);
    for (;;) {
        int step = opt_parse_step(&context, table, shortlog_usage);
        if (step == 0)
            break;
        if (step < 0)
            exit(129);
        // A positive step means the word was not in this table, so the walk gets its turn before
        // the loop goes on.
        walk_take_option_in_parser(&walk, &context, shortlog_usage, table);
    }
    argc = opt_finish_parse(&context);
    int left = walk_parse_args(argc, argv, &walk, nullptr);
    // The command name was kept at argv[0], so a count of 1 means that nothing is left over and
    // argv[1] is the first unknown word.
    if (left > 1) {
        report_error("unrecognized argument: %s", argv[1]);
        opt_usage_exit(shortlog_usage, table);
    }
    state.use_user_format = walk.commit_format == pretty_kind_user;
    state.abbrev = walk.abbrev;

    // The current head is used only inside a repository and at a terminal. Piped input with no
    // revisions is read as a log instead, even inside a repository.
    if (inside && !walk.pending.count && compat_isatty(0))
        walk_queue_head(&walk);
    if (walk.pending.count) {
        // Set before the walk starts, so that commit messages are still in memory when each commit
        // is added to the summary.
        keep_commit_texts = 1;
        if (walk_start(&walk))
            fatal_exit("revision walk setup failed");
        while (commit_rec *commit = walk_next(&walk))
            authsum_add_commit(&state, commit);
    } else {
        if (compat_isatty(0))
            con_put_text(stdin_notice, stderr);
        authsum_read_log(&state);
    }
    authsum_print(&state);
    walk_release(&walk);
    return 0;
}
