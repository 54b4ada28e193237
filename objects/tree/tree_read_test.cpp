/*
 * Checks the tree reader on hand-built bytes, the order of names in trees, and tree records over
 * objects in memory. Each table of bytes goes through both treerd_check_buffer and a full read,
 * which have to agree: good bytes pass both, corrupt ones give -1 from the first and end the
 * process in the second. The record tests share a fixture that registers trees, commits, tags and
 * blobs, whose ids are then loaded, peeled or read. Cases that end the process run as death tests
 * that expect exit code 128 and a telling message.
 */
#include "base/locations/repo_locations.h"
#include "objects/tree/tree.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/testing/program_state.h"
#include "base/testing/scratch_dir.h"
#include "objects/store/object_store.h"

namespace {

// One entry's bytes: mode text, space, name, NUL and an id of twenty
// copies of fill.
std::string entry(const std::string &mode, const std::string &name, unsigned char fill)
{
    // The NUL is added as a single char, because a string literal would be taken to end at it.
    return mode + ' ' + name + '\0' + std::string(content_id_size, static_cast<char>(fill));
}

// The bytes in a block of exactly their size, so that a read past the end
// is a read outside the block.
struct exact_buffer {
    std::vector<unsigned char> bytes;
    explicit exact_buffer(const std::string &text) : bytes(text.begin(), text.end()) {}
    // data() of an empty vector need not be null; returning null here makes the empty tree a test
    // without any buffer.
    const void *data() const { return bytes.empty() ? nullptr : bytes.data(); }
    uint32_t size() const { return static_cast<uint32_t>(bytes.size()); }
};

// A copy of one entry that does not depend on the buffer. One byte is enough for the id, since
// entry repeats the same byte throughout.
struct decoded {
    uint32_t mode;
    std::string name;
    unsigned char fill;
};

// Collects entries until the reader is empty. On corrupt bytes it does not return, which the death
// tests rely on.
std::vector<decoded> read_all(const exact_buffer &buffer)
{
    std::vector<decoded> out;
    tree_reader reader;
    treerd_init(&reader, buffer.data(), buffer.size());
    tree_item item;
    while (treerd_next(&reader, &item))
        out.push_back({item.mode, std::string(item.path, tree_item_name_length(item)),
                       item.id->hash[0]});
    return out;
}

TEST(TreeReader, DecodesEntriesInPlace)
{
    struct decode_case {
        const char *label;
        std::string bytes;
        std::vector<decoded> expected;
    };
    // A leading zero changes nothing: "40000" and "040000" both give 040000. The ids made of
    // spaces and of NULs show that the reader steps over an id by its length and does not search
    // it for the next entry.
    const decode_case cases[] = {
        {"empty tree", "", {}},
        {"one file", entry("100644", "a", 1), {{0100644, "a", 1}}},
        {"six-digit directory mode", entry("40000", "d", 2), {{040000, "d", 2}}},
        {"seven-digit directory mode", entry("040000", "d", 2), {{040000, "d", 2}}},
        {"one-digit mode", entry("0", "x", 3), {{0, "x", 3}}},
        {"several kinds",
         entry("100755", "run", 4) + entry("120000", "ln", 5) + entry("160000", "sub", 6),
         {{0100755, "run", 4}, {0120000, "ln", 5}, {0160000, "sub", 6}}},
        {"id bytes that look like entry text", entry("100644", "a", ' ') + entry("100644", "b", 0),
         {{0100644, "a", ' '}, {0100644, "b", 0}}},
        {"high bytes in the name", entry("100644", "\xc3\xa9t\xc3\xa9", 7),
         {{0100644, "\xc3\xa9t\xc3\xa9", 7}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        exact_buffer buffer(c.bytes);
        // The check has to accept whatever the reader can read to the end.
        EXPECT_EQ(treerd_check_buffer(buffer.data(), buffer.size()), 0);
        auto got = read_all(buffer);
        // Stops the test on a wrong count, since the loop below would index past the end of
        // expected.
        ASSERT_EQ(got.size(), c.expected.size());
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i].mode, c.expected[i].mode);
            EXPECT_EQ(got[i].name, c.expected[i].name);
            EXPECT_EQ(got[i].fill, c.expected[i].fill);
        }
    }
}

