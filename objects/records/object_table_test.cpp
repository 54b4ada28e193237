/*
 * Runs the object table and its containers through their public functions. The table is one
 * process-wide structure that is never emptied, so the tests take ids from labels of their own and
 * measure its size and count instead of assuming a start state. Records go in through insertion or
 * the find-or-make functions, and later lookups must give back the same pointers. Tests that
 * provoke a refusal capture stderr around the call, then look for the id in the message. The
 * arrays and list nodes a test builds are freed at its end, while the records stay in the table.
 */
#include "objects/records/object_table.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <zlib.h>

#include "objects/records/record_test_support.h"

namespace {

using namespace record_test;

// The interface tells the number of slots but not how many are filled, so the count comes from
// walking the slots; a null slot is an empty one.
unsigned counted_records()
{
    unsigned count = 0;
    for (unsigned i = 0; i < obj_table_size(); i++)
        if (obj_table_slot(i))
            count++;
    return count;
}

// An id whose first four bytes are given and whose rest comes from a label.
content_id id_with_prefix(const unsigned char (&prefix)[4], const std::string &label)
{
    content_id id = label_id(label);
    // The bytes after the fourth still come from the label's hash, so ids with one prefix differ
    // from each other while starting their probe at the same slot.
    memcpy(id.hash, prefix, 4);
    return id;
}

TEST(ObjectTable, GrowsWhenTwiceTheCountReachesTheSizeLessOne)
{
    // The table is shared by the whole run, so the rule is checked at
    // whatever size it has: each insertion grows it exactly when
    // 2 x count >= size - 1 held before, to 32 or twice the size.
    int growths = 0;
    // Two growths are awaited so that a doubling is checked even when the first one takes an empty
    // table to 32 slots.
    for (int i = 0; growths < 2; i++) {
        // Size and count are read before the insertion, because the growth rule looks at the state
        // the insertion finds.
        unsigned size = obj_table_size();
        unsigned count = counted_records();
        obj_table_insert(label_id("growth " + std::to_string(i)), obj_type_blob, obj_alloc_blob());
        // At size 32 the rule first holds with 16 records (2 x 16 >= 31, but 2 x 15 is 30), so the
        // seventeenth insertion doubles the table to 64. Size 0 needs its own test, since size - 1
        // would wrap to the largest unsigned value.
        bool should_grow = size == 0 || 2 * count >= size - 1;
        if (should_grow) {
            EXPECT_EQ(obj_table_size(), size < 32 ? 32u : 2 * size) << "count " << count;
            growths++;
        } else {
            EXPECT_EQ(obj_table_size(), size);
        }
        // Holds across a growth too: the old records must all be carried over, and the label must
        // be new to the table.
        EXPECT_EQ(counted_records(), count + 1);
        // The table ends at most half full. At size 32, an insertion that finds 15 records leaves
        // 16, exactly the limit; the empty slots are what stops a probe for an absent id.
        EXPECT_LE(2 * counted_records(), obj_table_size());
    }
}

TEST(ObjectTable, IdsSharingAHomeSlotAreAllFound)
{
    // ff ff ff ff is the last slot's home at every table size, so probing
    // for the later ones wraps to slot 0.
    const unsigned char last[4] = {0xff, 0xff, 0xff, 0xff};
    const unsigned char zero[4] = {0, 0, 0, 0};
    std::vector<content_id> ids;
    std::vector<repo_object *> records;
    // Alternating the two prefixes makes ids that wrapped past the last slot compete with ids
    // whose home is slot 0.
    for (int i = 0; i < 3; i++) {
        ids.push_back(id_with_prefix(last, "wrap " + std::to_string(i)));
        ids.push_back(id_with_prefix(zero, "zero " + std::to_string(i)));
    }
    // All six ids go in before the first check, so the lookups run against the complete cluster.
    for (const auto &id : ids)
        records.push_back(obj_find_or_make_untyped(id));
    for (size_t i = 0; i < ids.size(); i++) {
        EXPECT_EQ(obj_table_find(ids[i]), records[i]);
        EXPECT_EQ(content_id_compare(records[i]->id, ids[i]), 0);
        // Asking again must find the entered record; a different pointer would mean a second
        // record for the same id.
        EXPECT_EQ(obj_find_or_make_untyped(ids[i]), records[i]);
    }
    // Its home slot is taken, so the lookup has to compare whole ids and probe on to an empty slot
    // before it answers null.
    EXPECT_EQ(obj_table_find(id_with_prefix(last, "never inserted")), nullptr);
}

TEST(ObjectTable, InsertionResetsTheFlagsAndSetsTheType)
{
    auto *record = static_cast<repo_object *>(obj_alloc_any());
    // A new record comes zeroed, so these fields are made nonzero first; otherwise the zero checks
    // below would hold without any reset.
    record->parsed = 1;
    record->marks = 0x155;
    repo_object *entered = obj_table_insert(label_id("flags reset"), obj_type_tag, record);
    EXPECT_EQ(entered, record);
    EXPECT_EQ(entered->parsed, 0u);
    EXPECT_EQ(entered->used, 0u);
    EXPECT_EQ(entered->marks, 0u);
    EXPECT_EQ(entered->type, unsigned(obj_type_tag));
}

TEST(ObjectTable, FindOrMakeKeepsOneKindPerId)
{
    content_id id = label_id("commit then tree");
    commit_rec *commit = commit_find_or_make(id);
    ASSERT_NE(commit, nullptr);
    EXPECT_EQ(commit_find_or_make(id), commit);

    // The three refusals share one capture, so the checks below look for the id and the present
    // type in their joined output.
    testing::internal::CaptureStderr();
    EXPECT_EQ(tree_find_or_make(id), nullptr);
    EXPECT_EQ(blob_find_or_make(id), nullptr);
    EXPECT_EQ(tag_find_or_make(id), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(hex(id)), std::string::npos) << err;
    EXPECT_NE(err.find("commit"), std::string::npos) << err;
    // A refused request must not retype the record.
    EXPECT_EQ(commit->object.type, unsigned(obj_type_commit));

    content_id tree_id = label_id("tree then commit");
    ASSERT_NE(tree_find_or_make(tree_id), nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(commit_find_or_make(tree_id), nullptr);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(hex(tree_id)), std::string::npos) << err;
    EXPECT_NE(err.find("tree"), std::string::npos) << err;
}

TEST(ObjectTable, AnUntypedRecordBecomesAnyKindInPlace)
{
    struct kind_case {
        int type;
        // The header is the first member of each record type, so its address is the record's
        // address and can be compared with the untyped pointer.
        repo_object *(*make)(const content_id &);
    } cases[] = {
        {obj_type_commit, [](const content_id &id) { return &commit_find_or_make(id)->object; }},
        {obj_type_tree, [](const content_id &id) { return &tree_find_or_make(id)->object; }},
        {obj_type_blob, [](const content_id &id) { return &blob_find_or_make(id)->object; }},
        {obj_type_tag, [](const content_id &id) { return &tag_find_or_make(id)->object; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(obj_type_name(c.type));
        // A record takes its kind once, so each case needs an id of its own.
        content_id id = label_id(std::string("untyped to ") + obj_type_name(c.type));
        repo_object *untyped = obj_find_or_make_untyped(id);
        EXPECT_EQ(untyped->type, 0u);
        // Sets the seen and excluded marks. Unlike insertion, which clears the flags, taking a
        // kind in place must keep marks and the used bit, because a walk may have painted the
        // record before its type was known.
        untyped->marks = 0x3;
        untyped->used = 1;
        // Every field of the largest kind is writable in place.
        memset(reinterpret_cast<char *>(untyped) + sizeof(repo_object), 0,
               sizeof(commit_rec) - sizeof(repo_object));
        // The pointer must not change, or holders of the untyped record would be left with a
        // different object from later callers.
        EXPECT_EQ(c.make(id), untyped);
        EXPECT_EQ(untyped->type, unsigned(c.type));
        EXPECT_EQ(untyped->marks, 0x3u);
        EXPECT_EQ(untyped->used, 1u);
    }
}

TEST(ObjectTable, TypeNames)
{
    EXPECT_STREQ(obj_type_name(obj_type_commit), "commit");
    EXPECT_STREQ(obj_type_name(obj_type_tree), "tree");
    EXPECT_STREQ(obj_type_name(obj_type_blob), "blob");
    EXPECT_STREQ(obj_type_name(obj_type_tag), "tag");
    // Type 0 must have some name, whatever its text, while 5, one past the last type, must give
    // null.
    EXPECT_NE(obj_type_name(0), nullptr);
    EXPECT_EQ(obj_type_name(5), nullptr);
    for (int type = obj_type_commit; type <= obj_type_tag; type++)
        EXPECT_EQ(obj_type_from_name(obj_type_name(type)), type);
    // The call ends the process with status 128, so GoogleTest runs it in a child process. The
    // word is a valid name plus one letter, which shows that matching a prefix is not enough.
    EXPECT_EXIT(obj_type_from_name("commits"), testing::ExitedWithCode(128), "commits");
}

TEST(ObjectTable, BuildFromDataByType)
{
    // Starts at a value that is neither 0 nor 1, so the first check proves that the call wrote it.
    int kept = -1;
    content_id blob_id = label_id("built blob");
    char blob_data[] = "blob bytes";
    repo_object *blob = obj_build_from_data(blob_id, obj_type_blob, 10, blob_data, &kept);
    ASSERT_NE(blob, nullptr);
    EXPECT_EQ(kept, 0);
    EXPECT_EQ(blob->parsed, 1u);
    EXPECT_EQ(blob->type, unsigned(obj_type_blob));

    // A tree keeps the first buffer it is given; later callers keep theirs.
    content_id tree_id = label_id("built tree");
    // Allocated on the heap because the record takes ownership of it; the second buffer can be a
    // local array since it is refused.
    char *first = static_cast<char *>(malloc(4));
    char second[4] = {};
    repo_object *tree = obj_build_from_data(tree_id, obj_type_tree, 4, first, &kept);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(obj_build_from_data(tree_id, obj_type_tree, 4, second, &kept), tree);
    EXPECT_EQ(kept, 0);
    EXPECT_EQ(reinterpret_cast<tree_rec *>(tree)->buffer, first);
    EXPECT_EQ(reinterpret_cast<tree_rec *>(tree)->size, 4u);

    // A commit's data becomes its kept text.
    std::string text = commit_text(label_id("some tree"), {}, 1234, "built commit\n");
    // The copy supplies the NUL that must follow a commit's text. It is not freed here, as the
    // record keeps this very pointer.
    char *commit_data = strdup(text.c_str());
    repo_object *commit = obj_build_from_data(label_id("built commit"), obj_type_commit,
                                              text.size(), commit_data, &kept);
    ASSERT_NE(commit, nullptr);
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(reinterpret_cast<commit_rec *>(commit)->text, commit_data);
    EXPECT_EQ(reinterpret_cast<commit_rec *>(commit)->date, 1234u);

    // A commit text that does not parse is not kept.
    char broken[] = "tree 123\n";
    testing::internal::CaptureStderr();
    EXPECT_EQ(obj_build_from_data(label_id("broken commit"), obj_type_commit, strlen(broken),
                                  broken, &kept),
              nullptr);
    // The text is not needed, but this call also ends the capture, and GoogleTest allows one
    // stderr capture at a time.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(kept, 0);

    testing::internal::CaptureStderr();
    // Type 6 is no object kind, so nothing is built, the buffer stays with the caller and the
    // error names the id.
    EXPECT_EQ(obj_build_from_data(label_id("type 6"), 6, 0, blob_data, &kept), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(kept, 0);
    EXPECT_NE(err.find(hex(label_id("type 6"))), std::string::npos) << err;
    EXPECT_NE(err.find('6'), std::string::npos) << err;
}

// Installs content as a loose object file under the path of another id.
void install_loose(const content_id &id, const std::string &header_and_content)
{
    // Writes straight to the path of the given id instead of going through the store's writer,
    // which would derive the id from the content.
    std::string path = loose_path_for_id(id);
    // Starts as the upper bound for the compressed length; compress() replaces it with the real
    // length, to which the string is then cut so that no padding reaches the file.
    uLongf size = compressBound(header_and_content.size());
    std::string compressed(size, '\0');
    ASSERT_EQ(compress(reinterpret_cast<Bytef *>(compressed.data()), &size,
                       reinterpret_cast<const Bytef *>(header_and_content.data()),
                       header_and_content.size()),
              Z_OK);
    compressed.resize(size);
    test_support::write_file(path, compressed);
}

TEST(ObjectTable, LoadByIdChecksTheHash)
{
    scratch_repo repo;
    content_id good = repo.write("blob", "load by id: good\n");
    repo_object *object = obj_load_by_id(good);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->type, unsigned(obj_type_blob));
    EXPECT_EQ(object->parsed, 1u);

    content_id missing = label_id("load by id: missing");
    EXPECT_EQ(obj_load_by_id(missing), nullptr);

    content_id forged = label_id("load by id: forged");
    std::string content = "not what the id says\n";
    // The loose form is type, decimal size, a NUL, then the content: here "blob 21", NUL and 21
    // bytes. The NUL is built as a one-character string because appending the literal "\0" would
    // add nothing.
    install_loose(forged,
                  "blob " + std::to_string(content.size()) + std::string(1, '\0') + content);
    testing::internal::CaptureStderr();
    EXPECT_EQ(obj_load_by_id(forged), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(hex(forged)), std::string::npos) << err;
    // Content that fails the hash check must leave no record behind under the claimed id.
    EXPECT_EQ(obj_table_find(forged), nullptr);
}

TEST(ObjectVector, GrowsAndDropsLaterDuplicateNames)
{
    // A zeroed vector is a valid empty one; the first append allocates its array.
    object_vector vector{};
    repo_object *item = obj_find_or_make_untyped(label_id("vector item"));
    obj_vector_append(item, "first", &vector);
    EXPECT_EQ(vector.capacity, 64u);
    EXPECT_EQ(vector.entries[0].mode, obj_no_mode);
    // Brings the count to 65, one more than the first capacity. Both expected capacities fit
    // (capacity + 32) x 2: 64 from 0, then 192 from 64.
    for (int i = 1; i < 65; i++)
        obj_vector_append_entry(item, "x", &vector, 0100644);
    EXPECT_EQ(vector.capacity, 192u);
    EXPECT_EQ(vector.count, 65u);
    EXPECT_EQ(vector.entries[64].mode, 0100644u);
    free(vector.entries);

    // The first entry of a name stays and order is kept: in a, b, a, c, b the entries at 2 and 4
    // repeat earlier names, leaving positions 0, 1 and 3. "ab" is there to show that whole names
    // are compared.
    struct drop_case {
        std::vector<const char *> names;
        std::vector<int> kept; // positions of the entries that stay
    } cases[] = {
        {{"a", "b", "a", "c", "b"}, {0, 1, 3}},
        {{}, {}},
        {{"a"}, {0}},
        {{"z", "z", "z"}, {0}},
        {{"b", "a", "ab", "a", "b"}, {0, 1, 2}},
    };
    for (const auto &c : cases) {
        object_vector names{};
        std::vector<repo_object *> items;
        for (size_t i = 0; i < c.names.size(); i++) {
            // Different records per position let the check tell which of several equal names
            // survived.
            items.push_back(obj_find_or_make_untyped(label_id("drop " + std::to_string(i))));
            obj_vector_append(items.back(), c.names[i], &names);
        }
        obj_vector_drop_name_duplicates(&names);
        ASSERT_EQ(names.count, c.kept.size());
        for (size_t i = 0; i < c.kept.size(); i++) {
            EXPECT_EQ(names.entries[i].item, items[c.kept[i]]);
            EXPECT_STREQ(names.entries[i].name, c.names[c.kept[i]]);
        }
        // Frees the array alone: the names are literals and the items belong to the table.
        free(names.entries);
    }
}

TEST(ObjectList, PushesAtTheHeadAndComparesPointers)
{
    object_list *list = nullptr;
    repo_object *a = obj_find_or_make_untyped(label_id("list a"));
    repo_object *b = obj_find_or_make_untyped(label_id("list b"));
    EXPECT_EQ(obj_list_contains(list, a), 0);
    obj_list_push(a, &list);
    // A push returns the new node and also stores it through the caller's list pointer.
    object_list *head = obj_list_push(b, &list);
    EXPECT_EQ(list, head);
    EXPECT_EQ(list->item, b);
    EXPECT_EQ(list->next->item, a);
    EXPECT_EQ(obj_list_contains(list, a), 1);
    EXPECT_EQ(obj_list_contains(list, obj_find_or_make_untyped(label_id("list c"))), 0);
    while (list) {
        // The link is read before its node is freed. The records the nodes point to are left
        // alone.
        object_list *next = list->next;
        free(list);
        list = next;
    }
}

TEST(ObjectMap, StoresReplacesAndGrows)
{
    int owner = 0;
    // Size 0 with null entries is a valid empty map, so a lookup must answer null before it
    // touches a slot.
    object_map map{&owner, 0, 0, nullptr};
    repo_object *first = obj_find_or_make_untyped(label_id("map 0"));
    EXPECT_EQ(obj_map_get(&map, first), nullptr);

    int values[3000];
    std::vector<repo_object *> items;
    // Item 0 has the label used above, so it is the same record that was just looked up as absent.
    // Going from 1500 slots to 3000 items forces the map to grow and place its entries anew.
    for (int i = 0; i < 3000; i++) {
        items.push_back(obj_find_or_make_untyped(label_id("map " + std::to_string(i))));
        EXPECT_EQ(obj_map_put(&map, items.back(), &values[i]), nullptr);
        if (i == 0) {
            EXPECT_EQ(map.size, 1500u);
        }
    }
    EXPECT_EQ(map.count, 3000u);
    // For 3000 entries this asks for more than 4498 slots, which keeps the map about two-thirds
    // full at most.
    EXPECT_GT(map.size * 2, map.count * 3 - 3);
    for (int i = 0; i < 3000; i++)
        EXPECT_EQ(obj_map_get(&map, items[i]), &values[i]);
    int other = 0;
    // Putting an existing key returns the value it replaces and leaves the count alone, whereas a
    // new key returned null above.
    EXPECT_EQ(obj_map_put(&map, items[7], &other), &values[7]);
    EXPECT_EQ(obj_map_get(&map, items[7]), &other);
    EXPECT_EQ(map.count, 3000u);
    EXPECT_EQ(obj_map_get(&map, obj_find_or_make_untyped(label_id("map absent"))), nullptr);
    // Growth must leave the owner's word as it was.
    EXPECT_EQ(map.owner_word, &owner);
    free(map.entries);
}

} // namespace
