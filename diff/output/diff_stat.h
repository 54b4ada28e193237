// Diff statistics: the queue summarised by counts.
//
// diffstat_collect counts the added and removed lines of every pair (bytes
// of the two sides for binary files, ignored white space left out; an
// unmerged path is one record, whatever comparison of one of its stages
// the queue holds beside it), and the writers show them as per-file
// counts for scripts, as a table with a graph of '+' and '-' scaled to the
// output width, or as the totals line alone. dirshare_write shows which
// share of the change falls into each directory. diff_rename_display
// writes an old and a new path as one name, the common leading and
// trailing directories written once ("dir/{old => new}/file"). Requires
// the queue, the line-diff glue and base/text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "diff/settings/diff_settings.h"

struct diff_side;

// stat_flags
constexpr unsigned diffstat_unmerged = 0x1;
constexpr unsigned diffstat_binary = 0x2;
constexpr unsigned diffstat_renamed = 0x4;
// The pair is a detected rename or copy: listed even without changed
// lines. Two paths compared under other names are listed only with some.
constexpr unsigned diffstat_moved = 0x8;
// The mode changed (from or to none too: a created or deleted file):
// listed even without changed lines.
constexpr unsigned diffstat_mode_changed = 0x10;

struct diffstat_file {
    std::string from_name; // the old path of a renamed or copied pair
    std::string name;
    std::string print_name; // made on first use
    unsigned stat_flags;
    uint64_t added;   // lines, or the new size in bytes when binary
    uint64_t deleted; // lines, or the old size in bytes when binary
};

struct diffstat {
    std::vector<diffstat_file> files;
};

void diffstat_collect(diff_settings *settings, diffstat *stat);
void diffstat_add_pair(const char *old_path, const char *new_path, diff_side *one,
                       diff_side *two, diffstat *stat, diff_settings *settings, bool rewrite);
const std::string &diffstat_print_name(diffstat_file *file);
std::string diff_rename_display(const char *old_path, const char *new_path);

void diffstat_write_counts(diffstat *stat, diff_settings *settings);
void diffstat_write_stat(diffstat *stat, diff_settings *settings);
void diffstat_write_totals(diffstat *stat, diff_settings *settings);

// The widths of the stat table: the name column and the graph, for a
// longest name and a largest count.
struct diffstat_widths {
    int name;
    int graph;
};
diffstat_widths diffstat_layout(int stat_width, int stat_name_width, size_t longest_name,
                                uint64_t largest_count);
// A count scaled to a graph of width graph whose largest count is largest.
uint64_t diffstat_scale(uint64_t count, int graph, uint64_t largest);

void dirshare_write(diff_settings *settings);
