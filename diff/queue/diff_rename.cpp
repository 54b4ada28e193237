#include "diff/queue/diff_rename.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "base/report/report.h"
#include "diff/queue/content_signature.h"
#include "diff/queue/diff_break.h"
#include "objects/hash/content_id.h"

namespace {

// A chunk held by more sources than this does not select candidates.
constexpr size_t rare_chunk_sources = 32;
// Candidates kept per destination for the assignment.
constexpr size_t kept_candidates = 4;

struct source_file {
    diff_side *side;
    bool removal;   // the file is gone: its last use is a rename
    bool used;
};

struct destination_file {
    diff_pair *pair;
    int source;     // index into the sources, -1 while unmatched
    unsigned score;
};

struct candidate {
    unsigned score;
    bool same_name;
    int destination;
    int source;
};

// Which sources hold each chunk hash: an open-addressing table of the
// hashes, each pointing at its run in one array of source indexes.
struct holder_table {
    struct slot_record {
        uint32_t key;
        uint32_t count;
        uint32_t start;
    };
    std::vector<slot_record> slots;
    std::vector<int> holding;
    size_t mask = 0;

    size_t slot_of(uint32_t hash) const
    {
        size_t slot = (hash * 2654435761u) & mask;
        while (slots[slot].count && slots[slot].key != hash)
            slot = (slot + 1) & mask;
        return slot;
    }

    void build(const std::vector<const content_sig *> &sigs)
    {
        size_t chunks = 0;
        for (const content_sig *sig : sigs)
            chunks += sig ? sig->count : 0;
        size_t size = 16;
        while (size < chunks + chunks / 2)
            size *= 2;
        mask = size - 1;
        slots.assign(size, slot_record{0, 0, 0});
        for (const content_sig *sig : sigs)
            for (size_t c = 0; sig && c < sig->count; c++) {
                slot_record &slot = slots[slot_of(sig->chunks[c].hash)];
                slot.key = sig->chunks[c].hash;
                slot.count++;
            }
        // Each run is filled from its end, which leaves start at its
        // beginning.
        uint32_t end = 0;
        for (slot_record &slot : slots) {
            end += slot.count;
            slot.start = end;
        }
        holding.resize(end);
        for (size_t k = 0; k < sigs.size(); k++)
            for (size_t c = 0; sigs[k] && c < sigs[k]->count; c++)
                holding[--slots[slot_of(sigs[k]->chunks[c].hash)].start] = static_cast<int>(k);
    }

