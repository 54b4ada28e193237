// Command-line paths of the commands that change the working tree.
//
// Each word is joined to the command's prefix and normalised
// (repo_prefix_args), then held to the path rule of the index
// (index/file/path_rule.h): a path the rule refuses ends the program before
// anything is touched, so that no command-line text reaches the repository
// directory or a name the host would read as another file. Requires the
// repository set-up and the path rule.
#pragma once

// The checked paths of the null-terminated words (null when there are none
// and no prefix), as repo_prefix_args gives them.
const char **wt_checked_path_args(const char *prefix, const char **words);
