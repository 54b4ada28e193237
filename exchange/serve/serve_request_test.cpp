/*
 * Checks the two steps that turn a client's request into a repository directory: splitting the
 * payload into program, path and host, then resolving the path under a base directory. The parsing
 * test works on byte strings alone, while the path tests build small repositories and links in a
 * scratch directory and resolve against them. Expected outcomes sit in tables, so a new case is
 * usually one more row.
 */
#include "exchange/serve/serve_request.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/testing/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(ServeRequest, ParsesProgramPathAndHost)
{
    struct row {
        std::string payload;
        int result;
        const char *program, *path, *host;
    };
    // Rows with embedded zero bytes pass an explicit length, since building from the literal alone
    // would stop at the first zero. The length counts the final zero too: 15 for the program, 1
    // blank, 2 for "/p" and 1 zero make 19. A changed literal needs its number changed with it.
    const row rows[] = {
        {std::string("vok-upload-pack /a b\0host=h:9420\0", 33), 0, "vok-upload-pack", "/a b",
         "h:9420"},
        {std::string("vok-upload-pack /p\0", 19), 0, "vok-upload-pack", "/p", ""},
        {"vok-upload-pack /p\n", 0, "vok-upload-pack", "/p", ""},
        {std::string("vok-upload-pack /p\0other=x\0", 27), 0, "vok-upload-pack", "/p", ""},
        {"noblank", -1, "", "", ""},
        {" /p", -1, "", "", ""},
        {std::string("vok-upload-pack \0", 17), -1, "", "", ""},
        {"vok-upload-pack /p\x1b[2J", -1, "", "", ""},
    };
    for (const row &r : rows) {
        serve_request request;
        std::string reason;
        int result = serve_parse_request(r.payload.data(), r.payload.size(), &request, &reason);
        EXPECT_EQ(result, r.result) << r.payload;
        // For a refused payload just the return value is checked; the request's fields are not
        // compared.
        if (result)
            continue;
        EXPECT_EQ(request.program, r.program);
        EXPECT_EQ(request.path, r.path);
        EXPECT_EQ(request.host, r.host);
    }
}

// Directories come first because an output file stream does not create missing parents. The marker
// is an empty file, so its presence alone carries the meaning.
void make_repo(const std::string &dir, bool marker)
{
    fs::create_directories(dir + "/objects");
    fs::create_directories(dir + "/refs/heads");
    std::ofstream(dir + "/HEAD") << "ref: refs/heads/master\n";
    if (marker)
        std::ofstream(dir + "/" + serve_marker_name) << "";
}

TEST(ServeRequest, PathsConfinedToOptedInRepositoriesBelowTheBase)
{
    test_support::scratch_dir scratch;
    const std::string base = scratch.at("pub");
    make_repo(base + "/bare.vok", true);
    make_repo(base + "/tree/.vok", true);
    make_repo(base + "/closed", false);
    make_repo(scratch.at("outside"), true);
    // The link's target is a complete repository with the marker, so a refusal can come only from
    // its place outside the base.
    fs::create_directory_symlink(scratch.at("outside"), base + "/escape");
    fs::create_directory_symlink(base + "/tree", base + "/alias");

    struct row {
        const char *path;
        bool serve_all;
        const char *found; // below base; null: refused
    };
    // Refusals that must not depend on the marker run with serve_all on. "/closed" appears both
    // ways to show that this setting alone changes its outcome.
    const row rows[] = {
        {"/bare", false, "/bare.vok"},
        {"/bare.vok", false, "/bare.vok"},
        {"/tree", false, "/tree/.vok"},
        {"/tree/", false, "/tree/.vok"},
        {"/alias", false, "/tree/.vok"},
        {"/closed", false, nullptr},
        {"/closed", true, "/closed"},
        {"/escape", false, nullptr},
        {"/escape", true, nullptr},
        {"/../outside", true, nullptr},
        {"/tree/../bare", true, nullptr},
        {"/tree/..", true, nullptr},
        {"tree", true, nullptr},
        {"~/tree", true, nullptr},
        {"/tree\\..\\..", true, nullptr},
        {"/C:/tree", true, nullptr},
        {"/missing", true, nullptr},
    };
    for (const row &r : rows) {
        serve_rules rules;
        ASSERT_EQ(serve_rules_set_base(&rules, base.c_str()), 0);
        rules.allow_home = false;
        rules.serve_all = r.serve_all;
        std::string repo_dir, reason;
        int result = serve_resolve_path(&rules, r.path, &repo_dir, &reason);
        if (r.found) {
            EXPECT_EQ(result, 0) << r.path << ": " << reason;
            // The match is textual: "/alias" must come back as the link's target, "/tree/.vok",
            // not under the name asked for.
            EXPECT_EQ(repo_dir, base + r.found) << r.path;
        } else {
            EXPECT_EQ(result, -1) << r.path << " gave " << repo_dir;
            EXPECT_FALSE(reason.empty());
        }
    }
}

TEST(ServeRequest, HomePathsOnlyWhenEnabledAndStillBelowTheBase)
{
    test_support::scratch_dir scratch;
    make_repo(scratch.at("home/proj/.vok"), true);
    // Copied into a string at once, because setenv may invalidate the pointer getenv returned.
    std::string saved = getenv("HOME") ? getenv("HOME") : "";
    setenv("HOME", scratch.at("home").c_str(), 1);
    // The same "~/proj" is tried with a base that contains the home directory and with a sibling
    // that does not, giving 0 and then -1.
    for (const char *base : {"home", "elsewhere"}) {
        fs::create_directories(scratch.at(base));
        serve_rules rules;
        ASSERT_EQ(serve_rules_set_base(&rules, scratch.at(base).c_str()), 0);
        rules.allow_home = true;
        rules.serve_all = false;
        std::string repo_dir, reason;
        int result = serve_resolve_path(&rules, "~/proj", &repo_dir, &reason);
        EXPECT_EQ(result, std::string(base) == "home" ? 0 : -1) << base << ": " << reason;
        EXPECT_EQ(serve_resolve_path(&rules, "~other/proj", &repo_dir, &reason), -1);
    }
    setenv("HOME", saved.c_str(), 1);
}

} // namespace
