#include "diff/merge/text_merge.h"

#include <cstdlib>

#include "base/report/memory.h"

int tmerge_texts(const mem_file *, const mem_file *, const mem_file *, const tmerge_params *,
                 mem_file *result)
{
    result->data = static_cast<char *>(mem_alloc(1));
    result->size = 0;
    return -1;
}

void tmerge_free_result(mem_file *result)
{
    free(const_cast<char *>(result->data));
    result->data = nullptr;
    result->size = 0;
}
