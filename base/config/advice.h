// Advice switches.
//
// Some messages carry an extra hint for new users. Each hint has a switch
// that the configuration can turn off: a key of the advice family
// ("advice.<name>", read through the default configuration callback) set
// to false. Also the common fatal error for an operation tried while the
// index holds unmerged files. Requires the configuration's typed parsers
// and base/report/report.h.
#pragma once

struct advice_switch_set {
    int push_refused;      // pushNonFastForward: after a refused push
    int status_hints;      // statusHints: in the long status output
    int worktree_change;   // commitBeforeMerge: after a failed or conflicted
                           // change of the working tree
    int unmerged_files;    // resolveConflict: how to resolve unmerged files
    int implicit_identity; // implicitIdentity: after a commit whose identity
                           // was guessed
    int detached_head;     // detachedHead: after switching to a detached head
};
// Non-zero: show the hint. All start on.
extern advice_switch_set advice_switches;

// For a key of the advice family: the switch named after the prefix (names
// compared exactly, as the reader lower-cases them) is set to the boolean
// value; unknown names are ignored. Always 0.
int advice_config_handler(const char *key, const char *value);

// Fatal: the operation cannot be done while files are unmerged; with the
// unmerged-files switch on, the message also says how to resolve them.
[[noreturn]] void fatal_unmerged_files(const char *operation);
