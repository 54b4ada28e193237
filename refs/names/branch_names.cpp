// Branch names with their shorthands expanded.
#include "refs/names/branch_names.h"

#include <cstring>

#include "refs/names/ref_names.h"
#include "refs/revision/revision.h"

int tbuf_append_branch_name(text_buf *buffer, const char *name)
{
    size_t length = strlen(name);
    text_buf expanded;
    tbuf_scope release(expanded);
    int used = revname_expand_branch_shorthand(name, length, &expanded);
    // Only an expansion that used up the whole name counts: "@{-1}" uses 5 of 5 characters and is
    // replaced, while "@{-1}~2" uses 5 of 7 and is appended as typed.
    if (used > 0 && size_t(used) == length) {
        tbuf_append(buffer, expanded.data, expanded.length);
        return 0;
    }
    tbuf_append(buffer, name, length);
    return int(length);
}

int tbuf_make_branch_ref(text_buf *buffer, const char *name)
{
    tbuf_clear(buffer);
    tbuf_append_text(buffer, ref_branch_prefix);
    tbuf_append_branch_name(buffer, name);
    // The buffer keeps the full name even when it is refused.
    return ref_check_name(buffer->data);
}
