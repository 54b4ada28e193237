// Tests of split packed reads: the same packed objects, deltas included,
// read by several threads at once sharing one lock for the planning and
// caching halves, against the python builder's contents and the ordinary
// single-threaded read; also while allocations fail on demand, so that the
// memory release hook frees windows from any of the threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "base/config/settings.h"
#include "base/report/memory.h"
#include "base/testing/test_support.h"
#include "objects/hash/content_id.h"
#include "objects/pack/pack_format.h"
#include "objects/pack/pack_read.h"
#include "objects/pack/pack_split_read.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace {

const fs::path pack_builder = fs::path(VOK_SOURCE_DIR) / "tests" / "support" / "make_pack.py";

struct known_object {
    content_id id;
    int type;
    std::string content;
};

std::string from_hex(const std::string &hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

class SplitRead : public ::testing::Test {
protected:
    test_support::scratch_dir scratch;
    fs::path stem = fs::path(scratch.path) / "pack-00112233445566778899aabbccddeeff00112233";
    size_t saved_span = pack_view_span, saved_cap = pack_mapped_cap;
    pack_handle *pack = nullptr;

    void TearDown() override
    {
        if (pack)
            pack_forget_by_name(pack->name);
        pack_view_span = saved_span;
        pack_mapped_cap = saved_cap;
        pack_clear_delta_cache();
    }

    // Forgets the pack and its cached bases, empties the scratch directory
    // and puts the window settings back, for the next layout of a table.
    void start_afresh()
    {
        pack_forget_by_name(pack->name);
        pack = nullptr;
        pack_clear_delta_cache();
        pack_view_span = saved_span;
        pack_mapped_cap = saved_cap;
        fs::remove_all(scratch.path);
        fs::create_directories(scratch.path);
    }

    void run_builder(const std::string &options)
    {
        std::string command =
            "python3 '" + pack_builder.string() + "' '" + stem.string() + "' 2 " + options;
        ASSERT_EQ(system(command.c_str()), 0) << command;
        pack_prepare_list();
        std::string index = stem.string() + ".idx";
        pack = pack_make_handle(index.c_str(), index.size(), 1);
        ASSERT_NE(pack, nullptr);
        pack_link_handle(pack);
        ASSERT_EQ(pack_open_file(pack), 0);
    }

    // The mixed fixture, with contents as the builder wrote them.
    std::vector<known_object> build_mixed()
    {
        run_builder("");
        std::vector<known_object> objects;
        std::istringstream in(test_support::read_file(stem.string() + ".expected"));
        for (std::string line; std::getline(in, line);) {
            std::istringstream fields(line);
            std::string hex, content;
            known_object object{};
            fields >> hex >> object.type >> content;
            memcpy(object.id.hash, from_hex(hex).data(), content_id_size);
            object.content = from_hex(content);
            objects.push_back(object);
        }
        return objects;
    }

    // A delta chain with twins, with contents from the ordinary read.
    std::vector<known_object> build_chain(const std::string &options)
    {
        run_builder(options);
        std::vector<known_object> objects;
        std::istringstream in(test_support::read_file(stem.string() + ".ids"));
        for (std::string hex; in >> hex;) {
            known_object object{};
            EXPECT_EQ(hex_to_content_id(hex.c_str(), object.id.hash), 0);
            size_t size = 0;
            void *data = pack_read_object(object.id, &object.type, &size);
            EXPECT_NE(data, nullptr) << hex;
            if (data)
                object.content.assign(static_cast<char *>(data), size);
            free(data);
            objects.push_back(object);
        }
        pack_clear_delta_cache();
        return objects;
    }
};

// What each reader thread does and what it found. A whole reader reads
// each object the ordinary way inside the lock, as the pack writer's
// threads do; the others split their reads. A thread that also collects
// output grows a buffer outside the lock after each object, as the
// search's workers do.
struct reader_job {
    const std::vector<known_object> *objects;
    thr_mutex *lock;
    size_t start;
    int passes;
    bool whole_reads;
    bool collects_output;
    int mismatches;
    int unplanned;
};

bool matches(const known_object &object, void *data, int type, size_t size)
{
    return data && type == object.type &&
           std::string(static_cast<char *>(data), size) == object.content &&
           static_cast<char *>(data)[size] == '\0';
}

void collect_output()
{
    char *output = static_cast<char *>(mem_alloc(16));
    output = static_cast<char *>(mem_resize(output, 4096));
    output[4095] = 'x';
    free(output);
}

void *read_all(void *argument)
{
    reader_job *job = static_cast<reader_job *>(argument);
    size_t n = job->objects->size();
    for (int pass = 0; pass < job->passes; pass++)
        for (size_t k = 0; k < n; k++) {
            // Each thread walks the objects from its own starting point and
            // in its own direction, so that chains are met half-cached.
            size_t i = (job->start % 2) ? (job->start + n - k) % n : (job->start + k) % n;
            const known_object &object = (*job->objects)[i];
            if (job->collects_output)
                collect_output();
            if (job->whole_reads) {
                int type = 0;
                size_t size = 0;
                thr_lock_take(job->lock);
                void *data = pack_read_object(object.id, &type, &size);
                thr_lock_release(job->lock);
                if (!matches(object, data, type, size))
                    job->mismatches++;
                free(data);
                continue;
            }
            pack_split_read plan;
            thr_lock_take(job->lock);
            int planned = pack_split_plan(object.id, &plan);
            thr_lock_release(job->lock);
            if (!planned) {
                job->unplanned++;
                continue;
            }
            int type = 0;
            size_t size = 0;
            void *data = pack_split_finish(&plan, &type, &size);
            // As the search does: the lock only when bases go to the cache.
            if (pack_split_has_bases(&plan)) {
                thr_lock_take(job->lock);
                pack_split_done(&plan);
                thr_lock_release(job->lock);
            } else {
                pack_split_done(&plan);
            }
            if (!matches(object, data, type, size))
                job->mismatches++;
            free(data);
        }
    return nullptr;
}

// Six threads, every other one reading whole objects when mixed.
void read_side_by_side(const std::vector<known_object> &objects, int passes, bool mixed = false,
                       bool collecting = false)
{
    constexpr int thread_count = 6;
    thr_mutex lock;
    ASSERT_EQ(thr_lock_setup(&lock), 0);
    thread_record threads[thread_count];
    reader_job jobs[thread_count];
    for (int t = 0; t < thread_count; t++) {
        jobs[t] = {&objects, &lock, static_cast<size_t>(t) * 7, passes, mixed && t % 2,
                   collecting, 0, 0};
        ASSERT_EQ(thr_launch(&threads[t], nullptr, read_all, &jobs[t]), 0);
    }
    for (int t = 0; t < thread_count; t++) {
        ASSERT_EQ(thr_wait_end(&threads[t], nullptr), 0);
        EXPECT_EQ(jobs[t].mismatches, 0) << "thread " << t;
        EXPECT_EQ(jobs[t].unplanned, 0) << "thread " << t;
    }
    thr_lock_teardown(&lock);
}

TEST_F(SplitRead, ThreadsReadTheSameObjectsAsOneThread)
{
    struct layout {
        const char *name;
        const char *options;
        bool tiny_windows;
    } layouts[] = {
        {"whole objects, offset and reference deltas, a blob over many windows", "", false},
        {"the same through windows of two granules", "", true},
        {"an offset chain with twins", "--chain=40 --twins --size=3000", false},
        {"a reference chain stored base last, tiny windows", "--chain=40 --ref --base-last",
         true},
    };
    for (const layout &l : layouts) {
        SCOPED_TRACE(l.name);
        std::vector<known_object> objects =
            *l.options ? build_chain(l.options) : build_mixed();
        ASSERT_FALSE(objects.empty());
        pack_view_span = l.tiny_windows ? 1 : saved_span;
        pack_mapped_cap = l.tiny_windows ? 1 : saved_cap;
        read_side_by_side(objects, 3);
        start_afresh();
    }
}

TEST_F(SplitRead, RebuiltBasesReachTheDeltaCache)
{
    std::vector<known_object> objects = build_chain("--chain=5");
    const known_object &deepest = objects.back();
    pack_split_read plan;
    ASSERT_EQ(pack_split_plan(deepest.id, &plan), 1);
    EXPECT_EQ(plan.count, objects.size());
    int type = 0;
    size_t size = 0;
    void *data = pack_split_finish(&plan, &type, &size);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(static_cast<char *>(data), size), deepest.content);
    free(data);
    // The bases rebuilt on the way want the lock for the cache.
    EXPECT_EQ(pack_split_has_bases(&plan), 1);
    pack_split_done(&plan);
    // The next link down is now a cached base: its plan is that one piece.
    ASSERT_EQ(pack_split_plan(objects[objects.size() - 2].id, &plan), 1);
    EXPECT_EQ(plan.count, 1u);
    data = pack_split_finish(&plan, &type, &size);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(static_cast<char *>(data), size), objects[objects.size() - 2].content);
    free(data);
    EXPECT_EQ(pack_split_has_bases(&plan), 0);
    pack_split_done(&plan);
}

