// Per-link settings of nested repositories.
//
// Each nested-repository link may have a name, bound to its path, and an
// ignore mode bound to the name. Both come from the link configuration file
// at the top of the work tree and from keys of the same section in the
// ordinary configuration; commands load the file first, so the ordinary
// configuration's values replace the file's. The two lists live for the
// whole process. Requires base/config/config.h, base/text/name_list.h,
// base/repo/setup.h (the work tree) and diff/settings/link_ignore.h.
#pragma once

// The section prefix of link keys, with its dot.
extern const char sublink_section_prefix[];
// The name of the link configuration file at the top of the work tree.
extern const char sublink_config_file_name[];

// Applies the configured ignore mode of the link at path, if it has one,
// to the ignore bits of flags.
void sublink_apply_configured_ignore(unsigned *flags, const char *path);
// Records one key that starts with the section prefix (name.path or
// name.ignore; others are ignored). Always 0.
int sublink_config_entry(const char *key, const char *value);
// Configuration callback for the link configuration file.
int sublink_config_callback(const char *key, const char *value, void *data);
// Reads the link configuration file of the work tree (a missing file, or no
// work tree, reads nothing).
void sublink_load_config_file();
