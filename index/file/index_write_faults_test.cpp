// Writing the staging index through its lock with each file call failing
// in turn: the index file is replaced whole or left as it was, and the lock
// never stays.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/files/lock_file.h"
#include "base/locations/repo_locations.h"
#include "base/testing/fault_loop.h"
#include "base/testing/test_support.h"
#include "index/file/index_lock.h"
#include "index/file/index_test_support.h"
#include "index/file/resolve_undo.h"
#include "index/file/staging_index.h"

namespace {

// Takes the index lock, writes the index into it and commits, rolling back
// after any failure, as the commands that change the index do.
int write_index(staging_index *index)
{
    // Records must outlive their use: the held-lock list keeps them.
    auto *lock = static_cast<lock_record *>(calloc(1, sizeof(lock_record)));
    int fd = lock_take_index(lock, 0);
    if (fd < 0 || idx_write_fd(index, fd) || lock_commit_index(lock)) {
        lock_rollback(lock);
        return -1;
    }
    return 0;
}

TEST(IndexWriteFaults, IndexIsReplacedWholeOrLeftAlone)
{
    struct row {
        const char *name;
        bool file_exists;
        int entries;     // enough of them fill several write buffers
        bool undo;       // with a resolve-undo extension
    };
    const row rows[] = {
        {"first index", false, 3, false},
        // Entries of 88 bytes on disk, over three buffers.
        {"replacing an index, several buffers", true,
         static_cast<int>(idx_write_chunk_size * 3 / 88), false},
        {"with an extension", true, 20, true},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        test_support::scratch_dir dir;
        std::string index_path = dir.at("index");
        test_support::scoped_env index_file(index_file_variable, index_path.c_str());
        repo_load_locations();

        index_test::scoped_index index;
        for (int i = 0; i < r.entries; i++) {
            char path[64];
            snprintf(path, sizeof path, "src/module-%04d/part.c", i);
            ASSERT_EQ(idx_insert_entry(index.get(), index_test::make_entry(path, 0, 7),
                                       idx_insert_may_add),
                      0);
        }
        if (r.undo) {
            for (int stage = 1; stage <= 3; stage++) {
                staged_entry *conflict =
                    index_test::make_entry("src/module-0003/part.c", stage, stage);
                undo_record_stage(index.get(), conflict);
                free(conflict);
            }
        }

        fault_loop::writer_case c;
        c.root = dir.path;
        c.prepare = [&] {
            if (r.file_exists)
                test_support::write_file(index_path, "an older index file\n");
        };
        c.write = [&] { return write_index(index.get()); };
        fault_loop::check_all_faults(c);
        // The entries were made one by one; the index frees only a block.
        for (uint32_t i = 0; i < index->count; i++)
            free(index->entries[i]);
        index->count = 0;
    }
    repo_load_locations();
}

} // namespace
