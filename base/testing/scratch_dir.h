// A scratch directory for one test: a new directory below /tmp (or below the
// directory the scratch-base variable names), named by its physical path
// (no symbolic links in it), removed with everything in it when the record
// goes. Test code only; requires GoogleTest, the C library's mkdtemp and
// std::filesystem.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace test_support {

// Names a directory to make scratch directories in instead of /tmp: a
// process that ends without removing its own leaves them where another
// removes them (see run_in_fresh_process).
constexpr char scratch_base_variable[] = "VOK_TEST_SCRATCH_BASE";

struct scratch_dir {
    std::string path;
    scratch_dir()
    {
        const char *base = getenv(scratch_base_variable);
        std::string name = std::string(base ? base : "/tmp") + "/vok-test-XXXXXX";
        EXPECT_NE(mkdtemp(name.data()), nullptr) << name;
        path = std::filesystem::canonical(name).string();
    }
    ~scratch_dir() { std::filesystem::remove_all(path); }
    scratch_dir(const scratch_dir &) = delete;
    scratch_dir &operator=(const scratch_dir &) = delete;
    // The path of name inside the directory.
    std::string at(const std::string &name) const { return path + "/" + name; }
};

} // namespace test_support
