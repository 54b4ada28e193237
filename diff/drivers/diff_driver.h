// Diff drivers: how the files of a path are compared.
//
// A path's driver is chosen by its "diff" attribute: set gives the text
// driver, unset the binary driver, a value names a driver. A driver says
// whether the files are binary, which regular expression finds the
// function line shown in hunk headers, what a word is for word diff, which
// command converts the content to text first, and which external program
// replaces the built-in patch. Twelve drivers for common languages are
// built in; configuration ("diff.<name>.<key>") changes them or defines
// more. Drivers live until the process ends. Requires index/attributes and
// base/config.
#pragma once

#include <cstddef>

struct diff_driver {
    const char *name;
    const char *external_command;
    int binary; // -1 not set, 0 text, 1 binary
    const char *funcname_pattern;
    int funcname_flags; // 0 basic expressions, 1 extended
    const char *word_pattern;
    const char *text_conversion;
    void *conversion_cache;
    int cache_conversions;
};

// The driver names that the attribute's set and unset states stand for,
// and the driver of paths without one.
extern const char diff_driver_default_name[];

// Whether drivers and white-space rules are looked up by attribute; off
// when the paths compared are not paths of a work tree.
extern int diff_attributes_enabled;

diff_driver *diff_driver_find(const char *name, size_t length);
diff_driver *diff_driver_by_name(const char *name);
diff_driver *diff_driver_for_path(const char *path);
diff_driver *diff_driver_for_key(const char *key, const char *sub_key);
// 1 handled, 0 not a driver key, -1 error.
int diff_driver_config(const char *key, const char *value);
