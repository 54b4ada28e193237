/*
 * Checks how repositories are recognised and how their locations are computed, using small
 * repositories built in scratch directories. Checks that change the environment, the current
 * directory or the program-wide locations go through run_in_child; its callback gathers the
 * findings in one text, which the test compares with result.output. Fatal outcomes are tested with
 * EXPECT_EXIT, which expects exit code 128 and a message. Several repositories are made complete
 * and then damaged in one place, so that a refusal can be traced to that piece.
 */
#include "base/locations/repo_locations.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "base/files/path.h"
#include "base/locations/replace_setting.h"
#include "base/repo/discovery_test_support.h"

namespace {

using namespace discovery_test;

TEST(RepoLocations, HeadFileCheck)
{
    scratch_dir dir;
    // Exactly the length of an object id; substr(1) below makes it one digit short, and adding "g"
    // restores the length with a bad digit.
    std::string hex(40, 'a');
    struct {
        const char *name;
        std::string content;
        int expected;
    } cases[] = {
        {"symbolic", "ref: refs/heads/master\n", 0},
        {"no_space", "ref:refs/x", 0},
        {"tabs", "ref:\t \trefs/", 0},
        {"outside", "ref: heads/master\n", -1},
        {"short", "ref:", -1},
        {"word", "reference: refs/heads/x", -1},
        {"id", hex + "\n", 0},
        {"id_mixed_case", "0123456789abcdefABCDEF0123456789abcdef01", 0},
        {"short_id", hex.substr(1), -1},
        {"bad_digit", hex.substr(1) + "g", -1},
        {"empty", "", -1},
    };
    for (const auto &c : cases) {
        write_file(dir.at(c.name), c.content);
        EXPECT_EQ(repo_check_head_file(dir.at(c.name).c_str()), c.expected) << c.name;
    }
    // A missing file and a directory give the same -1 as bad content; neither is fatal.
    EXPECT_EQ(repo_check_head_file(dir.at("missing").c_str()), -1);
    EXPECT_EQ(repo_check_head_file(dir.path.c_str()), -1);
    // A symbolic link is refused even when its target is valid.
    ASSERT_EQ(symlink(dir.at("symbolic").c_str(), dir.at("link").c_str()), 0);
    EXPECT_EQ(repo_check_head_file(dir.at("link").c_str()), -1);
}

TEST(RepoLocations, RepositoryDirectoryTest)
{
    scratch_dir dir;
    make_repo_dir(dir.at("good"));
    make_repo_dir(dir.at("no_objects"));
    fs::remove_all(dir.at("no_objects/objects"));
    make_repo_dir(dir.at("no_refs"));
    fs::remove_all(dir.at("no_refs/refs"));
    make_repo_dir(dir.at("bad_head"));
    write_file(dir.at("bad_head/HEAD"), "nonsense\n");
    make_repo_dir(dir.at("no_head"));
    fs::remove(dir.at("no_head/HEAD"));
    scratch_dir home;
    child_result result = run_in_child(home.path, [&] {
        std::string text;
        for (const char *name : {"good", "no_objects", "no_refs", "bad_head", "no_head", "none"})
            text += std::to_string(repo_is_repo_dir(dir.at(name).c_str()));
        // An object directory named by its variable replaces the one inside.
        setenv(object_dir_variable, dir.at("good/objects").c_str(), 1);
        // The variable supplies what "no_objects" lacks, so the answer turns to 1.
        text += " " + std::to_string(repo_is_repo_dir(dir.at("no_objects").c_str()));
        setenv(object_dir_variable, dir.at("none").c_str(), 1);
        // Here the variable names a missing directory, and even the complete repository is
        // refused: its own objects directory is no longer consulted.
        text += std::to_string(repo_is_repo_dir(dir.at("good").c_str()));
        return text;
    });
    // The first six digits follow the list of names, with 1 for "good" alone; "10" comes from the
    // two calls with the variable set.
    EXPECT_EQ(result.output, "100000 10") << result.errors;

    // With "/objects" one character over the limit.
    std::string long_path = "/" + std::string(path_max_length - 8, 'p');
    // The path has path_max_length - 7 characters, and "/objects" adds 8. The length is checked
    // before any file is touched, so the path need not exist. The message shows its first 60
    // characters: the '/' and 59 times 'p'.
    EXPECT_EXIT(repo_is_repo_dir(long_path.c_str()), testing::ExitedWithCode(128),
                "too long path: /p{59}\n");
}

TEST(RepoLocations, RepositoryLinkFiles)
{
    scratch_dir dir;
    make_repo_dir(dir.at("store"));
    fs::create_directories(dir.at("work/sub"));
    // An existing directory without a repository in it, for the case that must fail on content and
    // not on absence.
    fs::create_directories(dir.at("plain"));
    struct {
        std::string content;
        const char *message; // null: the target is the store
    } cases[] = {
        {"vokdir: " + dir.at("store"), nullptr},
        {"vokdir: " + dir.at("store") + "\r\n\n", nullptr},
        // Relative to the directory that holds the link file.
        {"vokdir: ../store\n", nullptr},
        {"vokdir: ./../work/../store", nullptr},
        {"vokdir: \n", "no path in repository-link file: "},
        {"vokdir:" + dir.at("store"), "invalid repository-link file format: "},
        {"VOKDIR: " + dir.at("store"), "invalid repository-link file format: "},
        {"", "invalid repository-link file format: "},
        {"vokdir: ../plain", "not a vok repository: "},
        {"vokdir: ../missing", "not a vok repository: "},
    };
    const std::string link = dir.at("work/.vok");
    for (const auto &c : cases) {
        write_file(link, c.content);
        if (!c.message) {
            char *target = repo_read_link_file(link.c_str());
            // The function returns a resolved absolute path, so the comparison also relies on the
            // scratch directory's own path being in that form.
            EXPECT_EQ(text_or_null(target), dir.at("store")) << c.content;
            free(target);
        } else {
            // The exit ends only the process of the death test, so the loop goes on to the next
            // case.
            EXPECT_EXIT(repo_read_link_file(link.c_str()), testing::ExitedWithCode(128),
                        c.message)
                << c.content;
        }
    }
    // Anything but a regular file is no link file.
    EXPECT_EQ(repo_read_link_file(dir.at("store").c_str()), nullptr);
    EXPECT_EQ(repo_read_link_file(dir.at("missing").c_str()), nullptr);
    // Valid content again, so that the null below is due to the symbolic link alone; the last case
    // left a target that does not exist.
    write_file(link, "vokdir: ../store\n");
    ASSERT_EQ(symlink(link.c_str(), dir.at("work/sub/.vok").c_str()), 0);
    EXPECT_EQ(repo_read_link_file(dir.at("work/sub/.vok").c_str()), nullptr);
}

TEST(RepoLocations, LocationsFollowTheVariablesAndTheRepositoryDirectory)
{
    scratch_dir dir;
    auto locations = [] {
        return std::string(repo_dir_path()) + " " + repo_object_dir_path() + " " +
               repo_index_file_path() + " " + repo_graft_file_path();
    };
    child_result result = run_in_child(dir.path, [&] {
        if (chdir(dir.path.c_str()))
            return std::string("cannot enter");
        // Loading never sets the flag to 1, so the test fixes the starting value itself.
        replace_lookup_on = 1;
        // The scratch directory holds no ".vok", so this load falls back to the default names.
        repo_load_locations();
        std::string text = "[" + locations() + "] " + std::to_string(repo_dir_known());
        text += " " + std::to_string(replace_lookup_on);

        setenv(object_dir_variable, "/objects/elsewhere", 1);
        setenv(index_file_variable, "/tmp/other-index", 1);
        setenv(graft_file_variable, "grafts", 1);
        // Setting the four variables changes nothing yet; they take effect in the load that
        // repo_switch_dir makes.
        setenv(replace_off_variable, "1", 1);
        // The directory need not exist: neither the switch nor the load checks it.
        if (repo_switch_dir("/srv/r.vok"))
            return std::string("switch failed");
        // Reading the variable back shows that the switch changed the environment as well as the
        // computed locations.
        text += " [" + locations() + "] " + text_or_null(getenv(repo_dir_variable));
        text += " " + std::to_string(replace_lookup_on);

        unsetenv(object_dir_variable);
        unsetenv(index_file_variable);
        unsetenv(graft_file_variable);
        repo_set_dir(".");
        text += " [" + locations() + "]";
        return text;
    });
    // In the last group "./objects" and "./index" are plain joins of "." and a suffix, while the
    // graft path goes through the formatter, which drops the leading "./".
    EXPECT_EQ(result.output, "[.vok .vok/objects .vok/index .vok/info/grafts] 1 1"
                             " [/srv/r.vok /objects/elsewhere /tmp/other-index grafts] /srv/r.vok 0"
                             " [. ./objects ./index info/grafts]")
        << result.errors;
}

TEST(RepoLocations, RepositoryDirectoryFromALinkFileInTheCurrentDirectory)
{
    scratch_dir dir;
    make_repo_dir(dir.at("store"));
    write_file(dir.at("work/.vok"), "vokdir: ../store\n");
    child_result result = run_in_child(dir.path, [&] {
        // The link file is looked up as ".vok" in the current directory, so the callback has to
        // enter "work" first.
        if (chdir(dir.at("work").c_str()))
            return std::string("cannot enter");
        repo_load_locations();
        return std::string(repo_dir_path()) + " " + repo_index_file_path();
    });
    // Although the link holds a relative path, the directory comes out absolute, and the index
    // path is built from the link's target and not from "work/.vok".
    EXPECT_EQ(result.output, dir.at("store") + " " + dir.at("store/index")) << result.errors;
}

} // namespace