    const int *find(uint32_t hash, size_t *found) const
    {
        const slot_record &slot = slots[slot_of(hash)];
        *found = slot.count;
        return holding.data() + slot.start;
    }
};


// Whether the sizes of two files allow a score at the threshold.
bool sizes_may_match(size_t a, size_t b, unsigned threshold)
{
    return uint64_t(std::min(a, b)) * diff_max_score >= uint64_t(threshold) * std::max(a, b);
}

// Whether each destination is compared with every source rather than
// with the sources a holder table picks. With no more sources than a rare
// chunk may have holders, every chunk is rare and the table picks each
// source that shares one; a source that shares none scores 0, so both
// find the same candidates. Comparing each is chosen when its merged
// passes over the pairs whose sizes may match cost no more than building
// the table from every source chunk and probing it with every destination
// chunk: then the table, larger than the signatures (for a large file
// several times larger), is spared.
bool compare_each(const std::vector<const content_sig *> &sources,
                  const std::vector<const content_sig *> &destinations, unsigned threshold)
{
    if (sources.size() > rare_chunk_sources)
        return false;
    uint64_t table = 0, each = 0;
    for (const content_sig *source : sources)
        table += source ? source->count : 0;
    for (const content_sig *destination : destinations) {
        if (!destination || !destination->size)
            continue;
        table += destination->count;
        for (const content_sig *source : sources)
            if (source && sizes_may_match(source->size, destination->size, threshold))
                each += source->count + destination->count;
    }
    return each <= table;
}

unsigned file_type(const diff_side *side)
{
    return side->mode & diff_mode_type_mask;
}

bool can_pair(const diff_side *side)
{
    unsigned type = file_type(side);
    return type == 0100000 || type == diff_mode_symlink || type == diff_mode_link;
}

bool content_comparable(const diff_side *side)
{
    return file_type(side) == 0100000 || file_type(side) == diff_mode_symlink;
}

const char *base_name(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// The key of exact matching: the side's content id when the producer
// gave one; otherwise the content hash of its signature with its size,
// which picks candidates whose bytes are then compared (hashing every
// file with SHA-1 would cost more than the rest of the detection).
struct exact_key {
    bool by_content;
    content_id key;
};

bool exact_key_of(diff_side *side, exact_key *out)
{
    out->key = content_id{};
    if (side->side_flags & side_id_valid) {
        out->by_content = false;
        out->key = side->id;
        return true;
    }
    const content_sig *sig = content_comparable(side) ? diff_side_signature(side) : nullptr;
    if (!sig)
        return false;
    out->by_content = true;
    uint64_t hash = sig->content_hash, size = sig->size;
    memcpy(out->key.hash, &hash, 8);
    memcpy(out->key.hash + 8, &size, 8);
    return true;
}

// Whether two sides with equal signatures hold the same bytes; the
// contents loaded to compare them are dropped again.
bool same_content(diff_side *a, diff_side *b)
{
    bool loaded_a = a->content, loaded_b = b->content;
    bool same = diff_side_load(a, 0) == 0 && diff_side_load(b, 0) == 0 && a->size == b->size &&
                !memcmp(a->content, b->content, a->size);
    if (!loaded_a)
        diff_side_drop_content(a);
    if (!loaded_b)
        diff_side_drop_content(b);
    return same;
}

struct detection {
    std::vector<source_file> sources;
    std::vector<destination_file> destinations;

    bool may_match(const destination_file &d, const source_file &s) const
    {
        const diff_side *to = d.pair->two;
        return file_type(to) == file_type(s.side) && diff_break_partner(to) != s.side;
    }

    void match(int destination, int source, unsigned score)
    {
        destinations[static_cast<size_t>(destination)].source = source;
        destinations[static_cast<size_t>(destination)].score = score;
        sources[static_cast<size_t>(source)].used = true;
    }

    // Exact renames: equal content ids.
    void find_exact()
    {
        std::unordered_map<content_id, std::vector<int>, content_id_hash, content_id_equal> tables[2];
        for (size_t s = 0; s < sources.size(); s++) {
            exact_key key;
            if (exact_key_of(sources[s].side, &key))
                tables[key.by_content][key.key].push_back(static_cast<int>(s));
        }
        for (size_t d = 0; d < destinations.size(); d++) {
            exact_key key;
            diff_side *to = destinations[d].pair->two;
            if (!exact_key_of(to, &key))
                continue;
            auto found = tables[key.by_content].find(key.key);
            if (found == tables[key.by_content].end())
                continue;
            const char *name = base_name(to->path);
            int best = -1, best_rank = 0;
            for (int s : found->second) {
                const source_file &source = sources[static_cast<size_t>(s)];
                if (!may_match(destinations[d], source))
                    continue;
                if (key.by_content && !same_content(source.side, to))
                    continue;
                // An unused removal first, then a file that stays, then a
                // removal used already; the same base name first in each.
                int rank = source.removal ? (source.used ? 1 : 3) : 2;
                rank = rank * 2 + !strcmp(name, base_name(source.side->path));
                if (rank > best_rank) {
                    best = s;
                    best_rank = rank;
                }
            }
            if (best >= 0)
                match(static_cast<int>(d), best, diff_max_score);
        }
    }

    // Inexact renames by content signature; false when the limit stopped
    // them, which is said in a warning when warn is set.
    bool find_similar(unsigned threshold, int limit, bool warn)
    {
        std::vector<int> wanted_destinations, wanted_sources;
        for (size_t d = 0; d < destinations.size(); d++)
            if (destinations[d].source < 0 && content_comparable(destinations[d].pair->two))
                wanted_destinations.push_back(static_cast<int>(d));
        for (size_t s = 0; s < sources.size(); s++)
            if (content_comparable(sources[s].side))
                wanted_sources.push_back(static_cast<int>(s));
        if (wanted_destinations.empty() || wanted_sources.empty())
            return true;
        uint64_t comparisons = uint64_t(wanted_sources.size()) * wanted_destinations.size();
        if (limit > 0 && comparisons > uint64_t(limit) * uint64_t(limit)) {
            // Once a run: a history walk compares many commits.
            static bool warned = false;
            if (warned || !warn)
                return false;
            warned = true;
            report_warning("only exact renames were detected: %zu sources and %zu destinations "
                           "exceed the rename limit of %d (at most %d x %d pairs); raise it with -l",
                           wanted_sources.size(), wanted_destinations.size(), limit, limit, limit);
            return false;
        }

        std::vector<const content_sig *> source_sigs(wanted_sources.size());
        for (size_t k = 0; k < wanted_sources.size(); k++)
            source_sigs[k] = diff_side_signature(sources[static_cast<size_t>(wanted_sources[k])].side);
        std::vector<const content_sig *> destination_sigs(wanted_destinations.size());
        for (size_t k = 0; k < wanted_destinations.size(); k++)
            destination_sigs[k] = diff_side_signature(
                destinations[static_cast<size_t>(wanted_destinations[k])].pair->two);
        bool compare_all = compare_each(source_sigs, destination_sigs, threshold);
        holder_table holders;
        if (!compare_all)
            holders.build(source_sigs);

        std::vector<candidate> found;
        std::vector<int> seen(wanted_sources.size(), -1);
        std::vector<int> picked;
        std::vector<candidate> mine;
        for (size_t w = 0; w < wanted_destinations.size(); w++) {
            int d = wanted_destinations[w];
            destination_file &destination = destinations[static_cast<size_t>(d)];
            const content_sig *sig = destination_sigs[w];
            if (!sig || !sig->size)
                continue;
            picked.clear();
            uint64_t common_bytes = 0;
            for (size_t c = 0; !compare_all && c < sig->count; c++) {
                size_t count;
                const int *holding = holders.find(sig->chunks[c].hash, &count);
                if (count > rare_chunk_sources) {
                    common_bytes += sig->chunks[c].bytes;
                    continue;
                }
                for (size_t h = 0; h < count; h++)
                    if (seen[static_cast<size_t>(holding[h])] != d) {
                        seen[static_cast<size_t>(holding[h])] = d;
                        picked.push_back(holding[h]);
                    }
            }
            // A source at the threshold shares at least threshold × size
            // of this file's bytes; when the common chunks cannot make up
            // that much, it holds a rare chunk too and was picked.
            if (compare_all || common_bytes * diff_max_score >= uint64_t(threshold) * sig->size) {
                picked.clear();
                for (size_t k = 0; k < wanted_sources.size(); k++)
                    picked.push_back(static_cast<int>(k));
            }
            mine.clear();
            const char *name = base_name(destination.pair->two->path);
            for (int k : picked) {
                const content_sig *other = source_sigs[static_cast<size_t>(k)];
                int s = wanted_sources[static_cast<size_t>(k)];
                if (!other || !may_match(destination, sources[static_cast<size_t>(s)]))
                    continue;
                if (!sizes_may_match(other->size, sig->size, threshold))
                    continue;
                unsigned score = csig_similarity(other, sig);
                if (score < threshold)
                    continue;
                mine.push_back({score, !strcmp(name, base_name(sources[static_cast<size_t>(s)].side->path)), d, s});
            }
            auto better = [](const candidate &a, const candidate &b) {
                if (a.score != b.score)
                    return a.score > b.score;
                if (a.same_name != b.same_name)
                    return a.same_name;
                return a.source < b.source;
            };
            size_t keep = std::min(kept_candidates, mine.size());
            std::partial_sort(mine.begin(), mine.begin() + static_cast<std::ptrdiff_t>(keep), mine.end(), better);
            found.insert(found.end(), mine.begin(), mine.begin() + static_cast<std::ptrdiff_t>(keep));
        }

        std::stable_sort(found.begin(), found.end(), [](const candidate &a, const candidate &b) {
            if (a.score != b.score)
                return a.score > b.score;
            return a.same_name && !b.same_name;
        });
        // Unused removals first, so that one file's content is not spent
        // on two destinations while another removal goes unmatched.
        for (const candidate &c : found) {
            const source_file &source = sources[static_cast<size_t>(c.source)];
            if (destinations[static_cast<size_t>(c.destination)].source < 0 &&
                !(source.removal && source.used))
                match(c.destination, c.source, c.score);
        }
        for (const candidate &c : found)
            if (destinations[static_cast<size_t>(c.destination)].source < 0)
                match(c.destination, c.source, c.score);
        return true;
    }
};

bool unchanged_copy_source(const diff_pair *pair)
{
    return (pair->one->side_flags & pair->two->side_flags & side_id_valid) &&
           diff_pair_unchanged(pair);
}

} // namespace

void diff_detect_renames(diff_settings *settings)
{
    diff_queue &queue = pending_diff_queue;
    detection work;
    // The queue index of each pair's role: which source or destination.
    std::vector<int> source_at(static_cast<size_t>(queue.count), -1);
    std::vector<int> destination_at(static_cast<size_t>(queue.count), -1);
    // Whether a file was added or removed: rewrites broken into halves
    // alone move nothing, and a limit that stops their pairing is no news.
    bool added_or_removed = false;
    for (int k = 0; k < queue.count; k++) {
        diff_pair *pair = queue.items[k];
        diff_side *one = pair->one, *two = pair->two;
        if (pair->pair_flags & (pair_unmerged | pair_renamed))
            continue;
        if (!one->mode && two->mode) {
            if (can_pair(two) && (!settings->follow_path || !strcmp(two->path, settings->follow_path))) {
                destination_at[static_cast<size_t>(k)] = static_cast<int>(work.destinations.size());
                work.destinations.push_back({pair, -1, 0});
                added_or_removed |= !(pair->pair_flags & pair_broken);
            }
        } else if (one->mode && (!two->mode || settings->rename_mode == 2) && can_pair(one)) {
            source_at[static_cast<size_t>(k)] = static_cast<int>(work.sources.size());
            work.sources.push_back({one, !two->mode, false});
            added_or_removed |= !two->mode && !(pair->pair_flags & pair_broken);
        }
    }
    if (!work.destinations.empty() && !work.sources.empty()) {
        work.find_exact();
        unsigned threshold = settings->rename_score > 0
                                 ? static_cast<unsigned>(settings->rename_score)
                                 : diff_rename_default_score;
        work.find_similar(threshold, settings->rename_limit,
                          added_or_removed && !(settings->caller_flags & diff_caller_quiet_limit));
    }

    // Each match holds its source before any removal pair lets go of it.
    for (const destination_file &match : work.destinations)
        if (match.source >= 0) {
            diff_side *from = work.sources[static_cast<size_t>(match.source)].side;
            from->refs++;
            from->rename_uses++;
        }
    diff_queue result = {nullptr, 0, 0};
    for (int k = 0; k < queue.count; k++) {
        diff_pair *pair = queue.items[k];
        int d = destination_at[static_cast<size_t>(k)];
        int s = source_at[static_cast<size_t>(k)];
        if (d >= 0 && work.destinations[static_cast<size_t>(d)].source >= 0) {
            const destination_file &match = work.destinations[static_cast<size_t>(d)];
            diff_side *from = work.sources[static_cast<size_t>(match.source)].side;
            diff_side *to = pair->two;
            to->refs++;
            diff_pair *renamed = diff_pair_make(&result, from, to);
            renamed->pair_flags |= pair_renamed;
            renamed->score = match.score;
            diff_pair_free(pair);
            continue;
        }
        if (s >= 0 && work.sources[static_cast<size_t>(s)].used) {
            const source_file &source = work.sources[static_cast<size_t>(s)];
            if (!source.removal)
                source.side->rename_uses++;  // the file stays: its uses are copies
            else {
                diff_pair_free(pair);
                continue;
            }
        }
        if (unchanged_copy_source(pair)) {
            diff_pair_free(pair);
            continue;
        }
        diff_queue_push(&result, pair);
    }
    free(queue.items);
    queue = result;
}
