// A hash set of object ids, for the exchange code's membership tests over
// many ids (what a fetch brings, what a walk reached). Ids are SHA-1
// values, so their first bytes serve as the hash. Requires
// objects/hash/content_id.h.
#pragma once

#include <cstring>
#include <unordered_set>

#include "objects/hash/content_id.h"

struct id_set_hash {
    size_t operator()(const content_id &id) const
    {
        size_t value;
        memcpy(&value, id.hash, sizeof(value));
        return value;
    }
};

struct id_set_equal {
    bool operator()(const content_id &a, const content_id &b) const
    {
        return !content_id_compare(a, b);
    }
};

using id_set = std::unordered_set<content_id, id_set_hash, id_set_equal>;
