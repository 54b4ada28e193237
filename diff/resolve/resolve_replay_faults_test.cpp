// Replaying a recorded resolution with each file call failing in turn: the
// working-tree file ends up holding the whole resolution or stays as it
// was, and it is reported resolved only in the first case.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/config/config.h"
#include "base/locations/repo_locations.h"
#include "base/testing/fault_loop.h"
#include "base/testing/test_support.h"
#include "diff/resolve/conflict_regions.h"
#include "diff/resolve/resolve.h"
#include "index/file/index_test_support.h"
#include "index/file/staging_index.h"

namespace {

// Both markers carry labels here; the pre-image below is the same text without them.
const char conflicted[] = "head line\n"
                          "<<<<<<< ours\nmoss green\n=======\nslate grey\n>>>>>>> theirs\n"
                          "tail line\n";
const char normalised[] = "head line\n"
                          "<<<<<<<\nmoss green\n=======\nslate grey\n>>>>>>>\n"
                          "tail line\n";
// Long enough that a short write leaves a visibly shorter file.
std::string resolution()
{
    // The text comes to 202 lines: head, 200 numbered ones and tail.
    std::string text = "head line\n";
    for (int i = 0; i < 200; i++)
        text += "settled on teal, line " + std::to_string(i) + "\n";
    return text + "tail line\n";
}

// Takes the id from the parser instead of a fixed string, so the record directory made below has
// the name this conflict's id gives. The text must parse to exactly one region.
std::string id_of(const char *text)
{
    content_id id;
    resolve_line_source source{text, strlen(text), 0, nullptr, 0};
    EXPECT_EQ(resolve_parse_regions(&id, &source, 7), 1);
    return hex_from_content_id(id);
}

TEST(ResolveReplayFaults, FileIsResolvedWholeOrLeftConflicted)
{
    test_support::scratch_dir dir;
    std::string work = dir.at("work");
    std::string repo = work + "/.vok";
    std::string id = id_of(conflicted);
    std::string record = repo + "/rr-cache/" + id;

    // Rebuilds the whole tree, because an earlier run may have replaced colour.txt, left a lock or
    // changed the record. The NUL ending the MERGE_RR entry is appended as a one-character
    // std::string, since in a plain literal it would end the text.
    auto prepare = [&] {
        std::filesystem::remove_all(work);
        std::filesystem::create_directories(record);
        test_support::write_file(repo + "/config", "[rerere]\n\tenabled = true\n");
        test_support::write_file(record + "/preimage", normalised);
        test_support::write_file(record + "/postimage", resolution());
        test_support::write_file(repo + "/MERGE_RR", id + "\tcolour.txt" + std::string(1, '\0'));
        test_support::write_file(work + "/colour.txt", conflicted);
    };
    // Each run in a child, from the starting files: the index in memory
    // holds the conflict.
    fault_loop::writer_case c;
    c.root = work;
    // Empty because write calls prepare itself before anything else.
    c.prepare = [] {};
    c.write = [&] {
        prepare();
        setenv(cfg_no_system_variable, "1", 1);
        setenv(cfg_no_user_variable, "1", 1);
        setenv(repo_dir_variable, repo.c_str(), 1);
        repo_load_locations();
        std::filesystem::current_path(work);
        // All three stages share one path, which makes it unmerged; stages 2 and 3 are the pair
        // that marks a conflict.
        for (int stage = 1; stage <= 3; stage++)
            idx_insert_entry(&default_staging_index,
                             index_test::make_entry("colour.txt", stage, stage),
                             idx_insert_may_add);
        // The entries exist only in memory and prepare writes no index file, so the index is
        // marked as already read.
        default_staging_index.state |= idx_state_read;
        return resolve_after_merge(0);
    };

    // A rule with nth 0 serves as the counting run, as the loop below numbers calls from 1. It has
    // to succeed, and its counts bound that loop.
    fault_loop::child_run counted =
        fault_loop::run_in_child(c, fault_rule{fault_open, 0, 0, false});
    ASSERT_EQ(counted.status, 0) << counted.signal_number << counted.errors;
    ASSERT_EQ(test_support::read_file(work + "/colour.txt"), resolution());
    ASSERT_NE(counted.errors.find("Resolved 'colour.txt'"), std::string::npos);
    // With no counted writes the short-write runs would never happen and the test would pass
    // without trying them.
    ASSERT_GT(counted.counts[fault_write], 0);

    for (int kind = 0; kind < fault_kind_count; kind++) {
        for (int nth = 1; nth <= counted.counts[kind]; nth++) {
            for (bool short_write : {false, true}) {
                // Only writes can be short, so three counted writes give six runs while three
                // opens give three.
                if (short_write && kind != fault_write)
                    continue;
                fault_rule rule{static_cast<fault_kind>(kind), nth,
                                fault_loop::error_for(static_cast<fault_kind>(kind)), short_write};
                SCOPED_TRACE(fault_loop::describe_rule(rule));
                fault_loop::child_run run = fault_loop::run_in_child(c, rule);
                // A crash or an unexpected status fails here; which of the three came back is left
                // open, as the file decides the rest.
                EXPECT_TRUE(run.status == 0 || run.status == 1 || run.status == 128)
                    << run.status << "\n" << run.errors;
                std::string now = test_support::read_file(work + "/colour.txt");
                bool reported = run.errors.find("Resolved 'colour.txt'") != std::string::npos;
                // A whole resolution passes whatever the status, since the fault may have struck
                // after the file was renamed into place.
                if (now == resolution())
                    continue;
                EXPECT_EQ(now, conflicted) << "the file was left half-written";
                EXPECT_FALSE(reported) << "reported resolved although the file is not";
                EXPECT_FALSE(std::filesystem::exists(work + "/colour.txt.lock"));
            }
        }
    }
}

} // namespace
