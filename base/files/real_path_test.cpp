/*
 * Checks path_real_absolute on a scratch tree of a directory, a file and a symbolic link to each,
 * then its fatal exits for an overlong path, a missing parent directory and an overlong result.
 * Between these, path_is_directory is shown to follow links.
 */
#include "base/files/real_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "base/files/path.h"
#include "base/testing/child_process.h"
#include "base/testing/test_support.h"

namespace {

namespace fs = std::filesystem;

using test_support::child_result;
using test_support::run_in_child;
using test_support::scratch_dir;
using test_support::write_file;

TEST(RealPath, RealAbsolutePaths)
{
    scratch_dir dir;
    fs::create_directories(dir.at("d/e"));
    write_file(dir.at("d/file"), "x");
    ASSERT_EQ(symlink(dir.at("d").c_str(), dir.at("dlink").c_str()), 0);
    ASSERT_EQ(symlink(dir.at("d/file").c_str(), dir.at("flink").c_str()), 0);
    // The relative paths need d/e as current directory; entering it in a child leaves the test
    // process where it was.
    child_result result = run_in_child([&] {
        if (chdir(dir.at("d/e").c_str()))
            return std::string("cannot enter");
        std::string text;
        // From d/e, "../../dlink/e" climbs to the scratch directory and returns through the link,
        // so it gives d/e. "new" and "dlink/missing" do not exist: their directory is resolved and
        // the name is appended.
        for (const std::string &path :
             {dir.at("d"), std::string(".."), std::string("../file"), std::string("new"),
              std::string("../../dlink/e"), dir.at("dlink/file"), dir.at("dlink/missing"),
              dir.at("flink"), std::string("/")})
            text += std::string(path_real_absolute(path.c_str())) + "\n";
        // The current directory is where it was.
        text += fs::current_path().string();
        return text;
    });
    EXPECT_EQ(result.output, dir.at("d") + "\n" + dir.at("d") + "\n" + dir.at("d/file") + "\n" +
                                 dir.at("d/e/new") + "\n" + dir.at("d/e") + "\n" +
                                 dir.at("d/file") + "\n" + dir.at("d/missing") + "\n" +
                                 dir.at("d/file") + "\n/\n" + dir.at("d/e"))
        << result.errors;

    EXPECT_EQ(path_is_directory(dir.at("dlink").c_str()), 1);
    EXPECT_EQ(path_is_directory(dir.at("flink").c_str()), 0);
    EXPECT_EQ(path_is_directory(dir.at("missing").c_str()), 0);

    // The slash makes this one character over the limit. The message shows 60 characters: the
    // slash and 59 letters.
    std::string too_long = "/" + std::string(path_max_length, 'q');
    EXPECT_EXIT(path_real_absolute(too_long.c_str()), testing::ExitedWithCode(128),
                "too long path: /q{59}\n");
    EXPECT_EXIT(path_real_absolute(dir.at("missing/x").c_str()), testing::ExitedWithCode(128),
                "could not resolve the directory .*missing");
    // The result is limited too.
    std::string deep = dir.path;
    while (deep.size() < path_max_length - 150)
        deep += "/" + std::string(20, 'n');
    fs::create_directories(deep);
    // The name passes the input check by itself, but deep has at least path_max_length - 150
    // characters, so joining adds 201 and overshoots by 51 or more.
    std::string component(200, 'c');
    EXPECT_EXIT(
        {
            if (chdir(deep.c_str()) == 0)
                path_real_absolute(component.c_str());
        },
        testing::ExitedWithCode(128), "too long path: '.*' followed by 'c");
}

} // namespace
