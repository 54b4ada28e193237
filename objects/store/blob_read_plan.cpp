#include "objects/store/blob_read_plan.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/report/memory.h"
#include "objects/hash/sha1.h"
#include "objects/pack/pack_read.h"
#include "objects/store/loose_read_plain.h"
#include "objects/store/object_store.h"

namespace {

// Room for "blob <digits>\0".
constexpr size_t header_room = 32;

bool content_has_id(const content_id &id, const char *data, unsigned long size)
{
    char header[header_room];
    int length = snprintf(header, sizeof header, "blob %lu", size);
    sha1_state hash;
    sha1_start(&hash);
    sha1_feed(&hash, header, static_cast<size_t>(length) + 1);
    sha1_feed(&hash, data, size);
    unsigned char digest[sha1_digest_size];
    sha1_finish(digest, &hash);
    return !memcmp(digest, id.hash, sizeof digest);
}

// The bytes a run of the chain may hold at once, at most: every base on the
// way is no larger than the bottom plus the deltas applied to it.
bool chain_fits(const pack_split_read *split, unsigned long largest)
{
    uint64_t total = 0;
    for (size_t i = 0; i < split->count; i++) {
        const pack_split_piece *piece = &split->pieces[i];
        total += piece->content ? piece->content_size : piece->inflated_size;
    }
    return total <= 2 * static_cast<uint64_t>(largest);
}

} // namespace

int blob_plan_make(blob_read_plan *plan, const content_id &id, unsigned long largest,
                   bool check_id)
{
    memset(plan, 0, sizeof *plan);
    plan->id = odb_lookup_replacement(id);
    plan->check_id = check_id;
    plan->largest = largest;
    int type;
    const void *memory;
    unsigned long memory_size;
    pack_entry entry;
    if (odb_find_memory_object(plan->id, &type, &memory, &memory_size))
        return 0; // the ordinary read has it at hand
    if (!pack_find_entry(plan->id, &entry)) {
        // Whoever runs the plan opens the file: a loose object that is
        // missing, large or damaged is left to the ordinary read.
        plan->loose_path = mem_dup_text(loose_path_for_id(plan->id));
        return 1;
    }
    if (!pack_split_plan_within(plan->id, &plan->split, largest))
        return 0;
    if (plan->split.type != obj_type_blob || !chain_fits(&plan->split, largest)) {
        pack_split_done(&plan->split);
        return 0;
    }
    plan->packed = true;
    return 1;
}

void blob_plan_run(blob_read_plan *plan)
{
    int type = 0;
    void *data;
    unsigned long size = 0;
    if (plan->packed) {
        size_t split_size = 0;
        data = pack_split_finish(&plan->split, &type, &split_size);
        size = static_cast<unsigned long>(split_size);
        if (data && split_size > plan->largest)
            type = 0;
    } else {
        data = loose_read_plain(plan->loose_path, plan->largest, &type, &size);
    }
    if (data && (type != obj_type_blob ||
                 (plan->check_id && !content_has_id(plan->id, static_cast<char *>(data), size)))) {
        free(data);
        data = nullptr;
    }
    plan->data = static_cast<char *>(data);
    plan->size = data ? size : 0;
}

bool blob_plan_end_needs_store(const blob_read_plan *plan)
{
    return plan->packed && pack_split_has_bases(&plan->split);
}

char *blob_plan_take(blob_read_plan *plan, unsigned long *size)
{
    char *data = plan->data;
    *size = plan->size;
    plan->data = nullptr;
    plan->size = 0;
    return data;
}

char *blob_plan_end(blob_read_plan *plan, unsigned long *size)
{
    if (plan->packed)
        pack_split_done(&plan->split);
    free(plan->loose_path);
    plan->loose_path = nullptr;
    plan->packed = false;
    return blob_plan_take(plan, size);
}
