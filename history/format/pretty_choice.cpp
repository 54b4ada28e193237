// Choosing a commit format: built-in names, user formats and the aliases
// configured as pretty.NAME.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/config/config.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "history/format/pretty.h"
#include "history/walk/walk.h"

namespace {

// Turns the text of a format choice into a kind and a terminator flag on the walk. Templates,
// marked by a prefix or a '%', are installed directly; other texts are looked up in a table of
// built-in formats and configured entries, following aliases until a real format is reached. The
// table is completed on the first such lookup, though pretty_config_alias may have added entries
// before. The template in force is a single process-wide copy, so a later choice replaces it for
// every walk.
const char format_prefix[] = "format:";
const char terminated_format_prefix[] = "tformat:";
const char alias_section[] = "pretty.";

// For an alias, text names another entry and kind says nothing about the result. Otherwise kind is
// final, and text matters for the user kind alone.
struct format_entry {
    std::string name;
    int kind;
    bool terminator;
    bool is_alias;
    std::string text; // the user format, or the alias's target
};

// Adding an entry can move the others, so a pointer into the table holds just until the next
// push_back.
std::vector<format_entry> format_table;
bool table_filled;
char *user_format_text;

const format_entry builtin_formats[] = {
    {"raw", pretty_kind_raw, false, false, ""},
    {"medium", pretty_kind_medium, false, false, ""},
    {"short", pretty_kind_short, false, false, ""},
    {"email", pretty_kind_email, false, false, ""},
    {"fuller", pretty_kind_fuller, false, false, ""},
    {"full", pretty_kind_full, false, false, ""},
    {"oneline", pretty_kind_oneline, true, false, ""},
};

bool is_builtin_name(const char *name)
{
    for (const format_entry &entry : builtin_formats)
        if (entry.name == name)
            return true;
    return false;
}

bool starts_with(const char *text, const char *prefix)
{
    return !strncmp(text, prefix, strlen(prefix));
}

void fill_table()
{
    if (table_filled)
        return;
    table_filled = true;
    // Built-in names are added here, once. The configuration read that follows may repeat keys
    // already received through log_config; these update their entries and leave no duplicates.
    for (const format_entry &entry : builtin_formats)
        format_table.push_back(entry);
    cfg_read_all(pretty_config_alias, nullptr);
}

// Finds the shortest entry that begins with name: "ful" fits both "fuller" and "full" and gives
// "full". Between entries of equal length the earlier one stays.
const format_entry *find_format(const char *name)
{
    const format_entry *best = nullptr;
    size_t given = strlen(name);
    for (const format_entry &entry : format_table) {
        if (entry.name.compare(0, given, name) != 0 || entry.name.size() < given)
            continue;
        if (!best || entry.name.size() < best->name.size())
            best = &entry;
    }
    return best;
}

} // namespace

const char *pretty_output_encoding;

void pretty_set_user_format(walk_state *walk, const char *format, bool terminator)
{
    // The old template is freed before the new one is copied, so format must not be the pointer
    // that pretty_user_format returned.
    free(user_format_text);
    user_format_text = mem_dup_text(format);
    // The flag is set here but never cleared, so a caller that wants no terminator has to reset it
    // beforehand, as pretty_parse_format_option does.
    if (terminator)
        walk->use_terminator = 1;
    walk->commit_format = pretty_kind_user;
}

const char *pretty_user_format()
{
    return user_format_text;
}

int pretty_config_alias(const char *key, const char *value, void *)
{
    if (strncmp(key, alias_section, sizeof alias_section - 1))
        return 0;
    const char *name = key + sizeof alias_section - 1;
    // A setting can't redefine a built-in format; such a key is ignored without an error.
    if (is_builtin_name(name))
        return 0;
    if (!value)
        return cfg_error_missing_value(key);
    format_entry *entry = nullptr;
    for (format_entry &existing : format_table)
        if (existing.is_alias || existing.kind == pretty_kind_user)
            if (existing.name == name)
                entry = &existing;
    if (!entry) {
        format_table.push_back({name, pretty_kind_user, false, false, ""});
        entry = &format_table.back();
    }
    if (starts_with(value, format_prefix) || starts_with(value, terminated_format_prefix)) {
        entry->kind = pretty_kind_user;
        entry->is_alias = false;
        entry->terminator = value[0] == 't';
        // The first colon is the one in the prefix, so colons inside the template are kept.
        entry->text = strchr(value, ':') + 1;
    } else if (strchr(value, '%')) {
        entry->kind = pretty_kind_user;
        entry->is_alias = false;
        entry->terminator = true;
        entry->text = value;
    } else {
        entry->is_alias = true;
        entry->terminator = false;
        entry->text = value;
    }
    return 0;
}

void pretty_parse_format_option(const char *text, walk_state *walk)
{
    walk->use_terminator = 0;
    if (!text || !*text) {
        walk->commit_format = pretty_kind_medium;
        return;
    }
    // The prefixes are tested before the '%', because "format:%h" holds both and would otherwise
    // be taken whole, with "format:" printed as text and a terminator added.
    if (starts_with(text, format_prefix) || starts_with(text, terminated_format_prefix)) {
        pretty_set_user_format(walk, strchr(text, ':') + 1, text[0] == 't');
        return;
    }
    if (strchr(text, '%')) {
        pretty_set_user_format(walk, text, true);
        return;
    }
    fill_table();
    const format_entry *entry = find_format(text);
    if (!entry)
        fatal_exit("invalid --pretty format: %s", text);
    // A chain without a loop visits each entry at most once, so following more links than the
    // table has entries proves a loop. With two aliases naming each other beside the seven
    // built-ins, the tenth pass, at lookups 9, ends the program.
    for (size_t lookups = 0; entry->is_alias; lookups++) {
        if (lookups >= format_table.size())
            fatal_exit("invalid --pretty format: '%s' is an alias that loops", text);
        const format_entry *target = find_format(entry->text.c_str());
        if (!target)
            fatal_exit("invalid --pretty format: %s", entry->text.c_str());
        entry = target;
    }
    walk->commit_format = entry->kind;
    walk->use_terminator = entry->terminator;
    if (entry->kind == pretty_kind_user)
        pretty_set_user_format(walk, entry->text.c_str(), entry->terminator);
}
