// Discovery from the current directory: the walk, the variables, the
// configured work tree, repository-link files and the format check. Each
// case runs in a child process over a scratch tree of hand-made
// repositories.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/config/settings.h"
#include "base/files/path.h"
#include "base/locations/repo_locations.h"
#include "base/repo/discovery_test_support.h"
#include "base/repo/setup.h"

namespace {

using namespace discovery_test;

// The scratch tree:
//   wt/.vok            a work tree's repository; wt/a/b below it, and
//   wt/a/.vok          an incomplete repository directory (objects only)
//   bare.vok           a bare repository, with refs/heads below it
//   both               a work tree that also looks like a bare repository
//   plain/x            no repository
//   store.vok          a bare repository that link files point at
struct discovery_tree {
    scratch_dir root;
    discovery_tree()
    {
        make_work_tree(root.at("wt"));
        fs::create_directories(root.at("wt/a/b"));
        fs::create_directories(root.at("wt/a/.vok/objects"));
        make_repo_dir(root.at("bare.vok"));
        fs::create_directories(root.at("bare.vok/refs/heads"));
        make_work_tree(root.at("both"));
        make_repo_dir(root.at("both"));
        fs::create_directories(root.at("plain/x"));
        make_repo_dir(root.at("store.vok"));
    }
    // '@' stands for the root of the scratch tree.
    std::string expand(const std::string &text) const
    {
        std::string result;
        for (char c : text)
            result += c == '@' ? root.path : std::string(1, c);
        return result;
    }
    std::string shorten(std::string text) const
    {
        for (size_t at; (at = text.find(root.path)) != std::string::npos;)
            text.replace(at, root.path.size(), "@");
        return text;
    }
};

// Forgets what the parent process may have decided before the child runs.
void reset_state()
{
    bare_repo_setting = -1;
    free(work_tree_path);
    work_tree_path = nullptr;
    inside_work_tree_state = -1;
    inside_repo_dir_state = -1;
    repo_format_ver = 0;
}

startup_record child_record;

bool repo_dir_reachable()
{
    return access((std::string(repo_dir_path()) + "/HEAD").c_str(), F_OK) == 0;
}

// What discovery left behind, with the scratch root shown as '@'.
std::string describe(const discovery_tree &tree, const char *prefix, int flag)
{
    std::string text = "prefix=" + text_or_null(prefix);
    text += " cwd=" + current_dir();
    text += " dir=" + std::string(repo_dir_path());
    text += " tree=" + text_or_null(repo_work_tree_path());
    text += " in_tree=" + std::to_string(inside_work_tree_state);
    text += " in_dir=" + std::to_string(inside_repo_dir_state);
    text += " found=" + std::to_string(child_record.inside_repository);
    text += " flag=" + std::to_string(flag);
    text += " dir_ok=" + std::to_string(repo_dir_reachable() ? 1 : 0);
    return tree.shorten(text);
}

struct env_setting {
    const char *name;
    const char *value; // '@' expanded
};

struct discovery_case {
    const char *start;                 // below the scratch root
    std::vector<env_setting> variables;
    bool strict;
    const char *expected;              // '@' expanded
};

child_result run_discovery(const discovery_tree &tree, const discovery_case &c,
                           const std::function<void()> &after = nullptr)
{
    return run_in_child(tree.root.path, [&] {
        reset_state();
        for (const env_setting &v : c.variables)
            setenv(v.name, tree.expand(v.value).c_str(), 1);
        repo_load_locations();
        child_record.inside_repository = -1;
        startup_record_ptr = &child_record;
        if (chdir(tree.root.at(c.start).c_str()))
            return std::string("cannot enter start");
        int flag = 0;
        const char *prefix = c.strict ? repo_discover_strict() : repo_discover(&flag);
        if (after)
            after();
        return describe(tree, prefix, flag);
    });
}

void check_cases(const discovery_tree &tree, const std::vector<discovery_case> &cases)
{
    for (const discovery_case &c : cases) {
        child_result result = run_discovery(tree, c);
        std::string context = std::string("start ") + c.start;
        for (const env_setting &v : c.variables)
            context += std::string(" ") + v.name + "=" + v.value;
        EXPECT_EQ(result.status, 0) << context << "\n" << result.errors;
        EXPECT_EQ(result.output, c.expected) << context << "\n" << result.errors;
    }
}

const char found_a_b[] =
    "prefix=a/b/ cwd=@/wt dir=.vok tree=@/wt in_tree=1 in_dir=0 found=1 flag=0 dir_ok=1";
const char missed_from_a_b[] = "prefix=(null) cwd=@/wt/a/b dir=.vok tree=(null) in_tree=-1 "
                               "in_dir=-1 found=0 flag=1 dir_ok=0";

TEST(Discover, WalkUpFindsTheNearestRepository)
{
    discovery_tree tree;
    check_cases(tree, {
        // From two levels down the incomplete wt/a/.vok is passed over.
        {"wt/a/b", {}, false, found_a_b},
        {"wt", {}, false,
         "prefix=(null) cwd=@/wt dir=.vok tree=@/wt in_tree=1 in_dir=0 found=1 flag=0 dir_ok=1"},
        // Inside a bare repository the current directory stays.
        {"bare.vok", {}, false,
         "prefix=(null) cwd=@/bare.vok dir=. tree=(null) in_tree=0 in_dir=1 found=1 flag=0 "
         "dir_ok=1"},
        {"bare.vok/refs/heads", {}, false,
         "prefix=(null) cwd=@/bare.vok/refs/heads dir=@/bare.vok tree=(null) in_tree=0 in_dir=1 "
         "found=1 flag=0 dir_ok=1"},
        // A ".vok" directory wins over the directory's own bare layout.
        {"both", {}, false,
         "prefix=(null) cwd=@/both dir=.vok tree=@/both in_tree=1 in_dir=0 found=1 flag=0 "
         "dir_ok=1"},
        // Inside a work tree's repository directory, it is found as bare.
        {"wt/.vok/refs", {}, false,
         "prefix=(null) cwd=@/wt/.vok/refs dir=@/wt/.vok tree=(null) in_tree=0 in_dir=1 "
         "found=1 flag=0 dir_ok=1"},
        {"plain/x", {{ceiling_dirs_variable, "@"}}, false,
         "prefix=(null) cwd=@/plain/x dir=.vok tree=(null) in_tree=-1 in_dir=-1 found=0 flag=1 "
         "dir_ok=0"},
    });
}

TEST(Discover, CeilingDirectoriesStopTheWalkBeforeThem)
{
    discovery_tree tree;
    check_cases(tree, {
        {"wt/a/b", {{ceiling_dirs_variable, "@/wt"}}, false, missed_from_a_b},
        {"wt/a/b", {{ceiling_dirs_variable, "@/wt/a"}}, false, missed_from_a_b},
        {"wt/a/b", {{ceiling_dirs_variable, "@/wt/a/"}}, false, missed_from_a_b},
        {"wt/a/b", {{ceiling_dirs_variable, "@/wt//a/./"}}, false, missed_from_a_b},
        // The longest listed ancestor counts, whatever the order.
        {"wt/a/b", {{ceiling_dirs_variable, "@:@/wt/a"}}, false, missed_from_a_b},
        {"wt/a/b", {{ceiling_dirs_variable, "@/wt/a:@"}}, false, missed_from_a_b},
        // A ceiling above the repository does not hide it.
        {"wt/a/b", {{ceiling_dirs_variable, "@"}}, false, found_a_b},
        // Text prefixes that are no ancestors, relative entries and empty
        // entries are no ceilings.
        {"wt/a/b", {{ceiling_dirs_variable, "@/w:@/wt/a/bb:@/wt/a/b/c"}}, false, found_a_b},
        {"wt/a/b", {{ceiling_dirs_variable, "wt/a::"}}, false, found_a_b},
        // The starting directory itself is always looked at.
        {"wt", {{ceiling_dirs_variable, "@/wt"}}, false,
         "prefix=(null) cwd=@/wt dir=.vok tree=@/wt in_tree=1 in_dir=0 found=1 flag=0 dir_ok=1"},
    });
}

TEST(Discover, RepositoryAndWorkTreeVariables)
{
    discovery_tree tree;
    check_cases(tree, {
        // The repository alone: the current directory is the top.
        {"wt/a/b", {{repo_dir_variable, "@/wt/.vok"}}, false,
         "prefix=(null) cwd=@/wt/a/b dir=@/wt/.vok tree=@/wt/a/b in_tree=1 in_dir=-1 found=1 "
         "flag=0 dir_ok=1"},
        // With the work tree: the prefix is the place below it.
        {"wt/a/b", {{repo_dir_variable, "@/wt/.vok"}, {work_tree_variable, "@/wt"}}, false,
         "prefix=a/b/ cwd=@/wt dir=@/wt/.vok tree=@/wt in_tree=-1 in_dir=-1 found=1 flag=0 "
         "dir_ok=1"},
        // Relative values are taken from the starting directory.
        {"wt/a/b", {{repo_dir_variable, "../../.vok"}, {work_tree_variable, "../.."}}, false,
         "prefix=a/b/ cwd=@/wt dir=@/wt/.vok tree=@/wt in_tree=-1 in_dir=-1 found=1 flag=0 "
         "dir_ok=1"},
        {"wt", {{repo_dir_variable, "@/wt/.vok"}, {work_tree_variable, "@/wt"}}, false,
         "prefix=(null) cwd=@/wt dir=@/wt/.vok tree=@/wt in_tree=-1 in_dir=-1 found=1 flag=0 "
         "dir_ok=1"},
        {"plain", {{repo_dir_variable, "@/wt/.vok"}, {work_tree_variable, "@/wt"}}, true,
         "prefix=(null) cwd=@/plain dir=@/wt/.vok tree=@/wt in_tree=-1 in_dir=-1 found=1 flag=0 "
         "dir_ok=1"},
        {"wt", {{repo_dir_variable, "@/plain"}}, false,
         "prefix=(null) cwd=@/wt dir=@/plain tree=(null) in_tree=-1 in_dir=-1 found=0 flag=1 "
         "dir_ok=0"},
        // The work-tree variable with a walk: gentle discovery gives the
        // place below where the repository was found, strict discovery the
        // place below the named work tree.
        {"wt/a/b", {{work_tree_variable, "@/wt/a"}}, false,
         "prefix=a/b/ cwd=@/wt dir=.vok tree=@/wt/a in_tree=-1 in_dir=0 found=1 flag=0 "
         "dir_ok=1"},
        {"wt/a/b", {{work_tree_variable, "@/wt/a"}}, true,
         "prefix=b/ cwd=@/wt/a dir=@/wt/.vok tree=@/wt/a in_tree=-1 in_dir=0 found=1 flag=0 "
         "dir_ok=1"},
        // Strict discovery from the top of a found work tree.
        {"wt/a/b", {}, true, found_a_b},
    });
}

TEST(Discover, RelativeVariablesAreHandedOnAsAbsolutePaths)
{
    discovery_tree tree;
    discovery_case c = {
        "wt/a/b", {{repo_dir_variable, "../../.vok"}, {work_tree_variable, "../.."}}, false, ""};
    child_result result = run_discovery(tree, c, [&] {
        // What a child started in the work tree sees.
        std::string seen = std::string(getenv(repo_dir_variable)) + " " + getenv(work_tree_variable);
        fprintf(stderr, "%s\n", tree.shorten(seen).c_str());
    });
    EXPECT_EQ(result.errors, "@/wt/.vok @/wt\n");
}

TEST(Discover, ConfiguredWorkTree)
{
    discovery_tree tree;
    make_work_tree(tree.root.at("rel"), 0, "\tworktree = ..\n");
    fs::create_directories(tree.root.at("rel/a/b"));
    make_work_tree(tree.root.at("abs"), 0, "\tworktree = " + tree.root.at("abs/a") + "\n");
    fs::create_directories(tree.root.at("abs/a/b"));
    make_repo_dir(tree.root.at("meta"), 0, "\tworktree = " + tree.root.at("plain") + "\n");
    make_repo_dir(tree.root.at("shared.vok"), 0, "\tbare = true\n");
    fs::create_directories(tree.root.at("shared.vok/refs/tags"));
    check_cases(tree, {
        // A relative work tree lies inside the repository directory, also
        // when the command starts further down.
        {"rel/a/b", {}, true,
         "prefix=a/b/ cwd=@/rel dir=@/rel/.vok tree=@/rel in_tree=-1 in_dir=0 found=1 flag=0 "
         "dir_ok=1"},
        {"abs/a/b", {}, true,
         "prefix=b/ cwd=@/abs/a dir=@/abs/.vok tree=@/abs/a in_tree=-1 in_dir=0 found=1 flag=0 "
         "dir_ok=1"},
        // Outside the configured work tree there is no prefix, and the
        // repository stays reachable from the starting directory.
        {"abs", {}, true,
         "prefix=(null) cwd=@/abs dir=.vok tree=@/abs/a in_tree=-1 in_dir=0 found=1 flag=0 "
         "dir_ok=1"},
        {"plain/x", {{repo_dir_variable, "@/meta"}}, true,
         "prefix=x/ cwd=@/plain dir=@/meta tree=@/plain in_tree=-1 in_dir=-1 found=1 flag=0 "
         "dir_ok=1"},
        // A bare repository by configuration has no work tree.
        {"shared.vok/refs/tags", {}, true,
         "prefix=(null) cwd=@/shared.vok/refs/tags dir=@/shared.vok tree=(null) in_tree=-1 "
         "in_dir=1 found=1 flag=0 dir_ok=1"},
    });
}

TEST(Discover, RepositoryLinkFileLeadsToItsTarget)
{
    discovery_tree tree;
    for (const char *target : {"@/store.vok\n", "../store.vok\r\n", "../store.vok"}) {
        fs::create_directories(tree.root.at("linked/sub"));
        write_file(tree.root.at("linked/.vok"), std::string("vokdir: ") + tree.expand(target));
        check_cases(tree, {
            {"linked/sub", {}, false,
             "prefix=sub/ cwd=@/linked dir=@/store.vok tree=@/linked in_tree=1 in_dir=0 found=1 "
             "flag=0 dir_ok=1"},
        });
    }
}

TEST(Discover, BadRepositoryLinkFilesAreFatal)
{
    discovery_tree tree;
    struct {
        const char *content;
        const char *message;
    } cases[] = {
        {"vokdir: \r\n", "no path in repository-link file"},
        {"vokdir:", "invalid repository-link file format"},
        {"dir: @/store.vok\n", "invalid repository-link file format"},
        {"vokdir: @/plain\n", "not a vok repository: @/plain"},
        {"vokdir: missing\n", "not a vok repository: missing"},
    };
    for (const auto &c : cases) {
        fs::create_directories(tree.root.at("linked/sub"));
        write_file(tree.root.at("linked/.vok"), tree.expand(c.content));
        for (bool strict : {true, false}) {
            child_result result = run_discovery(tree, {"linked/sub", {}, strict, ""});
            EXPECT_EQ(result.status, 128) << c.content;
            EXPECT_NE(tree.shorten(result.errors).find(c.message), std::string::npos)
                << c.content << ": " << result.errors;
        }
    }
}

TEST(Discover, FailuresWithoutAFlagAreFatal)
{
    discovery_tree tree;
    std::string long_dir = "/" + std::string(path_max_length - 39, 'd');
    struct {
        discovery_case c;
        const char *message;
    } cases[] = {
        {{"plain/x", {{ceiling_dirs_variable, "@"}}, true, ""},
         "fatal: not a vok repository (or any of the parent directories): .vok"},
        {{"wt", {{repo_dir_variable, "@/plain"}}, true, ""}, "not a vok repository: '@/plain'"},
        // Refused before anything is looked at.
        {{"wt", {{repo_dir_variable, long_dir.c_str()}}, true, ""}, "VOK_DIR is too long"},
        {{"wt", {{repo_dir_variable, long_dir.c_str()}}, false, ""}, "VOK_DIR is too long"},
    };
    for (const auto &entry : cases) {
        child_result result = run_discovery(tree, entry.c);
        EXPECT_EQ(result.status, 128) << entry.message;
        EXPECT_NE(tree.shorten(result.errors).find(entry.message), std::string::npos)
            << result.errors;
    }
}

TEST(Discover, UnsupportedFormatVersion)
{
    discovery_tree tree;
    make_work_tree(tree.root.at("future"), 1);
    fs::create_directories(tree.root.at("future/sub"));

    child_result strict = run_discovery(tree, {"future/sub", {}, true, ""});
    EXPECT_EQ(strict.status, 128);
    EXPECT_EQ(strict.errors, "fatal: expected repository format version 0, found 1\n");

    child_result gentle = run_discovery(tree, {"future/sub", {}, false, ""});
    EXPECT_EQ(gentle.status, 0);
    EXPECT_EQ(gentle.output, "prefix=sub/ cwd=@/future dir=.vok tree=@/future in_tree=1 "
                             "in_dir=0 found=0 flag=-1 dir_ok=1");
    EXPECT_EQ(gentle.errors, "warning: expected repository format version <= 0, found 1\n"
                             "warning: please upgrade vok\n");

    // The same through the repository-directory variable.
    child_result named = run_discovery(tree, {"plain", {{repo_dir_variable, "@/future/.vok"}},
                                              true, ""});
    EXPECT_EQ(named.status, 128);
}

TEST(Discover, StopsAtAFileSystemBoundary)
{
    // /dev/shm is a mount point on most Linux hosts: above it the walk
    // would reach another file system.
    std::error_code error;
    fs::path mount = fs::canonical("/dev/shm", error);
    struct stat below, above;
    if (error || stat(mount.c_str(), &below) || stat(mount.parent_path().c_str(), &above) ||
        below.st_dev == above.st_dev || access(mount.c_str(), W_OK))
        GTEST_SKIP() << "no writable mount point to cross";
    std::string name = (mount / "vok-setup-XXXXXX").string();
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    std::string start = name + "/x";
    fs::create_directories(start);
    scratch_dir home;

    auto discover_from = [&](bool across, bool gentle) {
        return run_in_child(home.path, [&, across, gentle] {
            if (across)
                setenv(across_fs_variable, "true", 1);
            if (chdir(start.c_str()))
                return std::string("cannot enter start");
            int flag = 0;
            const char *prefix = gentle ? repo_discover(&flag) : repo_discover(nullptr);
            return text_or_null(prefix) + " " + std::to_string(flag) + " " + current_dir();
        });
    };
    child_result gentle = discover_from(false, true);
    EXPECT_EQ(gentle.output, "(null) 1 " + start);
    child_result strict = discover_from(false, false);
    EXPECT_EQ(strict.status, 128);
    EXPECT_NE(strict.errors.find("(or any parent up to mount point " + mount.string() + ")"),
              std::string::npos)
        << strict.errors;
    EXPECT_NE(strict.errors.find(across_fs_variable), std::string::npos);
    // Allowed to cross, the walk goes on to the root and fails there.
    child_result across = discover_from(true, false);
    EXPECT_EQ(across.status, 128);
    EXPECT_NE(across.errors.find("or any of the parent directories"), std::string::npos)
        << across.errors;
    fs::remove_all(name);
}

TEST(Discover, EnterWorkTreeKeepsTheRepositoryReachable)
{
    discovery_tree tree;
    auto enter = [] { repo_enter_work_tree(); };
    struct {
        discovery_case c;
    } cases[] = {
        {{"wt/a/b", {}, false,
          "prefix=a/b/ cwd=@/wt dir=.vok tree=@/wt in_tree=1 in_dir=0 found=1 flag=0 dir_ok=1"}},
        // Outside the work tree named by the variables: entering it turns
        // the relative repository directory into one relative to the top.
        {{"", {{repo_dir_variable, "wt/.vok"}, {work_tree_variable, "wt"}}, false,
          "prefix=(null) cwd=@/wt dir=.vok tree=@/wt in_tree=-1 in_dir=-1 found=1 flag=0 "
          "dir_ok=1"}},
        // A repository directory outside the work tree, relative to the top.
        {{"plain", {{repo_dir_variable, "../store.vok"}, {work_tree_variable, "."}}, false,
          "prefix=(null) cwd=@/plain dir=../store.vok tree=@/plain in_tree=-1 in_dir=-1 found=1 "
          "flag=0 dir_ok=1"}},
    };
    for (const auto &entry : cases) {
        child_result result = run_discovery(tree, entry.c, enter);
        EXPECT_EQ(result.status, 0) << result.errors;
        EXPECT_EQ(result.output, entry.c.expected) << entry.c.start;
    }
    child_result bare = run_discovery(tree, {"bare.vok", {}, false, ""}, enter);
    EXPECT_EQ(bare.status, 128);
    EXPECT_EQ(bare.errors, "fatal: this operation must be run in a work tree\n");
}

TEST(Discover, InsideQueriesAreComputedWhenUndecided)
{
    discovery_tree tree;
    struct {
        const char *start;
        const char *expected;
    } cases[] = {
        {"wt/a", "1 0"},
        {"wt/.vok/refs", "1 1"},
        {"plain", "0 0"},
    };
    for (const auto &c : cases) {
        child_result result = run_in_child(tree.root.path, [&] {
            reset_state();
            setenv(repo_dir_variable, tree.root.at("wt/.vok").c_str(), 1);
            setenv(work_tree_variable, tree.root.at("wt").c_str(), 1);
            repo_load_locations();
            if (chdir(tree.root.at(c.start).c_str()))
                return std::string("cannot enter start");
            return std::to_string(repo_cwd_in_work_tree()) + " " +
                   std::to_string(repo_cwd_in_repo_dir());
        });
        EXPECT_EQ(result.output, c.expected) << c.start << "\n" << result.errors;
    }
}

} // namespace
