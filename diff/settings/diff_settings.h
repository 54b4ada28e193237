// The settings of one diff run.
//
// Every comparison is driven by one diff_settings record: which pairs are
// produced, how the queue of pairs is reshaped, which output formats are
// written and how, and where. A user of the record reads the configuration
// with one of the two callbacks here (the user-level one for commands that
// show diffs to people, the basic one otherwise), fills the record with
// diff_settings_init, offers each argument to diff_settings_take_option,
// settles it with diff_settings_finish, lets a producer fill the queue
// (diff/queue/), writes it (diff/output/) and ends with diff_exit_status.
// Also: the colour slots, the configured defaults, and the small option
// matchers that commands with options of their own share.
//
// Requires base/config, base/output/color.h, base/text and the queue's
// producer callbacks (diff/queue/diff_queue.h).
#pragma once

#include <cstddef>
#include <cstdio>

#include "base/text/hex.h"
#include "base/text/text_buf.h"

struct diff_settings;
struct diff_queue;

// Producer callbacks: a changed path, and an added ('+') or removed ('-')
// one. Ids may be null for "not known". The dirty bits are the two
// nested-link bits of a side (1 untracked files, 2 modified content).
using diff_change_fn = void (*)(diff_settings *settings, unsigned old_mode, unsigned new_mode,
                                const content_id *old_id, const content_id *new_id,
                                const char *path, unsigned old_dirty, unsigned new_dirty);
using diff_add_remove_fn = void (*)(diff_settings *settings, int add_remove, unsigned mode,
                                    const content_id *id, const char *path, unsigned dirty);
// The caller's output routine under diff_output_callback.
using diff_format_fn = void (*)(diff_queue *queue, diff_settings *settings, void *data);
// The text written before every output line.
using diff_line_prefix_fn = text_buf *(*)(diff_settings *settings, void *data);

// flags
constexpr unsigned diff_flag_recursive = 0x1;
constexpr unsigned diff_flag_tree_in_recursive = 0x2;
constexpr unsigned diff_flag_binary = 0x4;
constexpr unsigned diff_flag_text = 0x8;
constexpr unsigned diff_flag_full_index = 0x10;
constexpr unsigned diff_flag_copies_harder = 0x40;
constexpr unsigned diff_flag_follow = 0x80;
constexpr unsigned diff_flag_colour = 0x100;
constexpr unsigned diff_flag_has_changes = 0x400;
constexpr unsigned diff_flag_quiet = 0x800;
constexpr unsigned diff_flag_no_skip_count = 0x1000;
constexpr unsigned diff_flag_allow_external = 0x2000;
constexpr unsigned diff_flag_exit_code = 0x4000;
constexpr unsigned diff_flag_reverse = 0x8000;
constexpr unsigned diff_flag_check_failed = 0x10000;
constexpr unsigned diff_flag_relative = 0x20000;
constexpr unsigned diff_flag_ignore_links = 0x40000;
constexpr unsigned diff_flag_dirshare_cumulative = 0x80000;
constexpr unsigned diff_flag_dirshare_by_file = 0x100000;
constexpr unsigned diff_flag_text_conversion = 0x200000;
constexpr unsigned diff_flag_content_compare = 0x400000;
constexpr unsigned diff_flag_link_log = 0x800000;
constexpr unsigned diff_flag_patch_out = 0x1000000;
constexpr unsigned diff_flag_ignore_link_untracked = 0x2000000;
constexpr unsigned diff_flag_ignore_link_dirty = 0x4000000;
constexpr unsigned diff_flag_link_mode_given = 0x8000000;

// output_format
constexpr unsigned diff_output_raw = 0x001;
constexpr unsigned diff_output_stat = 0x002;
constexpr unsigned diff_output_numstat = 0x004;
constexpr unsigned diff_output_summary = 0x008;
constexpr unsigned diff_output_patch = 0x010;
constexpr unsigned diff_output_shortstat = 0x020;
constexpr unsigned diff_output_dirstat = 0x040;
constexpr unsigned diff_output_name_only = 0x100;
constexpr unsigned diff_output_name_status = 0x200;
constexpr unsigned diff_output_check = 0x400;
constexpr unsigned diff_output_none = 0x800;
constexpr unsigned diff_output_callback = 0x1000;
// The formats that exclude one another, and those they remove.
constexpr unsigned diff_output_exclusive = 0xf00;
constexpr unsigned diff_output_stat_family = 0x07f;

