/*
 * Defines the program-wide settings with their built-in values, and the two functions that replace
 * an owned text. Copying and adopting both end in settings_adopt_text, which frees the old block
 * before storing the new one.
 */
#include "base/config/settings.h"

#include <cstdlib>

#include "base/config/ws_rules.h"
#include "base/report/memory.h"

// Text slots start out null, and free accepts null, so the first store needs no special case. The
// text passed in must not be the block already in the slot.
void settings_adopt_text(const char **slot, char *text)
{
    // The slot owns what it holds; see settings.h.
    free(const_cast<char *>(*slot));
    *slot = text;
}

void settings_set_text(const char **slot, const char *text)
{
    // The copy is made before the old block is freed, so text may point into the slot's present
    // value.
    settings_adopt_text(slot, text ? mem_dup_text(text) : nullptr);
}

int bare_repo_setting = -1;

int exec_bit_trusted = 1;
int ctime_compared = 1;
int links_supported = 1;
int path_case_folding = 0;
int refresh_marks_assumed = 0;
int preload_threads_on = 0;
int sparse_paths_on = 0;
const char *user_excludes_path;

int loose_zlib_level = -1;
int loose_zlib_level_set = 0;
int pack_zlib_level = -1;
int pack_zlib_level_set = 0;
size_t pack_view_span = size_t{32} << 20;
size_t pack_mapped_cap = size_t{256} << 20;
size_t delta_cache_cap = size_t{16} << 20;
int object_fsync_on = 0;
int object_placing_mode = 0;

int ref_warn_ambiguous = 1;
int ref_logging_mode = -1;

int eol_conversion_mode = 0;
int eol_check_mode = 2;
int eol_style_default = 0;
unsigned ws_rules_default = ws_default_rules;

const char *notes_ref_cfg;
const char *pager_cmd_cfg;
const char *editor_cmd_cfg;
const char *connect_proxy_cfg;
int pager_colour_setting = 1;
int hide_dot_files_mode = 2;

char ident_name_buf[ident_buf_size];
char ident_email_buf[ident_buf_size];
int ident_given_bits;

const char *commit_encoding_cfg;
const char *show_encoding_cfg;
int new_branch_tracking = 1;
int upstream_switch_mode = 0;
int push_mode_default = 1;
const char *author_map_path_cfg;
