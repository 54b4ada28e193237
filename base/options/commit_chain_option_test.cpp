/*
 * Runs the commit-collecting option callback through the real parser and checks what it leaves
 * behind. Each case goes through parse, which builds a fresh table and vector, takes one parse
 * step and returns the status, the collected names and the captured standard error. The namer is
 * installed apart from the table and outlives a single parse, so each test sets the one it needs
 * first.
 */
#include "base/options/commit_chain_option.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/options/options.h"
#include "base/report/report.h"

namespace {

const char *const test_usage[] = {"test-cmd [options]", nullptr};

// Stands in for the revision names: the chain is a list of names, and the
// name "bad" names no commit.
int record_name(const char *name, void *chain)
{
    if (!strcmp(name, "bad"))
        return report_error("not a commit: %s", name);
    static_cast<std::vector<std::string> *>(chain)->push_back(name);
    return 0;
}

struct chain_result {
    int status;
    std::vector<std::string> named;
    std::string err;
};

chain_result parse(std::vector<const char *> args)
{
    chain_result result;
    // The rows differ in what a missing argument means: a default of HEAD, no default, or an
    // argument that must follow.
    const opt_desc table[] = {
        {opt_type_callback, 0, "contains", &result.named, "commit", "containing",
         opt_flag_optional_arg, opt_cb_commit_chain, reinterpret_cast<intptr_t>("HEAD")},
        {opt_type_callback, 0, "exact", &result.named, "commit", "no default",
         opt_flag_optional_arg, opt_cb_commit_chain, 0},
        {opt_type_callback, 0, "given", &result.named, "commit", "argument required", 0,
         opt_cb_commit_chain, 0},
        opt_entry_end(),
    };
    args.insert(args.begin(), "test-cmd");
    // Counted before the null is pushed, so argc covers the command name and the arguments but not
    // the terminator.
    int argc = static_cast<int>(args.size());
    args.push_back(nullptr);
    opt_parse_context context;
    opt_start_parse(&context, argc, args.data(), nullptr, 0);
    testing::internal::CaptureStderr();
    result.status = opt_parse_step(&context, table, test_usage);
    result.err = testing::internal::GetCapturedStderr();
    return result;
}

TEST(CommitChainOption, EachUseNamesOneCommitThroughTheInstalledNamer)
{
    opt_set_commit_namer(record_name);
    struct chain_case {
        std::vector<const char *> args;
        int status;
        std::vector<std::string> named;
        std::string error; // the start of standard error
    };
    // In the row that ends with --no-contains, "a" stays collected because words are applied in
    // order and only the second one fails.
    const chain_case cases[] = {
        {{"--contains=a", "--contains=b"}, 0, {"a", "b"}, ""},
        {{"--contains"}, 0, {"HEAD"}, ""},
        {{"--given", "c", "--contains"}, 0, {"c", "HEAD"}, ""},
        {{"--contains=bad"}, -1, {}, "error: not a commit: bad\n"},
        {{"--contains=a", "--no-contains"}, -1, {"a"}, ""},
        {{"--exact"}, -1, {}, ""},
    };
    for (const chain_case &c : cases) {
        std::string words;
        for (const char *arg : c.args)
            words += std::string(" ") + arg;
        SCOPED_TRACE(words);
        chain_result result = parse(c.args);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.named, c.named);
        // A match at position 0 tests the beginning only, since usage text may follow the message.
        EXPECT_EQ(result.err.rfind(c.error, 0), 0u) << result.err;
    }
}

TEST(CommitChainOption, WithoutANamerNothingIsNamed)
{
    opt_set_commit_namer(nullptr);
    chain_result result = parse({"--contains=a"});
    EXPECT_EQ(result.status, -1);
    EXPECT_TRUE(result.named.empty());
    EXPECT_EQ(result.err.rfind("error: option 'contains' cannot name commits here\n", 0), 0u)
        << result.err;
    // Puts the namer back for tests that run later in the same process.
    opt_set_commit_namer(record_name);
}

} // namespace
