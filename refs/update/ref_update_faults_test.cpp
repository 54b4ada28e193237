// Changing references with each file call failing in turn: a reference
// file, the packed-references file and the logs are changed whole or left
// as they were, and no lock stays, whether the failure is reported or
// fatal.
#include "refs/update/ref_update.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/testing/fault_loop.h"
#include "refs/log/ref_log.h"
#include "refs/store/ref_store.h"
#include "refs/store/ref_symbolic.h"
#include "refs/store/ref_test_support.h"

namespace {

using namespace ref_test;

// Two commits made in the row's own repository before its setup runs. The callbacks take them as
// an argument because the table is built before any repository exists.
struct values {
    content_id first;
    content_id second;
};

int update(const char *name, const content_id &id, const content_id *expected, int flags = 0)
{
    return ref_update_or_report("moved by the test", name, id, expected, flags, ref_policy_report);
}

// Each row gives a starting state and one write. The loop records the files of that state and
// hands check_all_faults a way to restore them and a way to repeat the write, so each run can
// start from the same files.
TEST(RefUpdateFaults, ReferencesAndLogsChangeWholeOrNotAtAll)
{
    struct row {
        const char *name;
        // Puts the starting references and logs in place.
        std::function<void(const scratch_repo &, const values &)> setup;
        std::function<int(const values &)> write; // 0 on success
    };
    // The head names main, which has no file here, so changes to topic do not concern the head's
    // log. The log already holds a creation line (old id of 40 zeros), so a failed append must
    // leave that line intact.
    const auto branch_with_log = [](const scratch_repo &repo, const values &v) {
        repo.write("HEAD", "ref: refs/heads/main\n");
        repo.write("refs/heads/topic", hex(v.first) + "\n");
        repo.write("logs/refs/heads/topic",
                   std::string(40, '0') + " " + hex(v.first) + " Ines Okafor <ines@pebble.test> "
                                                               "1700000000 +0000\tcreated\n");
    };
    // Both logs exist but are empty, so one move of main touches three files: the branch, its own
    // log and the head's.
    const auto head_on_main = [](const scratch_repo &repo, const values &v) {
        repo.write("HEAD", "ref: refs/heads/main\n");
        repo.write("refs/heads/main", hex(v.first) + "\n");
        repo.write("logs/HEAD", "");
        repo.write("logs/refs/heads/main", "");
    };
    // Here main and v1 exist only as packed lines, while old is packed with the first value and
    // loose with the second.
    const auto packed = [](const scratch_repo &repo, const values &v) {
        repo.write("HEAD", "ref: refs/heads/main\n");
        repo.write("packed-refs", hex(v.first) + " refs/heads/main\n" + hex(v.first) +
                                      " refs/heads/old\n" + hex(v.second) + " refs/tags/v1\n");
        // The loose value hides the packed one. A deletion that stopped after the loose file would
        // bring old back with the first value, so both go or both stay.
        repo.write("refs/heads/old", hex(v.second) + "\n");
        repo.write("logs/refs/heads/old", "");
    };
    const row rows[] = {
        {"creating a branch and its log",
         [](const scratch_repo &repo, const values &) { repo.write("HEAD", "ref: refs/heads/main\n"); },
         [](const values &v) { return update("refs/heads/fresh", v.first, nullptr); }},
        {"moving a branch with an expected value", branch_with_log,
         [](const values &v) { return update("refs/heads/topic", v.second, &v.first); }},
        {"moving the branch the head points at", head_on_main,
         [](const values &v) { return update("refs/heads/main", v.second, nullptr); }},
        {"moving the head's branch through the head", head_on_main,
         [](const values &v) { return update("HEAD", v.second, nullptr); }},
        {"detaching the head", head_on_main,
         [](const values &v) { return update("HEAD", v.second, nullptr, ref_no_deref); }},
        {"a packed branch becomes loose", packed,
         [](const values &v) { return update("refs/heads/main", v.second, nullptr); }},
        {"deleting a loose and packed branch", packed,
         [](const values &) { return ref_remove("refs/heads/old", nullptr, 0); }},
        {"deleting a packed tag", packed,
         [](const values &) { return ref_remove("refs/tags/v1", nullptr, 0); }},
        {"pointing the head elsewhere", head_on_main,
         [](const values &) { return ref_write_symbolic("HEAD", "refs/heads/other", "switch"); }},
        {"renaming a branch with its log", branch_with_log,
         [](const values &) {
             return ref_rename_with_log("refs/heads/topic", "refs/heads/renamed", "renamed");
         }},
        {"appending to a log", branch_with_log,
         [](const values &v) {
             return refhist_append("refs/heads/topic", v.first, v.second, "noted");
         }},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        scratch_repo repo;
        values v{repo.commit("first"), repo.commit("second")};
        r.setup(repo, v);
        // Taken after the commits and the setup, so restoring it keeps the objects the write
        // refers to.
        const fault_loop::file_listing start = fault_loop::list_files(repo.dir.path);

        fault_loop::writer_case c;
        c.root = repo.dir.path;
        // The caches are dropped once the files are back: a packed list kept from the run before
        // would describe a file that has since been replaced.
        c.prepare = [&] {
            fault_loop::restore_files(repo.dir.path, start);
            ref_caches_invalidate();
        };
        // The lambdas hold r, v, repo and start by reference, which works because check_all_faults
        // is called within the same pass of the loop.
        c.write = [&] { return r.write(v); };
        // A rename leaves the value it moved in a file of its own.
        c.records = {ref_rename_temp_name};
        fault_loop::check_all_faults(c);
    }
}

} // namespace
