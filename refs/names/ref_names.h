// Reference names: the namespaces that vok creates and the rules a name must
// obey.
//
// A full reference name is a relative path below the repository directory.
// Every name the program creates, except the head "HEAD", lies in the top
// namespace, whose prefix is the reference directory's name and '/'; local
// branches and tags have their own prefixes inside it. ref_check_name decides
// whether a text may be used as a name: its components cannot begin with '.',
// so no name climbs out of the repository directory, and it holds none of
// the bytes that revision expressions or the file system give a meaning.
// Requires nothing.
#pragma once

// The top namespace ("refs/") and the reference directory's name ("refs").
extern const char ref_top_prefix[];
extern const char ref_top_dir_name[];
// Local branches, tags, remote-tracking branches and replacement
// references.
extern const char ref_branch_prefix[];
extern const char ref_tag_prefix[];
extern const char ref_remote_prefix[];
extern const char ref_replace_prefix[];
// The head reference.
extern const char ref_head_name[];

// Results of ref_check_name.
constexpr int ref_name_valid = 0;
constexpr int ref_name_invalid = -1;
constexpr int ref_name_one_level = -2; // valid bytes, but no '/' (like "HEAD")
constexpr int ref_name_pattern = -3;   // valid with one whole-component '*'

// Checks name against the reference name rules in one pass: components are
// separated by runs of '/' (leading ones are skipped), none may be empty or
// begin with '.'; control bytes, space, '~', '^', ':', '\\', '?' and '[' are
// refused anywhere, as are "..", "@{", a trailing '.', a directory
// component ending in ".lock" and (for names of more than one level) a
// trailing ".lock", since reference listings pass over such files and
// directories; '*' is allowed once, as a whole component. One of the
// ref_name_ results.
int ref_check_name(const char *name);

// 1 when name may be stored, locked or removed as a reference file: it
// passes ref_check_name with ref_name_valid, or it is a one-level name made
// of capital letters and '_' only (like "HEAD"), so that no name can stand
// for one of the repository's other files ("config", "index", ...). Else 0.
int ref_name_is_storable(const char *name);
// Why ref_name_is_storable refuses name, as a short static text for an
// error message ("it holds '..'"); null when the name is storable.
const char *ref_name_refusal(const char *name);