TEST(TreeReader, ItemPointsIntoTheBuffer)
{
    exact_buffer buffer(entry("100644", "name", 9));
    tree_reader reader;
    treerd_init(&reader, buffer.data(), buffer.size());
    const auto *start = static_cast<const char *>(buffer.data());
    // "100644" and the space take 7 bytes, "name" and its NUL another 5, so the id starts at 12.
    EXPECT_EQ(reader.entry.path, start + 7);
    EXPECT_EQ(reinterpret_cast<const char *>(reader.entry.id), start + 12);
    // The name can be used as a C string because its NUL lies in the buffer.
    EXPECT_STREQ(reader.entry.path, "name");
    // The only entry has been decoded by the start; advancing past it leaves nothing to hand out.
    treerd_advance(&reader);
    EXPECT_EQ(reader.size, 0u);
    tree_item item;
    EXPECT_EQ(treerd_next(&reader, &item), 0);
}

TEST(TreeReader, EmptyReaderFromNoBuffer)
{
    tree_reader reader;
    treerd_init(&reader, nullptr, 0);
    tree_item item;
    EXPECT_EQ(treerd_next(&reader, &item), 0);
    // Advancing at the end does nothing, so a caller may do it without asking whether entries are
    // left.
    treerd_advance(&reader);
    EXPECT_EQ(reader.size, 0u);
}

// Corrupt data: the check refuses it and reading it dies. When
// dies_at_start is set, starting the reader already dies, so that no entry
// is handed out.
TEST(TreeReaderDeathTest, CorruptTreesAreFatal)
{
    struct corrupt_case {
        const char *label;
        std::string bytes;
        bool dies_at_start;
    };
    // 29 bytes: six of mode, the space, the name, its NUL and twenty of id.
    std::string good = entry("100644", "a", 1);
    std::string short_id = entry("100644", "b", 2);
    // Without its last byte the terminator is no longer where the decoder looks. good and short_id
    // have 57 bytes together, and index 57 - 20 - 1 = 36 holds 'b' instead of NUL. The end is
    // checked first, so even starting on the sound first entry dies.
    short_id.pop_back();
    // The first row has 4 + 19 = 23 bytes, one less than the shortest entry. Eleven sevens need 33
    // bits: ten of them give 0x3fffffff, too large for another digit. The last two rows begin with
    // a sound entry and end in a proper place for a terminator, so starting works and the damage
    // shows only at the second entry.
    const corrupt_case cases[] = {
        {"shorter than any entry", std::string("1 a\0", 4) + std::string(19, 'x'), true},
        {"last entry short of one id byte", good + short_id, true},
        {"last entry without terminator", good + "100644 bbbbbbbbbbbbbbbbbbbbbbbbb", true},
        {"leading space", " " + entry("100644", "a", 1), true},
        {"letter in the mode", entry("10a644", "a", 1), true},
        {"sign in the mode", entry("+100644", "a", 1), true},
        {"no space after the mode", std::string("100644a\0", 8) + std::string(20, 1), true},
        {"empty name", entry("100644", "", 1), true},
        {"mode beyond 32 bits", entry("77777777777", "a", 1), true},
        {"bad second entry", good + entry("1x0644", "b", 2), false},
        {"tail too short for an entry", good + std::string(23, '\0'), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        exact_buffer buffer(c.bytes);
        EXPECT_EQ(treerd_check_buffer(buffer.data(), buffer.size()), -1);
        if (c.dies_at_start) {
            tree_reader reader;
            // Runs in a child process, so the loop goes on with the next row after the exit.
            EXPECT_EXIT(treerd_init(&reader, buffer.data(), buffer.size()),
                        testing::ExitedWithCode(128), "corrupt tree");
        }
        // Holds for the rows that start well, too: the first treerd_next decodes the second entry
        // before it returns.
        EXPECT_EXIT(read_all(buffer), testing::ExitedWithCode(128), "corrupt tree");
    }
}

TEST(TreeOrder, ComparesAsTreesSortEntries)
{
    struct order_case {
        const char *name1;
        uint32_t mode1;
        const char *name2;
        uint32_t mode2;
        int expected;
    };
    // Among entries that are no directories the mode plays no part, so "a" as 0100644 and as
    // 0100755 compare equal, while a file and a directory of the same name do not.
    const order_case cases[] = {
        {"a.c", 0100644, "a", 040000, -1},  // '.' sorts before the directory's '/'
        {"a", 040000, "a0", 0100644, -1},   // '/' sorts before '0'
        {"a", 0100644, "a.c", 0100644, -1}, // a file's name ends first
        {"a", 0100644, "a", 040000, -1},
        {"a", 0100644, "a", 0100755, 0},
        {"a", 040000, "a", 040000, 0},
        {"\xff", 0100644, "a", 0100644, 1}, // bytes are unsigned
        {"ab", 0100644, "b", 0100644, -1},
        {"a-b", 0100644, "a", 040000, -1},
        {"a0", 0100644, "a", 0160000, 1}, // only directories get the '/'
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name1) + " / " + c.name2);
        EXPECT_EQ(idx_cmp_tree_order(c.name1, strlen(c.name1), c.mode1, c.name2, strlen(c.name2),
                                     c.mode2),
                  c.expected);
        // Swapping the sides has to give the exact negative, which is possible because the result
        // is always -1, 0 or 1.
        EXPECT_EQ(idx_cmp_tree_order(c.name2, strlen(c.name2), c.mode2, c.name1, strlen(c.name1),
                                     c.mode1),
                  -c.expected);
    }
}

