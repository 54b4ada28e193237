// Leading-path checks with a cache of the last answer.

#include "index/worktree/leading_path.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace {

// The answer shared by the functions that take no cache argument. They use different track flags,
// and a change of flags drops the remembered answer, so alternating between them costs repeated
// lookups.
leading_path_cache shared_cache;

// Stores a kind for the component at the end of path; the components before it are known to be
// directories.
void remember(leading_path_cache *cache, const char *path, size_t length, int kind)
{
    tbuf_clear(&cache->path);
    tbuf_append(&cache->path, path, length);
    cache->kind = kind;
}

// An empty path with kind 0 means no answer. The track settings stay, so the next check can fill
// the cache again.
void forget(leading_path_cache *cache)
{
    tbuf_clear(&cache->path);
    cache->kind = 0;
}

// Length of the leading part of path that the cached path covers, ending
// at a component boundary.
size_t covered_length(const leading_path_cache *cache, const char *path, size_t length)
{
    size_t cached_length = cache->path.length;
    const char *cached = cache->path.data;
    size_t limit = length < cached_length ? length : cached_length;
    size_t same = 0;
    while (same < limit && path[same] == cached[same])
        same++;
    // Cached "a/b" fully covers "a/b/c", giving 3. It does not cover "a/bc", where the byte after
    // the match is not a slash.
    if (cached_length && same == cached_length && (same == length || path[same] == '/'))
        return same;
    // Falls back to the last shared slash: cached "a/bc" against "a/bd/x" agrees on 3 bytes and
    // yields 1, for "a".
    while (same && path[same - 1] != '/')
        same--;
    return same ? same - 1 : 0;
}

} // namespace

// Walks the components of path from the left and returns what stopped it, or lead_directory if
// nothing did. The last component is left out unless lead_check_last is set. Links are followed
// for components ending within stat_prefix_length bytes.
int wt_leading_path_check(leading_path_cache *cache, const char *path, size_t length,
                          unsigned track, size_t stat_prefix_length)
{
    size_t start = 0;
    // A remembered answer holds just for the same flags and prefix, as both change what is
    // examined and how.
    if (cache->track == track && cache->stat_prefix_length == stat_prefix_length) {
        size_t cached_length = cache->path.length;
        size_t covered = covered_length(cache, path, length);
        // The path itself is the cached one: that counts only when the last
        // component is examined too.
        bool at_or_below = cached_length && covered == cached_length &&
                           (covered < length || (track & lead_check_last));
        // If "a/b" is known to be missing or a link, that also settles "a/b/c" without a lookup.
        if (at_or_below && (cache->kind & static_cast<int>(track) & (lead_missing | lead_link)))
            return cache->kind;
        if ((track & lead_track_dirs) && cache->kind == lead_directory) {
            if (covered == length)
                return lead_directory;
            if (!(track & lead_check_last)) {
                size_t last_slash = length;
                while (last_slash && path[last_slash - 1] != '/')
                    last_slash--;
                last_slash = last_slash ? last_slash - 1 : 0;
                // With "a/b" cached and "a/b/c" asked, the last slash is at 3 and so is the
                // covered length: each parent is already known.
                if (last_slash <= covered)
                    return lead_directory;
            }
            start = covered;
        }
    } else {
        cache->track = track;
        cache->stat_prefix_length = stat_prefix_length;
        forget(cache);
    }

    // Each component is examined through a terminated copy of the path up
    // to it; the copy is as long as the path needs.
    std::string buffer(path, length);

    int result = lead_directory;
    size_t verified = start;
    size_t failed_at = 0;
    size_t next = start ? start + 1 : 0;
    while (next <= length) {
        const char *slash = static_cast<const char *>(memchr(path + next, '/', length - next));
        size_t end = slash ? static_cast<size_t>(slash - path) : length;
        if (end == length && !(track & lead_check_last))
            break;
        buffer[end] = '\0';
        file_status st{};
        int failed = end <= stat_prefix_length ? win_stat_follow(buffer.c_str(), &st)
                                               : win_stat_nofollow(buffer.c_str(), &st);
        // Puts the slash back, since the next lookup needs the longer path.
        if (end < length)
            buffer[end] = path[end];
        if (failed) {
            // A missing component carries both flags, so callers must test lead_missing before
            // treating lead_stat_error as a failure.
            result = errno == ENOENT ? lead_missing | lead_stat_error : lead_stat_error;
            failed_at = end;
            break;
        }
        if ((st.mode & file_type_mask) != file_type_directory) {
            result = (st.mode & file_type_mask) == file_type_symlink ? lead_link : lead_other;
            failed_at = end;
            break;
        }
        verified = end;
        next = end + 1;
    }

    // A failure is remembered when its flag is tracked. Otherwise the directories verified before
    // it are still worth keeping.
    if (result & static_cast<int>(track) & (lead_missing | lead_link))
        remember(cache, path, failed_at, result);
    else if ((track & lead_track_dirs) && verified)
        remember(cache, path, verified, lead_directory);
    else
        forget(cache);
    return result;
}

void wt_leading_path_reset(leading_path_cache *cache)
{
    tbuf_free_data(&cache->path);
    cache->kind = 0;
    cache->track = 0;
    cache->stat_prefix_length = 0;
}

void wt_leading_path_reset_shared()
{
    wt_leading_path_reset(&shared_cache);
}

// To be called when path changes on disk. A cached "a/b" is dropped for "a", but a cached "a"
// survives a change to "a/b". Length 0 drops whatever is cached.
void wt_leading_path_forget_in(leading_path_cache *cache, const char *path, size_t length)
{
    size_t cached_length = cache->path.length;
    if (!cached_length)
        return;
    // The cached path is path itself or lies below it.
    if (cached_length >= length && !memcmp(cache->path.data, path, length) &&
        (cached_length == length || cache->path.data[length] == '/' || !length))
        forget(cache);
}

void wt_leading_path_forget(const char *path, size_t length)
{
    wt_leading_path_forget_in(&shared_cache, path, length);
}

// The last component is examined too, so the whole path must be a directory.
int wt_has_dirs_only_path(const char *path, size_t length, size_t prefix_length)
{
    return wt_leading_path_check(&shared_cache, path, length,
                                 lead_track_dirs | lead_check_last, prefix_length) ==
           lead_directory;
}

int wt_leading_path_blocked(const char *path, size_t length)
{
    int kind = wt_leading_path_check(&shared_cache, path, length,
                                     lead_track_dirs | lead_track_missing | lead_track_links, 0);
    // Tested first because a missing component also sets the error flag.
    if (kind & lead_missing)
        return lead_missing;
    if (kind & lead_link)
        return lead_link;
    if (kind & lead_stat_error)
        return lead_stat_error;
    return 0;
}

int wt_path_crosses_symlink_in(leading_path_cache *cache, const char *path, size_t length)
{
    int kind = wt_leading_path_check(cache, path, length, lead_track_dirs | lead_track_links, 0);
    if (kind & lead_link)
        return lead_link;
    // A missing directory is a complete answer: nothing lies behind it.
    if ((kind & lead_stat_error) && !(kind & lead_missing))
        return lead_stat_error;
    return 0;
}

int wt_path_crosses_symlink(const char *path, size_t length)
{
    return wt_path_crosses_symlink_in(&shared_cache, path, length);
}
