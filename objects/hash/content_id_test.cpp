/*
 * Pins object ids to fixed hex values together with the exact header bytes hashed before the
 * content. Around that, the tests check that a changed type, byte or length is refused, that an
 * oversized type word ends the process, and that ids compare as unsigned bytes.
 */
#include "objects/hash/content_id.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string hex_of(const content_id &id)
{
    return hex_from_content_id(id);
}

TEST(ContentId, ObjectIdIsTheDigestOfHeaderAndContent)
{
    // Eight characters, a NUL and 20 raw id bytes make the 29 of the expected header. The NUL is
    // added as a char because a literal would end at it.
    std::string tree_entry = std::string("100644 a") + '\0';
    for (int i = 0; i < 20; i++)
        tree_entry += static_cast<char>(i);
    std::string long_content;
    for (int i = 0; i < 1000; i++)
        long_content += static_cast<char>(i % 251);

    struct {
        const char *type;
        std::string content;
        std::string header;
        const char *id;
    } cases[] = {
        {"blob", "", std::string("blob 0") + '\0', "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391"},
        {"blob", "hello\n", std::string("blob 6") + '\0', "ce013625030ba8dba906f756967f9e9ca394464a"},
        {"tree", tree_entry, std::string("tree 29") + '\0', "9d421d31fdeaa8827e448edfe74bc4e78a821b9a"},
        {"commit", long_content, std::string("commit 1000") + '\0',
         "8c7e29c4b245a24c93b558e68bf12d3a3661fb48"},
        {"tag", "xxxxxxxxx", std::string("tag 9") + '\0', "562ba075477a16838193e213de86170adbea5136"},
    };
    for (const auto &c : cases) {
        content_id id;
        char header[odb_header_size];
        size_t header_length = 0;
        odb_hash_with_header(c.content.data(), c.content.size(), c.type, &id, header, &header_length);
        // Built from the reported length, so the closing NUL is compared too: "blob 0" counts as 7
        // bytes.
        EXPECT_EQ(std::string(header, header_length), c.header) << c.type;
        EXPECT_EQ(hex_of(id), c.id) << c.type << " of " << c.content.size() << " bytes";

        content_id alone;
        EXPECT_EQ(odb_hash_buffer(c.content.data(), c.content.size(), c.type, &alone), 0);
        EXPECT_EQ(hex_of(alone), c.id);
    }
}

TEST(ContentId, CheckHashNeedsTheSameBytesAndType)
{
    std::string data = "tree content";
    content_id id;
    odb_hash_buffer(data.data(), data.size(), "blob", &id);

    std::string changed = data;
    // Flips one bit, 'e' to 'd', and keeps the length, so the header is the same and only the
    // content differs.
    changed[3] ^= 1;
    struct {
        std::string data;
        const char *type;
        int result;
    } cases[] = {
        {data, "blob", 0},
        {data, "tree", -1},
        {changed, "blob", -1},
        {data.substr(0, data.size() - 1), "blob", -1},
        {data + "\n", "blob", -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(odb_check_hash(id, c.data.data(), c.data.size(), c.type), c.result)
            << c.type << " '" << c.data << "'";
}

TEST(ContentId, HeaderThatCannotFitIsFatal)
{
    content_id id;
    // 35 letters, a space, the digit 0 and the NUL need 38 bytes, more than the 32 of
    // odb_header_size.
    EXPECT_EXIT(odb_hash_buffer("", 0, "a-type-word-of-far-too-many-letters", &id),
                testing::ExitedWithCode(128), "type word too long");
}

TEST(ContentId, OrderIsUnsignedBytewiseAndNullIsAllZero)
{
    content_id zero{}, low{}, high{};
    // Only the last byte differs from zero, so a comparison that stopped early would call them
    // equal. As a signed char, the 0x80 below would sort before both.
    low.hash[19] = 0x7f;
    high.hash[0] = 0x80;
    EXPECT_LT(content_id_compare(zero, low), 0);
    EXPECT_LT(content_id_compare(low, high), 0);
    EXPECT_GT(content_id_compare(high, low), 0);
    EXPECT_EQ(content_id_compare(high, high), 0);
    EXPECT_TRUE(content_id_is_null(zero));
    EXPECT_FALSE(content_id_is_null(low));
    EXPECT_FALSE(content_id_is_null(high));
}

}  // namespace
