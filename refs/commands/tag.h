// The tag command: lists tags (with message lines, or only those containing
// given commits), deletes and verifies named tags, and creates lightweight,
// annotated and signed tags. Requires the option parser, the configuration,
// the editor, message clean-up, identities, revision names, the object
// store, commits, the reference store and updates, and refs/tags/.
#pragma once

int tag_command(int argc, const char **argv, const char *prefix);
