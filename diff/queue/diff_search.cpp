/*
 * Filters pending_diff_queue by how often a text occurs in the two sides of each pair.
 * diff_search_pairs compiles a regular expression once if needed, then has each pair's sides
 * loaded, counted and dropped again, and either removes single pairs or decides on the whole
 * queue.
 */
#include "diff/queue/diff_search.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/report/report.h"
#include "platform/regex.h"

namespace {

struct searcher {
    const char *text;
    size_t length;
    bool regex;
    regex_t compiled;
};

size_t count_regex(const regex_t *compiled, const char *data, size_t size)
{
    size_t count = 0, at = 0;
    // The bound includes size so that an empty match at the end counts too: "x*" on "ab" matches
    // at 0, 1 and 2, giving 3.
    while (at <= size) {
        regmatch_t match[1];
        // With REG_STARTEND the range comes from these offsets, so the data needs no terminating
        // NUL and may contain some.
        match[0].rm_so = static_cast<regoff_t>(at);
        match[0].rm_eo = static_cast<regoff_t>(size);
        if (regexec(compiled, data, 1, match, REG_STARTEND))
            break;
        count++;
        size_t end = static_cast<size_t>(match[0].rm_eo);
        // An empty match moves on by one byte, so that the search ends.
        at = end > static_cast<size_t>(match[0].rm_so) ? end : end + 1;
    }
    return count;
}

size_t occurrences(const searcher &search, diff_side *side)
{
    // The mode is tested first because loading a missing side is fatal. Directories and unreadable
    // sides count as 0.
    if (!side->mode || diff_side_is_dir(side) || diff_side_load(side, 0) < 0)
        return 0;
    if (search.regex)
        return side->size ? count_regex(&search.compiled, side->content, side->size) : 0;
    return diff_search_count_literal(side->content, side->size, search.text, search.length);
}

// The contents loaded to count are dropped again: a search holds one pair
// at a time.
bool changes_text(const searcher &search, diff_pair *pair)
{
    bool changes = occurrences(search, pair->one) != occurrences(search, pair->two);
    diff_pair_drop_contents(pair);
    return changes;
}

} // namespace

size_t diff_search_count_literal(const char *data, size_t size, const char *text, size_t length)
{
    // An empty needle would be found at the same place forever.
    if (!length)
        return 0;
    std::string_view haystack(data, size), needle(text, length);
    size_t count = 0;
    for (size_t at = haystack.find(needle); at != std::string_view::npos;
         at = haystack.find(needle, at + length))
        count++;
    return count;
}

void diff_search_pairs(const char *text, int mode)
{
    searcher search{text, strlen(text), mode == diff_search_regex, {}};
    if (search.regex) {
        int error = regcomp(&search.compiled, text, REG_EXTENDED | REG_NEWLINE);
        if (error) {
            char message[256];
            regerror(error, &search.compiled, message, sizeof message);
            fatal_exit("invalid regular expression '%s': %s", text, message);
        }
    }
    diff_queue &queue = pending_diff_queue;
    if (mode == diff_search_whole_queue) {
        bool any = false;
        for (int k = 0; k < queue.count && !any; k++)
            any = changes_text(search, queue.items[k]);
        if (!any)
            diff_queue_clear(&queue);
    } else {
        // Kept pairs move down in place and keep their order; kept never passes k, so no unread
        // pair is overwritten.
        int kept = 0;
        for (int k = 0; k < queue.count; k++) {
            diff_pair *pair = queue.items[k];
            if (changes_text(search, pair))
                queue.items[kept++] = pair;
            else
                diff_pair_free(pair);
        }
        queue.count = kept;
    }
    if (search.regex)
        regfree(&search.compiled);
}
