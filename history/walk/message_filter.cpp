// Matching commit texts against the walk's author, committer and message
// patterns.
#include "history/walk/message_filter.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/report/report.h"
#include "base/text/case_fold.h"
#include "objects/commit/commit.h"
#include "platform/regex.h"

// Field is one of the msgfilter_field constants. The compiled expression holds a value only while
// is_compiled is set, which decides whether msgfilter_release may call regfree.
struct msgfilter_pattern {
    int field;
    std::string text;
    regex_t compiled;
    bool is_compiled = false;
};

// Entries are held by pointer, so a growing vector does not relocate a compiled regex_t.
struct msgfilter_patterns {
    std::vector<msgfilter_pattern *> list;
};

namespace {

bool contains_fixed(std::string_view haystack, std::string_view needle, bool ignore_case)
{
    if (!ignore_case)
        return haystack.find(needle) != std::string_view::npos;
    const char *found_end;
    return casefold_find(haystack.data(), haystack.data() + haystack.size(), needle.data(),
                         needle.size(), &found_end) != nullptr;
}

bool pattern_matches(const walk_message_filter &filter, const msgfilter_pattern &pattern,
                     std::string_view text)
{
    if (filter.fixed_strings)
        return contains_fixed(text, pattern.text, filter.regex_flags & REG_ICASE);
    // regexec needs a terminated string, and the view is usually a slice from the middle of the
    // commit text.
    std::string line(text);
    return regexec(&pattern.compiled, line.c_str(), 0, nullptr, 0) == 0;
}

// The identity of a header line behind its keyword: up to and with the last
// '>' that lies at least one byte into it, else the whole rest.
std::string_view identity_part(std::string_view rest)
{
    size_t close = rest.rfind('>');
    if (close == std::string_view::npos || close == 0)
        return rest;
    return rest.substr(0, close + 1);
}

// Any field other than author gives the committer keyword, so message patterns must be sorted out
// before the call, as msgfilter_matches does.
const char *field_keyword(int field)
{
    return field == msgfilter_field_author ? commit_author_keyword : commit_committer_keyword;
}

} // namespace

// Meant for a record that holds no patterns: the pointer is overwritten, not freed.
void msgfilter_init(walk_message_filter *filter)
{
    filter->patterns = nullptr;
    filter->regex_flags = REG_NEWLINE;
    filter->fixed_strings = false;
    filter->all_match = false;
}

void msgfilter_add(walk_message_filter *filter, int field, const char *pattern)
{
    if (!filter->patterns)
        filter->patterns = new msgfilter_patterns;
    auto *entry = new msgfilter_pattern;
    entry->field = field;
    entry->text = pattern;
    filter->patterns->list.push_back(entry);
}

bool msgfilter_has_patterns(const walk_message_filter *filter)
{
    return filter->patterns && !filter->patterns->list.empty();
}

// Must run after the last msgfilter_add and before msgfilter_matches unless the strings are fixed,
// because regexec reads the compiled form. A repeated call compiles only patterns added since;
// earlier ones keep the flags they were compiled with.
void msgfilter_compile(walk_message_filter *filter)
{
    if (!filter->patterns || filter->fixed_strings)
        return;
    for (msgfilter_pattern *pattern : filter->patterns->list) {
        if (pattern->is_compiled)
            continue;
        int error = casefold_regcomp(&pattern->compiled, pattern->text.c_str(), filter->regex_flags);
        if (error) {
            char reason[1024];
            regerror(error, &pattern->compiled, reason, sizeof reason);
            fatal_exit("invalid pattern '%s': %s", pattern->text.c_str(), reason);
        }
        pattern->is_compiled = true;
    }
}

// Goes through the text once, line by line, and records in hit which patterns have matched on some
// line. A pattern therefore cannot span lines, while several patterns may be satisfied by
// different lines. The verdict is formed only after the whole text has been read.
bool msgfilter_matches(const walk_message_filter *filter, const char *text)
{
    if (!msgfilter_has_patterns(filter))
        return true;
    const std::vector<msgfilter_pattern *> &list = filter->patterns->list;
    std::vector<bool> hit(list.size(), false);

    bool in_body = false;
    std::string_view rest(text);
    while (!rest.empty()) {
        size_t newline = rest.find('\n');
        std::string_view line = rest.substr(0, newline);
        rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
        // Only the first empty line switches to the message; later ones are searched like other
        // message lines, so "^$" can match them.
        if (!in_body && line.empty()) {
            in_body = true;
            continue;
        }
        for (size_t i = 0; i < list.size(); i++) {
            const msgfilter_pattern &pattern = *list[i];
            if (hit[i])
                continue;
            if (pattern.field == msgfilter_field_message) {
                if (in_body && pattern_matches(*filter, pattern, line))
                    hit[i] = true;
                continue;
            }
            if (in_body)
                continue;
            const char *keyword = field_keyword(pattern.field);
            size_t keyword_length = strlen(keyword);
            // A line shorter than the keyword yields a shorter piece and so compares unequal,
            // without a length check.
            if (line.substr(0, keyword_length) != keyword)
                continue;
            if (pattern_matches(*filter, pattern, identity_part(line.substr(keyword_length))))
                hit[i] = true;
        }
    }

    // One missed identity pattern rejects the commit at once. With message hits of no and yes,
    // any_message ends true and every_message false, so all_match alone decides the outcome.
    bool any_message = false, every_message = true, has_message = false;
    for (size_t i = 0; i < list.size(); i++) {
        if (list[i]->field != msgfilter_field_message) {
            if (!hit[i])
                return false;
            continue;
        }
        has_message = true;
        any_message = any_message || hit[i];
        every_message = every_message && hit[i];
    }
    if (!has_message)
        return true;
    return filter->all_match ? every_message : any_message;
}

// The pointer is reset, so a second release does nothing and new patterns can be added afterwards.
void msgfilter_release(walk_message_filter *filter)
{
    if (!filter->patterns)
        return;
    for (msgfilter_pattern *pattern : filter->patterns->list) {
        if (pattern->is_compiled)
            regfree(&pattern->compiled);
        delete pattern;
    }
    delete filter->patterns;
    filter->patterns = nullptr;
}
