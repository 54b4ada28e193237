/*
 * Stores search results in one global table and replays them by splicing another name into the
 * saved output. Between grep_share_start and grep_share_finish, a result is added or found, which
 * pins it, then filled or marked failed, rendered and released. Pinned results are in the map
 * alone; those without pins are also on a list from oldest to newest, from which eviction takes
 * them. The byte totals are kept in step by charging each record through cost.
 */
#include "diff/grep/grep_result_share.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "base/report/memory.h"
#include "objects/hash/content_id.h"

// Owns output and name_at. Records are allocated zeroed, so a new one is neither filled nor failed
// and has no neighbours.
struct grep_shared_result {
    content_id id;
    // Zero means the result is on the released list; above zero it is off the list and cannot be
    // evicted.
    int pins;
    bool filled;
    bool failed;
    char *output;
    size_t length;
    size_t *name_at;
    size_t name_count;
    size_t name_length;
    // Released results, the oldest first.
    grep_shared_result *older;
    grep_shared_result *newer;
};

namespace {

using result_map =
    std::unordered_map<content_id, grep_shared_result *, content_id_hash, content_id_equal>;

// What a result costs beside its output, roughly: the record and its place
// in the map.
constexpr size_t result_overhead = sizeof(grep_shared_result) + 64;

struct share_table {
    result_map *results; // allocated while the table is in use
    grep_share_limits limits;
    size_t held_bytes;
    // The part of held_bytes that belongs to released results; this part is what the limits apply
    // to.
    size_t released_bytes;
    size_t released_count;
    grep_shared_result *oldest;
    grep_shared_result *newest;
};

share_table table;

// Depends on length and name_count, so these may change only while the record's cost is out of the
// totals.
size_t cost(const grep_shared_result *result)
{
    return result_overhead + result->length + result->name_count * sizeof(size_t);
}

void unlink_released(grep_shared_result *result)
{
    (result->older ? result->older->newer : table.oldest) = result->newer;
    (result->newer ? result->newer->older : table.newest) = result->older;
    // grep_share_release sets older but not newer when it appends a record, so newer has to be
    // null from here on.
    result->older = result->newer = nullptr;
    table.released_bytes -= cost(result);
    table.released_count--;
}

// Leaves the released list and its totals alone: the result must be off the list already. The map
// entry goes first because its key is read from the record.
void drop(grep_shared_result *result)
{
    table.results->erase(result->id);
    table.held_bytes -= cost(result);
    free(result->output);
    free(result->name_at);
    free(result);
}

bool within_limits()
{
    return table.released_bytes <= table.limits.bytes &&
           table.released_count <= table.limits.results;
}

} // namespace

void grep_share_start(grep_share_limits limits)
{
    table = share_table{};
    table.results = new result_map;
    // The cap keeps a large limit from allocating buckets up front: the default of 32768 results
    // reserves 4096. The map can still grow beyond that.
    table.results->reserve(std::min<size_t>(limits.results, 4096));
    table.limits = limits;
}

void grep_share_finish()
{
    // Makes a second call, or one without a start, do nothing.
    if (!table.results)
        return;
    for (auto &entry : *table.results) {
        free(entry.second->output);
        free(entry.second->name_at);
        free(entry.second);
    }
    delete table.results;
    table = share_table{};
}

grep_shared_result *grep_share_find(const content_id &id)
{
    auto found = table.results->find(id);
    if (found == table.results->end())
        return nullptr;
    grep_shared_result *result = found->second;
    // Without pins it is on the list, and has to leave it before the pin is counted, or a later
    // release could evict it while in use.
    if (!result->pins)
        unlink_released(result);
    result->pins++;
    return result;
}

// The id must not be in the map yet, since the assignment replaces the pointer stored for it.
grep_shared_result *grep_share_add(const content_id &id)
{
    auto *result = static_cast<grep_shared_result *>(mem_alloc_zeroed(1, sizeof(grep_shared_result)));
    result->id = id;
    result->pins = 1;
    (*table.results)[id] = result;
    table.held_bytes += cost(result);
    return result;
}

void grep_share_fill(grep_shared_result *result, const char *output, size_t length,
                     const size_t *name_at, size_t count, size_t name_length)
{
    // The old cost comes off before the sizes change and the new one is added at the end. The
    // result is pinned, so released_bytes does not count it.
    table.held_bytes -= cost(result);
    result->filled = true;
    // An empty output stays null; filled tells it apart from a search that has not finished.
    result->output = length ? mem_dup_bytes(output, length) : nullptr;
    result->length = length;
    if (count) {
        result->name_at = static_cast<size_t *>(mem_alloc(count * sizeof(size_t)));
        memcpy(result->name_at, name_at, count * sizeof(size_t));
    }
    result->name_count = count;
    result->name_length = name_length;
    table.held_bytes += cost(result);
}

void grep_share_fail(grep_shared_result *result)
{
    result->failed = true;
}

bool grep_share_render(const grep_shared_result *result, const char *name, text_buf *out)
{
    if (result->failed || !result->filled)
        return false;
    size_t name_length = strlen(name);
    size_t at = 0;
    // For "HEAD:a.txt:1:x\nHEAD:a.txt:3:y\n" with places 0 and 15 and name_length 10, the loop
    // writes the new name, bytes 10 to 14, the name again, and the tail starts at 25. Places must
    // increase without overlap, or hole - at would wrap.
    for (size_t i = 0; i < result->name_count; i++) {
        size_t hole = result->name_at[i];
        tbuf_append(out, result->output + at, hole - at);
        tbuf_append(out, name, name_length);
        at = hole + result->name_length;
    }
    tbuf_append(out, result->output + at, result->length - at);
    return true;
}

void grep_share_release(grep_shared_result *result)
{
    if (--result->pins)
        return;
    // A failed search is not kept: a path still to come searches again.
    if (result->failed) {
        drop(result);
        return;
    }
    result->older = table.newest;
    (table.newest ? table.newest->newer : table.oldest) = result;
    table.newest = result;
    table.released_bytes += cost(result);
    table.released_count++;
    // A result that exceeds the byte limit by itself is evicted in this same call, so the caller
    // must not use the pointer after releasing it.
    while (table.oldest && !within_limits()) {
        grep_shared_result *oldest = table.oldest;
        unlink_released(oldest);
        drop(oldest);
    }
}

size_t grep_share_held_results()
{
    return table.results ? table.results->size() : 0;
}

size_t grep_share_held_bytes()
{
    return table.held_bytes;
}
