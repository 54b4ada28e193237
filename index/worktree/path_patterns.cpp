// Matching names against the path patterns of a command line.

#include "index/worktree/dir_scan.h"

#include <cstdlib>
#include <cstring>

#include "base/report/memory.h"
#include "base/text/text.h"
#include "platform/fnmatch.h"

namespace {

// How one pattern matches the name (both past the prefix).
int match_one(const char *pattern, const char *name, size_t length)
{
    // A pattern that was nothing but the prefix is empty by now and covers every name below it:
    // "sub/" with a prefix of 4 matches "sub/f".
    if (!*pattern)
        return pattern_match_leading_dir;
    size_t literal = 0;
    while (pattern[literal] && !byte_is_glob_special(static_cast<unsigned char>(pattern[literal])))
        literal++;
    // The length test comes first so that memcmp stays within the name's length bytes.
    if (literal > length || memcmp(pattern, name, literal))
        return pattern_match_none;

    size_t pattern_length = literal + strlen(pattern + literal);
    // The whole pattern is first compared as plain text, so a name that itself contains the glob
    // characters can still match exactly. Only when that fails is fnmatch tried.
    if (pattern_length > length || memcmp(pattern + literal, name + literal, pattern_length - literal)) {
        if (literal == pattern_length)
            return pattern_match_none;
        int matched;
        // fnmatch needs terminated text. When the name goes on past length, just the counted bytes
        // are copied, so name[length] must be readable.
        if (name[length] == '\0') {
            matched = !fnmatch(pattern + literal, name + literal, 0);
        } else {
            char *copy = mem_dup_bytes(name + literal, length - literal);
            matched = !fnmatch(pattern + literal, copy, 0);
            free(copy);
        }
        return matched ? pattern_match_wildcard : pattern_match_none;
    }
    if (pattern_length == length)
        return pattern_match_exact;
    // The name starts with the pattern and is longer, so the match must end at a directory
    // boundary: "dir" takes "dir/x" but not "dirx".
    if (pattern[pattern_length - 1] == '/' || name[pattern_length] == '/')
        return pattern_match_leading_dir;
    return pattern_match_none;
}

} // namespace

int ign_pathlist_best_match(const char *const *patterns, const char *name, size_t length,
                            size_t prefix_length, unsigned char *seen)
{
    if (!patterns)
        return pattern_match_leading_dir;
    if (length < prefix_length)
        return pattern_match_none;
    int best = pattern_match_none;
    for (size_t i = 0; patterns[i]; i++) {
        // A skipped pattern adds nothing to best either, so the result can be none for a name it
        // would match.
        if (seen && seen[i] == pattern_match_exact)
            continue;
        const char *pattern = patterns[i];
        // Stepping over the prefix would run past the end of a shorter pattern.
        if (strlen(pattern) < prefix_length)
            continue;
        int kind = match_one(pattern + prefix_length, name + prefix_length, length - prefix_length);
        if (seen && kind > seen[i])
            seen[i] = static_cast<unsigned char>(kind);
        if (kind > best)
            best = kind;
    }
    return best;
}
