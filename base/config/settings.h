// Program-wide settings shared by many parts of vok.
//
// The default configuration callback (cfg_default_handler, base/config/config.h)
// fills these from the configuration files; each part of vok reads the ones
// it needs. Until a setting has an owner of its own it lives here, with its
// built-in value. The quoting setting lives in base/text/quote.h and the
// shared-repository setting in base/files/path.h.
//
// A text setting owns its text: it holds null or a block from the allocation
// wrappers, and every new value frees the one it replaces. Texts are stored
// only through settings_set_text, settings_adopt_text, or cfg_take_string and
// cfg_take_path (base/config/config.h), never by assigning a borrowed text.
// Requires base/report/memory.h.
#pragma once

#include <cstddef>

// Replaces the text in slot with a copy of text (null clears it), freeing
// the earlier one.
void settings_set_text(const char **slot, const char *text);
// As settings_set_text, taking over text (a block from the allocation
// wrappers, or null) instead of copying it.
void settings_adopt_text(const char **slot, char *text);

// The repository.
extern int bare_repo_setting;     // -1 undecided, 0 not bare, 1 bare: set by the
                                  // bare global option and the configuration,
                                  // cleared once a work tree is known

// Index and working tree.
extern int exec_bit_trusted;      // the executable bit of files is meaningful
extern int ctime_compared;        // change times take part in change checks
extern int links_supported;       // symbolic links are made as links
extern int path_case_folding;     // path names compare ignoring case
extern int refresh_marks_assumed; // entries are taken as unchanged
extern int preload_threads_on;    // index preload threads are used
extern int sparse_paths_on;       // the sparse-checkout file is honoured
extern const char *user_excludes_path; // per-user ignore file, or null

// Objects and packs.
extern int loose_zlib_level;      // -1 (the library's default) or 0..9
extern int loose_zlib_level_set;  // the loose level was configured itself
extern int pack_zlib_level;       // -1 or 0..9
extern int pack_zlib_level_set;
extern size_t pack_view_span;     // bytes of one mapped window of a pack
extern size_t pack_mapped_cap;    // bytes of pack windows mapped at once
extern size_t delta_cache_cap;    // bytes held by the delta-base cache
extern int object_fsync_on;       // new object files are flushed to disk
extern int object_placing_mode;   // 1: new files placed by rename only; 0: link first

// References.
extern int ref_warn_ambiguous;    // warn about names that match several refs
extern int ref_logging_mode;      // reference logs for every update; -1 unset

// Line endings and white space.
extern int eol_conversion_mode;   // 0 off, 1 on, -1 on the way in only
extern int eol_check_mode;        // 0 none, 1 fatal, 2 warn
extern int eol_style_default;     // 0 unset, 1 CRLF, 2 LF
extern unsigned ws_rules_default; // white-space rule bits (base/config/ws_rules.h)

// Commands and programs.
extern const char *notes_ref_cfg;
extern const char *pager_cmd_cfg;
extern const char *editor_cmd_cfg;
// The program that asks for passwords when a connection needs one.
extern const char *connect_proxy_cfg;
extern int pager_colour_setting;  // colour is used when output goes to the pager
extern int hide_dot_files_mode;   // 0 never, 1 dot files, 2 the repository directory only

// Identity.
constexpr size_t ident_buf_size = 1000;
extern char ident_name_buf[ident_buf_size];
extern char ident_email_buf[ident_buf_size];
// Bits of ident_given_bits.
constexpr int ident_name_given_bit = 1;
constexpr int ident_email_given_bit = 2;
extern int ident_given_bits;

// Text encodings, branches, push and the author map.
extern const char *commit_encoding_cfg; // null: the default encoding
extern const char *show_encoding_cfg;
extern int new_branch_tracking;   // 0, 1, or 2 always
extern int upstream_switch_mode;  // 0 never, 1 local, 2 remote, 3 always
extern int push_mode_default;     // 0 nothing, 1 matching, 2 upstream, 3 current
extern const char *author_map_path_cfg;