// Similarity and break scores: 0 to diff_max_score (100 per cent).
constexpr int diff_max_score = 60000;

// Colour slots.
enum diff_colour_slot {
    diff_slot_reset = 0,
    diff_slot_plain = 1,
    diff_slot_meta = 2,
    diff_slot_frag = 3,
    diff_slot_old = 4,
    diff_slot_new = 5,
    diff_slot_commit = 6,
    diff_slot_whitespace = 7,
    diff_slot_func = 8,
};
constexpr int diff_slot_count = 9;
extern char diff_colour_slots[diff_slot_count][40];

struct diff_settings {
    const char *filter_letters;
    const char *order_file;
    const char *search_text;
    const char *follow_path;
    const char *old_prefix;
    const char *new_prefix;
    unsigned flags;
    int context_lines;
    int inter_hunk_context;
    int break_score;
    int rename_mode;
    int skip_unchanged_count;
    int line_terminator;
    unsigned output_format;
    int search_mode;
    int rename_score;
    int rename_limit;
    int dirshare_threshold;
    unsigned caller_flags;
    int abbrev;
    const char *relative_prefix;
    int relative_prefix_len;
    const char *patch_separator;
    unsigned line_diff_flags;
    int stat_width;
    int stat_name_width;
    const char *word_regex;
    int word_diff_mode;
    int found_changes;
    int follow_found;
    FILE *out;
    int close_out;
    int path_count;
    const char **paths;
    int *path_lengths;
    diff_change_fn change_fn;
    diff_add_remove_fn add_remove_fn;
    diff_format_fn format_fn;
    void *format_data;
    diff_line_prefix_fn line_prefix_fn;
    void *line_prefix_data;
};

// caller_flags
constexpr unsigned diff_caller_load_index = 2;
constexpr unsigned diff_caller_tree_renames = 4;
constexpr unsigned diff_caller_quiet_limit = 8; // no warning when the rename limit stops the search

// Configured defaults.
extern diff_settings diff_settings_template;
extern int diff_rename_mode_default;
extern int diff_rename_limit_default;
extern int diff_colour_mode;
extern int diff_mnemonic_prefix_setting;
extern int diff_no_prefix_setting;
extern const char *diff_external_command;
extern const char *diff_word_regex_default;
extern int diff_suppress_blank_context;
extern int diff_auto_refresh;

diff_settings *diff_settings_init(diff_settings *settings);
void diff_set_mnemonic_prefixes(diff_settings *settings, const char *old_prefix,
                                const char *new_prefix);
// 1 or 2 arguments consumed, 0 when the argument is no diff option, -1 for
// a bad value.
int diff_settings_take_option(diff_settings *settings, const char **argv, int remaining);
int diff_settings_finish(diff_settings *settings);
int diff_exit_status(const diff_settings *settings, int status);

// Matchers shared with commands that have options of their own.
int diff_match_valued_option(const char *name, const char **argv, int remaining,
                             const char **value);
int diff_match_number_option(const char *argument, char letter, const char *long_name,
                             int *number);
int diff_match_short_value(char letter, const char **argv, int remaining, const char **value);
int diff_parse_score(const char **text);
int diff_parse_score_option(const char *argument);
void diff_strip_relative_prefix(int prefix_length, const char **old_path, const char **new_path);

// The slot's escape when colour is on, else the empty text.
const char *diff_slot_escape(int colour_on, int slot);

// Configuration callbacks.
int diff_config_user_keys(const char *key, const char *value, void *data);
int diff_config_plumbing_keys(const char *key, const char *value, void *data);

// Closes an output file that the output option opened (once; later calls
// do nothing). Commands that emit more than once call it after the last.
void diff_settings_close_output(diff_settings *settings);
