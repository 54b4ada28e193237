// parent_set: a set of a merge's parents by number, for the combined
// diff's lines (which parents lost a line, relative to which a line is
// new). The first 64 parents sit in one word; a merge of more parents
// keeps the rest in further words, so any parent count is exact. Plain
// value type; equal sets compare equal whatever the order of adding.
#pragma once

#include <cstdint>
#include <vector>

struct parent_set {
    uint64_t low = 0;
    std::vector<uint64_t> high; // parents 64 and up, 64 to a word; no zero word at the end

    static parent_set of(int parent)
    {
        parent_set set;
        set.add(parent);
        return set;
    }
    // Parents 0 to count - 1.
    static parent_set first(int count)
    {
        parent_set set;
        for (int p = 0; p < count; p++)
            set.add(p);
        return set;
    }
    void add(int parent)
    {
        unsigned p = static_cast<unsigned>(parent);
        if (p < 64) {
            low |= uint64_t{1} << p;
            return;
        }
        size_t word = p / 64 - 1;
        if (high.size() <= word)
            high.resize(word + 1, 0);
        high[word] |= uint64_t{1} << (p % 64);
    }
    bool has(int parent) const
    {
        unsigned p = static_cast<unsigned>(parent);
        if (p < 64)
            return (low >> p) & 1;
        size_t word = p / 64 - 1;
        return word < high.size() && ((high[word] >> (p % 64)) & 1);
    }
    bool empty() const { return !low && high.empty(); }
    bool operator==(const parent_set &other) const = default;
};
