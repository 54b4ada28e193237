// The changes of one comparison as files and hunks to choose from, and the
// patch text of what was chosen.
//
// A comparison's patch text (the patch format of diff/output/) is read
// with the patch reader of diff/apply/ into one change_file per file: its
// header lines as written, the kind of change (text, binary, creation,
// deletion, mode change) and its hunks as lines. A hunk with unchanged
// lines between its changes splits there into smaller hunks that share
// those lines. A hunk edited by hand is read back with its counts taken
// from its lines. The chosen parts of a file become a patch text again:
// the header (its mode lines only when the mode change was chosen), then
// the chosen hunks in order, pieces of one hunk that overlap joined again
// and the new side's line numbers counted afresh, so that the patch
// reader and the apply machinery take it as it is. Requires
// diff/apply/patch_parse.h.
#pragma once

#include <string>
#include <vector>

enum class hunk_choice { open, yes, no };

struct change_hunk {
    unsigned long old_start = 0, old_count = 0;
    unsigned long new_start = 0, new_count = 0;
    std::string tail;               // the header line after its closing "@@", without the newline
    std::vector<std::string> lines; // each with its mark character and its newline
    hunk_choice choice = hunk_choice::open;
};

struct change_file {
    std::string path;                // the new side's name; the old side's for a deletion
    std::vector<std::string> header; // each with its newline
    bool binary = false;
    bool creation = false;
    bool deletion = false;
    unsigned old_mode = 0, new_mode = 0;
    int added = 0, removed = 0;      // lines, over all hunks
    // The change of the file as a whole: its mode change, or the creation
    // or deletion of a file without lines.
    hunk_choice head_choice = hunk_choice::open;
    std::vector<change_hunk> hunks;
};

// Whether the file's mode changes (a creation or deletion does not count).
bool change_has_mode_change(const change_file &file);
// Whether the file has a change as a whole to choose before its hunks.
bool change_has_head_item(const change_file &file);

// Every file of a patch text, in order.
std::vector<change_file> changes_read(const std::string &patch_text);

// The hunk's header line, with its newline.
std::string hunk_header_line(const change_hunk &hunk);
// Whether the hunk adds or removes a line.
bool hunk_has_changes(const change_hunk &hunk);
// The pieces of the hunk, cut at each run of unchanged lines between two of
// its changes; each piece keeps those lines as its trailing and the next
// one's leading context. A hunk that does not split is its own one piece.
std::vector<change_hunk> hunk_split(const change_hunk &hunk);

// Reads the text of an edited hunk into edited: lines that start with '#'
// are dropped and so is a first line that is a hunk header; an empty line
// is an unchanged empty line; the counts come from the lines and the old
// start from the original. "" when it reads, else what is wrong with it.
std::string hunk_read_edited(const std::string &text, const change_hunk &original,
                             change_hunk *edited);

// The patch text of the file's chosen parts, "" when nothing is chosen.
std::string changes_chosen_patch(const change_file &file);
// The patch text of the file with this hunk alone (and no mode change).
std::string changes_single_hunk_patch(const change_file &file, const change_hunk &hunk);