// ---------------------------------------------------------------------------
// Tree records, over objects registered in memory; an empty object
// directory answers for everything else.

struct TreeRecords : testing::Test {
    // Built before object_dir, which needs its path.
    test_support::scratch_dir dir;
    test_support::scoped_location object_dir{object_dir_variable, dir.at("objects").c_str()};

    void SetUp() override { std::filesystem::create_directories(dir.at("objects")); }

    // Registers the bytes as an object and returns the id it was given. A failure is noted with
    // EXPECT_EQ, because ASSERT_EQ cannot be used in a function that returns a value.
    static content_id add(const std::string &bytes, int type)
    {
        content_id id;
        EXPECT_EQ(odb_register_memory_object(bytes.data(), bytes.size(), type, &id), 0);
        return id;
    }
    // The message sets apart commits that share a tree.
    static content_id add_commit(const content_id &tree, const std::string &message)
    {
        return add(std::string("tree ") + hex_from_content_id(tree) +
                       "\nauthor Wren Halloway <wren@example.org> 1000000000 +0000"
                       "\ncommitter Wren Halloway <wren@example.org> 1000000000 +0000\n\n" +
                       message + "\n",
                   obj_type_commit);
    }
    // The tag text states the kind of its target in words, so type has to agree with what target
    // really is.
    static content_id add_tag(const content_id &target, const char *type, const std::string &name)
    {
        return add(std::string("object ") + hex_from_content_id(target) + "\ntype " + type +
                       "\ntag " + name +
                       "\ntagger Wren Halloway <wren@example.org> 1000000000 +0000\n\nmessage\n",
                   obj_type_tag);
    }
    // An id under which the tests register nothing.
    static content_id missing_id(unsigned char fill)
    {
        content_id id;
        memset(id.hash, fill, sizeof id.hash);
        return id;
    }
};

TEST_F(TreeRecords, LoadAttachesTheContentOnce)
{
    std::string bytes = entry("100644", "loaded", 0x11);
    content_id id = add(bytes, obj_type_tree);
    tree_rec *tree = tree_find_or_make(id);
    ASSERT_NE(tree, nullptr);
    ASSERT_EQ(tree_load(tree), 0);
    EXPECT_TRUE(tree->object.parsed);
    ASSERT_EQ(tree->size, bytes.size());
    EXPECT_EQ(memcmp(tree->buffer, bytes.data(), bytes.size()), 0);

    // Neither a second load nor an offer of other content may replace the buffer. Both report 0,
    // as the tree does have its content, and the unchanged pointer shows that nothing was
    // attached. The array other lives only in this test, so the record must not keep it.
    void *first = tree->buffer;
    EXPECT_EQ(tree_load(tree), 0);
    char other[] = "other";
    EXPECT_EQ(tree_set_buffer(tree, other, sizeof other), 0);
    EXPECT_EQ(tree->buffer, first);
}

