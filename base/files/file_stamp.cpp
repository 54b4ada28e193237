// Stamps of files: their status data, and whether those can tell a later
// change.
#include "base/files/file_stamp.h"

#include <ctime>

#include "platform/platform.h"

namespace {

// The coarsest step of file times: a change within it may leave them as
// they were.
constexpr int64_t time_step = 2;

file_stamp stamp_from(int result, const file_status &st, int64_t now)
{
    file_stamp stamp{};
    if (result < 0) {
        // Whether a missing file appears later shows whatever the times.
        return stamp;
    }
    stamp.present = true;
    stamp.device = st.device;
    stamp.inode = st.inode;
    stamp.size = st.size;
    stamp.modification_time = st.modification_time;
    stamp.change_time = st.change_time;
    stamp.racy = st.modification_time + time_step > now;
    return stamp;
}

} // namespace

file_stamp file_stamp_of_path(const char *path)
{
    int64_t now = time(nullptr);
    file_status st{};
    int result = win_stat_follow(path, &st);
    return stamp_from(result, st, now);
}

file_stamp file_stamp_of_descriptor(int fd)
{
    int64_t now = time(nullptr);
    file_status st{};
    int result = win_stat_descriptor(fd, &st);
    return stamp_from(result, st, now);
}

bool file_stamp_outdated(const char *path, const file_stamp &stamp)
{
    if (stamp.racy)
        return true;
    file_stamp now = file_stamp_of_path(path);
    if (now.present != stamp.present)
        return true;
    return now.present &&
           (now.device != stamp.device || now.inode != stamp.inode || now.size != stamp.size ||
            now.modification_time != stamp.modification_time ||
            now.change_time != stamp.change_time);
}
