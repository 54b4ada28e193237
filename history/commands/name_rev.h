// The name-rev command: names commits by the references they can be reached
// from, in the ancestry forms of revision expressions ("main~2",
// "v1.0~1^2"). Requires the option parser, revision names, the object table,
// commits and tags, and the reference store.
#pragma once

int name_by_ref_command(int argc, const char **argv, const char *prefix);
