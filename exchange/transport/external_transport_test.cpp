/*
 * Runs external_ref_from_line over a table of answer lines, each row holding the line, its
 * for_push flag and the name expected back, or null when the line must be refused. One loop checks
 * the rows alike, so a new rule of the parser is covered by adding a row.
 */
#include "exchange/transport/external_transport.h"

#include <gtest/gtest.h>

#include <string>

#include "base/text/hex.h"

TEST(ExternalTransport, TakesOnlyWellFormedReferenceLines)
{
    // Has 40 digits; the row built with substr(1) has 39, which puts the blank one place too
    // early.
    const std::string id = "0123456789abcdef0123456789abcdef01234567";
    struct line_case {
        std::string line;
        int for_push;
        const char *name; // null: refused
    };
    const line_case cases[] = {
        {id + " refs/heads/master", 0, "refs/heads/master"},
        {id + " HEAD", 0, "HEAD"},
        {id + " refs/tags/v1^{}", 0, "refs/tags/v1^{}"},
        {id + " refs/heads/master", 1, "refs/heads/master"},
        // Peeled values only in a plain listing, and only of tags.
        {id + " refs/tags/v1^{}", 1, nullptr},
        {id + " refs/heads/master^{}", 0, nullptr},
        {id + " refs/tags/^{}", 0, nullptr},
        // The id: 40 hex digits, not all zero, then one blank.
        {id.substr(1) + " refs/heads/master", 0, nullptr},
        {"0123456789abcdef0123456789abcdef0123456g refs/heads/master", 0, nullptr},
        {std::string(40, '0') + " refs/heads/master", 0, nullptr},
        {id + "refs/heads/master", 0, nullptr},
        {id + "\trefs/heads/master", 0, nullptr},
        {id + "  refs/heads/master", 0, nullptr},
        {id + " ", 0, nullptr},
        {id, 0, nullptr},
        // The name: below "refs/" and valid there.
        {id + " master", 0, nullptr},
        {id + " refs/heads/a..b", 0, nullptr},
        {id + " refs/heads/a b", 0, nullptr},
        {id + " refs/heads/x\x1b[2J", 0, nullptr},
        {id + " refs/heads/x.lock", 0, nullptr},
        {id + " refs/../config", 0, nullptr},
        {id + " HEAD^{}", 0, nullptr},
    };
    for (const line_case &c : cases) {
        SCOPED_TRACE(c.line + (c.for_push ? " (for a push)" : ""));
        remote_ref *ref = external_ref_from_line(c.line.c_str(), c.for_push);
        if (!c.name) {
            EXPECT_EQ(ref, nullptr);
            remote_ref_free_list(ref);
            continue;
        }
        // Leaves the test at once on failure, because the checks below read through ref.
        ASSERT_NE(ref, nullptr);
        // A peeled row keeps its "^{}" here: the parser strips the suffix only from the copy it
        // validates.
        EXPECT_STREQ(ref->name, c.name);
        EXPECT_STREQ(hex_from_content_id(ref->old_id), id.c_str());
        remote_ref_free_list(ref);
    }
}