// A long chain keeps only the bases nearest its top for the cache, so that
// a plan waiting to be ended holds a bounded amount however deep the chain;
// the base just below the top is always among them.
TEST_F(SplitRead, LongChainsKeepABoundedShareOfTheirBases)
{
    struct chain_case {
        const char *options;
        size_t least_kept; // bases kept at least
    };
    const chain_case cases[] = {
        {"--chain=6 --size=200", 5},
        {"--chain=300 --size=65000", 1},
        {"--chain=300 --size=65000 --ref", 1},
    };
    for (const chain_case &c : cases) {
        SCOPED_TRACE(c.options);
        std::vector<known_object> objects = build_chain(c.options);
        pack_split_read plan;
        ASSERT_EQ(pack_split_plan(objects.back().id, &plan), 1);
        int type = 0;
        size_t size = 0;
        void *data = pack_split_finish(&plan, &type, &size);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(std::string(static_cast<char *>(data), size), objects.back().content);
        free(data);
        size_t kept = 0, kept_bytes = 0;
        for (size_t i = 0; i + 1 < plan.built; i++) {
            if (plan.pieces[i].content) {
                kept++;
                kept_bytes += plan.pieces[i].content_size;
            }
        }
        EXPECT_GE(kept, c.least_kept);
        EXPECT_LE(kept_bytes, pack_split_most_kept + 65536);
        ASSERT_NE(plan.pieces[plan.built - 2].content, nullptr);
        pack_split_done(&plan);
        // The link below the top comes from the cache in one piece.
        ASSERT_EQ(pack_split_plan(objects[objects.size() - 2].id, &plan), 1);
        EXPECT_EQ(plan.count, 1u);
        pack_split_done(&plan);
        start_afresh();
    }
}

