// Helpers shared by the unit tests of object records: a scratch repository
// whose objects can be written and read back, ids that no other test uses,
// commit texts, and commit records built in memory. The object table lives
// for the whole test run, so every test names its objects by labels of its
// own. Test code only; requires GoogleTest, the object store, the object
// table and commit records.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/locations/repo_locations.h"
#include "base/testing/program_state.h"
#include "base/testing/test_support.h"
#include "objects/commit/commit.h"
#include "objects/hash/content_id.h"
#include "objects/records/object_table.h"
#include "objects/store/object_store.h"

namespace record_test {

// An id made from a label; nothing in any store has it.
inline content_id label_id(const std::string &label)
{
    content_id id;
    std::string text = "record-test label: " + label;
    odb_hash_buffer(text.data(), text.size(), "blob", &id);
    return id;
}

inline std::string hex(const content_id &id)
{
    return hex_from_content_id(id);
}

// A repository directory with its object directory, current for the
// lifetime of the record.
struct scratch_repo {
    test_support::scratch_dir dir;
    test_support::scoped_location repo{repo_dir_variable, dir.path.c_str()};
    test_support::scoped_location objects{object_dir_variable, nullptr};
    test_support::scoped_location grafts{graft_file_variable, nullptr};
    scratch_repo() { std::filesystem::create_directories(dir.at("objects")); }
    content_id write(const char *type, const std::string &content) const
    {
        content_id id;
        EXPECT_EQ(odb_write_object(content.data(), content.size(), type, &id), 0);
        return id;
    }
};

// A commit text with fixed identities; the date is the committer's.
inline std::string commit_text(const content_id &tree, const std::vector<content_id> &parents,
                               unsigned long date, const std::string &message)
{
    std::string text = "tree " + hex(tree) + "\n";
    for (const auto &parent : parents)
        text += "parent " + hex(parent) + "\n";
    text += "author Wren Halloway <wren.halloway@example.org> " + std::to_string(date) + " +0000\n";
    text += "committer Piet Oduya <piet.oduya@example.net> " + std::to_string(date) + " +0100\n";
    text += "\n" + message;
    return text;
}

// A parsed commit record of a label, with a date and parents, built without
// any object behind it.
inline commit_rec *memory_commit(const std::string &label, uint32_t date,
                                 const std::vector<commit_rec *> &parents = {})
{
    commit_rec *commit = commit_find_or_make(label_id(label));
    commit->object.parsed = 1;
    commit->date = date;
    commit_chain **tail = &commit->parents;
    for (commit_rec *parent : parents)
        tail = &commit_chain_push(parent, tail)->next;
    return commit;
}

inline std::vector<commit_rec *> chain_items(const commit_chain *list)
{
    std::vector<commit_rec *> items;
    for (; list; list = list->next)
        items.push_back(list->item);
    return items;
}

} // namespace record_test
