// The notes trie against a scratch repository: lookups, removals that tidy
// levels, fan-out when written, lazy reading, extra entries, combinations
// and pruning.
#include "history/notes/note_trie.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/testing/file_text.h"
#include "history/notes/note_combine.h"
#include "objects/commit/commit.h"
#include "objects/tree/tree.h"
#include "refs/store/ref_test_support.h"
#include "refs/update/ref_update.h"

namespace {

using ref_test::hex;
using ref_test::id_of;

// Ids with the given hex beginning, the rest pseudo-random.
content_id id_with_prefix(const std::string &prefix, std::mt19937 &random)
{
    std::string text = prefix;
    const char digits[] = "0123456789abcdef";
    // An empty prefix gives a wholly pseudo-random id; a prefix of 40 digits would be used
    // unchanged.
    while (text.size() < 40)
        text += digits[random() % 16];
    return id_of(text);
}

// Holds copies of name and id, so entries stay valid after entries_of has freed the tree's buffer.
struct tree_entry {
    std::string mode;
    std::string name;
    content_id id;
};

// The entries of a tree object, read with the tree reader.
std::vector<tree_entry> entries_of(const content_id &tree)
{
    std::vector<tree_entry> entries;
    int type = 0;
    unsigned long size = 0;
    void *buffer = odb_read_object(tree, &type, &size, nullptr);
    EXPECT_EQ(type, obj_type_tree);
    tree_reader reader;
    treerd_init(&reader, buffer, uint32_t(size));
    tree_item item;
    while (treerd_next(&reader, &item)) {
        // Octal without a leading zero, so a directory reads "40000" and a plain file "100644",
        // the forms the tests compare with.
        char mode[16];
        snprintf(mode, sizeof mode, "%o", item.mode);
        entries.push_back({mode, std::string(item.path, tree_item_name_length(item)), *item.id});
    }
    free(buffer);
    return entries;
}

// The directories of the trie not read yet.
size_t unread_directories(const note_node *node)
{
    // Only nodes in memory can be walked: a directory inside an unread one is not counted until
    // its parent has been read.
    size_t count = 0;
    for (const note_slot &slot : node->slots) {
        if (slot.kind == note_slot_subtree)
            count++;
        else if (slot.kind == note_slot_node)
            count += unread_directories(slot.node);
    }
    return count;
}

// A notes reference on a commit of the tree.
void commit_tree_to_ref(const char *ref, const content_id &tree)
{
    content_id commit;
    // A failed ASSERT returns from this helper only, not from the test that called it, and is
    // allowed here because the helper returns void.
    ASSERT_EQ(commit_create_object("notes\n", tree, nullptr, &commit, nullptr), 0);
    ASSERT_EQ(ref_update_or_report(nullptr, ref, commit, nullptr, 0, ref_policy_report), 0);
}

// Every test gets a fresh fixture, so its scratch repository, trie and random sequence do not
// depend on the tests before it.
struct NotesTrie : testing::Test {
    ref_test::scratch_repo repo;
    test_support::scoped_env author_name{"VOK_AUTHOR_NAME", "Wren Halloway"};
    test_support::scoped_env author_email{"VOK_AUTHOR_EMAIL", "wren.halloway@example.org"};
    test_support::scoped_env author_date{"VOK_AUTHOR_DATE", "1700000000 +0100"};
    note_trie trie{};
    // A fixed seed makes the ids the same in each run, so a failure can be repeated.
    std::mt19937 random{7};