// Damage that the split read must not paper over: it declines, and the
// ordinary read (which reports the fault) takes over.
TEST_F(SplitRead, DamagedEntriesAreLeftToTheOrdinaryRead)
{
    std::vector<known_object> objects = build_mixed();
    // Objects in pack order: commit, empty blob, blob, offset delta, chained
    // delta, reference delta, large blob, tree.
    uint64_t blob = packidx_find_offset(objects[2].id, pack);
    uint64_t ref_delta = packidx_find_offset(objects[5].id, pack);
    uint64_t large = packidx_find_offset(objects[6].id, pack);
    std::string pristine = test_support::read_file(stem.string() + ".pack");
    pack_forget_by_name(pack->name);
    pack = nullptr;
    struct damage {
        const char *name;
        uint64_t at;
        std::string bytes;
        const known_object *read;
        bool plans;
    } cases[] = {
        {"a whole entry's stream cut short by a wrong check value", blob + 1 + 2 + 10,
         std::string("\x55\xaa\x55", 3), &objects[2], true},
        {"a delta whose base is damaged", blob + 1 + 2 + 10, std::string("\x55\xaa\x55", 3),
         &objects[3], true},
        {"a reference delta whose base is in no pack", ref_delta + 1,
         std::string(content_id_size, '\x42'), &objects[5], false},
        {"an entry of a type no object has", large, std::string(1, '\x50'), &objects[6], false},
    };
    std::string index = stem.string() + ".idx";
    for (const damage &c : cases) {
        SCOPED_TRACE(c.name);
        std::string data = pristine;
        data.replace(static_cast<size_t>(c.at), c.bytes.size(), c.bytes);
        test_support::write_file(stem.string() + ".pack", data);
        pack_prepare_list();
        pack = pack_make_handle(index.c_str(), index.size(), 1);
        ASSERT_NE(pack, nullptr);
        pack_link_handle(pack);
        ASSERT_EQ(pack_open_file(pack), 0);
        pack_split_read plan;
        int planned = pack_split_plan(c.read->id, &plan);
        EXPECT_EQ(planned, c.plans ? 1 : 0);
        if (planned) {
            int type = 0;
            size_t size = 0;
            void *result = pack_split_finish(&plan, &type, &size);
            EXPECT_EQ(result, nullptr);
            free(result);
            pack_split_done(&plan);
        }
        pack_forget_by_name(pack->name);
        pack = nullptr;
        pack_clear_delta_cache();
    }
    test_support::write_file(stem.string() + ".pack", pristine);
}

