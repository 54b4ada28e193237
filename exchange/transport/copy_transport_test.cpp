/*
 * Tests the parts of the rsync back-end that need neither rsync nor a second repository: reading a
 * copied repository directory, and turning URLs into paths or refusals. put builds the directory
 * file by file, copy_read_refs reads it, and listed turns the result into "id name" lines, so that
 * one comparison covers values, names and order. The copying, fetching and pushing themselves are
 * not run here.
 */
#include "exchange/transport/copy_transport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/testing/scratch_dir.h"

namespace {

using test_support::scratch_dir;

// Two valid ids of 40 digits that differ from the first digit on, so a mixed-up value shows in the
// comparison.
const std::string id_a = "0123456789abcdef0123456789abcdef01234567";
const std::string id_b = "89abcdef0123456789abcdef0123456789abcdef";

// Binary mode keeps the content byte for byte, since one extra or missing character decides
// whether a value is accepted.
void put(const scratch_dir &dir, const std::string &name, const std::string &content)
{
    std::filesystem::create_directories(std::filesystem::path(dir.at(name)).parent_path());
    std::ofstream(dir.at(name), std::ios::binary) << content;
}

std::vector<std::string> listed(const remote_ref *list)
{
    std::vector<std::string> lines;
    for (; list; list = list->next) {
        std::string hex;
        for (unsigned char byte : list->old_id.hash) {
            // The high half of the byte comes first, so 0x89 is written as "89".
            static const char digits[] = "0123456789abcdef";
            hex += digits[byte >> 4];
            hex += digits[byte & 15];
        }
        lines.push_back(hex + " " + list->name);
    }
    return lines;
}

} // namespace

TEST(CopyTransport, ReadsOnlyWhatIsAReferenceFromACopiedRepository)
{
    scratch_dir dir;
    // Loose files: exact values with and without the newline count; short,
    // long, two-line and non-hex values do not.
    put(dir, "refs/heads/plain", id_a + "\n");
    put(dir, "refs/heads/no-newline", id_b);
    // At 39 digits this is one short of an id.
    put(dir, "refs/heads/short", id_a.substr(0, 39));
    // This has 41 bytes like a valid file with its newline, but the last one is a digit.
    put(dir, "refs/heads/long", id_a + "0");
    put(dir, "refs/heads/two-lines", id_a + "\n" + id_b + "\n");
    put(dir, "refs/heads/not-hex", std::string(40, 'g'));
    // A symbolic reference below "refs" is not an id and is dropped; the reader follows such text
    // just for the head.
    put(dir, "refs/heads/symbolic", "ref: refs/heads/plain\n");
    put(dir, "refs/heads/we..ird", id_a + "\n");
    put(dir, "refs/tags/v1.lock", id_a + "\n");
    // The link leads to a valid value, so "linked" would turn up in the list if links were
    // followed.
    ASSERT_EQ(symlink(dir.at("refs/heads/plain").c_str(), dir.at("refs/heads/linked").c_str()), 0);
    // Packed lines: a loose file hides its packed twin; bad names and bad
    // ids are left out.
    put(dir, "packed-refs",
        "# vok packed refs with: peeled\n" +
            id_a + " refs/heads/plain\n" +
            id_a + " refs/tags/packed\n" +
            "^" + id_b + "\n" +
            id_b + " refs/heads/bad~name\n" +
            id_b + " HEAD\n" +
            std::string(40, 'z') + " refs/heads/zzz\n" +
            id_b + " refs/heads/no-newline\n");

    // The head names a listed branch.
    put(dir, "HEAD", "ref: refs/heads/plain\n");

    remote_ref *list = copy_read_refs(dir.path.c_str());
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list->symbolic_target, "refs/heads/plain");
    // The whole list is compared, so an entry that should have been dropped fails the test as
    // surely as a missing one.
    EXPECT_EQ(listed(list), (std::vector<std::string>{
                                id_a + " HEAD",
                                id_b + " refs/heads/no-newline",
                                id_a + " refs/heads/plain",
                                id_a + " refs/tags/packed",
                            }));
    remote_ref_free_list(list);
}

TEST(CopyTransport, HandsRsyncTheRightPathAndRefusesOptions)
{
    struct url_case {
        const char *url;
        const char *path;
        bool refused;
    };
    // The accepted cases include a '-' after a '/', which cannot be read as an option; the refused
    // ones put it at the start of the path, user or host.
    const url_case cases[] = {
        {"rsync://host/module/repo.vok", "rsync://host/module/repo.vok", false},
        {"rsync://me@host:8730/module/repo", "rsync://me@host:8730/module/repo", false},
        {"rsync:/srv/repo.vok", "/srv/repo.vok", false},
        {"rsync:relative/dir-with-dash/-x", "relative/dir-with-dash/-x", false},
        {"rsync:host:repo", "host:repo", false},
        {"rsync:me@host::module/repo", "me@host::module/repo", false},
        {"rsync:-e", "-e", true},
        {"rsync:", "", true},
        {"rsync:me@-oProxyCommand=x:repo", "me@-oProxyCommand=x:repo", true},
        {"rsync://-x/module", "rsync://-x/module", true},
        {"rsync://me@-x/module", "rsync://me@-x/module", true},
    };
    for (const url_case &c : cases) {
        SCOPED_TRACE(c.url);
        const char *path = copy_url_path(c.url);
        // Asserted, not just expected, because the path is dereferenced in the lines that follow.
        ASSERT_NE(path, nullptr);
        EXPECT_STREQ(path, c.path);
        EXPECT_EQ(copy_path_refusal(path) != nullptr, c.refused);
    }
    EXPECT_EQ(copy_url_path("ssh://host/repo"), nullptr);
}

TEST(CopyTransport, ListsAHeadOnlyWhenItNamesAListedReferenceOrAnId)
{
    struct head_case {
        const char *content;
        const char *listed; // the HEAD entry's id, or null for none
        const char *target;
    };
    // "a" and "b" stand for id_a and id_b. The missing branch and the path outside the tree name
    // nothing that is listed, so no head may appear.
    const head_case cases[] = {
        {"ref: refs/heads/plain\n", "a", "refs/heads/plain"},
        {"ref: refs/heads/missing\n", nullptr, nullptr},
        {"ref: ../../etc/passwd\n", nullptr, nullptr},
        {"89abcdef0123456789abcdef0123456789abcdef\n", "b", nullptr},
        {"garbage\n", nullptr, nullptr},
    };
    for (const head_case &c : cases) {
        SCOPED_TRACE(c.content);
        // A new directory per case keeps the HEAD file of one case away from the next.
        scratch_dir dir;
        put(dir, "refs/heads/plain", id_a + "\n");
        put(dir, "HEAD", c.content);
        remote_ref *list = copy_read_refs(dir.path.c_str());
        ASSERT_NE(list, nullptr);
        if (!c.listed) {
            // A head would come first in the list, so finding the branch there shows that it was
            // left out.
            EXPECT_STREQ(list->name, "refs/heads/plain");
        } else {
            EXPECT_EQ(listed(list).front(), (*c.listed == 'a' ? id_a : id_b) + " HEAD");
            if (c.target)
                EXPECT_STREQ(list->symbolic_target, c.target);
            else
                EXPECT_EQ(list->symbolic_target, nullptr);
        }
        remote_ref_free_list(list);
    }
}
