// The replace command: lists, creates and deletes replacement references,
// which make the object store read one object wherever another is asked
// for. Requires the option parser, revision names, the reference name
// rules, the reference store and updates.
#pragma once

int replace_command(int argc, const char **argv, const char *prefix);