    void TearDown() override
    {
        // A test may have freed the trie or never set it up; notes_free clears initialised, which
        // makes this check enough.
        if (trie.initialised)
            notes_free(&trie);
    }
    content_id blob(const std::string &text) { return repo.store("blob", text); }
    std::string text_of(const content_id &id)
    {
        int type;
        unsigned long size;
        char *data = static_cast<char *>(odb_read_object(id, &type, &size, nullptr));
        // Expects a readable object: the length comes from the store, so the text may contain zero
        // bytes.
        std::string text(data, size);
        free(data);
        return text;
    }
};

TEST_F(NotesTrie, AddedNotesAreFoundAndRemovedOnesAreGone)
{
    notes_init(&trie, "refs/notes/test", nullptr, notes_init_empty);
    std::map<std::string, content_id> notes;
    content_id note = blob("a note\n");
    for (int i = 0; i < 300; i++) {
        content_id object = id_with_prefix("", random);
        notes[hex(object)] = object;
        notes_add(&trie, object, note, nullptr);
    }
    // Keys that share a long prefix split deep.
    content_id deep_one = id_of("abcdefabcdefabcdefabcdefabcdefabcdef0001");
    // Both ids share 39 digits and differ in the last one, so inner nodes run down to level 39,
    // the deepest a key can reach.
    content_id deep_two = id_of("abcdefabcdefabcdefabcdefabcdefabcdef0002");
    notes_add(&trie, deep_one, note, nullptr);
    notes_add(&trie, deep_two, note, nullptr);
    for (const auto &[text, object] : notes) {
        const content_id *found = notes_get(&trie, object);
        ASSERT_NE(found, nullptr) << text;
        EXPECT_EQ(hex(*found), hex(note));
    }
    EXPECT_NE(notes_get(&trie, deep_one), nullptr);

    EXPECT_EQ(notes_remove(&trie, deep_one), 0);
    EXPECT_EQ(notes_remove(&trie, deep_one), 1);
    EXPECT_EQ(notes_get(&trie, deep_one), nullptr);
    // Removing deep_one leaves deep_two alone in its node. The removal hands it up level by level,
    // and it must still be found at its new place.
    ASSERT_NE(notes_get(&trie, deep_two), nullptr);

    int removed = 0;
    for (auto it = notes.begin(); it != notes.end(); ++it, ++removed) {
        // The map iterates in the order of the hex text, so this removes every second id, 150 of
        // the 300. The loop below walks the unchanged map in the same order and can tell by
        // position which notes must remain.
        if (removed % 2 == 0) {
            EXPECT_EQ(notes_remove(&trie, it->second), 0);
        }
    }
    removed = 0;
    for (auto it = notes.begin(); it != notes.end(); ++it, ++removed)
        EXPECT_EQ(notes_get(&trie, it->second) != nullptr, removed % 2 == 1) << it->first;
    // An id that was never added must give null even though other notes share its leading digit.
    EXPECT_EQ(notes_get(&trie, id_of("0000000000000000000000000000000000000001")), nullptr);
}

TEST_F(NotesTrie, RemovingOneOfTwoMovesTheOtherUp)
{
    notes_init(&trie, "refs/notes/test", nullptr, notes_init_empty);
    content_id note = blob("n\n");
    content_id one = id_of("1200000000000000000000000000000000000000");
    content_id two = id_of("1300000000000000000000000000000000000000");
    notes_add(&trie, one, note, nullptr);
    notes_add(&trie, two, note, nullptr);
    // The ids share the digit 1 and differ in the next, so root slot 1 holds a node with the notes
    // in its slots 2 and 3.
    ASSERT_EQ(trie.root->slots[1].kind, note_slot_node);
    EXPECT_EQ(notes_remove(&trie, one), 0);
    // The node had one note left, so it is gone and the note sits directly in the root slot again.
    ASSERT_EQ(trie.root->slots[1].kind, note_slot_note);
    EXPECT_EQ(hex(trie.root->slots[1].leaf->key), hex(two));
    EXPECT_NE(notes_get(&trie, two), nullptr);
}

TEST_F(NotesTrie, AFullRootIsWrittenWithOneFanOutLevelAndReadLazily)
{
    notes_init(&trie, "refs/notes/test", nullptr, notes_init_empty);
    content_id note = blob("fan-out\n");
    std::vector<content_id> objects;
    // About 19 notes fall to each of the 16 root slots, enough to fill the root level, which is
    // what calls for fan-out directories.
    for (int i = 0; i < 300; i++) {
        objects.push_back(id_with_prefix("", random));
        notes_add(&trie, objects.back(), note, nullptr);
    }
    content_id tree;
    ASSERT_EQ(notes_write_tree(&trie, &tree), 0);
    std::vector<tree_entry> root = entries_of(tree);
    ASSERT_GT(root.size(), 16u);
    size_t notes_seen = 0;
    for (const tree_entry &entry : root) {
        // The size check above would also pass for 300 flat notes; the mode and the two-digit name
        // show that the notes were spread over directories.
        EXPECT_EQ(entry.mode, "40000");
        ASSERT_EQ(entry.name.size(), 2u);
        for (const tree_entry &inner : entries_of(entry.id)) {
            EXPECT_EQ(inner.mode, "100644");
            // Two digits are in the directory name, which leaves 38 of the 40; being files, these
            // are the notes themselves and not a second fan-out level.
            EXPECT_EQ(inner.name.size(), 38u) << entry.name << "/" << inner.name;
            notes_seen++;
        }
    }
    // The sum over the directories shows that no note was lost or written twice.
    EXPECT_EQ(notes_seen, objects.size());
    // Needed before the trie is set up again below, because notes_init is fatal on one that is
    // still initialised.
    notes_free(&trie);

    // Read back: one lookup reads the one directory that holds the note.
    commit_tree_to_ref("refs/notes/test", tree);
    notes_init(&trie, "refs/notes/test", nullptr, 0);
    // Set-up reads only the top directory, so each of its entries is still an unread leaf.
    EXPECT_EQ(unread_directories(trie.root), root.size());
    ASSERT_NE(notes_get(&trie, objects[5]), nullptr);
    // The directory just read holds only notes, so it adds no unread directories of its own and
    // the count drops by exactly one.
    EXPECT_EQ(unread_directories(trie.root), root.size() - 1);

    // Written again untouched, the same tree.
    content_id again;
    // One directory is rebuilt from its notes and the others are still unread; both kinds must
    // give the ids they had before.
    ASSERT_EQ(notes_write_tree(&trie, &again), 0);
    EXPECT_EQ(hex(again), hex(tree));
}

TEST_F(NotesTrie, ASparseTrieIsWrittenFlat)
{
    notes_init(&trie, "refs/notes/test", nullptr, notes_init_empty);
    content_id note = blob("flat\n");
    // Ten notes cannot fill the 16 slots of the root, so no fan-out level is made and the names
    // keep all 40 digits.
    for (int i = 0; i < 10; i++)
        notes_add(&trie, id_with_prefix("", random), note, nullptr);
    content_id tree;
    ASSERT_EQ(notes_write_tree(&trie, &tree), 0);
    std::vector<tree_entry> root = entries_of(tree);
    ASSERT_EQ(root.size(), 10u);
    for (const tree_entry &entry : root)
        EXPECT_EQ(entry.name.size(), 40u);
}

TEST_F(NotesTrie, EntriesThatAreNoNotesAreWrittenBackInPlace)
{
    content_id readme = blob("not a note\n");
    content_id note = blob("a note\n");
    content_id object = id_of("ab12345678901234567890123456789012345678");
    // A directory "ab" holding a note and an extra file; at the top an odd
    // name, a three-character directory and a file named like a note path.
    std::string inner;
    // Appends one entry in the raw tree layout: mode, space, name, a zero byte and the 20 raw
    // bytes of the id. The tests build it by hand to get names that a notes trie would not make
    // itself.
    auto add_entry = [](std::string &tree, const char *mode, const std::string &name,
                        const content_id &id) {
        tree += mode;
        tree += ' ';
        tree += name;
        tree += '\0';
        tree.append(reinterpret_cast<const char *>(id.hash), 20);
    };
    add_entry(inner, "100644", "12345678901234567890123456789012345678", note);
    add_entry(inner, "100644", "README", readme);
    content_id inner_tree = repo.store("tree", inner);
    std::string three;
    add_entry(three, "100644", "x", readme);
    content_id three_tree = repo.store("tree", three);
    std::string top;
    // Of these four only ab is taken as a fan-out directory. The names abc, abd and odd have three
    // characters, so they cannot be whole id bytes and are kept as extra entries.
    add_entry(top, "100644", "abc", readme);
    add_entry(top, "40000", "ab", inner_tree);
    add_entry(top, "40000", "abd", three_tree);
    add_entry(top, "100644", "odd", readme);
    content_id tree = repo.store("tree", top);
    commit_tree_to_ref("refs/notes/extra", tree);

    notes_init(&trie, "refs/notes/extra", nullptr, 0);
    // This lookup reads directory ab, which turns its README into the extra entry ab/README.
    ASSERT_NE(notes_get(&trie, object), nullptr);
    EXPECT_EQ(hex(*notes_get(&trie, object)), hex(note));
    content_id written;
    ASSERT_EQ(notes_write_tree(&trie, &written), 0);
    // One note: written flat, the extra entries where they were.
    std::vector<tree_entry> root = entries_of(written);
    std::vector<std::string> names;
    for (const tree_entry &entry : root)
        names.push_back(entry.mode + " " + entry.name);
    // The note leaves ab and gets its full 40-digit name at the top, while ab remains as a
    // directory because README still needs it.
    EXPECT_EQ(names, (std::vector<std::string>{"40000 ab", "100644 ab12345678901234567890123456789012345678",
                                               "100644 abc", "40000 abd", "100644 odd"}));
    std::vector<tree_entry> ab = entries_of(root[0].id);
    ASSERT_EQ(ab.size(), 1u);
    EXPECT_EQ(ab[0].name, "README");
    // The directory abd is an extra entry as a whole: it is never read and comes back with the
    // same id.
    EXPECT_EQ(hex(root[3].id), hex(three_tree));
}

TEST_F(NotesTrie, CombinationsOfTwoNotes)
{
    notes_init(&trie, "refs/notes/test", nullptr, notes_init_empty);
    content_id object = id_of("5555555555555555555555555555555555555555");
    content_id first = blob("abc\n");
    content_id second = blob("def");
    notes_add(&trie, object, first, nullptr);
    trie.changed = 0;
    // Equal values skip the combination; the default concatenation would otherwise have made
    // "abc\nabc\n".
    notes_add(&trie, object, first, nullptr);
    EXPECT_EQ(hex(*notes_get(&trie, object)), hex(first));
    notes_add(&trie, object, second, notes_combine_concatenate);
    // The newline at the end of the first text is dropped and one is put between the two, so there
    // is no blank line.
    EXPECT_EQ(text_of(*notes_get(&trie, object)), "abc\ndef");
    notes_add(&trie, object, first, notes_combine_ignore);
    EXPECT_EQ(text_of(*notes_get(&trie, object)), "abc\ndef");
    notes_add(&trie, object, first, notes_combine_overwrite);
    EXPECT_EQ(hex(*notes_get(&trie, object)), hex(first));

    // Copying from an object without a note to one with a note: the zero
    // id that the overwrite gives removes the note, and none is stored as
    // the zero id.
    content_id bare = id_of("6666666666666666666666666666666666666666");
    // The target has a note and force is not set, so the call refuses with 1 and leaves it alone.
    EXPECT_EQ(notes_copy(&trie, bare, object, 0, notes_combine_overwrite), 1);
    EXPECT_EQ(notes_copy(&trie, bare, object, 1, notes_combine_overwrite), 0);
    EXPECT_EQ(notes_get(&trie, object), nullptr);
    // Now neither object has a note, so even with force nothing is added and the result is 0.
    EXPECT_EQ(notes_copy(&trie, bare, object, 1, notes_combine_overwrite), 0);
    EXPECT_EQ(notes_get(&trie, object), nullptr);
    content_id tree;
    ASSERT_EQ(notes_write_tree(&trie, &tree), 0);
    // A note stored as the zero id would show up here as an entry; an empty trie is written as an
    // empty tree.
    EXPECT_TRUE(entries_of(tree).empty());

    // Policy words match in any case, and an unknown word gives null instead of a default.
    EXPECT_EQ(notes_combine_by_name("OverWrite"), notes_combine_overwrite);
    EXPECT_EQ(notes_combine_by_name("concatenate"), notes_combine_concatenate);
    EXPECT_EQ(notes_combine_by_name("merge"), nullptr);
}

TEST_F(NotesTrie, PruneRemovesTheNotesOfMissingObjectsUnlessDry)
{
    notes_init(&trie, "refs/notes/test", nullptr, notes_init_empty);
    content_id note = blob("prune me\n");
    content_id present = repo.commit("present");
    // No object is stored under this id, which makes its note the one to prune.
    content_id missing = id_of("7777777777777777777777777777777777777777");
    notes_add(&trie, present, note, nullptr);
    notes_add(&trie, missing, note, nullptr);
    testing::internal::CaptureStdout();
    // A dry run with the verbose flag prints the id of the missing object and removes nothing, as
    // the lookup after it confirms.
    notes_prune(&trie, notes_prune_verbose | notes_prune_dry_run);
    EXPECT_EQ(test_support::captured_stdout(), hex(missing) + "\n");
    EXPECT_NE(notes_get(&trie, missing), nullptr);
    // Without the dry-run flag the note goes, while the one on the stored commit stays.
    notes_prune(&trie, 0);
    EXPECT_EQ(notes_get(&trie, missing), nullptr);
    EXPECT_NE(notes_get(&trie, present), nullptr);
}

} // namespace
