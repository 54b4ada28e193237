// The commands that expose single references to scripts: update-ref sets or
// deletes one reference, optionally checking its old value; symbolic-ref
// reads or writes a symbolic reference; check-ref-format tells whether a
// text is a valid reference name, prints its normalised form or a branch's
// name. Requires the option parser, the configuration reader, repository
// discovery and the reference store and updates.
#pragma once

int ref_update_command(int argc, const char **argv, const char *prefix);
int ref_symbolic_command(int argc, const char **argv, const char *prefix);
int ref_name_check_command(int argc, const char **argv, const char *prefix);
