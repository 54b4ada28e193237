// The path rule against the table of hostile paths, under each rule set and
// under the rules in force with case folding off and on. Also built into the
// Windows test set, where the Windows rules are always in force.
#include "index/file/path_rule.h"

#include <gtest/gtest.h>

#include <string>

#include "base/config/settings.h"
#include "index/file/hostile_paths.h"
#include "platform/platform.h"

namespace {

using hostile_paths::is_refused;
using hostile_paths::table;

// Sets the case-folding setting for the length of a scope.
struct scoped_folding {
    int saved = path_case_folding;
    explicit scoped_folding(int value) { path_case_folding = value; }
    ~scoped_folding() { path_case_folding = saved; }
};

std::string shown(const std::string &path)
{
    std::string out;
    for (unsigned char c : path) {
        if (c < 0x20 || c >= 0x7f) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return "'" + out + "'";
}

TEST(PathRule, EachRuleSetRefusesItsPaths)
{
    for (const auto &c : table()) {
        SCOPED_TRACE(shown(c.path) + " " + c.why);
        EXPECT_EQ(idx_path_is_safe(c.path.data(), c.path.size(), idx_rules_common),
                  is_refused(c, false) ? 0 : 1);
        EXPECT_EQ(idx_path_is_safe(c.path.data(), c.path.size(), idx_rules_windows),
                  is_refused(c, true) ? 0 : 1);
    }
}

TEST(PathRule, RulesInForceFollowTheHostAndCaseFolding)
{
    for (int folding : {0, 1}) {
        scoped_folding setting(folding);
        bool windows = compat_windows_file_names() || folding;
        EXPECT_EQ(idx_path_rules_in_force(), windows ? idx_rules_windows : idx_rules_common);
        for (const auto &c : table()) {
            SCOPED_TRACE(shown(c.path) + " " + c.why + (folding ? ", folding" : ""));
            EXPECT_EQ(idx_path_is_valid(c.path.c_str()), is_refused(c, windows) ? 0 : 1);
        }
    }
}

TEST(PathRule, ComponentsAndTheRepositoryName)
{
    struct {
        std::string name;
        int safe_common;
        int safe_windows;
    } cases[] = {
        {"a", 1, 1},
        {"a/b", 0, 0},              // one component never holds a '/'
        {std::string("a\0b", 3), 0, 0},
        {"", 0, 0},
        {".VoK", 0, 0},
        {"x:", 1, 0},
        {"nul.txt", 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(shown(c.name));
        EXPECT_EQ(idx_path_component_is_safe(c.name.data(), c.name.size(), idx_rules_common),
                  c.safe_common);
        EXPECT_EQ(idx_path_component_is_safe(c.name.data(), c.name.size(), idx_rules_windows),
                  c.safe_windows);
    }
    EXPECT_EQ(idx_name_is_repo_dir(".vok", 4), 1);
    EXPECT_EQ(idx_name_is_repo_dir(".VOK", 4), 1);
    EXPECT_EQ(idx_name_is_repo_dir(".vokx", 5), 0);
    EXPECT_EQ(idx_name_is_repo_dir(".vok", 3), 0);
}

} // namespace
