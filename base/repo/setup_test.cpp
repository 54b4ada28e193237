// Repository set-up below discovery: the shared setting, the format
// handler, the head-file, repository-directory and link-file tests, the
// locations, real paths, command-line paths and the serving side's entry.
#include "base/repo/setup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/files/path.h"
#include "base/repo/discovery_test_support.h"
#include "base/repo/replace_setting.h"
#include "base/report/memory.h"

namespace {

using namespace discovery_test;

TEST(Setup, SharedSettingValues)
{
    // Positive results are sharing levels and negative ones exact modes. "0777" gives -0666
    // because the execute bits are masked off, and "02660" gives -0660 because the bit above the
    // permissions goes the same way. The null value stands for a key written without "=".
    struct {
        const char *value;
        int mode;
    } cases[] = {
        {nullptr, 0660}, {"umask", 0},      {"group", 0660}, {"all", 0664},
        {"world", 0664}, {"everybody", 0664}, {"true", 0660}, {"false", 0},
        {"0", 0},        {"1", 0660},       {"2", 0664},     {"0640", -0640},
        {"0600", -0600}, {"0664", -0664},   {"0777", -0666}, {"02660", -0660},
    };
    for (const auto &c : cases)
        EXPECT_EQ(repo_parse_shared_setting("core.sharedrepository", c.value), c.mode)
            << (c.value ? c.value : "(none)");
}

// "0044" has no owner bits at all, "7777777" is held at a value beyond 07777, and "maybe" is not
// octal and so fails in the boolean parser. Whichever check refuses the value, the message must
// name the key.
TEST(Setup, SharedSettingsThatAreNoModeAreFatal)
{
    // 0460 lacks the owner's write bit; 3 is no known number.
    for (const char *value : {"0460", "3", "0044", "7777777", "maybe"})
        EXPECT_EXIT(repo_parse_shared_setting("core.sharedrepository", value),
                    testing::ExitedWithCode(128), "core.sharedrepository")
            << value;
}

// The handler writes program-wide settings, so the calls run in a child and the results come back
// as text.
TEST(Setup, FormatHandlerKeys)
{
    scratch_dir home;
    child_result result = run_in_child(home.path, [] {
        bare_repo_setting = -1;
        // Starts as a decided answer, so that a reset to -1 can be told from a value that was
        // never touched.
        inside_work_tree_state = 1;
        std::string text;
        repo_format_handler("core.repositoryformatversion", "3", nullptr);
        repo_format_handler("core.sharedrepository", "group", nullptr);
        repo_format_handler("core.unrelated", "x", nullptr);
        auto bare_and_state = [] {
            return " " + std::to_string(bare_repo_setting) + "," +
                   std::to_string(inside_work_tree_state);
        };
        text += std::to_string(repo_format_ver) + " " + std::to_string(shared_repo_mode);
        // Switching bare off must keep the cached answer, giving "0,1"; switching it on must drop
        // it, giving "1,-1".
        repo_format_handler("core.bare", "false", nullptr);
        text += bare_and_state();
        repo_format_handler("core.bare", "true", nullptr);
        text += bare_and_state();
        // Decided again, since the bare switch has just reset it and the effect of the work-tree
        // key would not show otherwise.
        inside_work_tree_state = 1;
        repo_format_handler("core.worktree", "../tree", nullptr);
        text += " " + text_or_null(work_tree_path) + "," + std::to_string(inside_work_tree_state);
        // A key without a value must return -1 and keep the path from the call before, which is
        // why the path is printed a second time.
        text += " " + std::to_string(repo_format_handler("core.worktree", nullptr, nullptr));
        text += " " + text_or_null(work_tree_path);
        return text;
    });
    // 432 is the decimal form of 0660: 6 * 64 + 6 * 8.
    EXPECT_EQ(result.output, "3 432 0,1 1,-1 ../tree,-1 -1 ../tree");
    EXPECT_NE(result.errors.find("core.worktree"), std::string::npos) << result.errors;
}

TEST(Setup, HeadFileCheck)
{
    scratch_dir dir;
    std::string hex(40, 'a');
    // A symbolic head needs "ref:", then any amount of blanks or none, then a name under "refs/";
    // "reference:" fails at its fourth letter. Otherwise 40 hexadecimal digits of either case are
    // needed, so 39 digits or a "g" among them give -1.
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
    // A missing file and a directory give the same -1 as bad content, without a fatal error.
    EXPECT_EQ(repo_check_head_file(dir.at("missing").c_str()), -1);
    EXPECT_EQ(repo_check_head_file(dir.path.c_str()), -1);
    // A symbolic link is refused even when its target is valid.
    ASSERT_EQ(symlink(dir.at("symbolic").c_str(), dir.at("link").c_str()), 0);
    EXPECT_EQ(repo_check_head_file(dir.at("link").c_str()), -1);
}

// Every broken directory starts as a complete repository and loses or spoils one part, so a
// refusal can be put down to that part.
TEST(Setup, RepositoryDirectoryTest)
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
    // The test sets an environment variable, which must not reach the tests that follow in this
    // process; the helper also clears any value that was set outside.
    child_result result = run_in_child(home.path, [&] {
        std::string text;
        for (const char *name : {"good", "no_objects", "no_refs", "bad_head", "no_head", "none"})
            text += std::to_string(repo_is_repo_dir(dir.at(name).c_str()));
        // An object directory named by its variable replaces the one inside.
        setenv(object_dir_variable, dir.at("good/objects").c_str(), 1);
        // With the variable naming a real object directory, "no_objects" passes; with it naming a
        // missing one, even "good" fails. Together they give "10".
        text += " " + std::to_string(repo_is_repo_dir(dir.at("no_objects").c_str()));
        setenv(object_dir_variable, dir.at("none").c_str(), 1);
        text += std::to_string(repo_is_repo_dir(dir.at("good").c_str()));
        return text;
    });
    EXPECT_EQ(result.output, "100000 10") << result.errors;

