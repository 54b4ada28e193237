// The check-ref-format: tells whether a text is a valid reference name, prints
// its normalised form or a branch's name. Requires the reference names
// and the branch-name shorthand.
#pragma once

int ref_name_check_command(int argc, const char **argv, const char *prefix);
