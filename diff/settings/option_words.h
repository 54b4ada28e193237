// The words of the diff options, the configuration keys of diff runs and
// the colour slot names. One table, read by the option parser, the
// configuration callbacks and the help texts. Requires nothing.
#pragma once

// Output formats.
constexpr char opt_patch_short[] = "-p";
constexpr char opt_patch_short_alt[] = "-u";   // also the context variable's second form
constexpr char opt_patch[] = "--patch";
constexpr char opt_unified_name[] = "unified"; // -U<n>, --unified[=<n>]
constexpr char opt_raw[] = "--raw";
constexpr char opt_patch_with_raw[] = "--patch-with-raw";
constexpr char opt_numstat[] = "--numstat";
constexpr char opt_shortstat[] = "--shortstat";
constexpr char opt_dirstat_name[] = "dirstat";  // -X[<n>], --dirstat[=<n>]
constexpr char opt_cumulative[] = "--cumulative";
constexpr char opt_dirstat_by_file_name[] = "dirstat-by-file";
constexpr char opt_check[] = "--check";
constexpr char opt_summary[] = "--summary";
constexpr char opt_patch_with_stat[] = "--patch-with-stat";
constexpr char opt_name_only[] = "--name-only";
constexpr char opt_name_status[] = "--name-status";
constexpr char opt_no_output[] = "-s";
constexpr char opt_stat[] = "--stat";
constexpr char opt_stat_width_suffix[] = "-width";
constexpr char opt_stat_name_width_suffix[] = "-name-width";

// Detection and paths.
constexpr char opt_no_renames[] = "--no-renames";
constexpr char opt_relative[] = "--relative";
constexpr char opt_relative_eq[] = "--relative=";

// Engine flags.
constexpr char opt_ignore_all_short[] = "-w";
constexpr char opt_ignore_all[] = "--ignore-all-space";
constexpr char opt_ignore_change_short[] = "-b";
constexpr char opt_ignore_change[] = "--ignore-space-change";
constexpr char opt_ignore_at_eol[] = "--ignore-space-at-eol";
constexpr char opt_patience[] = "--patience";

// Patch details.
constexpr char opt_binary[] = "--binary";
constexpr char opt_full_index[] = "--full-index";
constexpr char opt_text_short[] = "-a";
constexpr char opt_text[] = "--text";
constexpr char opt_reverse[] = "-R";
constexpr char opt_find_copies_harder[] = "--find-copies-harder";
constexpr char opt_follow[] = "--follow";

// Colours and word diff.
constexpr char opt_colour[] = "--color";
constexpr char opt_colour_eq[] = "--color=";
constexpr char opt_no_colour[] = "--no-color";
constexpr char opt_colour_words[] = "--color-words";
constexpr char opt_colour_words_eq[] = "--color-words=";
constexpr char opt_word_diff[] = "--word-diff";
constexpr char opt_word_diff_eq[] = "--word-diff=";
constexpr char opt_word_diff_regex_name[] = "word-diff-regex";
// Word-diff modes: off, line-marked, plain, colour.
constexpr char word_mode_plain[] = "plain";
constexpr char word_mode_colour[] = "color";
constexpr char word_mode_marked[] = "porcelain";
constexpr char word_mode_none[] = "none";

// Exit status and external programs.
constexpr char opt_exit_code[] = "--exit-code";
constexpr char opt_quiet[] = "--quiet";
constexpr char opt_ext_diff[] = "--ext-diff";
constexpr char opt_no_ext_diff[] = "--no-ext-diff";
constexpr char opt_textconv[] = "--textconv";
constexpr char opt_no_textconv[] = "--no-textconv";

// Nested repositories.
constexpr char opt_ignore_links[] = "--ignore-submodules";
constexpr char opt_ignore_links_eq[] = "--ignore-submodules=";
constexpr char link_ignore_all_word[] = "all";
constexpr char opt_link_log[] = "--submodule";
constexpr char opt_link_log_eq[] = "--submodule=";
constexpr char link_log_word[] = "log";

// Queue stages and the rest.
constexpr char opt_nul_terminated[] = "-z";
// The text of -S is a regular expression; the whole queue stays when one
// pair changes the text.
constexpr char opt_pickaxe_regex[] = "--pickaxe-ere";
constexpr char opt_pickaxe_whole[] = "--pickaxe-whole";
constexpr char opt_filter_name[] = "diff-filter";
constexpr char opt_abbrev[] = "--abbrev";
constexpr char opt_abbrev_eq[] = "--abbrev=";
constexpr char opt_src_prefix_name[] = "src-prefix";
constexpr char opt_dst_prefix_name[] = "dst-prefix";
constexpr char opt_no_prefix[] = "--no-prefix";
constexpr char opt_inter_hunk_name[] = "inter-hunk-context";
constexpr char opt_output_name[] = "output";

// Configuration keys.
constexpr char key_diff_colour[] = "diff.color";
constexpr char key_colour_diff[] = "color.diff";
constexpr char key_renames[] = "diff.renames";
constexpr char key_renames_copies[] = "copies";
constexpr char key_renames_copy[] = "copy";
constexpr char key_auto_refresh[] = "diff.autorefreshindex";
constexpr char key_mnemonic_prefix[] = "diff.mnemonicprefix";
constexpr char key_no_prefix[] = "diff.noprefix";
constexpr char key_external[] = "diff.external";
constexpr char key_word_regex[] = "diff.wordregex";
constexpr char key_ignore_links[] = "diff.ignoresubmodules";
constexpr char key_rename_limit[] = "diff.renamelimit";
constexpr char key_slot_prefix[] = "diff.color.";
constexpr char key_slot_prefix_alt[] = "color.diff.";
constexpr char key_suppress_blank[] = "diff.suppressblankempty";
constexpr char key_suppress_blank_alt[] = "diff.suppress-blank-empty";
constexpr char key_nested_prefix[] = "submodule.";

// Colour slot names for slots 1 to 8.
constexpr const char *colour_slot_words[] = {"plain", "meta", "frag", "old",
                                              "new", "commit", "whitespace", "func"};

// Environment variables: the external diff program, and the default
// context of patches ("--unified=<n>" or "-u<n>").
constexpr char env_external_diff[] = "VOK_EXTERNAL_DIFF";
constexpr char env_diff_options[] = "VOK_DIFF_OPTS";
constexpr char env_context_prefix[] = "--unified=";
