// For fuzz targets that build a new object record for each input: a fresh
// id per run, spread as the ids of real content are (the SHA-1 of a run
// counter), so that the object table meets no clustering that stored
// objects could not make. Requires objects/hash/sha1.h.
#pragma once

#include <cstdint>

#include "base/text/hex.h"
#include "objects/hash/sha1.h"

inline content_id fuzz_next_record_id()
{
    static uint64_t runs;
    uint64_t value = ++runs;
    sha1_state state;
    sha1_start(&state);
    sha1_feed(&state, &value, sizeof value);
    content_id id;
    sha1_finish(id.hash, &state);
    return id;
}
