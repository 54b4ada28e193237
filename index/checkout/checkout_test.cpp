// Checking entries out: what stands in the way, links in the leading
// directories, and writes that fail part way.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "index/checkout/checkout.h"
#include "index/file/staging_index.h"
#include "index/hooks/index_hooks.h"
#include "index/worktree/worktree_test_support.h"
#include "objects/store/object_store.h"
#include "platform/fault_injection.h"

namespace {

namespace fs = std::filesystem;

// Each test works in a scratch work tree of its own, with the index hooks installed before the
// body runs. The destructor takes back an armed fault, since a body that stops between arming and
// disarming would let it fire in a later test.
struct Checkout : ::testing::Test {
    worktree_test::scratch_worktree tree;
    void SetUp() override { index_install_hooks(); }
    ~Checkout() override { fault_disarm(); }

    // A staged entry for a blob holding content.
    staged_entry *entry_with(const std::string &path, const std::string &content,
                             uint32_t mode = 0100644)
    {
        // The blob's id is written straight into the staged entry, so a checkout of the entry
        // reads its content from the object store.
        staged_entry *entry = tree.stage(path, mode);
        EXPECT_EQ(odb_write_object(content.data(), content.size(), "blob", &entry->id), 0);
        return entry;
    }
};

TEST_F(Checkout, AWriteThatFailsPartWayLeavesNoFile)
{
    staged_entry *entry = entry_with("dir/file", std::string(100000, 'x'));
    checkout_state state;
    struct failure_case {
        fault_kind kind;
        bool short_write;
        bool to_temp;
    };
    // Three cases write the entry's own path: a write cut short, a write that fails outright, and
    // a failure that shows only at the close. The fourth cuts short the write to a temporary file.
    const failure_case cases[] = {
        {fault_write, true, false},
        {fault_write, false, false},
        {fault_close, false, false},
        {fault_write, true, true},
    };
    for (const failure_case &c : cases) {
        // Filled beforehand, so that the later check for an empty name proves the failed call
        // cleared it.
        char temp[checkout_temp_name_size] = "unchanged";
        fault_arm(fault_rule{c.kind, 1, ENOSPC, c.short_write});
        testing::internal::CaptureStderr();
        int result = wt_write_staged_entry(entry, &state, c.to_temp ? temp : nullptr);
        std::string errors = testing::internal::GetCapturedStderr();
        // Read before the fault is disarmed; it shows that the -1 came from the planned failure
        // and not from another cause.
        bool fired = fault_has_fired();
        fault_disarm();
        EXPECT_TRUE(fired);
        EXPECT_EQ(result, -1) << fault_kind_names[c.kind];
        EXPECT_NE(errors.find("unable to write file 'dir/file'"), std::string::npos) << errors;
        EXPECT_FALSE(fs::exists(tree.dir.at("dir/file")));
        if (c.to_temp) {
            EXPECT_EQ(temp[0], '\0');
            // rfind from position 0 finds the prefix only at the start of a name, so npos for
            // every item means no temporary file was left at the top.
            for (const auto &item : fs::directory_iterator(tree.dir.path))
                EXPECT_EQ(item.path().filename().string().rfind(".merge_file_", 0),
                          std::string::npos);
        }
    }
    // The state has no force flag, so success here also shows that the failed attempts left
    // nothing standing in the way.
    ASSERT_EQ(wt_write_staged_entry(entry, &state, nullptr), 0);
    EXPECT_EQ(fs::file_size(tree.dir.at("dir/file")), 100000u);
}

TEST_F(Checkout, NothingIsWrittenThroughALinkInTheLeadingDirectories)
{
    worktree_test::outside_dir outside;
    // Compared after both attempts: without force the call fails and the link stays, with force
    // the link itself gives way to a real directory.
    std::string before = outside.listing();
    staged_entry *entry = entry_with("sub/deep", "from the index\n");
    tree.symlink(outside.dir.path, "sub");
    checkout_state state;
    testing::internal::CaptureStderr();
    EXPECT_EQ(wt_write_staged_entry(entry, &state, nullptr), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(outside.listing(), before);
    EXPECT_TRUE(fs::is_symlink(tree.dir.at("sub")));

    state.flags = checkout_force;
    EXPECT_EQ(wt_write_staged_entry(entry, &state, nullptr), 0);
    EXPECT_EQ(outside.listing(), before);
    EXPECT_FALSE(fs::is_symlink(tree.dir.at("sub")));
    EXPECT_EQ(test_support::read_file(tree.dir.at("sub/deep")), "from the index\n");
}

TEST_F(Checkout, ForceRemovesWhatIsInTheWayButANestedRepositoryStays)
{
    staged_entry *file = entry_with("spot", "file\n");
    tree.file("spot/inner/deeper", "in the way\n");
    worktree_test::outside_dir outside;
    std::string before = outside.listing();
    tree.symlink(outside.dir.path, "spot/inner/link"); // removed, never followed
    staged_entry *nested = tree.stage("nested", 0160000);
    tree.file("nested/keep", "x");
    checkout_state state;
    state.flags = checkout_force;
    EXPECT_EQ(wt_write_staged_entry(file, &state, nullptr), 0);
    EXPECT_EQ(test_support::read_file(tree.dir.at("spot")), "file\n");
    EXPECT_EQ(outside.listing(), before);
    EXPECT_EQ(wt_write_staged_entry(nested, &state, nullptr), 0);
    EXPECT_TRUE(fs::exists(tree.dir.at("nested/keep")));
    // Only existing paths: nothing new is made.
    staged_entry *fresh = entry_with("new/file", "x");
    // The assignment drops the force bit. Leaving a new path out counts as success, so the call
    // gives 0 although no file is made.
    state.flags = checkout_existing_only;
    EXPECT_EQ(wt_write_staged_entry(fresh, &state, nullptr), 0);
    EXPECT_FALSE(fs::exists(tree.dir.at("new")));
}

} // namespace
