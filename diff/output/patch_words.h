// The fixed texts of patches.
//
// Every text that a patch holds apart from paths, ids and content: the
// comparison line, the mode and similarity lines, the index line, the
// binary lines, the hunk marker and the line written after a last line
// without a newline. A patch made with these texts is read by the usual
// patch programs (a unified diff with "---" and "+++" file lines); the
// patch reader reads the same texts. Requires nothing.
#pragma once

// The hunk marker that opens and closes a hunk header's ranges.
constexpr char patch_hunk_marker[] = "@@";
// The marker line after a last line that has no newline ('\\' and a text).
constexpr char patch_no_newline_line[] = "\\ No newline at end of file\n";

// The comparison line: "diff --vok " and the two labels.
constexpr char patch_comparison_format[] = "diff --vok %s %s";
// The file lines before the hunks of a text patch.
constexpr char patch_old_file_line[] = "--- ";
constexpr char patch_new_file_line[] = "+++ ";
// Written after a file label that holds a blank, so that readers find its end.
constexpr char patch_label_end[] = "\t";

// Mode lines (the mode in octal follows).
constexpr char patch_new_file_mode[] = "new file mode ";
constexpr char patch_deleted_file_mode[] = "deleted file mode ";
constexpr char patch_old_mode[] = "old mode ";
constexpr char patch_new_mode[] = "new mode ";

// Similarity lines (a whole percentage and '%' follow) and the names of a
// renamed or copied file.
constexpr char patch_similarity[] = "similarity index ";
constexpr char patch_dissimilarity[] = "dissimilarity index ";
constexpr char patch_rename_from[] = "rename from ";
constexpr char patch_rename_to[] = "rename to ";
constexpr char patch_copy_from[] = "copy from ";
constexpr char patch_copy_to[] = "copy to ";

// The index line: "index ", the old id, "..", the new id, and the mode when
// both sides have the same one.
constexpr char patch_index_line[] = "index ";
constexpr char patch_index_separator[] = "..";

// Binary files: the line that says they differ ("Binary files " label
// " and " label " differ"), and the line that opens a binary patch.
constexpr char patch_binary_differ_format[] = "Binary files %s and %s differ\n";
constexpr char patch_binary_patch_line[] = "VOK binary patch\n";
// The first line of a binary hunk: the word of its method and the size of
// the uncompressed data. A delta rebuilds the new content from the old one;
// a literal is the new content itself.
constexpr char patch_binary_delta_word[] = "delta ";
constexpr char patch_binary_literal_word[] = "literal ";

// The line of a path that is not merged yet.
constexpr char patch_unmerged_format[] = "* Unmerged path %s\n";

// The default path prefixes of the old and the new side: one character and
// '/', so that a patch program's one-component strip removes them.
constexpr char patch_old_prefix[] = "a/";
constexpr char patch_new_prefix[] = "b/";
