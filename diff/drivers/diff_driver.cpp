/*
 * Resolves names, paths and configuration keys to diff drivers held in three places: a growing
 * list from the configuration, the built-in table and three fixed drivers. Configuration changes a
 * found driver in place and creates one when the name is unknown, so pointers handed out earlier
 * see later settings. A path goes through its attribute value, and a named value ends in the same
 * search that the configuration keys use. All of this is mutable state shared by the whole
 * process.
 */
#include "diff/drivers/diff_driver.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/config/config.h"
#include "base/report/memory.h"
#include "index/attributes/attributes.h"

const char diff_driver_default_name[] = "default";
int diff_attributes_enabled = 1;

namespace {

const char driver_attribute[] = "diff";
const char driver_key_prefix[] = "diff.";
const char sub_key_funcname[] = "funcname";
const char sub_key_xfuncname[] = "xfuncname";
const char sub_key_binary[] = "binary";
const char sub_key_command[] = "command";
const char sub_key_textconv[] = "textconv";
const char sub_key_cache[] = "cachetextconv";
const char sub_key_word_regex[] = "wordregex";
const char binary_auto_word[] = "auto";

// Extended expressions; the first parenthesised group is the name shown. In
// a bracket expression a backslash is itself and a ']' is taken literally
// only first.
diff_driver builtin_drivers[] = {
    {"cpp", nullptr, -1,
     "!^[ \t]*(if|else|for|while|switch|return|case|do)([ \t(]|$)\n"
     "^((struct|class|union|enum|namespace)[ \t].*)$\n"
     "^([A-Za-z_][A-Za-z_0-9:<>*&, \t~]*\\(.*)$",
     1, "[A-Za-z_][A-Za-z_0-9]*|0[xX][0-9a-fA-F]+|[0-9]+|->|::|[-+*/<>=!&|]=?|[^[:space:]]",
     nullptr, nullptr, 0},
    {"csharp", nullptr, -1,
     "!^[ \t]*(if|else|for|foreach|while|switch|return|using|lock)([ \t(]|$)\n"
     "^[ \t]*(((public|private|protected|internal|static|override|virtual|async|abstract|sealed|partial)[ \t]+)+[^;=]*)$\n"
     "^[ \t]*((class|struct|interface|namespace|enum)[ \t].*)$",
     1, nullptr, nullptr, nullptr, 0},
    {"fortran", nullptr, -1,
     "^[ \t]*(((pure|elemental|recursive)[ \t]+)*(program|module|subroutine|function|PROGRAM|MODULE|SUBROUTINE|FUNCTION)[ \t].*)$",
     1, nullptr, nullptr, nullptr, 0},
    {"html", nullptr, -1, "^[ \t]*(<[Hh][1-6]([ \t>].*)?)$", 1, nullptr, nullptr, nullptr, 0},
    {"java", nullptr, -1,
     "!^[ \t]*(catch|do|for|if|new|return|switch|throw|while|else)([ \t(]|$)\n"
     "^[ \t]*(([]A-Za-z_<>,.?[]+[ \t]+)+[A-Za-z_][A-Za-z_0-9]*[ \t]*\\([^;]*)$\n"
     "^[ \t]*(((public|private|protected|abstract|final|static)[ \t]+)*(class|interface|enum|record)[ \t].*)$",
     1, nullptr, nullptr, nullptr, 0},
    {"objc", nullptr, -1,
     "^([-+][ \t]*\\(.*)$\n"
     "^(@(implementation|interface|protocol)[ \t].*)$\n"
     "!^[ \t]*(if|else|for|while|switch|return)([ \t(]|$)\n"
     "^([A-Za-z_][A-Za-z_0-9 \t*]*\\(.*)$",
     1, nullptr, nullptr, nullptr, 0},
    {"pascal", nullptr, -1,
     "^[ \t]*(((class[ \t]+)?(procedure|function)|constructor|destructor|interface|implementation|initialization|finalization)([ \t].*)?)$",
     1, nullptr, nullptr, nullptr, 0},
    {"perl", nullptr, -1, "^((sub|package)[ \t]+.*)$\n^(=head[1-4].*)$", 1, nullptr, nullptr,
     nullptr, 0},
    {"php", nullptr, -1,
     "^[ \t]*(((public|protected|private|static|abstract|final)[ \t]+)*function[ \t].*)$\n"
     "^[ \t]*(((abstract|final)[ \t]+)?(class|interface|trait)[ \t].*)$",
     1, nullptr, nullptr, nullptr, 0},
    {"python", nullptr, -1, "^[ \t]*((class|def|async[ \t]+def)[ \t].*)$", 1, nullptr, nullptr,
     nullptr, 0},
    {"ruby", nullptr, -1, "^[ \t]*((class|module|def)[ \t].*)$", 1, nullptr, nullptr, nullptr,
     0},
    {"tex", nullptr, -1, "^(\\\\((sub)*section|chapter|part)\\*?\\{.*)$", 1,
     "\\\\[A-Za-z@]+|\\{|\\}|[^[:space:]{}\\\\]+", nullptr, nullptr, 0},
};

// The drivers of the attribute's set and unset states, and of no driver.
diff_driver text_driver = {"diff=set", nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, 0};
// Neither this driver nor text_driver is searched by diff_driver_find. They are reached through
// the attribute states alone, so configuration keys cannot alter them.
diff_driver binary_driver = {"diff=unset", nullptr, 1, nullptr, 0, nullptr, nullptr, nullptr, 0};
diff_driver default_driver = {diff_driver_default_name, nullptr, -1, nullptr, 0,
                              nullptr, nullptr, nullptr, 0};

// An array of pointers rather than of structures: growing it moves the pointers, while drivers
// already handed out keep their addresses.
diff_driver **user_drivers = nullptr;
size_t user_driver_count = 0;
size_t user_driver_capacity = 0;

// The attribute is interned at the first path lookup and then kept; the value is filled in anew by
// each lookup.
attr_check driver_check = {nullptr, nullptr};

// Returns 1 on success, as diff_driver_config must report for a handled key.
int take_text(const char **where, const char *key, const char *value)
{
    if (!value)
        return cfg_error_missing_value(key);
    // The old text may be a built-in one; drivers live until the end.
    *where = mem_dup_text(value);
    return 1;
}

} // namespace

