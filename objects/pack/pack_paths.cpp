// Paths of the own object directory's pack files, named by pack id.
#include <cstdio>

#include "base/locations/repo_locations.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "objects/pack/pack_read.h"
#include "platform/platform.h"

namespace {

// "<object directory>/pack/pack-<40 hex digits><extension>" in buffer.
const char *path_for_id(char **buffer, const content_id &pack_id, const char *extension)
{
    constexpr size_t room = 300;
    // Each caller passes its own static pointer, so the buffer is allocated once, on that caller's
    // first use, and lives until the program ends.
    if (!*buffer)
        *buffer = mem_alloc_text(room);
    int length = snprintf(*buffer, room, "%s/pack/pack-%s%s", repo_object_dir_path(),
                          hex_from_content_id(pack_id), extension);
    // snprintf returns the length it wanted, without the NUL, so 299 characters still fit and a
    // result of 300 already means a cut path.
    if (length < 0 || size_t(length) >= room)
        fatal_exit("object directory path too long: %s", repo_object_dir_path());
    return *buffer;
}

} // namespace

const char *pack_file_path_for_id(const content_id &pack_id)
{
    static char *buffer;
    return path_for_id(&buffer, pack_id, ".pack");
}

const char *packidx_path_for_id(const content_id &pack_id)
{
    static char *buffer;
    return path_for_id(&buffer, pack_id, ".idx");
}

int pack_index_exists_for_id(const content_id &pack_id)
{
    // Any failure of the stat call counts as absent, not only a missing file.
    file_status st;
    return win_stat_follow(packidx_path_for_id(pack_id), &st) == 0;
}
