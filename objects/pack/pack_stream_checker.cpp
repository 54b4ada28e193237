// The strict checks of the indexer's first pass on a thread of its own:
// the calling thread hands over each whole object once it is inflated,
// hashed and compared with a stored object of its id, and goes on with the
// next entry while the checker builds the object's record, checks its
// structure and marks its links. Objects are checked one at a time in the
// order they were handed over, so the object records end up as with the
// checks on the calling thread, and the failure told is the first in pack
// order. The checker takes what is waiting in batches; the calling thread
// waits while more than a bounded number of bytes wait.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/report/memory.h"
#include "objects/pack/pack_stream_index.h"
#include "platform/platform.h"

namespace {

constexpr size_t waiting_bytes_cap = size_t{16} << 20;
// The checker is woken when this many objects or bytes wait, so that the
// threads seldom wake each other.
constexpr size_t batch_objects = 1024;
constexpr size_t batch_bytes = size_t{1} << 20;

struct check_job {
    content_id id;
    int type;
    unsigned char *data;  // owned; null for a blob
    size_t size;
};

} // namespace

struct idxbuild_checker {
    idxbuild_helper helper;
    std::vector<check_job> waiting;
    size_t waiting_bytes;
    bool closing;           // nothing more comes: check the rest and end
    bool failed;            // a check failed: what comes after is dropped
    bool idle;              // the checker's thread waits for objects
    idxbuild_state *view;   // the checks' own state, for their error text
    // Data of checked objects, freed by the thread that allocated it, so
    // that the two threads do not contend for the allocator's locks.
    std::vector<unsigned char *> spent;
};

namespace {

void drop_jobs(std::vector<check_job> &jobs)
{
    for (check_job &job : jobs)
        free(job.data);
    jobs.clear();
}

void free_all(std::vector<unsigned char *> &buffers)
{
    for (unsigned char *buffer : buffers)
        free(buffer);
    buffers.clear();
}

void *checker_main(void *argument)
{
    auto *checker = static_cast<idxbuild_checker *>(argument);
    std::vector<check_job> batch;
    std::vector<unsigned char *> done;
    thr_lock_take(&checker->helper.lock);
    for (;;) {
        while ((checker->waiting.size() < batch_objects && checker->waiting_bytes < batch_bytes) &&
               !checker->closing) {
            checker->idle = true;
            cond_wait_on(&checker->helper.changed, &checker->helper.lock);
        }
        checker->idle = false;
        if (checker->waiting.empty())
            break;
        batch.swap(checker->waiting);
        checker->waiting_bytes = 0;
        bool failed = checker->failed;
        cond_wake_all(&checker->helper.changed);
        thr_lock_release(&checker->helper.lock);
        // The records are this thread's alone until the checker stops.
        for (check_job &job : batch) {
            if (!failed)
                failed = idxbuild_verify_strict(checker->view, job.id, job.type, job.data,
                                                job.size) != 0;
            if (job.data)
                done.push_back(job.data);
        }
        batch.clear();
        thr_lock_take(&checker->helper.lock);
        if (failed)
            checker->failed = true;
        checker->spent.insert(checker->spent.end(), done.begin(), done.end());
        done.clear();
    }
    thr_lock_release(&checker->helper.lock);
    return nullptr;
}

} // namespace

idxbuild_checker *idxbuild_checker_start()
{
    auto *checker = new idxbuild_checker();
    checker->view = static_cast<idxbuild_state *>(mem_alloc_zeroed(1, sizeof(idxbuild_state)));
    if (idxbuild_helper_start(&checker->helper, checker_main, checker)) {
        free(checker->view);
        delete checker;
        return nullptr;
    }
    return checker;
}

int idxbuild_checker_put(idxbuild_checker *checker, const content_id &id, int type,
                         unsigned char *data, size_t size)
{
    std::vector<unsigned char *> spent;
    thr_lock_take(&checker->helper.lock);
    while (!checker->failed && checker->waiting_bytes > waiting_bytes_cap)
        cond_wait_on(&checker->helper.changed, &checker->helper.lock);
    bool failed = checker->failed;
    if (!failed) {
        checker->waiting.push_back(check_job{id, type, data, size});
        checker->waiting_bytes += (data ? size : 0) + sizeof(check_job);
        if (checker->idle && (checker->waiting.size() >= batch_objects ||
                              checker->waiting_bytes >= batch_bytes)) {
            checker->idle = false;
            cond_wake_all(&checker->helper.changed);
        }
    }
    spent.swap(checker->spent);
    thr_lock_release(&checker->helper.lock);
    free_all(spent);
    if (failed) {
        free(data);
        return -1;
    }
    return 0;
}

int idxbuild_checker_stop(idxbuild_checker *checker, char *error, size_t error_size)
{
    idxbuild_helper_end(&checker->helper, &checker->closing);
    drop_jobs(checker->waiting);
    free_all(checker->spent);
    int result = 0;
    if (checker->failed) {
        snprintf(error, error_size, "%s", checker->view->error);
        result = -1;
    }
    free(checker->view);
    delete checker;
    return result;
}
