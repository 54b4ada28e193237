// The records of a parsed patch and the settings of one application run.
//
// A patch text becomes a list of file_patch records, one per file it
// touches, each with its hunks in input order. Text hunks point into the
// input buffer; binary hunks own their inflated data. The apply_run record
// holds what every step of one run shares: the options, the input line
// counter (never reset between inputs), the white-space counters and the
// path table, a hash map from a path to the patch that last produced it or
// to a deletion mark. Requires nothing but the standard library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// Flag bits of a file_patch.
constexpr unsigned fpatch_top_relative = 0x01; // names relative to the top (extended header)
constexpr unsigned fpatch_inaccurate_eof = 0x02;
constexpr unsigned fpatch_binary = 0x04;
constexpr unsigned fpatch_copy = 0x08;
constexpr unsigned fpatch_rename = 0x10;
constexpr unsigned fpatch_recount = 0x20;

// Methods of a binary hunk.
constexpr int bhunk_delta = 1;
constexpr int bhunk_literal = 2;

struct patch_hunk {
    unsigned long leading = 0;   // context before the first change; binary: the method
    unsigned long trailing = 0;  // context after the last change
    unsigned long old_pos = 0, old_lines = 0;
    unsigned long new_pos = 0, new_lines = 0;
    const char *text = nullptr;  // the hunk header line in the input
    size_t size = 0;             // bytes of the hunk through its last newline
    std::string data;            // binary hunks: the inflated data
    int rejected = 0;
    int line_no = 0;
};

struct file_patch {
    std::string new_name;        // empty: a deletion
    std::string old_name;        // empty: a creation
    std::string header_name;
    unsigned old_mode = 0, new_mode = 0;
    int creates_file = -1, deletes_file = -1;
    int rejected = 0;
    unsigned ws_rules = 0;
    int added_lines = 0, removed_lines = 0;
    int score = 0;
    unsigned flags = 0;
    bool binary_data = false;    // a binary patch that carries its data
    std::vector<patch_hunk> hunks;
    std::string result;
    bool has_result = false;
    char old_id[41] = {0};
    char new_id[41] = {0};
};

// White-space actions.
constexpr int ws_act_nowarn = 0;
constexpr int ws_act_warn = 1;
constexpr int ws_act_error = 2;
constexpr int ws_act_fix = 3;

// Marks of the path table besides a patch.
constexpr int path_mark_none = 0;
constexpr int path_mark_deleted = -1;   // removed or renamed by an earlier patch
constexpr int path_mark_to_delete = -2; // a later patch of this input removes it

struct path_slot {
    file_patch *patch = nullptr;
    int mark = path_mark_none;
};

struct apply_run {
    // Options.
    int strip = 1;
    bool strip_known = false;
    std::string root;            // ends with '/' when set
    std::string prefix;          // the command's directory below the top, with '/'
    int ws_action = ws_act_warn;
    bool ws_action_given = false;
    int ws_report_limit = 5;
    bool ignore_ws = false;
    unsigned min_context = UINT32_MAX;
    bool reverse = false, zero_context = false, skip_additions = false;
    bool verbose = false, keep_rejects = false;
    bool check = false, index = false, index_only = false, apply = true;
    bool stat = false, numstat = false, summary = false;
    bool explicit_apply = false;
    bool nul_terminate = false;
    bool in_repo = false;
    unsigned parse_bits = 0;     // 1 inaccurate end of file, 2 recount
    std::string display_name;    // of the current input

    // Counters. line_no is the number of the input line being read,
    // counted over all inputs of the run from 1, as an editor shows it.
    int line_no = 1;
    int ws_errors = 0;
    int ws_fixed = 0;
    bool check_failed = false;

    // The path table of the current input.
    std::unordered_map<std::string, path_slot> paths;
    // Directories the check phase of the current input found real.
    std::unordered_set<std::string> verified_dirs;

    // Statistics widths.
    int max_change = 0;
    int max_name = 0;
};
