// Helpers for the working-tree tests: a scratch work tree that is the
// current directory and holds the repository directory for the length of a
// test, with files, links and staged entries made in one line each, and a
// directory outside it with a checksum listing of everything in it (made by
// find and sha1sum) to show that nothing behind a link was touched. The
// process-wide index and the shared leading-path cache are emptied again at
// the end. Test code only; requires GoogleTest, find, sort and sha1sum, the
// repository set-up, the staging index and the leading-path checks.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/locations/repo_locations.h"
#include "base/report/memory.h"
#include "base/testing/program_state.h"
#include "base/testing/shell_command.h"
#include "base/testing/test_support.h"
#include "index/file/staging_index.h"
#include "index/worktree/leading_path.h"

namespace worktree_test {

namespace fs = std::filesystem;

struct scratch_worktree {
    test_support::scratch_dir dir;
    test_support::scoped_location repo{repo_dir_variable, dir.at(".vok").c_str()};
    test_support::scoped_current_dir cwd{dir.path};
    std::vector<staged_entry *> staged;

    scratch_worktree()
    {
        fs::create_directories(dir.at(".vok/objects"));
        fs::create_directories(dir.at(".vok/info"));
    }
    ~scratch_worktree()
    {
        wt_leading_path_reset_shared();
        idx_discard(&default_staging_index);
        for (staged_entry *entry : staged)
            free(entry);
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
        staged_entry *entry = idx_entry_alloc(path.size());
        memcpy(entry->path, path.c_str(), path.size() + 1);
        entry->mode = mode;
        entry->flags = idx_make_flags(path.size(), 0) | extra_flags;
        EXPECT_EQ(idx_insert_entry(&default_staging_index, entry, idx_insert_may_add), 0) << path;
        staged.push_back(entry);
        return entry;
    }
};

// Every path below dir with its type, then every file's SHA-1 as sha1sum
// prints it, in byte order.
inline std::string checksum_listing(const std::string &dir)
{
    std::string command = "cd '" + dir +
                          "' && find . -printf '%y %p -> %l\\n' | LC_ALL=C sort && "
                          "find . -type f -print0 | LC_ALL=C sort -z | xargs -0 -r sha1sum";
    test_support::shell_result listing = test_support::run_shell(command);
    EXPECT_EQ(listing.status, 0) << command;
    return listing.output;
}

// A directory outside the work tree with files a link may lead to: a file,
// a directory holding a file, an empty directory, and rule files.
struct outside_dir {
    test_support::scratch_dir dir;
    outside_dir()
    {
        test_support::write_file(dir.at("precious"), "keep me\n");
        fs::create_directories(dir.at("sub"));
        test_support::write_file(dir.at("sub/deep"), "keep me too\n");
        fs::create_directories(dir.at("empty"));
        test_support::write_file(dir.at(".vokignore"), "*\n");
        test_support::write_file(dir.at(".vokattributes"), "* outside\n");
    }
    std::string listing() const { return checksum_listing(dir.path); }
};

// A chain of directories below dir, each named component, until the chain's
// path is longer than length bytes, with a symbolic link to target at its
// end. The whole path may be too long for one system call, so the chain is
// made and removed one level at a time.
struct deep_chain {
    std::string dir;
    std::string component;
    int depth = 0;
    std::string path; // relative to dir: the components and the link's name

    deep_chain(const std::string &base, size_t length, const std::string &target,
               const std::string &name = std::string(200, 'c'))
        : dir(base), component(name)
    {
        int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
        EXPECT_GE(fd, 0);
        while (path.size() <= length) {
            EXPECT_EQ(mkdirat(fd, component.c_str(), 0777), 0);
            int next = openat(fd, component.c_str(), O_RDONLY | O_DIRECTORY);
            EXPECT_GE(next, 0);
            close(fd);
            fd = next;
            path += component + "/";
            depth++;
        }
        EXPECT_EQ(symlinkat(target.c_str(), fd, "link"), 0);
        path += "link";
        close(fd);
    }
    ~deep_chain()
    {
        std::vector<int> fds{open(dir.c_str(), O_RDONLY | O_DIRECTORY)};
        for (int i = 0; i < depth; i++)
            fds.push_back(openat(fds.back(), component.c_str(), O_RDONLY | O_DIRECTORY));
        unlinkat(fds.back(), "link", 0);
        for (int i = depth; i > 0; i--) {
            close(fds[i]);
            EXPECT_EQ(unlinkat(fds[i - 1], component.c_str(), AT_REMOVEDIR), 0);
        }
        close(fds[0]);
    }
    deep_chain(const deep_chain &) = delete;
    deep_chain &operator=(const deep_chain &) = delete;
};

} // namespace worktree_test