// The name need not end at length, because diff_driver_for_key passes a piece of a longer key.
// Comparing lengths first keeps "min" from matching "mine". Configured drivers come first, so a
// configured "default" hides the fixed one.
diff_driver *diff_driver_find(const char *name, size_t length)
{
    for (size_t k = 0; k < user_driver_count; k++)
        if (strlen(user_drivers[k]->name) == length && !strncmp(user_drivers[k]->name, name, length))
            return user_drivers[k];
    for (diff_driver &d : builtin_drivers)
        if (strlen(d.name) == length && !strncmp(d.name, name, length))
            return &d;
    if (length == strlen(diff_driver_default_name) && !strncmp(name, diff_driver_default_name, length))
        return &default_driver;
    return nullptr;
}

diff_driver *diff_driver_by_name(const char *name)
{
    return diff_driver_find(name, strlen(name));
}

// Null means that no driver applies: attributes are switched off, the lookup failed, the attribute
// is unspecified, or its value names an unknown driver.
diff_driver *diff_driver_for_path(const char *path)
{
    if (!path || !diff_attributes_enabled)
        return nullptr;
    if (!driver_check.attr)
        driver_check.attr = attr_intern(driver_attribute);
    if (attr_lookup_path(path, 1, &driver_check))
        return nullptr;
    const char *value = driver_check.value;
    // The set and unset states are recognised by pointer, not by text, so these tests must come
    // before the value is used as a driver name.
    if (value == attr_value_set)
        return &text_driver;
    if (value == attr_value_unset)
        return &binary_driver;
    if (!value)
        return nullptr;
    return diff_driver_by_name(value);
}

// Creates the driver as a side effect when the name is new, but only after the sub-key has
// matched, so asking about another sub-key adds nothing.
diff_driver *diff_driver_for_key(const char *key, const char *sub_key)
{
    size_t prefix = strlen(driver_key_prefix);
    if (strncmp(key, driver_key_prefix, prefix))
        return nullptr;
    const char *name = key + prefix;
    // The last dot splits name from sub-key, so names may hold dots: "diff.a.b.binary" gives the
    // name "a.b". An empty name, as in "diff..binary", is refused.
    const char *dot = strrchr(name, '.');
    if (!dot || dot == name || strcmp(dot + 1, sub_key))
        return nullptr;
    size_t length = static_cast<size_t>(dot - name);
    diff_driver *driver = diff_driver_find(name, length);
    // The fixed default driver is not handed out for change; a key such as "diff.default.binary"
    // gets a driver of its own instead.
    if (driver && driver != &default_driver)
        return driver;
    driver = static_cast<diff_driver *>(mem_alloc_zeroed(1, sizeof(diff_driver)));
    driver->name = mem_dup_bytes(name, length);
    // Zeroed memory would mean text here, so the "not set" state has to be stored explicitly. The
    // zeroes suit the other fields: no texts, basic expressions, no caching.
    driver->binary = -1;
    if (user_driver_count == user_driver_capacity) {
        // Grows by about half plus a constant, which also gets it off zero: 0, 24, 60, 114.
        user_driver_capacity = (user_driver_capacity * 3 + 48) / 2;
        user_drivers = static_cast<diff_driver **>(
            mem_resize(user_drivers, user_driver_capacity * sizeof(*user_drivers)));
    }
    user_drivers[user_driver_count++] = driver;
    return driver;
}

// Tries the sub-keys one after another. At most one can match, since diff_driver_for_key compares
// everything after the last dot.
int diff_driver_config(const char *key, const char *value)
{
    diff_driver *driver;
    if ((driver = diff_driver_for_key(key, sub_key_funcname))) {
        // Both pattern keys share one field, so whichever is read last wins, and the flag must
        // change with it to say which syntax the text uses.
        driver->funcname_flags = 0;
        return take_text(&driver->funcname_pattern, key, value);
    }
    if ((driver = diff_driver_for_key(key, sub_key_xfuncname))) {
        driver->funcname_flags = 1;
        return take_text(&driver->funcname_pattern, key, value);
    }
    if ((driver = diff_driver_for_key(key, sub_key_binary))) {
        // A key without a value is not "auto" and goes to cfg_parse_bool, as do the ordinary
        // boolean words.
        if (value && !strcasecmp(value, binary_auto_word))
            driver->binary = -1;
        else
            driver->binary = cfg_parse_bool(key, value);
        return 1;
    }
    if ((driver = diff_driver_for_key(key, sub_key_command)))
        return take_text(&driver->external_command, key, value);
    if ((driver = diff_driver_for_key(key, sub_key_textconv)))
        return take_text(&driver->text_conversion, key, value);
    if ((driver = diff_driver_for_key(key, sub_key_cache))) {
        driver->cache_conversions = cfg_parse_bool(key, value);
        return 1;
    }
    if ((driver = diff_driver_for_key(key, sub_key_word_regex)))
        return take_text(&driver->word_pattern, key, value);
    return 0;
}
