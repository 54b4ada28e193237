// The default configuration callback: the settings shared by many parts of
// vok, by key family.
#include <cstring>
#include <strings.h>

#include "base/config/advice.h"
#include "base/config/config.h"
#include "base/config/settings.h"
#include "base/config/ws_rules.h"
#include "base/report/report.h"
#include "base/text/quote.h"
#include "base/text/text.h"
#include "platform/platform.h"

namespace {

// A key without '=' has a null value and matches no word here, so callers that go on to
// cfg_parse_bool read it as true.
int is_word_ignoring_case(const char *value, const char *word)
{
    return value && !strcasecmp(value, word);
}

struct bool_key {
    const char *key;
    int *setting;
};

// Keys are compared exactly, so they must be written here in lower case, as the reader delivers
// them.
const bool_key core_booleans[] = {
    {"core.filemode", &exec_bit_trusted},
    {"core.trustctime", &ctime_compared},
    {"core.quotepath", &path_quoting_setting},
    {"core.symlinks", &links_supported},
    {"core.ignorecase", &path_case_folding},
    {"core.bare", &bare_repo_setting},
    {"core.ignorestat", &refresh_marks_assumed},
    {"core.warnambiguousrefs", &ref_warn_ambiguous},
    {"core.logallrefupdates", &ref_logging_mode},
    {"core.fsyncobjectfiles", &object_fsync_on},
    {"core.preloadindex", &preload_threads_on},
    {"core.sparsecheckout", &sparse_paths_on},
};

// The setting must hold null or a text stored by cfg_take_string, because that call frees the
// earlier text; a string literal must not be put there.
struct text_key {
    const char *key;
    const char **setting;
};

const text_key core_texts[] = {
    {"core.notesref", &notes_ref_cfg},
    {"core.pager", &pager_cmd_cfg},
    {"core.editor", &editor_cmd_cfg},
    // The program that asks for a password.
    {"core.askpass", &connect_proxy_cfg},
};

// -1 (the library's default) or 0..9; anything else is fatal.
int compression_level(const char *key, const char *value)
{
    int level = cfg_parse_int(key, value);
    if (level < -1 || level > 9)
        fatal_exit("bad zlib compression level %d", level);
    return level;
}

size_t byte_count(const char *key, const char *value)
{
    int count = cfg_parse_int(key, value);
    // Tested before the cast, which would turn -1 into the largest size_t. As the number is read
    // as an int, larger limits cannot be given.
    if (count < 0)
        cfg_bad_value_exit(key);
    return static_cast<size_t>(count);
}

// Each key that is handled returns at once. Bad input takes one of two ways out: the number and
// boolean parsers end the program themselves, while other errors are reported and returned as -1
// for the caller to act on.
int core_setting(const char *key, const char *value)
{
    for (const bool_key &entry : core_booleans) {
        if (!strcmp(key, entry.key)) {
            *entry.setting = cfg_parse_bool(key, value);
            return 0;
        }
    }

    if (!strcmp(key, "core.loosecompression")) {
        loose_zlib_level = compression_level(key, value);
        // Records that the specific key was seen, so that a core.compression read later, even from
        // another file, does not replace this level.
        loose_zlib_level_set = 1;
        return 0;
    }
    if (!strcmp(key, "core.compression")) {
        int level = compression_level(key, value);
        pack_zlib_level = level;
        pack_zlib_level_set = 1;
        // The general level also serves loose objects unless they have their own. With
        // core.compression=9 and core.loosecompression=1 the result is 9 for packs and 1 for loose
        // objects, in whichever order the two are read.
        if (!loose_zlib_level_set)
            loose_zlib_level = level;
        return 0;
    }

    if (!strcmp(key, "core.packedmapwindowsize")) {
        // Whole multiples of twice the mapping granularity, at least one.
        size_t unit = 2 * win_alloc_granularity();
        int wanted = cfg_parse_int(key, value);
        // Rounds down to whole units. With a granularity of 65536 the unit is 131072, so 300000
        // gives 2 units, or 262144 bytes; zero, negative and too small values end up as one unit.
        size_t units = wanted > 0 ? static_cast<size_t>(wanted) / unit : 0;
        pack_view_span = (units ? units : 1) * unit;
        return 0;
    }
    if (!strcmp(key, "core.packedmaplimit")) {
        pack_mapped_cap = byte_count(key, value);
        return 0;
    }
    if (!strcmp(key, "core.deltabasecachelimit")) {
        delta_cache_cap = byte_count(key, value);
        return 0;
    }

    if (!strcmp(key, "core.autocrlf")) {
        if (is_word_ignoring_case(value, "input")) {
            // The same conflict is tested under core.eol, since either key may come first. Both
            // tests see just the values read so far and return before storing, so the setting
            // keeps its earlier value.
            if (eol_style_default == 1)
                return report_error("core.autocrlf=input conflicts with core.eol=crlf");
            // The mode is -1 for "input", otherwise the boolean 0 or 1.
            eol_conversion_mode = -1;
        } else {
            eol_conversion_mode = cfg_parse_bool(key, value);
        }
        return 0;
    }
    if (!strcmp(key, "core.safecrlf")) {
        // 2 stands for "warn", apart from the boolean results 0 and 1.
        eol_check_mode = is_word_ignoring_case(value, "warn") ? 2 : cfg_parse_bool(key, value);
        return 0;
    }
    if (!strcmp(key, "core.eol")) {
        // "native" is handled as "lf" here. The stored style is 2 for these two and 1 for "crlf";
        // other words and a missing value give 0 without an error.
        if (is_word_ignoring_case(value, "lf") || is_word_ignoring_case(value, "native")) {
            eol_style_default = 2;
        } else if (is_word_ignoring_case(value, "crlf")) {
            if (eol_conversion_mode == -1)
                return report_error("core.autocrlf=input conflicts with core.eol=crlf");
            eol_style_default = 1;
        } else {
            eol_style_default = 0;
        }
        return 0;
    }

    for (const text_key &entry : core_texts)
        if (!strcmp(key, entry.key))
            return cfg_take_string(entry.setting, key, value);
    if (!strcmp(key, "core.excludesfile"))
        return cfg_take_path(&user_excludes_path, key, value);
    if (!strcmp(key, "core.whitespace")) {
        // Must come before the parser call, which is handed the text itself; a key without '=' has
        // none.
        if (!value)
            return cfg_error_missing_value(key);
        ws_rules_default = ws_rules_from_text(value);
        return 0;
    }

    if (!strcmp(key, "core.createobject")) {
        if (!value)
            return cfg_error_missing_value(key);
        // Unlike the words above, these are compared with their case, so "Rename" is fatal.
        if (!strcmp(value, "rename"))
            object_placing_mode = 1;
        else if (!strcmp(value, "link"))
            object_placing_mode = 0;
        else
            fatal_exit("invalid mode for object creation: %s", value);
        return 0;
    }
    if (!strcmp(key, "core.hidedotfiles")) {
        hide_dot_files_mode =
            is_word_ignoring_case(value, "dotvokonly") ? 2 : cfg_parse_bool(key, value);
        return 0;
    }
    return 0;
}

// The key picks the buffer and its bit first, and both keys then share the checks and the copy.
// Other user keys leave before the null test, so one without a value is not an error.
int identity_setting(const char *key, const char *value)
{
    char *buffer;
    int given;
    if (!strcmp(key, "user.name")) {
        buffer = ident_name_buf;
        given = ident_name_given_bit;
    } else if (!strcmp(key, "user.email")) {
        buffer = ident_email_buf;
        given = ident_email_given_bit;
    } else {
        return 0;
    }
    if (!value)
        return cfg_error_missing_value(key);
    // One size bounds both copies, so both buffers must have room for ident_buf_size bytes.
    text_copy_bounded(buffer, value, ident_buf_size);
    // Or-ed in, so that a name and an email read in separate calls are both remembered.
    ident_given_bits |= given;
    return 0;
}

int encoding_setting(const char *key, const char *value)
{
    if (!strcmp(key, "i18n.commitencoding"))
        return cfg_take_string(&commit_encoding_cfg, key, value);
    if (!strcmp(key, "i18n.logoutputencoding"))
        return cfg_take_string(&show_encoding_cfg, key, value);
    return 0;
}

int branch_setting(const char *key, const char *value)
{
    if (!strcmp(key, "branch.autosetupmerge")) {
        new_branch_tracking =
            is_word_ignoring_case(value, "always") ? 2 : cfg_parse_bool(key, value);
        return 0;
    }
    if (!strcmp(key, "branch.autosetuprebase")) {
        if (!value)
            return cfg_error_missing_value(key);
        // The position in this list is the stored mode, "never" being 0 and "always" 3. Reordering
        // the words changes their meaning, and a new word also needs a higher loop bound.
        static const char *const modes[] = {"never", "local", "remote", "always"};
        for (int mode = 0; mode < 4; mode++) {
            if (!strcmp(value, modes[mode])) {
                upstream_switch_mode = mode;
                return 0;
            }
        }
        return report_error("malformed value for %s", key);
    }
    // Keys of a single branch, such as branch.main.remote, end here and are ignored.
    return 0;
}

int push_setting(const char *key, const char *value)
{
    if (strcmp(key, "push.default"))
        return 0;
    if (!value)
        return cfg_error_missing_value(key);
    // As with the rebase modes, the index is what gets stored: "upstream" gives 2.
    static const char *const modes[] = {"nothing", "matching", "upstream", "current"};
    for (int mode = 0; mode < 4; mode++) {
        if (!strcmp(value, modes[mode])) {
            push_mode_default = mode;
            return 0;
        }
    }
    report_error("malformed value for %s: %s", key, value);
    return report_error("must be one of nothing, matching, upstream or current");
}

} // namespace