    // With "/objects" one character over the limit.
    std::string long_path = "/" + std::string(path_max_length - 8, 'p');
    // The message is expected to stop after 60 characters of the path, the '/' and 59 letters, so
    // the pattern has the line end right behind them.
    EXPECT_EXIT(repo_is_repo_dir(long_path.c_str()), testing::ExitedWithCode(128),
                "too long path: /p{59}\n");
}

// A link file must name an existing repository: "store" is one, "plain" is an empty directory and
// "missing" does not exist. The marker is matched with its case and its one space, and line ends
// after the path are dropped.
TEST(Setup, RepositoryLinkFiles)
{
    scratch_dir dir;
    make_repo_dir(dir.at("store"));
    fs::create_directories(dir.at("work/sub"));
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
    // The link file lies in "work", so "../store" leads to the store beside it whatever the
    // current directory of the test is.
    const std::string link = dir.at("work/.vok");
    for (const auto &c : cases) {
        write_file(link, c.content);
        if (!c.message) {
            // The target comes back as a new text that the caller frees, absolute and normalised
            // even when the file holds "./../work/../store".
            char *target = repo_read_link_file(link.c_str());
            EXPECT_EQ(text_or_null(target), dir.at("store")) << c.content;
            free(target);
        } else {
            // These failures end the process, so each is run in a child of its own and judged by
            // status and message.
            EXPECT_EXIT(repo_read_link_file(link.c_str()), testing::ExitedWithCode(128),
                        c.message)
                << c.content;
        }
    }
    // Anything but a regular file is no link file.
    EXPECT_EQ(repo_read_link_file(dir.at("store").c_str()), nullptr);
    // A missing file gives null as a directory does, whereas a regular file with bad content is
    // fatal.
    EXPECT_EQ(repo_read_link_file(dir.at("missing").c_str()), nullptr);
    // The last case left a bad target in the file. Valid content is put back so that the null
    // below comes from the symbolic link and not from what it leads to.
    write_file(link, "vokdir: ../store\n");
    ASSERT_EQ(symlink(link.c_str(), dir.at("work/sub/.vok").c_str()), 0);
    EXPECT_EQ(repo_read_link_file(dir.at("work/sub/.vok").c_str()), nullptr);
}

