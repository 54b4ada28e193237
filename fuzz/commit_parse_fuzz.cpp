// Fuzz target: the commit parser on any bytes.
//
// Each input is parsed into a new commit record (named by a run counter, so
// that no earlier run's record is met again). The input block has exactly
// the input's size, so any read past its end is caught. A text the parser
// accepts must start with a tree line, and its parents must all be commit
// records.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/record_ids.h"
#include "objects/commit/commit.h"
#include "objects/store/object_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    commit_rec *commit = commit_find_or_make(fuzz_next_record_id());
    if (!commit)
        return 0;
    if (commit_parse_text(commit, data, size) < 0)
        return 0;
    if (size <= 46 || memcmp(data, "tree ", 5) || data[45] != '\n')
        abort();
    for (commit_chain *parent = commit->parents; parent; parent = parent->next)
        if (!parent->item || parent->item->object.type != obj_type_commit)
            abort();
    return 0;
}
