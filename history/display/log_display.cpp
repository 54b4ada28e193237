// The shared set-up and walk loop of the history display commands.
#include "history/display/log_display.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/config/config.h"
#include "base/output/color.h"
#include "base/output/output.h"
#include "base/report/report.h"
#include "base/text/text_buf.h"
#include "base/time/date.h"
#include "diff/settings/diff_settings.h"
#include "history/decorate/decorations.h"
#include "history/format/pretty.h"
#include "history/format/user_format.h"
#include "history/log_output/log_output.h"
#include "history/notes/notes_display.h"
#include "history/walk/walk.h"
#include "objects/commit/commit.h"
#include "objects/store/blob_stream.h"
#include "objects/store/object_store.h"
#include "platform/platform.h"

// Prepares a history walk from configuration and arguments, then prints its commits. log_config
// gathers the configured choices in this shared record, and log_setup lays them on the walk before
// reading the arguments, so the configuration has to be read first and the arguments can override
// it. log_run_walk starts the walk and shows what it yields. With early output, a timer signal
// installs a hook that prints a first batch during walk_start and starts the timer again when the
// batch came out short. show_blob_or_tag needs none of this and works even without a walk.
log_settings log_configured = {nullptr, nullptr, nullptr, 0, 1};

namespace {

const char key_default_format[] = "format.pretty";
const char key_subject_prefix[] = "format.subjectprefix";
const char key_date_mode[] = "log.date";
const char key_decorate[] = "log.decorate";
const char key_show_root[] = "log.showroot";
const char decorate_colour_prefix[] = "color.decorate.";
const char style_full_word[] = "full";
const char style_short_word[] = "short";

const char help_word[] = "-h";
const char decorate_word[] = "--decorate";
const char decorate_prefix[] = "--decorate=";
const char no_decorate_word[] = "--no-decorate";
const char source_word[] = "--source";
const char follow_usage[] = "--follow needs exactly one path to follow and no other path";
const char default_subject_prefix[] = "PATCH";

const char early_final_label[] = "done";
const char early_incomplete_label[] = "incomplete";
const char tagger_keyword[] = "tagger ";
const char tagger_label[] = "Tagger";

const long early_first_microseconds = 100000;
const long early_again_microseconds = 500000;

// A decoration style word: 0 off, 1 short names, 2 full names, -1 unknown.
int decoration_style(const char *key, const char *value)
{
    if (value && !strcmp(value, style_full_word))
        return 2;
    if (value && !strcmp(value, style_short_word))
        return 1;
    // Other words are read as a boolean, so a true word means short names, just as "short" does. A
    // null value also ends up here, since both comparisons above skip it.
    int flag = cfg_parse_bool_word(key, value);
    if (flag < 0)
        return -1;
    return flag ? 1 : 0;
}

// Early output: the alarm only arms the hook; the limiting pass calls it.
void early_output_show(walk_state *walk, commit_chain *found);

// The time is split because the microseconds field holds less than a second: 500000 becomes 0 and
// 500000, while 1500000 would become 1 and 500000.
void start_early_timer(long microseconds)
{
    interval_timer_value value{};
    value.interval_seconds = microseconds / 1000000;
    value.interval_microseconds = microseconds % 1000000;
    win_set_interval_timer(0, &value, nullptr);
}

// Runs as a signal handler, so it does no more than store a pointer. Printing or allocating here
// could interrupt the walk halfway through the same work.
void early_output_on_timer(int)
{
    walk_early_output_hook = early_output_show;
}

// Starts a new batch of entries. If an entry was already shown, its pending terminator is written
// first (not for oneline, and as a NUL byte when the terminator is 0). Clearing entry_shown makes
// the next commit count as the first of its batch.
void early_output_header(walk_state *walk, const char *label, int count)
{
    if (walk->entry_shown) {
        walk->entry_shown = 0;
        if (walk->commit_format != pretty_kind_oneline) {
            int terminator = walk->diff_options.line_terminator;
            out_byte(terminator ? terminator : '\0');
        }
    }
    out_printf("Final output: %d %s\n", count, label);
}

bool counted(const commit_rec *commit)
{
    return !(commit->object.marks & (walk_mark_excluded | walk_mark_same_tree));
}

void early_output_show(walk_state *walk, commit_chain *found)
{
    // The links are copied because the sort below relinks the list it is given, while the walk is
    // still using the chain in found. Appending through tail keeps the original order.
    commit_chain *list = nullptr;
    commit_chain **tail = &list;
    for (commit_chain *link = found; link; link = link->next)
        tail = &commit_chain_push(link->item, tail)->next;
    commit_chain_topo_order(&list, walk->stack_order);

    int wanted = walk->early_output_count;
    int shown = 0;
    bool header_done = false;
    for (commit_chain *link = list; link && shown < wanted; link = link->next) {
        commit_rec *commit = link->item;
        // The loop acts on two answers: 2 ends the batch and 1 shows the commit. With other
        // answers the commit is passed over and does not count towards wanted.
        int action = walk_simplify_commit(walk, commit);
        if (action == 2)
            break;
        if (action != 1)
            continue;
        // The header waits for the first commit that is really shown, so a batch without one
        // prints nothing. Its count covers the whole list found so far, not just the commits about
        // to be printed.
        if (!header_done) {
            int count = 0;
            for (commit_chain *each = list; each; each = each->next)
                if (counted(each->item))
                    count++;
            early_output_header(walk, early_incomplete_label, count);
            header_done = true;
        }
        logout_show_commit(walk, commit);
        shown++;
    }
    commit_chain_release(list);
    // A short batch means the walk had too little to offer yet, so another try follows in half a
    // second. Once wanted commits have been shown the timer is left alone.
    if (shown < wanted)
        start_early_timer(early_again_microseconds);
}

} // namespace