TEST_F(TreeRecords, LoadRefusesWhatIsNoTree)
{
    content_id blob = add("not a tree, a blob for the tree loader", obj_type_blob);
    // A record can be had for a blob's id as well; the wrong type comes out only when the content
    // is read.
    tree_rec *as_tree = tree_find_or_make(blob);
    ASSERT_NE(as_tree, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(tree_load(as_tree), -1);
    // The second way to fail: there is no object at all. Both messages have to name their id.
    EXPECT_EQ(tree_load(tree_find_or_make(missing_id(0x5a))), -1);
    std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_NE(messages.find(hex_from_content_id(blob)), std::string::npos);
    EXPECT_NE(messages.find(hex_from_content_id(missing_id(0x5a))), std::string::npos);
    // A failed load must not leave the record looking like a loaded tree.
    EXPECT_FALSE(as_tree->object.parsed);
}

TEST_F(TreeRecords, PeelsCommitsAndTagsToTheirTree)
{
    content_id tree = add(entry("100644", "peeled", 0x22), obj_type_tree);
    content_id commit = add_commit(tree, "peel me");
    content_id commit_tag = add_tag(commit, "commit", "v-peel-commit");
    content_id tag_of_tag = add_tag(commit_tag, "tag", "v-peel-tag");
    content_id tree_tag = add_tag(tree, "tree", "v-peel-tree");
    content_id blob = add("a blob that does not peel", obj_type_blob);
    content_id blob_tag = add_tag(blob, "blob", "v-peel-blob");

    tree_rec *expected = tree_find_or_make(tree);
    // The longest way is tag_of_tag: to the other tag, to the commit, to the tree.
    for (const content_id &id : {tree, commit, commit_tag, tag_of_tag, tree_tag}) {
        SCOPED_TRACE(hex_from_content_id(id));
        tree_rec *peeled = tree_peel_from_id(id);
        // Compares pointers: there is one record for a tree, whichever way leads to it.
        EXPECT_EQ(peeled, expected);
        ASSERT_NE(peeled, nullptr);
        // Peeling also has to load the tree, so that callers can use its content at once.
        EXPECT_TRUE(peeled->object.parsed);
    }
    // A blob leads nowhere, its tag leads just to the blob, and the last id cannot be loaded; each
    // gives null without ending the process.
    EXPECT_EQ(tree_peel_from_id(blob), nullptr);
    EXPECT_EQ(tree_peel_from_id(blob_tag), nullptr);
    EXPECT_EQ(tree_peel_from_id(missing_id(0x5b)), nullptr);
}

TEST_F(TreeRecords, ReaderFromAnId)
{
    content_id tree = add(entry("100644", "first", 1) + entry("100644", "second", 2),
                          obj_type_tree);
    content_id commit = add_commit(tree, "reader from an id");
    tree_reader reader;
    // Starts from the commit to show that the id is peeled to its tree first.
    void *buffer = treerd_init_from_id(&reader, &commit);
    ASSERT_NE(buffer, nullptr);
    tree_item item;
    ASSERT_EQ(treerd_next(&reader, &item), 1);
    EXPECT_STREQ(item.path, "first");
    ASSERT_EQ(treerd_next(&reader, &item), 1);
    EXPECT_STREQ(item.path, "second");
    EXPECT_EQ(treerd_next(&reader, &item), 0);
    // Freed only now, because the names compared above lie in this buffer.
    free(buffer);

    // Reuses the spent reader: a null id sets it up again as empty, and there is no buffer to
    // free.
    EXPECT_EQ(treerd_init_from_id(&reader, nullptr), nullptr);
    EXPECT_EQ(treerd_next(&reader, &item), 0);
}

TEST_F(TreeRecords, ReaderFromAnIdThatIsNoTreeIsFatal)
{
    content_id blob = add("a blob for the reader", obj_type_blob);
    content_id missing = missing_id(0x5c);
    tree_reader reader;
    // An object that exists but does not lead to a tree is as fatal as one that does not exist,
    // and each message has to name the id asked for.
    EXPECT_EXIT(treerd_init_from_id(&reader, &blob), testing::ExitedWithCode(128),
                hex_from_content_id(blob));
    EXPECT_EXIT(treerd_init_from_id(&reader, &missing), testing::ExitedWithCode(128),
                hex_from_content_id(missing));
}

} // namespace
