/*
 * Tests the tag parser on texts held in memory, then loading and peeling on tags written to a
 * scratch repository. The parser cases run from one table of expected results, and each gets a tag
 * record of its own because a record is parsed once. The second test builds a chain of two tags
 * ending at a commit, plus a tag whose target does not exist.
 */
#include "objects/records/tag.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "objects/records/record_test_support.h"

namespace {

using namespace record_test;

// Copies the text into a block of exactly its size with no NUL after it, so a parser that relied
// on a terminator would read outside the block.
int parse_exact(tag_rec *tag, const std::string &text)
{
    std::vector<char> block(text.begin(), text.end());
    return tag_parse_text(tag, block.data(), block.size());
}

TEST(TagParse, ReadsTargetNameAndDateWithinTheGivenSize)
{
    const std::string target = std::string(40, 'e');
    const std::string object_line = "object " + target + "\n";
    const std::string tagger = "tagger T <t@example.com> 1600000000 +0000\n";
    // The last three expectations before the report flag matter just when the result is 0; the
    // flag tells whether parsing writes to stderr.
    struct tag_case {
        const char *label;
        std::string text;
        int result;
        int tagged_type; // 0: no tagged object
        const char *name;
        uint32_t date;
        bool reports;
    };
    // The object line is 48 bytes, "type tag" with its newline 9 and "tag x" with its newline 6,
    // which makes 63; one more newline reaches the minimum of 64. A 19-character unknown type is
    // reported but still parses, with no tagged object, while 20 characters fail silently. A
    // tagger line that ends the object gives date 0 although its digits are complete; the same
    // line with text after it gives 1600000000.
    const tag_case cases[] = {
        {"63 bytes", object_line + "type tag\ntag x\n", -1, 0, nullptr, 0, false},
        {"64 bytes", object_line + "type tag\ntag x\n\n", 0, obj_type_tag, "x", 0, false},
        {"commit with tagger", object_line + "type commit\ntag v1.0\n" + tagger + "\nmessage\n", 0,
         obj_type_commit, "v1.0", 1600000000, false},
        {"tree", object_line + "type tree\ntag a-tree-tag\n\n", 0, obj_type_tree, "a-tree-tag", 0,
         false},
        {"blob", object_line + "type blob\ntag a-blob-tag\n\n", 0, obj_type_blob, "a-blob-tag", 0,
         false},
        {"19-character type name", object_line + "type " + std::string(19, 'q') + "\ntag n\n", 0,
         0, "n", 0, true},
        {"20-character type name", object_line + "type " + std::string(20, 'q') + "\ntag n\n", -1,
         0, nullptr, 0, false},
        {"bad object digits", "object " + std::string(39, 'e') + "z\ntype tag\ntag name\n\n", -1,
         0, nullptr, 0, false},
        {"no type keyword", object_line + "kind tag\ntag name-name\n", -1, 0, nullptr, 0, false},
        {"type line never ends", object_line + "type commit" + std::string(10, ' '), -1, 0,
         nullptr, 0, false},
        {"no tag line", object_line + "type commit\nname v1.0-long\n", -1, 0, nullptr, 0, false},
        {"tag name never ends", object_line + "type commit\ntag v1.0-long-name", -1, 0, nullptr,
         0, false},
        {"tagger line ends the object", object_line + "type commit\ntag v\n" + tagger, 0,
         obj_type_commit, "v", 0, false},
        {"tagger line cut short", object_line + "type commit\ntag v\ntagger T <t@e> 16", 0,
         obj_type_commit, "v", 0, false},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        tag_rec *tag = tag_find_or_make(label_id("tag case " + std::to_string(n++)));
        // Each case's target is fresh so that its type can be checked.
        std::string text = c.text;
        std::string fresh = hex(label_id("tag target " + std::to_string(n)));
        // Swaps in the fresh id where the 40 placeholder digits are intact, so the case with a bad
        // digit keeps its fault. Both ids have 40 digits, so the 63 and 64 byte sizes stay as they
        // were.
        if (text.compare(7, 40, target) == 0)
            text.replace(7, 40, fresh);
        testing::internal::CaptureStderr();
        int result = parse_exact(tag, text);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, c.result);
        // Holds for rejected texts too, since the bit is set before any check.
        EXPECT_EQ(tag->object.parsed, 1u);
        EXPECT_EQ(!err.empty(), c.reports) << err;
        if (result < 0)
            continue;
        if (c.tagged_type) {
            ASSERT_NE(tag->tagged, nullptr);
            EXPECT_EQ(tag->tagged->type, unsigned(c.tagged_type));
            EXPECT_EQ(hex(tag->tagged->id), fresh);
        } else {
            EXPECT_EQ(tag->tagged, nullptr);
        }
        EXPECT_STREQ(tag->name, c.name);
        EXPECT_EQ(tag->date, c.date);
    }
}