// Takes the four locations through three stages: the defaults, variables combined with a switch to
// another directory, and the variables removed again. Each stage prints one bracketed group.
TEST(Setup, LocationsFollowTheVariablesAndTheRepositoryDirectory)
{
    scratch_dir dir;
    auto locations = [] {
        return std::string(repo_dir_path()) + " " + repo_object_dir_path() + " " +
               repo_index_file_path() + " " + repo_graft_file_path();
    };
    child_result result = run_in_child(dir.path, [&] {
        if (chdir(dir.path.c_str()))
            return std::string("cannot enter");
        // Set to 1 so that the later change to 0 must come from the replace-off variable, which is
        // not set during the first load.
        replace_lookup_on = 1;
        repo_load_locations();
        std::string text = "[" + locations() + "] " + std::to_string(repo_dir_known());
        text += " " + std::to_string(replace_lookup_on);

        setenv(object_dir_variable, "/objects/elsewhere", 1);
        setenv(index_file_variable, "/tmp/other-index", 1);
        setenv(graft_file_variable, "grafts", 1);
        setenv(replace_off_variable, "1", 1);
        // The switch works on names: nothing was created at this path in the test. It must also
        // put the new directory into the environment, which is read back below.
        if (repo_switch_dir("/srv/r.vok"))
            return std::string("switch failed");
        text += " [" + locations() + "] " + text_or_null(getenv(repo_dir_variable));
        text += " " + std::to_string(replace_lookup_on);

        // The three variables are removed before the directory is set again, so the paths must be
        // derived from "." and not kept from the stage before.
        unsetenv(object_dir_variable);
        unsetenv(index_file_variable);
        unsetenv(graft_file_variable);
        repo_set_dir(".");
        text += " [" + locations() + "]";
        return text;
    });
    // The variables win over the repository directory in the second group, and the relative
    // "grafts" stays as written. In the third the graft file has lost its "./", while the object
    // directory and the index keep theirs.
    EXPECT_EQ(result.output, "[.vok .vok/objects .vok/index .vok/info/grafts] 1 1"
                             " [/srv/r.vok /objects/elsewhere /tmp/other-index grafts] /srv/r.vok 0"
                             " [. ./objects ./index info/grafts]")
        << result.errors;
}

TEST(Setup, RepositoryDirectoryFromALinkFileInTheCurrentDirectory)
{
    scratch_dir dir;
    make_repo_dir(dir.at("store"));
    write_file(dir.at("work/.vok"), "vokdir: ../store\n");
    child_result result = run_in_child(dir.path, [&] {
        if (chdir(dir.at("work").c_str()))
            return std::string("cannot enter");
        // The helper loaded the locations before the change of directory, so they must be loaded
        // again for the link file in "work" to be seen.
        repo_load_locations();
        return std::string(repo_dir_path()) + " " + repo_index_file_path();
    });
    EXPECT_EQ(result.output, dir.at("store") + " " + dir.at("store/index")) << result.errors;
}

// Resolves links and dots starting from d/e. The last part of a path may be missing, as in "new"
// and "dlink/missing", but the directory that holds it must exist. A link as the last part is
// followed too, so "flink" gives d/file.
TEST(Setup, RealAbsolutePaths)
{
    scratch_dir dir;
    fs::create_directories(dir.at("d/e"));
    write_file(dir.at("d/file"), "x");
    ASSERT_EQ(symlink(dir.at("d").c_str(), dir.at("dlink").c_str()), 0);
    ASSERT_EQ(symlink(dir.at("d/file").c_str(), dir.at("flink").c_str()), 0);
    child_result result = run_in_child(dir.path, [&] {
        // The relative inputs depend on this directory: ".." is d, and "../../dlink/e" goes
        // through the link back to d/e.
        if (chdir(dir.at("d/e").c_str()))
            return std::string("cannot enter");
        std::string text;
        for (const std::string &path :
             {dir.at("d"), std::string(".."), std::string("../file"), std::string("new"),
              std::string("../../dlink/e"), dir.at("dlink/file"), dir.at("dlink/missing"),
              dir.at("flink"), std::string("/")})
            text += std::string(path_real_absolute(path.c_str())) + "\n";
        // The current directory is where it was.
        text += current_dir();
        return text;
    });
    EXPECT_EQ(result.output, dir.at("d") + "\n" + dir.at("d") + "\n" + dir.at("d/file") + "\n" +
                                 dir.at("d/e/new") + "\n" + dir.at("d/e") + "\n" +
                                 dir.at("d/file") + "\n" + dir.at("d/missing") + "\n" +
                                 dir.at("d/file") + "\n/\n" + dir.at("d/e"))
        << result.errors;

    // The directory test follows links, so a link to a directory counts as one; a link to a file
    // and a missing path give 0 and no error.
    EXPECT_EQ(path_is_directory(dir.at("dlink").c_str()), 1);
    EXPECT_EQ(path_is_directory(dir.at("flink").c_str()), 0);
    EXPECT_EQ(path_is_directory(dir.at("missing").c_str()), 0);

    std::string too_long = "/" + std::string(path_max_length, 'q');
    EXPECT_EXIT(path_real_absolute(too_long.c_str()), testing::ExitedWithCode(128),
                "too long path: /q{59}\n");
    // Here the directory part is missing, not just the last name, so there is nothing to resolve
    // against.
    EXPECT_EXIT(path_real_absolute(dir.at("missing/x").c_str()), testing::ExitedWithCode(128),
                "could not resolve the directory .*missing");
    // The result is limited too.
    std::string deep = dir.path;
    // Grows in steps of 21 characters up to at least 150 below the limit. The directory can still
    // be entered, but with '/' and 200 more characters the result is at least 51 over the limit,
    // although the relative input alone is well within it.
    while (deep.size() < path_max_length - 150)
        deep += "/" + std::string(20, 'n');
    fs::create_directories(deep);
    std::string component(200, 'c');
    EXPECT_EXIT(
        {
            if (chdir(deep.c_str()) == 0)
                path_real_absolute(component.c_str());
        },
        testing::ExitedWithCode(128), "too long path: '.*' followed by 'c");
}

