// The output of line-origin annotation.
//
// Three layouts of the settled entries of a board: the default one, one
// line per annotated line with the commit, author, date and line number
// (and, when asked, the origin path, origin line number and score, or the
// author's e-mail), in a compatible variant; the machine-readable one,
// which gives each commit's details once and every line behind a TAB; and
// the streaming record printed the moment an entry is settled. Also the
// author, committer and summary of a commit with author-map rewriting.
// Requires the walk, the commit formats and the author map (history/),
// base/text (quoting, UTF-8 widths) and base/time.
#pragma once

#include <cstdint>

#include "history/line_origin/origin_board.h"

struct author_map;

// Output bits.
constexpr unsigned origin_out_compat = 0x1;
constexpr unsigned origin_out_long_id = 0x2;
constexpr unsigned origin_out_raw_time = 0x4;
constexpr unsigned origin_out_machine = 0x8;
constexpr unsigned origin_out_path = 0x10;
constexpr unsigned origin_out_number = 0x20;
constexpr unsigned origin_out_score = 0x40;
constexpr unsigned origin_out_no_author = 0x80;
constexpr unsigned origin_out_email = 0x100;

// Command marks (marks-field bits, above the walk's and below the merge
// machinery's).
constexpr unsigned origin_mark_details = 1u << 12; // details taken or printed
constexpr unsigned origin_mark_many_paths = 1u << 13; // lines come from several paths

constexpr size_t origin_info_size = 1024;

struct origin_commit_info {
    char author[origin_info_size];
    char author_mail[origin_info_size];
    int64_t author_time; // date_no_time when it cannot be shown
    char author_zone[origin_info_size];
    char committer[origin_info_size];
    char committer_mail[origin_info_size];
    int64_t committer_time;
    char committer_zone[origin_info_size];
    char summary[origin_info_size];
};

// How the output looks.
struct origin_output_settings {
    unsigned bits;
    int date_mode;
    int date_width;
    bool blank_boundary;
    const author_map *authors; // or null
};
extern origin_output_settings origin_output;

// Parses the identity line after keyword ("\nauthor " or "\ncommitter ").
void origin_parse_ident_line(const char *text, const char *keyword, char *name, char *mail,
                             int64_t *time, char *zone);
void origin_fill_commit_info(commit_rec *commit, origin_commit_info *info);
// The time in the annotation's date mode, or raw; a time or zone that
// cannot be shown gives no date.
const char *origin_format_time(int64_t time, const char *zone);
// Prints every entry of the board in the chosen layout.
void origin_print_board(origin_board *board);
// The streaming record of one entry just settled.
void origin_print_settled(origin_board *board, origin_entry *entry);