TEST(TagLoad, ReadsPeelsAndReportsFailures)
{
    scratch_repo repo;
    content_id tree = repo.write("tree", "");
    content_id commit = repo.write("commit", commit_text(tree, {}, 42, "tag load: commit\n"));
    // The empty line after the tagger line matters: without it the tagger line would end the
    // object and the date would read as 0. The tags carry the dates 7, 8 and 9 so that a mix-up
    // would show.
    content_id inner = repo.write(
        "tag", "object " + hex(commit) + "\ntype commit\ntag inner\ntagger T <t@e> 7 +0000\n\n");
    content_id outer = repo.write("tag", "object " + hex(inner) +
                                             "\ntype tag\ntag outer\ntagger T <t@e> 8 +0000\n\n");
    content_id dangling =
        repo.write("tag", "object " + hex(label_id("tag load: missing target")) +
                              "\ntype commit\ntag dangling\ntagger T <t@e> 9 +0000\n\n");

    tag_rec *outer_record = tag_find_or_make(outer);
    ASSERT_EQ(tag_load(outer_record), 0);
    EXPECT_STREQ(outer_record->name, "outer");
    EXPECT_EQ(outer_record->date, 8u);
    // Follows outer to inner to the commit. Length 0 would report the whole name if the peel
    // failed.
    repo_object *peeled = tag_peel_object(&outer_record->object, "outer", 0);
    ASSERT_NE(peeled, nullptr);
    EXPECT_EQ(peeled->type, unsigned(obj_type_commit));
    EXPECT_EQ(content_id_compare(peeled->id, commit), 0);
    // An object that is not a tag comes back unchanged.
    EXPECT_EQ(tag_peel_object(peeled, nullptr, 0), peeled);

    // A tag met only by name is read on the way.
    repo_object *unread = &tag_find_or_make(inner)->object;
    EXPECT_EQ(tag_peel_object(unread, nullptr, 0), peeled);

    testing::internal::CaptureStderr();
    // The tag itself can be read, but its target is not in the store. Length 8 cuts the reported
    // name to "dangling", so the full name must not appear.
    EXPECT_EQ(tag_peel_object(&tag_find_or_make(dangling)->object, "dangling-ref", 8), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("dangling"), std::string::npos) << err;
    EXPECT_EQ(err.find("dangling-ref"), std::string::npos) << err;

    testing::internal::CaptureStderr();
    // With no name given, a failed peel reports nothing.
    EXPECT_EQ(tag_peel_object(nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    testing::internal::CaptureStderr();
    content_id missing = label_id("tag load: missing");
    EXPECT_EQ(tag_load(tag_find_or_make(missing)), -1);
    content_id blob = repo.write("blob", "tag load: a blob\n");
    // The id is entered as a tag before the store is asked, so the mismatch comes to light when
    // tag_load sees the stored type.
    EXPECT_EQ(tag_load(tag_find_or_make(blob)), -1);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(hex(missing)), std::string::npos) << err;
    EXPECT_NE(err.find(hex(blob)), std::string::npos) << err;
}

} // namespace
