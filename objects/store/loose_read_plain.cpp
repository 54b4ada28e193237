#include "objects/store/loose_read_plain.h"

#include <climits>
#include <cstdint>

#include "objects/store/loose_inflate.h"
#include "platform/platform.h"

namespace {

// Deflate adds a few bytes per block to content that does not shrink: a
// file larger than this over its content is not a plain object.
constexpr uint64_t slack_over_content = 64;

} // namespace

void *loose_read_plain(const char *path, unsigned long largest, int *type, unsigned long *size)
{
    int fd = win_open_path(path, O_RDONLY | compat_open_binary, 0);
    if (fd < 0)
        return nullptr;
    uint64_t most = static_cast<uint64_t>(largest) + largest / 8 + slack_over_content;
    if (most < largest || most > UINT_MAX)
        most = UINT_MAX;
    file_status st;
    void *data = nullptr;
    if (!win_stat_descriptor(fd, &st) && st.size > 0 && static_cast<uint64_t>(st.size) <= most) {
        loose_reading quietly{nullptr, largest, loose_whole_read_below, loose_read_piece};
        data = loose_inflate_file(fd, path, static_cast<uint64_t>(st.size), quietly, type, size);
    }
    compat_close_descriptor(fd);
    return data;
}
