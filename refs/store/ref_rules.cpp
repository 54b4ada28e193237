// The short-name rules: expanding a short name into full names, and
// shortening a full name back.
#include <cstdio>
#include <cstring>

#include "base/files/path.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "refs/names/ref_names.h"
#include "refs/store/ref_store.h"

// Maps between short and full reference names through an ordered table of formats.
// ref_abbreviate_name applies it backwards: it cuts a rule's fixed parts off the full name and
// asks the repository whether another rule claims the remainder. ref_matches_rules applies a given
// table forwards by comparing text alone, and ref_strip_namespace only skips a known prefix. Table
// order decides which short names count as ambiguous.
const char *const ref_rule_formats[] = {
    "%.*s",
    "refs/%.*s",
    "refs/tags/%.*s",
    "refs/heads/%.*s",
    "refs/remotes/%.*s",
    "refs/remotes/%.*s/HEAD",
    nullptr,
};

namespace {

const char placeholder[] = "%.*s";
constexpr size_t placeholder_length = sizeof(placeholder) - 1;

// A rule split at its one placeholder.
struct rule_pattern {
    // Points at the start of the format itself, so the text does not end at the placeholder and
    // needs its length.
    const char *before;
    size_t before_length;
    const char *after;
    size_t after_length;
};

rule_pattern patterns[8];
// Zero until build_patterns has run, which makes later calls return at once.
size_t pattern_count;

void build_patterns()
{
    if (pattern_count)
        return;
    for (size_t i = 0; ref_rule_formats[i]; i++) {
        const char *format = ref_rule_formats[i];
        const char *at = strstr(format, placeholder);
        // Another conversion would make snprintf read arguments that rule_names_existing does not
        // pass.
        if (!at || strstr(at + placeholder_length, placeholder) ||
            strchr(at + placeholder_length, '%') || memchr(format, '%', size_t(at - format)))
            fatal_exit("short-name rule \"%s\" does not hold exactly one placeholder", format);
        // "refs/remotes/%.*s/HEAD" gives before_length 13 and the after text "/HEAD" with length
        // 5.
        patterns[i] = {format, size_t(at - format), at + placeholder_length,
                       strlen(at + placeholder_length)};
        pattern_count = i + 1;
    }
}

// 1 when formatting rule i with the candidate names an existing reference.
int rule_names_existing(size_t i, const char *candidate, size_t length)
{
    char full[path_max_length + 1];
    // The precision is needed because candidate runs on to the end of the full name: "origin/HEAD"
    // with length 6 formats as "origin".
    int written = snprintf(full, sizeof full, ref_rule_formats[i], static_cast<int>(length),
                           candidate);
    if (written < 0 || static_cast<size_t>(written) >= sizeof full)
        return 0;
    content_id id;
    return !ref_read_id(full, &id);
}

} // namespace

char *ref_abbreviate_name(const char *full_name, int strict)
{
    build_patterns();
    size_t full_length = strlen(full_name);
    // Rule 0 would only give the full name back, which the final copy does anyway.
    for (size_t i = pattern_count - 1; i >= 1; i--) {
        const rule_pattern &rule = patterns[i];
        // The length test keeps the two fixed parts from overlapping: "refs/remotes/HEAD" has 17
        // characters, fewer than 13 + 5, though both comparisons would match.
        if (full_length <= rule.before_length + rule.after_length ||
            strncmp(full_name, rule.before, rule.before_length) ||
            strcmp(full_name + full_length - rule.after_length, rule.after))
            continue;
        const char *candidate = full_name + rule.before_length;
        size_t length = full_length - rule.before_length - rule.after_length;
        bool rejected = false;
        // For "refs/heads/topic", "topic" is checked against rules 0 to 2; if "refs/tags/topic"
        // exists, rule 1 offers "heads/topic" next.
        size_t limit = strict ? pattern_count : i;
        for (size_t j = 0; j < limit && !rejected; j++)
            if (j != i && rule_names_existing(j, candidate, length))
                rejected = true;
        if (!rejected)
            return mem_dup_bytes(candidate, length);
    }
    return mem_dup_text(full_name);
}

const char *ref_strip_namespace(const char *full_name)
{
    // The result points into full_name and lives no longer than it.
    for (const char *prefix : {ref_branch_prefix, ref_tag_prefix, ref_remote_prefix}) {
        size_t length = strlen(prefix);
        if (!strncmp(full_name, prefix, length))
            return full_name + length;
    }
    return full_name;
}

int ref_matches_rules(const char *short_name, const char *full_name,
                      const char *const *formats)
{
    int length = static_cast<int>(strlen(short_name));
    char candidate[path_max_length + 1];
    for (const char *const *format = formats; *format; format++) {
        int written = snprintf(candidate, sizeof candidate, *format, length, short_name);
        // A truncated candidate is skipped, so it cannot match by its cut-off text.
        if (written >= 0 && static_cast<size_t>(written) < sizeof candidate &&
            !strcmp(candidate, full_name))
            return 1;
    }
    return 0;
}