// Sends a key to the handler of its family; text_cmp_prefix gives 0 on a match. A family's handler
// has the last word on its keys, so one it does not know returns 0 and is not tried further down.
// A -1 from a handler is passed on, and cfg_parse_file then ends the program naming the line.
int cfg_default_handler(const char *key, const char *value, void *data)
{
    (void)data;
    if (!text_cmp_prefix(key, "core."))
        return core_setting(key, value);
    if (!text_cmp_prefix(key, "user."))
        return identity_setting(key, value);
    if (!text_cmp_prefix(key, "i18n."))
        return encoding_setting(key, value);
    if (!text_cmp_prefix(key, "branch."))
        return branch_setting(key, value);
    if (!text_cmp_prefix(key, "push."))
        return push_setting(key, value);
    if (!text_cmp_prefix(key, "mailmap.")) {
        if (!strcmp(key, "mailmap.file"))
            return cfg_take_string(&author_map_path_cfg, key, value);
        return 0;
    }
    if (!text_cmp_prefix(key, "advice."))
        return advice_config_handler(key, value);
    // Two spellings share one setting, so the one read last wins.
    if (!strcmp(key, "color.pager") || !strcmp(key, "pager.color"))
        pager_colour_setting = cfg_parse_bool(key, value);
    return 0;
}
