/*
 * Collects the ignore modes configured for nested links and applies them to the flags of a
 * comparison. Configuration entries fill two process-wide lists, one from path to link name and
 * one from name to mode word, and applying a mode follows them in that order. Entries must
 * therefore be read before modes are applied; a path with no entry leaves the flags alone.
 */
#include "diff/settings/sublink_config.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/config/config.h"
#include "base/repo/setup.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/name_list.h"
#include "diff/settings/link_ignore.h"

const char sublink_section_prefix[] = "submodule.";
const char sublink_config_file_name[] = ".vokmodules";

namespace {

const char path_suffix[] = ".path";
const char ignore_suffix[] = ".ignore";

// Process-lifetime lists: path -> name, and name -> ignore mode word.
name_list *by_path()
{
    static auto *list = new name_list;
    return list;
}

name_list *by_name()
{
    static auto *list = new name_list;
    return list;
}

bool ends_with(const std::string &text, const char *suffix)
{
    size_t length = strlen(suffix);
    // The strict comparison refuses a text that is nothing but the suffix, so a link name is never
    // empty.
    return text.size() > length && !text.compare(text.size() - length, length, suffix);
}

void set_extra(name_list *list, const char *text, const char *value)
{
    name_list_item *item = nlist_find_unsorted(list, text);
    if (!item)
        item = nlist_append(list, mem_dup_text(text));
    else
        free(item->extra);
    // The list owns its copy, because callers pass text from a local string; a repeated key
    // replaces the earlier value.
    item->extra = mem_dup_text(value);
}

} // namespace

void sublink_apply_configured_ignore(unsigned *flags, const char *path)
{
    name_list_item *named = nlist_find_unsorted(by_path(), path);
    if (!named)
        return;
    name_list_item *mode = nlist_find_unsorted(by_name(), static_cast<const char *>(named->extra));
    // The fatal parser cannot meet an unknown word here, since sublink_config_entry stores known
    // ones only.
    if (mode)
        sublink_parse_ignore_mode(flags, static_cast<const char *>(mode->extra));
}

int sublink_config_entry(const char *key, const char *value)
{
    // The key must start with the section prefix, which is skipped unchecked;
    // sublink_config_callback tests it first.
    std::string rest = key + strlen(sublink_section_prefix);
    if (!value)
        return 0;
    // "submodule.lib.path" with value "ext/lib" stores "ext/lib" -> "lib". Only the suffix is cut,
    // so a name may contain dots.
    if (ends_with(rest, path_suffix)) {
        std::string name = rest.substr(0, rest.size() - strlen(path_suffix));
        set_extra(by_path(), value, name.c_str());
    } else if (ends_with(rest, ignore_suffix)) {
        if (!sublink_ignore_word_known(value)) {
            report_warning("invalid value '%s' for %s", value, key);
            return 0;
        }
        std::string name = rest.substr(0, rest.size() - strlen(ignore_suffix));
        set_extra(by_name(), name.c_str(), value);
    }
    return 0;
}

int sublink_config_callback(const char *key, const char *value, void *)
{
    if (!strncmp(key, sublink_section_prefix, strlen(sublink_section_prefix)))
        return sublink_config_entry(key, value);
    return 0;
}

void sublink_load_config_file()
{
    const char *work_tree = repo_work_tree_path();
    if (!work_tree)
        return;
    std::string file = std::string(work_tree) + "/" + sublink_config_file_name;
    cfg_parse_present_file(sublink_config_callback, file.c_str(), nullptr);
}
