// Lists of command names found on disk, and their display in columns.
//
// A cmdname_list holds the names of the programs that carry the program
// prefix ("vok-") in the exec directory and in the directories of the
// program search path, without the prefix and without the executable
// suffix. The help command lists them in columns and the corrector guesses
// from them. Lists sort by name (or, for the corrector, by the distance it
// stores in each entry's int field), drop duplicates, merge and subtract.
// Requires the platform's directory listing, status and runnable-file test,
// the exec path, and the memory wrappers.
#pragma once

// One name; allocated as length + 5 bytes. The corrector reuses the int
// field for its edit distance.
struct cmdname_entry {
    int length;
    char name[];
};

struct cmdname_list {
    int capacity = 0;
    int count = 0;
    cmdname_entry **entries = nullptr;
};

// The prefix of the programs that are vok commands.
extern const char cmdname_program_prefix[];

void help_cmdlist_add(cmdname_list *list, const char *name, int length);
// 1 when an entry's name equals name (linear, exact), else 0.
int help_cmdlist_has(const cmdname_list *list, const char *name);
// Moves every entry of source to the end of destination; source is left
// empty.
void help_cmdlist_merge_into(cmdname_list *destination, cmdname_list *source);
// Frees the entries that repeat the name of the one before (sorted list).
void help_cmdlist_dedup(cmdname_list *list);
// Removes from list every name that exclusions holds; both sorted by name.
// The removed entries are not freed (exclusions keeps its own).
void help_cmdlist_subtract(cmdname_list *list, const cmdname_list *exclusions);
// Orders by name; and by the distance in the int field, then by name.
int help_cmdlist_cmp_name(const void *a, const void *b);
int help_cmdlist_cmp_distance(const void *a, const void *b);
void help_cmdlist_sort(cmdname_list *list, int (*compare)(const void *, const void *));
// Frees every entry and the array; the list is empty afterwards.
void help_cmdlist_free(cmdname_list *list);

// Adds the runnable regular files of directory whose names begin with
// prefix (null: the program prefix), without the prefix and the executable
// suffix. A directory that cannot be opened adds nothing.
void help_cmdlist_scan_dir(cmdname_list *list, const char *directory, const char *prefix);
// Fills exec_list from the exec directory and path_list from the other
// directories of the program search path, each sorted without duplicates;
// names in both stay only in exec_list.
void help_collect_commands(const char *prefix, cmdname_list *exec_list, cmdname_list *path_list);

// Prints the names in columns as wide as longest + 1 within the width that
// the COLUMNS variable gives (79 when it is unset or not positive).
void help_print_columns(const cmdname_list *list, int longest);
// Prints both lists under headers naming the title and where they come
// from.
void help_list_all_commands(const char *title, const cmdname_list *exec_list,
                            const cmdname_list *path_list);
