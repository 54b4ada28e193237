/*
 * Checks commit_create_object by writing commits into a scratch repository and comparing the
 * stored bytes with the exact text expected. The fixture pins author and committer through
 * environment variables, so the ident lines are predictable, and its read helper fetches an object
 * back by the id that the create call returned. The cases cover header order, a caller-supplied
 * author line, the encoding header with its warning, and the exit when the tree id does not name a
 * stored tree.
 */
#include "objects/commit/commit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/config/settings.h"
#include "base/config/settings_test_support.h"
#include "base/ident/ident.h"
#include "objects/records/record_test_support.h"

namespace {

using namespace record_test;
using test_support::scoped_env;

struct CommitCreate : testing::Test {
    scratch_repo repo;
    scoped_env author_name{author_name_variable, "Ann Author"};
    scoped_env author_email{author_email_variable, "ann@example.com"};
    scoped_env author_date{author_date_variable, "1700000000 +0100"};
    scoped_env committer_name{committer_name_variable, "Carl Committer"};
    scoped_env committer_email{committer_email_variable, "carl@example.com"};
    scoped_env committer_date{committer_date_variable, "1700000500 -0230"};

    // The store hands back a heap block that this helper frees after copying it. The copy takes
    // its length from size, so the comparison covers the object's bytes and not merely those
    // before a first NUL.
    std::string read(const content_id &id)
    {
        int type = 0;
        unsigned long size = 0;
        char *data = static_cast<char *>(odb_read_object(id, &type, &size, nullptr));
        EXPECT_NE(data, nullptr);
        // EXPECT_NE does not stop the function, and ASSERT_NE cannot be used where a value is
        // returned, so this test keeps a null pointer out of the string constructor.
        if (!data)
            return "";
        EXPECT_EQ(type, obj_type_commit);
        std::string text(data, size);
        free(data);
        return text;
    }
};

// Must agree with the six variables set in the fixture; changing a name, date or zone there means
// changing it here.
const std::string idents = "author Ann Author <ann@example.com> 1700000000 +0100\n"
                           "committer Carl Committer <carl@example.com> 1700000500 -0230\n";

TEST_F(CommitCreate, WritesHeadersInOrderAndConsumesTheParents)
{
    content_id tree = repo.write("tree", "");
    content_id p1 = label_id("create parent 1"), p2 = label_id("create parent 2");
    commit_chain *parents = nullptr;
    // The second parent is pushed at the first node's next link, which gives the order p1, p2.
    // Pushing both at the head would reverse the parent lines. The test writes no object for
    // either parent, yet the create call must succeed.
    commit_chain **tail = &commit_chain_push(commit_find_or_make(p1), &parents)->next;
    commit_chain_push(commit_find_or_make(p2), tail);

    content_id out;
    ASSERT_EQ(commit_create_object("create: two parents\n", tree, parents, &out, nullptr), 0);
    EXPECT_EQ(read(out), "tree " + hex(tree) + "\nparent " + hex(p1) + "\nparent " + hex(p2) +
                             "\n" + idents + "\ncreate: two parents\n");

    // A given author line is used as it stands; the parsed record matches.
    ASSERT_EQ(commit_create_object("create: root\n", tree, nullptr, &out,
                                   "Other <other@example.com> 5 +0000"),
              0);
    EXPECT_EQ(read(out), "tree " + hex(tree) +
                             "\nauthor Other <other@example.com> 5 +0000\n"
                             "committer Carl Committer <carl@example.com> 1700000500 -0230\n"
                             "\ncreate: root\n");
    // Loading the record back shows which date it takes: 1700000500 from the committer line, not
    // the 5 on the author line.
    commit_rec *commit = commit_find_or_make(out);
    ASSERT_EQ(commit_load(commit), 0);
    EXPECT_EQ(commit->date, 1700000500u);
    EXPECT_EQ(commit->parents, nullptr);
}

TEST_F(CommitCreate, EncodingLineAndTheUtf8Warning)
{
    content_id tree = repo.write("tree", "");
    // The byte \xe9 followed by a space or newline is not valid UTF-8, so it warns under the
    // default encoding but not under ISO-8859-1, which adds an encoding header instead. The
    // spelling utf8 has to count as UTF-8 and add no header.
    struct encoding_case {
        const char *label;
        const char *encoding;
        std::string message;
        std::string encoding_line;
        bool warns;
    } cases[] = {
        {"default encoding", nullptr, "create: plain \xc3\xa9\n", "", false},
        {"UTF-8 spelled otherwise", "utf8", "create: utf8 spelling\n", "", false},
        {"invalid UTF-8", nullptr, "create: bad \xe9 byte\n", "", true},
        {"another encoding", "ISO-8859-1", "create: latin \xe9\n", "encoding ISO-8859-1\n", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        content_id out;
        int result;
        std::string err;
        {
            // The setting lasts for this block alone, so the next case starts from the restored
            // value. The capture also ends here, before the ASSERT below can leave the test early.
            setting_text_scope encoding(&commit_encoding_cfg, c.encoding);
            testing::internal::CaptureStderr();
            result = commit_create_object(c.message.c_str(), tree, nullptr, &out, nullptr);
            err = testing::internal::GetCapturedStderr();
        }
        ASSERT_EQ(result, 0);
        EXPECT_EQ(!err.empty(), c.warns) << err;
        EXPECT_EQ(read(out),
                  "tree " + hex(tree) + "\n" + idents + c.encoding_line + "\n" + c.message);
    }
}

TEST_F(CommitCreate, TheTreeMustExistAsATree)
{
    content_id blob = repo.write("blob", "create: not a tree\n");
    content_id out;
    // EXPECT_EXIT runs the call in a child process, so exit code 128 does not end the test
    // program. The first id has no object behind it; the second names one that exists but is a
    // blob.
    EXPECT_EXIT(commit_create_object("m\n", label_id("create: no tree"), nullptr, &out, nullptr),
                testing::ExitedWithCode(128), "");
    EXPECT_EXIT(commit_create_object("m\n", blob, nullptr, &out, nullptr),
                testing::ExitedWithCode(128), "");
}

} // namespace
