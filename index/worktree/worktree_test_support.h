// Helpers for the working-tree tests: a scratch work tree that is the
// current directory and holds the repository directory for the length of a
// test, with files, links and staged entries made in one line each. The
// process-wide index is emptied again at the end. Test code only; requires
// GoogleTest, the repository set-up and the staging index.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/repo/setup.h"
#include "base/report/memory.h"
#include "base/testing/test_support.h"
#include "index/file/staging_index.h"

namespace worktree_test {

namespace fs = std::filesystem;

struct scratch_worktree {
    test_support::scratch_dir dir;
    std::string saved_cwd;
    std::string saved_repo;
    std::vector<staged_entry *> staged;

    scratch_worktree()
    {
        saved_cwd = fs::current_path().string();
        const char *repo = repo_dir_path();
        saved_repo = repo ? repo : "";
        fs::create_directories(dir.at(".vok/objects"));
        fs::create_directories(dir.at(".vok/info"));
        repo_set_dir(dir.at(".vok").c_str());
        fs::current_path(dir.path);
    }
    ~scratch_worktree()
    {
        idx_discard(&default_staging_index);
        for (staged_entry *entry : staged)
            free(entry);
        fs::current_path(saved_cwd);
        if (!saved_repo.empty())
            repo_set_dir(saved_repo.c_str());
    }
    scratch_worktree(const scratch_worktree &) = delete;
    scratch_worktree &operator=(const scratch_worktree &) = delete;

    // A file at the relative path, with its leading directories.
    void file(const std::string &path, const std::string &content = "")
    {
        fs::path full = dir.at(path);
        fs::create_directories(full.parent_path());
        test_support::write_file(full, content);
    }
    void directory(const std::string &path) { fs::create_directories(dir.at(path)); }
    void symlink(const std::string &target, const std::string &path)
    {
        fs::create_symlink(target, dir.at(path));
    }
    // A nested repository at path whose head resolves.
    void nested_repo(const std::string &path)
    {
        file(path + "/.vok/HEAD", std::string(40, 'a') + "\n");
    }
    // Stages path at stage 0 (no stat data, no object).
    staged_entry *stage(const std::string &path, uint32_t mode = 0100644, uint32_t extra_flags = 0)
    {
        auto *entry =
            static_cast<staged_entry *>(mem_alloc_zeroed(1, idx_entry_alloc_size(path.size())));
        memcpy(entry->path, path.c_str(), path.size() + 1);
        entry->mode = mode;
        entry->flags = idx_make_flags(path.size(), 0) | extra_flags;
        EXPECT_EQ(idx_insert_entry(&default_staging_index, entry, idx_insert_may_add), 0) << path;
        staged.push_back(entry);
        return entry;
    }
};

} // namespace worktree_test
