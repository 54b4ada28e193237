// The describe command: names a commit by the nearest tag in its history,
// with the number of commits since and the commit's abbreviated id, or
// hands over to name-rev for the tags that contain it. Requires the option
// parser, revision names, the object table, commits and tags, the reference
// store and name-rev (history/commands/name_rev.h).
#pragma once

int nearest_tag_command(int argc, const char **argv, const char *prefix);
