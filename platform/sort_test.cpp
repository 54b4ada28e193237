// Tests of compat_sort: the order is right and records with equal keys keep
// their input order, for arrays that use the small scratch buffer and for
// those that need a heap block.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

struct keyed {
    uint32_t key;
    uint32_t position; // the input order
};

int by_key(const void *a, const void *b)
{
    uint32_t x = static_cast<const keyed *>(a)->key, y = static_cast<const keyed *>(b)->key;
    return x < y ? -1 : x > y ? 1 : 0;
}

TEST(CompatSort, EqualKeysKeepTheirInputOrder)
{
    // 8-byte records: 100 fit below the 1024-byte scratch, 5000 do not.
    for (size_t count : {2u, 3u, 17u, 100u, 127u, 128u, 5000u}) {
        std::vector<keyed> records(count);
        uint32_t seed = 12345;
        for (size_t i = 0; i < count; i++) {
            seed = seed * 1103515245u + 12345u;
            records[i] = {(seed >> 16) % 7, static_cast<uint32_t>(i)};
        }
        compat_sort(records.data(), count, sizeof(keyed), by_key);
        for (size_t i = 1; i < count; i++) {
            ASSERT_LE(records[i - 1].key, records[i].key) << count << " at " << i;
            if (records[i - 1].key == records[i].key) {
                ASSERT_LT(records[i - 1].position, records[i].position) << count << " at " << i;
            }
        }
    }
}

TEST(CompatSort, ReversedAndSortedInputs)
{
    std::vector<keyed> descending, ascending;
    for (uint32_t i = 0; i < 300; i++) {
        descending.push_back({300 - i, i});
        ascending.push_back({i, i});
    }
    compat_sort(descending.data(), descending.size(), sizeof(keyed), by_key);
    compat_sort(ascending.data(), ascending.size(), sizeof(keyed), by_key);
    for (uint32_t i = 0; i < 300; i++) {
        EXPECT_EQ(descending[i].key, i + 1);
        EXPECT_EQ(ascending[i].position, i);
    }
    keyed one = {9, 0};
    compat_sort(&one, 1, sizeof(keyed), by_key);
    compat_sort(nullptr, 0, sizeof(keyed), by_key);
    EXPECT_EQ(one.key, 9u);
}

} // namespace