TEST_F(SplitRead, CrcCheckedReadsAreLeftToTheOrdinaryRead)
{
    std::vector<known_object> objects = build_mixed();
    int saved = pack_revindex_wanted;
    pack_revindex_wanted = 1;
    pack_split_read plan;
    EXPECT_EQ(pack_split_plan(objects[3].id, &plan), 0);
    pack_revindex_wanted = saved;
    content_id absent{};
    memset(absent.hash, 0xee, sizeof absent.hash);
    EXPECT_EQ(pack_split_plan(absent, &plan), 0);
}

// Every first allocation attempt fails, on every thread, so that each
// allocation runs the release hook before its retry.
thread_local unsigned allocation_attempts;
int refuse_first_attempts(size_t)
{
    return ++allocation_attempts % 2;
}

std::atomic<unsigned> hook_runs;
void release_and_count(size_t bytes)
{
    hook_runs++;
    pack_release_idle_windows(bytes);
}

TEST_F(SplitRead, ReadersKeepTheirWindowsWhileTheReleaseHookRunsOnAnyThread)
{
    // The hook runs outside the readers' lock (while output is collected)
    // and inside it (allocations of the ordinary read), beside readers that
    // are making, using and dropping windows.
    struct layout {
        const char *name;
        const char *options;
        size_t span;
        size_t cap;
    } layouts[] = {
        {"whole objects and deltas, windows of two granules kept up to the limit", "", 1,
         saved_cap},
        {"the same with a limit below one window", "", 1, 1},
        {"an offset chain with twins, one window for the pack", "--chain=40 --twins --size=3000",
         saved_span, saved_cap},
        {"a reference chain stored base last, small windows", "--chain=40 --ref --base-last", 1,
         saved_cap},
    };
    mem_pressure_fn previous_hook = mem_set_release_hook(release_and_count);
    for (const layout &l : layouts) {
        SCOPED_TRACE(l.name);
        std::vector<known_object> objects =
            *l.options ? build_chain(l.options) : build_mixed();
        ASSERT_FALSE(objects.empty());
        pack_view_span = l.span;
        pack_mapped_cap = l.cap;
        hook_runs = 0;
        mem_set_fail_check(refuse_first_attempts);
        read_side_by_side(objects, 3, true, true);
        mem_set_fail_check(nullptr);
        EXPECT_GT(hook_runs.load(), 0u);
        start_afresh();
    }
    mem_set_release_hook(previous_hook);
}

} // namespace