// The length decides how much of the prefix is used: of "a/b/" with length 2 just "a/" is taken.
// An absolute name drops the prefix altogether.
TEST(Setup, PrefixedNames)
{
    EXPECT_STREQ(repo_prefix_name("a/b/", 4, "x"), "a/b/x");
    EXPECT_STREQ(repo_prefix_name("a/b/", 2, "x"), "a/x");
    EXPECT_STREQ(repo_prefix_name("a/", 2, "/abs/x"), "/abs/x");
    EXPECT_STREQ(repo_prefix_name(nullptr, 0, "x"), "x");
    // Here '\' is a byte of a file name.
    EXPECT_STREQ(repo_prefix_name("a/", 2, "x\\y"), "a/x\\y");
    std::string long_name(path_max_length, 'n');
    EXPECT_EXIT(repo_prefix_name("a/", 2, long_name.c_str()), testing::ExitedWithCode(128),
                "too long path");
}

TEST(Setup, PathsExist)
{
    scratch_dir dir;
    write_file(dir.at("sub/file"), "x");
    // An absolute prefix makes the result independent of the directory in which the tests are
    // started.
    std::string prefix = dir.path + "/";
    EXPECT_EQ(repo_path_exists(prefix.c_str(), "sub/file"), 1);
    EXPECT_EQ(repo_path_exists(nullptr, dir.at("sub").c_str()), 1);
    EXPECT_EQ(repo_path_exists(prefix.c_str(), "sub/missing"), 0);
    // A file where a directory should be.
    EXPECT_EQ(repo_path_exists(prefix.c_str(), "sub/file/x"), 0);
}

// Runs body in a child that has found the work tree at root/wt from
// root/wt/a.
child_result in_work_tree(const scratch_dir &root, const std::function<std::string()> &body)
{
    return run_in_child(root.path, [&] {
        // The shared helper clears variables but leaves these three words alone, so they are made
        // undecided here; answers cached earlier would otherwise steer discovery.
        bare_repo_setting = -1;
        inside_work_tree_state = -1;
        inside_repo_dir_state = -1;
        if (chdir(root.at("wt/a").c_str()))
            return std::string("cannot enter");
        // The bodies rely on a start in "a". With another prefix the body is skipped, and the
        // returned text shows the reason in the failed comparison.
        const char *prefix = repo_discover_strict();
        if (!prefix || strcmp(prefix, "a/"))
            return "unexpected prefix " + text_or_null(prefix);
        return body();
    });
}

// Joining works on text, so apart from "wt/a" the named paths need not exist. "a/" with "../x"
// becomes "a/../x" and then "x", while "../.." climbs above the top and is fatal. "wt2/x" and "w"
// check that a likeness in spelling to the work tree's path does not count as lying inside it.
TEST(Setup, JoiningCommandLinePaths)
{
    scratch_dir root;
    make_work_tree(root.at("wt"));
    fs::create_directories(root.at("wt/a"));
    struct {
        const char *prefix;
        std::string path;
        const char *expected; // null: fatal
    } cases[] = {
        {"a/", "x", "a/x"},
        {"a/", "b/../c/./d", "a/c/d"},
        {"a/", "../x", "x"},
        {"a/", "..", ""},
        {"a/", "../..", nullptr},
        {nullptr, "x//y/", "x/y/"},
        {nullptr, "..", nullptr},
        {"a/", root.at("wt/q/r"), "q/r"},
        {"a/", root.at("wt/q/../r"), "r"},
        {"a/", root.at("wt"), ""},
        {"a/", root.at("wt/"), ""},
        {"a/", root.at("wt2/x"), nullptr},
        {"a/", root.at("w"), nullptr},
        {"a/", root.path, nullptr},
        {"a/", "/", nullptr},
    };
    for (const auto &c : cases) {
        // Discovery decides its state once per run and a refused path ends the process, so every
        // case gets a new child.
        child_result result = in_work_tree(root, [&] {
            char *joined =
                repo_join_prefix_strict(c.prefix, c.prefix ? strlen(c.prefix) : 0, c.path.c_str());
            return std::string(joined);
        });
        if (c.expected) {
            EXPECT_EQ(result.status, 0) << c.path << "\n" << result.errors;
            EXPECT_EQ(result.output, c.expected) << c.path;
        } else {
            EXPECT_EQ(result.status, 128) << c.path << " gave " << result.output;
            // The message quotes the argument as it was given, not the joined form.
            EXPECT_EQ(result.errors, "fatal: '" + c.path + "' is outside repository\n");
        }
    }
}

