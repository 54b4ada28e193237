#include "refs/init/repo_create.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "base/testing/test_support.h"

namespace {

namespace fs = std::filesystem;

using test_support::write_file;

// A scratch directory as the probes take it.
struct probe_dir : test_support::scratch_dir {
    // The directory text ending in '/'.
    std::string dir() const { return path + "/"; }
    std::vector<std::string> names() const
    {
        std::vector<std::string> found;
        for (const auto &entry : fs::directory_iterator(path))
            found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }
};

unsigned mode_of(const std::string &path)
{
    struct stat st;
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(RepoCreateProbe, FileModeProbeSeesTheBitAndPutsTheModeBack)
{
    probe_dir dir;
    std::string config = dir.at("config");
    write_file(config, "[core]\n");
    for (unsigned mode : {0644u, 0755u, 0600u, 0700u, 0444u}) {
        ASSERT_EQ(chmod(config.c_str(), mode), 0);
        EXPECT_EQ(repo_probe_file_mode(config.c_str()), 1) << std::oct << mode;
        EXPECT_EQ(mode_of(config), mode) << "the probe left the mode changed from " << std::oct
                                         << mode;
    }
    // A file that cannot be stat'ed counts as keeping its executable bit.
    EXPECT_EQ(repo_probe_file_mode(dir.at("missing").c_str()), 1);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"config"});
}

TEST(RepoCreateProbe, SymlinkProbeMakesARealLinkAndLeavesNothingBehind)
{
    probe_dir dir;
    write_file(dir.at("config"), "[core]\n");
    EXPECT_EQ(repo_probe_symlinks(dir.dir().c_str()), 1);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"config"});
}

TEST(RepoCreateProbe, CaseProbeLooksForTheConfigurationFileInOtherLetters)
{
    probe_dir dir;
    write_file(dir.at("config"), "[core]\n");
    // The scratch file system tells letter cases apart.
    EXPECT_EQ(repo_probe_case_folding(dir.dir().c_str()), 0);
    // A file system that folds case answers the other spelling as well.
    write_file(dir.at("CoNfIg"), "[core]\n");
    EXPECT_EQ(repo_probe_case_folding(dir.dir().c_str()), 1);
}

} // namespace
