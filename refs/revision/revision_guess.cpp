// Guessing which reference a short name means: the short name goes through
// the six short-name rules in order, and every rule that names an existing
// reference (or, for the log form, a reference with a log) counts.
#include <cstdlib>
#include <cstring>

#include "base/config/settings.h"
#include "base/files/path.h"
#include "base/locations/path_buffers.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "platform/platform.h"
#include "refs/log/ref_log.h"
#include "refs/names/ref_names.h"
#include "refs/revision/revision.h"
#include "refs/store/ref_store.h"

namespace {

const char rule_placeholder[] = "%.*s";

// Writes rule with the short name in place of its placeholder into buffer
// (path_max_length + 1 bytes): 0, or -1 when it does not fit.
int format_rule(const char *rule, const char *text, size_t length, char *buffer)
{
    const char *at = strstr(rule, rule_placeholder);
    if (!at)
        return -1;
    size_t before = size_t(at - rule);
    const char *after = at + strlen(rule_placeholder);
    size_t after_length = strlen(after);
    if (before + length + after_length > path_max_length)
        return -1;
    memcpy(buffer, rule, before);
    memcpy(buffer + before, text, length);
    memcpy(buffer + before + length, after, after_length + 1);
    return 0;
}

// A short name, with a branch shorthand that makes up the whole of it
// replaced by its expansion.
struct guess_name {
    text_buf expansion;
    const char *text;
    size_t length;

    guess_name(const char *given, size_t given_length) : text(given), length(given_length)
    {
        int consumed = revname_expand_branch_shorthand(given, given_length, &expansion);
        if (consumed > 0 && static_cast<size_t>(consumed) == given_length) {
            text = expansion.data;
            length = expansion.length;
        }
    }
    guess_name(const guess_name &) = delete;
    guess_name &operator=(const guess_name &) = delete;
    ~guess_name() { tbuf_free_data(&expansion); }
};

bool has_regular_log(const char *name)
{
    char path[path_max_length + 1];
    path_in_repo_into(path, sizeof path, "%s/%s", refhist_dir_name, name);
    file_status st;
    return !win_stat_follow(path, &st) && (st.mode & file_type_mask) == file_type_regular;
}

} // namespace

int revname_guess_ref(const char *text, size_t length, content_id *id, char **full_name)
{
    guess_name name(text, length);
    *full_name = nullptr;
    int matches = 0;
    for (const char *const *rule = ref_rule_formats; *rule; rule++) {
        char candidate[path_max_length + 1];
        if (format_rule(*rule, name.text, name.length, candidate))
            continue;
        content_id scratch;
        unsigned flags = 0;
        const char *resolved = ref_resolve_chain(candidate, matches ? &scratch : id, 1, &flags);
        if (!resolved) {
            if ((flags & ref_flag_symbolic) && strcmp(candidate, ref_head_name))
                report_warning("ignoring dangling symbolic reference %s", candidate);
            continue;
        }
        if (!matches++)
            *full_name = mem_dup_text(resolved);
        if (!ref_warn_ambiguous)
            break;
    }
    return matches;
}

int revname_guess_refhist(const char *text, size_t length, content_id *id, char **full_name)
{
    guess_name name(text, length);
    *full_name = nullptr;
    int matches = 0;
    for (const char *const *rule = ref_rule_formats; *rule; rule++) {
        char candidate[path_max_length + 1];
        if (format_rule(*rule, name.text, name.length, candidate))
            continue;
        content_id found;
        const char *resolved = ref_resolve_chain(candidate, &found, 1, nullptr);
        if (!resolved)
            continue;
        const char *logged = nullptr;
        if (has_regular_log(candidate))
            logged = candidate;
        else if (strcmp(resolved, candidate) && has_regular_log(resolved))
            logged = resolved;
        if (!logged)
            continue;
        if (!matches++) {
            *id = found;
            *full_name = mem_dup_text(logged);
        }
        if (!ref_warn_ambiguous)
            break;
    }
    return matches;
}
