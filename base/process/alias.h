// Command aliases: configured words that stand for a command line.
//
// An alias is the value of a key in the alias section ("alias.WORD"). A
// value that begins with '!' is a shell command; any other is split into
// words the way a shell would split a simple command line (white space,
// single and double quotes, backslashes) but without any expansion.
// Requires the configuration reader and the memory wrappers.
#pragma once

// The section prefix of alias keys.
extern const char alias_section_prefix[];

// A new copy of the alias text for word, or null. The last definition
// wins; an alias key without a value is fatal.
char *cfg_lookup_alias(const char *word);

// Splits text, edited in place, into words: *argv becomes a new
// null-terminated vector (free it with free(); the words point into text).
// The word count, or -1 (text ends in a backslash) or -2 (a quote is not
// closed), when *argv is set to null.
int proc_split_command_line(char *text, const char ***argv);
// The message for a negative result of proc_split_command_line.
const char *proc_split_error_text(int result);