int log_config(const char *key, const char *value, void *data)
{
    if (!strcmp(key, key_default_format))
        return cfg_take_string(&log_configured.default_format, key, value);
    if (!strcmp(key, key_subject_prefix))
        return cfg_take_string(&log_configured.subject_prefix, key, value);
    if (!strcmp(key, key_date_mode))
        return cfg_take_string(&log_configured.date_mode, key, value);
    if (!strcmp(key, key_decorate)) {
        // An unknown word in the configuration turns decorations off and is no error, whereas
        // log_setup ends the program for the same word after --decorate=.
        int style = decoration_style(key, value);
        log_configured.decoration_style = style < 0 ? 0 : style;
        return 0;
    }
    if (!strcmp(key, key_show_root)) {
        log_configured.show_root = cfg_parse_bool(key, value);
        return 0;
    }
    if (!strncmp(key, decorate_colour_prefix, strlen(decorate_colour_prefix)))
        return decor_colour_config(key, value, data);
    // These keys fill the same table that pretty_parse_format_option searches. It may read them a
    // second time, which overwrites the entries by name.
    if (!strncmp(key, "pretty.", 7))
        return pretty_config_alias(key, value, data);
    return diff_config_user_keys(key, value, data);
}

void log_setup(int argc, const char **argv, walk_state *walk, walk_setup *setup,
               const char *usage)
{
    walk->abbrev = 7;
    walk->commit_format = pretty_kind_medium;
    // The configured format goes in before walk_parse_args runs, so that a format among the
    // arguments replaces it.
    if (log_configured.default_format)
        pretty_parse_format_option(log_configured.default_format, walk);
    walk->verbose_header = 1;
    walk->root_diff = log_configured.show_root;
    walk->subject_prefix =
        log_configured.subject_prefix ? log_configured.subject_prefix : default_subject_prefix;
    walk->diff_options.flags |= diff_flag_recursive | diff_flag_text_conversion;
    if (log_configured.date_mode) {
        int mode = date_parse_mode_name(log_configured.date_mode);
        if (mode < 0)
            fatal_exit("unknown date format %s", log_configured.date_mode);
        walk->date_mode = mode;
    }
    // A lone -h is answered before the walk's parser sees it. The loop further down catches -h
    // among other arguments.
    if (argc == 2 && !strcmp(argv[1], help_word))
        usage_exit(usage);

    // The words the walk did not take are left in argv[1] to argv[left - 1], and the loop below
    // has to account for each of them.
    int left = walk_parse_args(argc, argv, walk, setup);

    // Notes are on by default, unless the arguments settled the matter or gave a format that has
    // no use for them.
    if (!walk->notes_chosen && (!walk->pretty_given || pretty_format_needs_notes()))
        walk->show_notes = 1;
    if (walk->show_notes)
        notes_init_display(walk->notes_options.flags, walk->notes_options.refs);

    diff_settings &diff = walk->diff_options;
    if (diff.search_text || diff.filter_letters)
        walk->always_show_entry = 0;
    if (diff.flags & diff_flag_follow) {
        walk->always_show_entry = 0;
        // A null path list counts as 0 paths, so following without a path ends in the usage text
        // just as two paths do.
        int paths = 0;
        for (const char **path = walk->path_limits; path && *path; path++)
            paths++;
        if (paths != 1)
            usage_exit(follow_usage);
    }

    // The configured style is the starting value and each decoration option overwrites it, so the
    // last one given wins.
    int style = log_configured.decoration_style;
    bool decorate_given = false;
    for (int i = 1; i < left; i++) {
        const char *word = argv[i];
        if (!strcmp(word, decorate_word)) {
            style = 1;
            decorate_given = true;
        } else if (!strncmp(word, decorate_prefix, strlen(decorate_prefix))) {
            style = decoration_style(nullptr, word + strlen(decorate_prefix));
            if (style < 0)
                fatal_exit("invalid --decorate option: %s", word);
            decorate_given = true;
        } else if (!strcmp(word, no_decorate_word)) {
            style = 0;
            decorate_given = true;
        } else if (!strcmp(word, source_word)) {
            walk->show_source = 1;
        } else if (!strcmp(word, help_word)) {
            usage_exit(usage);
        } else {
            fatal_exit("unrecognized argument: %s", word);
        }
    }
    // The raw format drops a style that came from the configuration, but keeps one asked for on
    // the command line.
    if (!decorate_given && walk->pretty_given && walk->commit_format == pretty_kind_raw)
        style = 0;
    // The style has to be final here: decor_load fills its map once, and a later call with another
    // style changes nothing.
    if (style) {
        walk->decorate = 1;
        decor_load(style == 2 ? decor_style_full : decor_style_short);
    }
}

