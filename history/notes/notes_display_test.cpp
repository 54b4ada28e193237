// The text of an object's notes as history shows it, and the list of
// references it is taken from.
#include "history/notes/notes_display.h"

#include <gtest/gtest.h>

#include <string>

#include "base/text/name_list.h"
#include "history/notes/note_trie.h"
#include "history/notes/notes_commit.h"
#include "refs/store/ref_test_support.h"

namespace {

using ref_test::id_of;

struct NotesDisplay : testing::Test {
    ref_test::scratch_repo repo;
    test_support::scoped_env author_name{"VOK_AUTHOR_NAME", "Wren Halloway"};
    test_support::scoped_env author_email{"VOK_AUTHOR_EMAIL", "wren.halloway@example.org"};
    test_support::scoped_env author_date{"VOK_AUTHOR_DATE", "1700000000 +0100"};
    test_support::scoped_env no_ref{"VOK_NOTES_REF", nullptr};
    test_support::scoped_env no_display{"VOK_NOTES_DISPLAY_REF", nullptr};
    // Only the scratch repository's own configuration is read.
    test_support::scoped_env no_system{"VOK_CONFIG_NOSYSTEM", "1"};
    test_support::scoped_env no_user{"VOK_CONFIG_NOGLOBAL", "1"};
    content_id object = id_of("1234567890123456789012345678901234567890");

    void TearDown() override { notes_display_reset(); }

    // Commits one note for object under ref.
    void add_note(const char *ref, const std::string &text)
    {
        note_trie trie{};
        notes_init(&trie, ref, nullptr, 0);
        notes_add(&trie, object, repo.store("blob", text), nullptr);
        notes_commit(&trie, "test");
        notes_free(&trie);
    }
    std::string shown(int flags)
    {
        text_buf out;
        notes_format_display(object, &out, nullptr, flags);
        std::string text(out.data, out.length);
        tbuf_free_data(&out);
        return text;
    }
};

TEST_F(NotesDisplay, HeadersNameOtherReferencesAndLinesAreIndented)
{
    add_note("refs/notes/commits", "first line\nsecond line\n");
    add_note("refs/notes/review", "looks fine");
    name_list extra;
    extra.owns_texts = 1;
    nlist_append(&extra, "refs/notes/review");
    notes_init_display(0, &extra);
    EXPECT_EQ(shown(notes_show_header | notes_show_indent),
              "\nNotes:\n    first line\n    second line\n"
              "\nNotes (review):\n    looks fine\n");
    // With or without a final newline the text shows the same.
    EXPECT_EQ(shown(0), "first line\nsecond line\nlooks fine\n");
    nlist_clear(&extra, 0);

    // An object without notes adds nothing.
    text_buf out;
    notes_format_display(id_of("9999999999999999999999999999999999999999"), &out, nullptr, 3);
    EXPECT_EQ(out.length, 0u);
}

TEST_F(NotesDisplay, TheListComesFromTheVariablePatternsAndTheCaller)
{
    add_note("refs/notes/commits", "default");
    add_note("refs/notes/a1", "from a1");
    add_note("refs/notes/a2", "from a2");
    test_support::scoped_env display{"VOK_NOTES_DISPLAY_REF", "refs/notes/a*::refs/notes/none"};
    notes_init_display(0, nullptr);
    EXPECT_EQ(shown(0), "default\nfrom a1\nfrom a2\n");
    notes_display_reset();

    // Leaving out the default leaves out the variable's references too.
    name_list extra;
    extra.owns_texts = 1;
    nlist_append(&extra, "refs/notes/a2");
    notes_init_display(notes_display_no_default, &extra);
    EXPECT_EQ(shown(0), "from a2\n");
    nlist_clear(&extra, 0);
}

} // namespace
