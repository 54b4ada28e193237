#include "history/authors/author_map.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct lookup_case {
    const char *email;
    const char *name;
    int applied;
    const char *mapped_email;
    const char *mapped_name;
};

void check_lookups(const char *rules, const lookup_case *cases, size_t count)
{
    author_map map;
    authormap_read_text(&map, rules, nullptr);
    for (size_t i = 0; i < count; i++) {
        const lookup_case &c = cases[i];
        char email[64];
        char name[64];
        strcpy(email, c.email);
        strcpy(name, c.name);
        EXPECT_EQ(authormap_lookup(&map, email, sizeof email, name, sizeof name), c.applied)
            << c.email << " / " << c.name;
        EXPECT_STREQ(email, c.mapped_email) << c.email;
        EXPECT_STREQ(name, c.mapped_name) << c.email;
    }
    authormap_clear(&map);
}

TEST(AuthorMap, RulesByEmailAndByRecordedName)
{
    const char rules[] =
        "# a comment line\n"
        "Ada Canon <ada@example.org>\n"
        "<new@example.org> <OLD@Example.org>\n"
        "Per Name <per@example.org> Recorded Name <shared@example.org>\n"
        "Default Owner <owner@example.org> <shared@example.org>\n"
        "X <x-canonical@example.org> <single@example.org>\n"
        "Empty <> <nothing@example.org>\n"
        "Second Empty <kept@example.org> Someone <>\n"
        "not a rule at all\n";
    const lookup_case cases[] = {
        // A one-identity rule gives the name only.
        {"ada@example.org", "Ada Typo", 1, "ada@example.org", "Ada Canon"},
        // Keys compare without case; no name in the rule keeps the name.
        {"old@EXAMPLE.org", "Someone", 1, "new@example.org", "Someone"},
        // A per-name rule wins only for its name; the default serves others.
        {"shared@example.org", "Recorded Name", 1, "per@example.org", "Per Name"},
        {"shared@example.org", "Another Name", 1, "owner@example.org", "Default Owner"},
        // A one-character name counts as no name.
        {"single@example.org", "Kept", 1, "x-canonical@example.org", "Kept"},
        // A first identity with an empty e-mail makes no rule.
        {"nothing@example.org", "Kept", 0, "nothing@example.org", "Kept"},
        // A second identity may have an empty e-mail.
        {"", "Someone", 1, "kept@example.org", "Second Empty"},
        {"unknown@example.org", "Nobody", 0, "unknown@example.org", "Nobody"},
    };
    check_lookups(rules, cases, sizeof cases / sizeof cases[0]);
}

TEST(AuthorMap, LaterLinesReplaceWhatTheyGive)
{
    const char rules[] =
        "First Name <first@example.org> <who@example.org>\n"
        "Second Name <who@example.org>\n";
    const lookup_case cases[] = {
        {"who@example.org", "Who", 1, "first@example.org", "Second Name"},
    };
    check_lookups(rules, cases, 1);
}

TEST(AuthorMap, TheKeyEndsAtTheTerminatorWhenThereIsNoClosingBracket)
{
    author_map map;
    authormap_read_text(&map, "Short Key <ab@example.org>\n", nullptr);
    // The recorded e-mail, then stale bytes up to the end of the buffer:
    // the key is the text up to the NUL, not the whole buffer.
    char email[32];
    memset(email, 'Z', sizeof email);
    strcpy(email, "ab@example.org");
    char name[32] = "Recorded";
    EXPECT_EQ(authormap_lookup(&map, email, sizeof email, name, sizeof name), 1);
    EXPECT_STREQ(name, "Short Key");
    // A '>' ends the key as well.
    char bracketed[] = "ab@example.org> 1700000000 +0000";
    char other_name[32] = "Recorded";
    EXPECT_EQ(authormap_lookup(&map, bracketed, sizeof bracketed, other_name, sizeof other_name),
              1);
    EXPECT_STREQ(other_name, "Short Key");
    // A buffer without NUL or '>' is read to its size and no further.
    char unterminated[14];
    memcpy(unterminated, "ab@example.org", sizeof unterminated);
    char third_name[32] = "Recorded";
    EXPECT_EQ(authormap_lookup(&map, unterminated, sizeof unterminated, third_name,
                               sizeof third_name),
              1);
    authormap_clear(&map);
}

TEST(AuthorMap, CopiesAreBoundedByTheBuffers)
{
    author_map map;
    authormap_read_text(&map, "A Rather Long Canonical Name <long-canonical@example.org> <s@x>\n",
                        nullptr);
    char email[8] = "s@x";
    char name[6] = "abc";
    EXPECT_EQ(authormap_lookup(&map, email, sizeof email, name, sizeof name), 1);
    EXPECT_STREQ(email, "long-ca");
    EXPECT_STREQ(name, "A Rat");
    authormap_clear(&map);
}

TEST(AuthorMap, AbbreviationMarkerAndLongLines)
{
    author_map map;
    char *abbreviation = nullptr;
    std::string long_line = "Long Name <" + std::string(1500, 'l') + "@example.org>\n";
    std::string text = "# repo-abbrev:   /srv/projects\n" + long_line + "Fine <fine@example.org>\n";
    authormap_read_text(&map, text.c_str(), &abbreviation);
    ASSERT_NE(abbreviation, nullptr);
    EXPECT_STREQ(abbreviation, "/srv/projects");
    free(abbreviation);
    // The long line is read in pieces, none of them a rule; the next line is.
    char email[64] = "fine@example.org";
    char name[64] = "x";
    EXPECT_EQ(authormap_lookup(&map, email, sizeof email, name, sizeof name), 1);
    EXPECT_STREQ(name, "Fine");
    EXPECT_EQ(map.entries.count, 1u);
    authormap_clear(&map);
}

TEST(AuthorMap, MissingFilesAreNoError)
{
    author_map map;
    EXPECT_EQ(authormap_read_file(&map, "/nonexistent/author/map", nullptr), 1);
    EXPECT_EQ(authormap_read_file(&map, nullptr, nullptr), 1);
    EXPECT_EQ(map.entries.count, 0u);
}

} // namespace