int log_run_walk(walk_state *walk)
{
    if (walk->early_output_count) {
        // The handler is installed before the timer starts, as an alarm arriving without one would
        // get the signal's default action.
        win_set_signal_action(compat_alarm_signal, early_output_on_timer);
        start_early_timer(early_first_microseconds);
    }
    if (walk_start(walk))
        fatal_exit("revision walk setup failed");
    if (walk->early_output_count) {
        int count = 0;
        for (commit_chain *link = walk->commits; link; link = link->next)
            if (counted(link->item))
                count++;
        // The order matters: with the signal ignored first and the timer stopped next, no late
        // alarm can install the hook again after it has been cleared.
        win_set_signal_action(compat_alarm_signal, SIG_IGN);
        interval_timer_value stop{};
        win_set_interval_timer(0, &stop, nullptr);
        walk_early_output_hook = nullptr;
        early_output_header(walk, early_final_label, count);
    }
    while (commit_rec *commit = walk_next(walk)) {
        logout_show_commit(walk, commit);
        // Text and parents are dropped once shown, so memory does not grow with the length of the
        // history. A reflog can name the same commit several times, so its text is kept for the
        // next showing. Code running after this loop can't count on either field.
        if (!walk->reflog_walk) {
            free(commit->text);
            commit->text = nullptr;
        }
        commit_chain_release(commit->parents);
        commit->parents = nullptr;
    }
    diff_settings &diff = walk->diff_options;
    // A failed check takes precedence over the ordinary diff status and gives exit status 2.
    if ((diff.output_format & diff_output_check) && (diff.flags & diff_flag_check_failed))
        return 2;
    return diff_exit_status(&diff, 0);
}

int show_blob_or_tag(const content_id &id, bool tag, walk_state *walk)
{
    int type = 0;
    unsigned long size = 0;
    // A large blob goes out a piece at a time, never held whole.
    if (!tag && odb_is_large_blob(id, &size)) {
        odb_stream *stream = odb_stream_open(id, &type, &size);
        if (!stream || odb_stream_write_out(stream))
            return report_error("could not read object %s", hex_from_content_id(id));
        out_end_record();
        return 0;
    }
    char *data = static_cast<char *>(odb_read_object(id, &type, &size, nullptr));
    if (!data)
        return report_error("could not read object %s", hex_from_content_id(id));
    if (!tag) {
        out_write(data, size);
        free(data);
        out_end_record();
        return 0;
    }
    // Of a tag's header just the tagger line is printed; the loop steps over the other lines and
    // stops at the empty line that ends the header.
    const char *at = data;
    const char *end = data + size;
    int kind = walk ? walk->commit_format : pretty_kind_medium;
    int date_mode = walk ? walk->date_mode : 0;
    while (at < end && *at != '\n') {
        const char *line_end = static_cast<const char *>(memchr(at, '\n', end - at));
        const char *next = line_end ? line_end + 1 : end;
        if (!strncmp(at, tagger_keyword, strlen(tagger_keyword))) {
            text_buf line;
            tbuf_scope release(line);
            pretty_append_identity(tagger_label, kind, &line, at + strlen(tagger_keyword),
                                   date_mode, pretty_current_encoding());
            out_write(line.data, line.length);
        }
        at = next;
    }
    // at still stands on that empty line, so the output has a blank line ahead of the message.
    if (at < end)
        out_write(at, static_cast<size_t>(end - at));
    free(data);
    out_end_record();
    return 0;
}
