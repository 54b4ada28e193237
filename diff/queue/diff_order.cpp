/*
 * Reorders the pending queue by the patterns of a file. The text is cut into patterns, each pair
 * gets the index of the first one its path matches, and a sort by that index is written back into
 * the same array. Pairs are only moved, so the queue's count and ownership stay as they were.
 */
#include "diff/queue/diff_order.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/report/report.h"
#include "base/text/text_buf.h"
#include "platform/fnmatch.h"

namespace {

// Prefers the new side, so a renamed file is ranked by its new path.
const char *pair_path(const diff_pair *pair)
{
    return pair->two->mode ? pair->two->path : pair->one->path;
}

} // namespace

std::vector<std::string> diff_order_patterns(const char *text, size_t size)
{
    std::vector<std::string> patterns;
    size_t at = 0;
    while (at < size) {
        const char *start = text + at;
        const char *newline = static_cast<const char *>(memchr(start, '\n', size - at));
        size_t length = newline ? static_cast<size_t>(newline - start) : size - at;
        // Steps over the newline; after a last line without one, at passes size and the loop ends.
        at += length + 1;
        // Done before the test for emptiness, so that a line holding just a carriage return is
        // skipped too.
        if (length && start[length - 1] == '\r')
            length--;
        if (!length || *start == '#')
            continue;
        patterns.emplace_back(start, length);
    }
    return patterns;
}

size_t diff_order_rank(const std::vector<std::string> &patterns, const char *path)
{
    for (size_t k = 0; k < patterns.size(); k++)
        if (!fnmatch(patterns[k].c_str(), path, FNM_LEADING_DIR))
            return k;
    return patterns.size();
}

void diff_order_pairs(const char *order_file)
{
    text_buf text;
    tbuf_setup(&text, 0);
    tbuf_scope keep(text);
    if (tbuf_read_path(&text, order_file, 0) < 0)
        fatal_exit("could not read the order file %s: %s", order_file, strerror(errno));
    std::vector<std::string> patterns = diff_order_patterns(text.data, text.length);
    diff_queue &queue = pending_diff_queue;
    std::vector<std::pair<size_t, diff_pair *>> ranked;
    ranked.reserve(static_cast<size_t>(queue.count));
    for (int k = 0; k < queue.count; k++)
        ranked.push_back({diff_order_rank(patterns, pair_path(queue.items[k])), queue.items[k]});
    // Only the ranks are compared, so the stable sort is what keeps pairs of equal rank in their
    // queue order.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    for (size_t k = 0; k < ranked.size(); k++)
        queue.items[k] = ranked[k].second;
}
