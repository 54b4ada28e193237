// Installing the reference layer's hooks.
#include "refs/hooks/ref_hooks.h"

#include "objects/store/object_store.h"
#include "refs/store/ref_store.h"

namespace {

int nested_head(const char *path, content_id *id)
{
    return ref_resolve_nested(path, "HEAD", id);
}

// Filled by position, replacements first. Static storage keeps the address handed to the object
// store valid for later calls.
const odb_ref_source ref_source = {ref_visit_replacements, nested_head};

} // namespace

void ref_install_hooks()
{
    odb_set_ref_source(&ref_source);
}