TEST(Setup, PrefixingArgumentVectors)
{
    scratch_dir root;
    make_work_tree(root.at("wt"));
    fs::create_directories(root.at("wt/a"));
    child_result result = in_work_tree(root, [&] {
        std::string text;
        const char **none = repo_prefix_args(nullptr, nullptr);
        text += none ? "set" : "null";
        // An array without entries differs from no prefix at all: with "a/" the result is the
        // prefix itself as the single entry, followed by null.
        const char *empty[] = {nullptr};
        const char **only = repo_prefix_args("a/", empty);
        text += std::string(" ") + only[0] + (only[1] ? " more" : "");
        // The first null is a place for the absolute path, filled in below; the second ends the
        // array.
        const char *words[] = {"x", "../y", nullptr, nullptr};
        std::string absolute = root.at("wt/z");
        words[2] = absolute.c_str();
        const char **joined = repo_prefix_args("a/", words);
        // The entries are replaced in the caller's own array, so the same pointer must come back.
        text += joined == words ? " same" : " other";
        for (const char **at = joined; *at; at++)
            text += std::string(" ") + *at;
        return text;
    });
    EXPECT_EQ(result.output, "null a/ same a/x y z") << result.errors;
}

// The two checks are opposites run on the same arguments. "-dash" is an existing file, so it
// passes as a path, yet the other check stays silent because of the leading '-'. "-x" does not
// exist and is reported as a misplaced flag, not as an unknown path.
TEST(Setup, ArgumentsThatNameFiles)
{
    scratch_dir root;
    make_work_tree(root.at("wt"));
    write_file(root.at("wt/a/file"), "x");
    write_file(root.at("wt/a/-dash"), "x");
    struct {
        const char *argument;
        bool is_path; // repo_check_is_path
        const char *is_path_error;
        const char *not_path_error; // repo_check_not_path; null: silent
    } cases[] = {
        {"file", true, nullptr, "ambiguous argument 'file': both revision and filename"},
        {"-dash", true, nullptr, nullptr},
        {"missing", false, "ambiguous argument 'missing': unknown revision or path", nullptr},
        {"-x", false, "bad flag '-x' used after filename", nullptr},
    };
    for (const auto &c : cases) {
        // Either check may end the process, so they run in separate children.
        child_result is_path = in_work_tree(root, [&] {
            return std::to_string(repo_check_is_path("a/", c.argument));
        });
        if (c.is_path) {
            EXPECT_EQ(is_path.output, "1") << c.argument << is_path.errors;
        } else {
            EXPECT_EQ(is_path.status, 128) << c.argument;
            EXPECT_NE(is_path.errors.find(c.is_path_error), std::string::npos) << is_path.errors;
        }
        child_result not_path = in_work_tree(root, [&] {
            repo_check_not_path("a/", c.argument);
            return std::string("silent");
        });
        if (c.not_path_error) {
            EXPECT_EQ(not_path.status, 128) << c.argument;
            EXPECT_NE(not_path.errors.find(c.not_path_error), std::string::npos)
                << not_path.errors;
        } else {
            EXPECT_EQ(not_path.output, "silent") << c.argument << not_path.errors;
        }
    }
    // Inside the repository directory names are not taken for files.
    child_result inside = run_in_child(root.path, [&] {
        // in_work_tree cannot be used, as it starts in "wt/a" and insists on the prefix "a/". HEAD
        // does exist in this directory, so the silence comes from being inside the repository
        // directory.
        if (chdir(root.at("wt/.vok").c_str()))
            return std::string("cannot enter");
        repo_discover_strict();
        repo_check_not_path(nullptr, "HEAD");
        return std::string("silent");
    });
    EXPECT_EQ(inside.output, "silent") << inside.errors;
}

