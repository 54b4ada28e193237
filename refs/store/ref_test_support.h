// Helpers shared by the reference unit tests: a scratch repository
// directory installed as the repository for a test's duration (with logs on
// and a fixed committer), objects stored in it, and the whole-file helpers
// of base/testing/test_support.h. Test code only; requires GoogleTest, the
// test support, the repository locations and the object store.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/config/settings.h"
#include "base/locations/repo_locations.h"
#include "base/testing/program_state.h"
#include "base/testing/test_support.h"
#include "objects/store/object_store.h"
#include "refs/store/ref_store.h"

namespace ref_test {

namespace fs = std::filesystem;

using test_support::read_file;
using test_support::write_file;

inline std::string hex(const content_id &id)
{
    return hex_from_content_id(id);
}

inline content_id id_of(const std::string &hex_text)
{
    content_id id{};
    EXPECT_EQ(hex_to_content_id(hex_text.c_str(), id.hash), 0) << hex_text;
    return id;
}

struct scratch_repo {
    test_support::scratch_dir dir;
    test_support::scoped_location repo{repo_dir_variable, dir.path.c_str()};
    int saved_logging;
    test_support::scoped_env committer_name{"VOK_COMMITTER_NAME", "Wren Halloway"};
    test_support::scoped_env committer_email{"VOK_COMMITTER_EMAIL", "wren.halloway@example.org"};
    test_support::scoped_env committer_date{"VOK_COMMITTER_DATE", "1700000000 +0100"};

    scratch_repo()
    {
        fs::create_directories(dir.at("objects"));
        fs::create_directories(dir.at("refs/heads"));
        saved_logging = ref_logging_mode;
        ref_logging_mode = 1;
        ref_caches_invalidate();
    }
    ~scratch_repo()
    {
        ref_caches_invalidate();
        ref_extra_clear();
        ref_logging_mode = saved_logging;
    }
    std::string at(const std::string &name) const { return dir.at(name); }
    std::string read(const std::string &name) const { return read_file(at(name)); }
    void write(const std::string &name, const std::string &content) const
    {
        write_file(at(name), content);
    }
    bool exists(const std::string &name) const { return fs::exists(at(name)); }

    // Stores an object of the type with the content and returns its id.
    content_id store(const char *type, const std::string &content) const
    {
        content_id id;
        EXPECT_EQ(odb_write_object(content.data(), content.size(), type, &id), 0);
        return id;
    }
    content_id commit(const std::string &message) const
    {
        return store("commit", "tree 4b825dc642cb6eb9a060e54bf8d69288fbee4904\n"
                               "author A <a@b> 1 +0000\ncommitter A <a@b> 1 +0000\n\n" +
                                   message + "\n");
    }
};

} // namespace ref_test
