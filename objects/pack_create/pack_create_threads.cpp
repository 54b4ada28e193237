// What the threads of pack creation share: reading objects side by side
// and a simple parallel loop over indexes.
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "base/files/io.h"
#include "base/locations/repo_locations.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "objects/pack/pack_read.h"
#include "objects/pack_create/pack_create.h"
#include "objects/store/object_store.h"
#include "platform/platform.h"

namespace {

// The state of one loop, shared by the threads that run it. next is the lowest index not handed
// out yet and changes only under lock; the other fields stay as packgen_run_parallel set them.
struct parallel_loop {
    thr_mutex lock;
    size_t next;
    size_t count;
    void (*task)(size_t index, void *data);
    void *data;
};

void *loop_worker(void *argument)
{
    auto *loop = static_cast<parallel_loop *>(argument);
    for (;;) {
        thr_lock_take(&loop->lock);
        // Taking an index and moving next on is one step under the lock, so no index goes to two
        // threads. next stops at count, which then serves as the end mark: with count 3 the
        // threads get 0, 1 and 2, and after that each gets 3 and returns.
        size_t index = loop->next < loop->count ? loop->next++ : loop->count;
        thr_lock_release(&loop->lock);
        if (index == loop->count)
            return nullptr;
        loop->task(index, loop->data);
    }
}

// The path of the id's loose file in the own object directory, formed
// without the rotating buffers of the store.
std::string loose_file_path(const content_id &id)
{
    static const char digits[] = "0123456789abcdef";
    std::string path = repo_object_dir_path();
    path += '/';
    for (size_t i = 0; i < content_id_size; i++) {
        path += digits[id.hash[i] >> 4];
        path += digits[id.hash[i] & 15];
        // The first byte becomes the directory name, so an id beginning with bytes ab cd gives
        // "/ab/cd" and so on.
        if (!i)
            path += '/';
    }
    return path;
}

// The type and size in the header of the loose file at path, or -1.
int loose_header_type(const std::string &path, unsigned long *size)
{
    // Reads at most 4096 bytes and inflates at most 64, enough for the header without unpacking
    // the object. Z_OK is the usual status here, as the output fills before the stream ends;
    // without a zero byte in the output the header is incomplete and the answer is -1.
    int fd = win_open_path(path.c_str(), O_RDONLY | compat_open_binary, 0);
    if (fd < 0)
        return -1;
    unsigned char input[4096];
    long got = io_read_full(fd, input, sizeof input);
    close(fd);
    if (got <= 0)
        return -1;
    char header[64];
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return -1;
    stream.next_in = input;
    stream.avail_in = static_cast<uInt>(got);
    stream.next_out = reinterpret_cast<Bytef *>(header);
    stream.avail_out = sizeof header;
    int status = inflate(&stream, Z_SYNC_FLUSH);
    size_t have = sizeof header - stream.avail_out;
    inflateEnd(&stream);
    if ((status != Z_OK && status != Z_STREAM_END) || !memchr(header, '\0', have))
        return -1;
    size_t used = 0;
    return loose_parse_header(header, have, size, &used);
}

bool read_file(const std::string &path, std::string *out)
{
    int fd = win_open_path(path.c_str(), O_RDONLY | compat_open_binary, 0);
    if (fd < 0)
        return false;
    file_status st;
    bool ok = !win_stat_descriptor(fd, &st) && st.size >= 0;
    if (ok) {
        out->resize(static_cast<size_t>(st.size));
        ok = io_read_full(fd, out->data(), out->size()) == static_cast<long>(out->size());
    }
    close(fd);
    return ok;
}

} // namespace

// Returns a buffer the caller frees, or null. lock may be null when no other thread reads. Lookups
// and packed reads stay under the lock; a loose object only has its path formed there, so several
// threads can inflate loose files at once.
void *packgen_read_object(thr_mutex *lock, const content_id &id, int *type, unsigned long *size)
{
    if (lock)
        thr_lock_take(lock);
    const void *memory = nullptr;
    pack_entry entry;
    void *data = nullptr;
    bool loose = false;
    if (odb_find_memory_object(id, type, &memory, size))
        data = mem_dup_bytes(memory, *size);
    else if (pack_find_entry(id, &entry))
        data = odb_read_object(id, type, size, nullptr);
    else
        loose = true;
    std::string path = loose ? loose_file_path(id) : std::string();
    if (lock)
        thr_lock_release(lock);
    if (data)
        return data;
    if (loose) {
        // The own object directory's file is read and inflated without the
        // lock; anything else (alternates, damage) goes through the store.
        std::string file;
        if (read_file(path, &file)) {
            data = loose_unpack_whole(id, file.data(), file.size(), type, size);
            if (data)
                return data;
        }
    }
    // Whatever went wrong is left to the store to tell.
    if (lock)
        thr_lock_take(lock);
    data = odb_read_object(id, type, size, nullptr);
    if (lock)
        thr_lock_release(lock);
    return data;
}

// Follows the same plan as packgen_read_object: packed objects are asked for under the lock, loose
// headers are read outside it, and the store is asked again only when the loose header gave no
// type above zero.
int packgen_object_type(thr_mutex *lock, const content_id &id, unsigned long *size)
{
    if (lock)
        thr_lock_take(lock);
    pack_entry entry;
    bool loose = !pack_find_entry(id, &entry);
    std::string path = loose ? loose_file_path(id) : std::string();
    int type = -1;
    if (!loose)
        type = odb_object_type(id, size);
    if (lock)
        thr_lock_release(lock);
    if (loose)
        type = loose_header_type(path, size);
    if (type > 0 || !loose)
        return type;
    if (lock)
        thr_lock_take(lock);
    type = odb_object_type(id, size);
    if (lock)
        thr_lock_release(lock);
    return type;
}

size_t packgen_thread_count(const packgen_settings &settings)
{
    if (settings.threads > 0)
        return static_cast<size_t>(settings.threads);
    return static_cast<size_t>(thr_processor_count());
}

// Returns once task has run for every index. The calling thread works too, so 8 threads for 3
// indexes become 3, of which 2 are launched. With one thread or fewer the tasks run in index
// order; otherwise their order is open and each task must touch only its own data or lock what it
// shares.
void packgen_run_parallel(size_t threads, size_t count, void (*task)(size_t index, void *data),
                          void *data)
{
    if (threads > count)
        threads = count;
    if (threads <= 1) {
        for (size_t i = 0; i < count; i++)
            task(i, data);
        return;
    }
    parallel_loop loop{{}, 0, count, task, data};
    if (thr_lock_setup(&loop.lock))
        fatal_exit("cannot set up a lock for the pack writer's threads");
    std::vector<thread_record> workers(threads - 1);
    for (thread_record &worker : workers) {
        int error = thr_launch(&worker, nullptr, loop_worker, &loop);
        if (error)
            fatal_exit("cannot start a thread: %s", strerror(error));
    }
    loop_worker(&loop);
    // The workers use loop, which is on this stack, so they must have ended before the lock is
    // torn down and the function returns.
    for (thread_record &worker : workers)
        thr_wait_end(&worker, nullptr);
    thr_lock_teardown(&loop.lock);
}