TEST(Setup, EnteringARepositoryThatAClientNames)
{
    scratch_dir root;
    make_work_tree(root.at("wt"));
    make_repo_dir(root.at("bare.vok"));
    // Matches the first suffix tried: "nested" becomes "nested.vok/.vok" before the shorter forms
    // get a turn.
    make_repo_dir(root.at("nested.vok/.vok"));
    make_repo_dir(root.at("future.vok"), 1);
    // Has an object directory but neither refs nor HEAD, so the name is found on disk and still
    // refused.
    fs::create_directories(root.at("empty.vok/objects"));
    // "bare" fails with the first two suffixes and succeeds as "bare.vok". The returned path keeps
    // its "~" although the directory entered is the expanded one. In strict mode no suffix is
    // added, so "bare" and "wt" give null. The two long names, of 250 and 259 characters, must
    // give null as well and not a fatal error.
    struct {
        std::string path;
        int strict;
        std::string expected_used; // empty: null
        std::string expected_cwd;
    } cases[] = {
        {root.at("wt"), 0, root.at("wt/.vok"), root.at("wt/.vok")},
        {root.at("wt///"), 0, root.at("wt/.vok"), root.at("wt/.vok")},
        {root.at("bare"), 0, root.at("bare.vok"), root.at("bare.vok")},
        {root.at("bare.vok"), 0, root.at("bare.vok"), root.at("bare.vok")},
        {root.at("nested"), 0, root.at("nested.vok/.vok"), root.at("nested.vok/.vok")},
        {"~/wt", 0, "~/wt/.vok", root.at("wt/.vok")},
        {root.at("bare.vok"), 1, root.at("bare.vok"), root.at("bare.vok")},
        {root.at("bare"), 1, "", ""},
        {root.at("wt"), 1, "", ""},
        {root.at("missing"), 0, "", ""},
        {root.at("empty"), 0, "", ""},
        {"~nobody-here/wt", 0, "", ""},
        {"/" + std::string(249, 'l'), 0, "", ""},
        {"/" + std::string(258, 'l'), 0, "", ""},
    };
    for (const auto &c : cases) {
        // Entering changes the current directory and the locations, so each case runs in a child;
        // the root serves as its home, which gives "~/wt" its meaning.
        child_result result = run_in_child(root.path, [&] {
            const char *used = repo_enter_path(c.path.c_str(), c.strict);
            if (!used)
                return std::string("null");
            return std::string(used) + " " + current_dir() + " " + repo_dir_path();
        });
        // After entering, the current directory is the repository itself, so its path is expected
        // to be ".".
        std::string expected = c.expected_used.empty()
                                   ? "null"
                                   : c.expected_used + " " + c.expected_cwd + " .";
        EXPECT_EQ(result.output, expected) << c.path << " strict " << c.strict << "\n"
                                           << result.errors;
    }
    // The name is completed to "future.vok", whose version 1 is above the supported 0. An
    // unsupported format ends the process, where an unknown name would give null.
    child_result future = run_in_child(root.path, [&] {
        repo_enter_path(root.at("future").c_str(), 0);
        return std::string("entered");
    });
    EXPECT_EQ(future.status, 128);
    EXPECT_EQ(future.errors, "fatal: expected repository format version 0, found 1\n");
}

TEST(Setup, AssigningTheWorkTreeAfterTheConfigurationIsFatal)
{
    scratch_dir root;
    child_result early = run_in_child(root.path, [&] {
        // Undecided, so the assignment is accepted; it also settles the setting to 0, and the
        // repository no longer counts as bare.
        bare_repo_setting = -1;
        repo_assign_work_tree(root.path.c_str());
        return text_or_null(repo_work_tree_path()) + " " + std::to_string(bare_repo_setting) +
               " " + std::to_string(repo_is_bare_mode());
    });
    EXPECT_EQ(early.output, root.path + " 0 0") << early.errors;
    child_result late = run_in_child(root.path, [&] {
        // Even 0, which means not bare, is a decision, so the same call is now fatal.
        bare_repo_setting = 0;
        repo_assign_work_tree(root.path.c_str());
        return std::string("assigned");
    });
    EXPECT_EQ(late.status, 128);
}

} // namespace
