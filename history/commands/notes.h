// The notes command: lists, adds, copies, appends to, edits, shows, removes
// and prunes the notes of a notes reference, each change recorded as a
// commit of the notes tree. Requires the option parser, the configuration,
// the editor, message clean-up, revision names, the object store and the
// notes library (history/notes/).
#pragma once

int notes_command(int argc, const char **argv, const char *prefix);
