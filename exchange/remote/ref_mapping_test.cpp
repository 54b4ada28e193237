/*
 * Checks mapping parsing, pattern matching, fetch targets, duplicate removal and the guess of
 * HEAD's branch. Most cases are table rows run under SCOPED_TRACE, so a failure shows its input.
 * Reference lists are built by hand with distinct ids and compared as one line of text, which
 * checks names, peers, force marks and order together. Fatal paths run under EXPECT_EXIT, in a
 * child process, so the parent's lists survive them.
 */
#include "exchange/remote/ref_mapping.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// flags, source and destination are compared only when valid is true.
struct parse_case {
    const char *text;
    int fetch;
    bool valid;
    unsigned flags;
    const char *source;
    const char *destination; // null: none
};

// Ids count up from 1 in the first hash byte, so no two entries of these short lists share an id
// unless a test copies one. The caller frees the list.
remote_ref *advertised(std::initializer_list<const char *> names)
{
    remote_ref *list = nullptr;
    remote_ref **tail = &list;
    unsigned char n = 1;
    for (const char *name : names) {
        *tail = remote_ref_make(name);
        (*tail)->old_id.hash[0] = n++;
        tail = &(*tail)->next;
    }
    return list;
}

// "name>peer" per target, or "name" without a peer, joined by blanks.
std::string describe(const remote_ref *list)
{
    std::string text;
    for (; list; list = list->next) {
        if (!text.empty())
            text += ' ';
        text += list->name;
        if (list->peer) {
            text += list->peer->flags & remote_ref_force ? ">+" : ">";
            text += list->peer->name;
        }
    }
    return text;
}

// missing_ok is 1, so a source that is not advertised gives an empty string instead of ending the
// process.
std::string map_all(const remote_ref *list, const char *text)
{
    ref_mapping *mapping = refmap_parse_fetch_list(1, &text);
    remote_ref *made = nullptr;
    remote_ref **tail = &made;
    refmap_fetch_map(list, mapping, &tail, 1);
    std::string result = describe(made);
    remote_ref_free_list(made);
    refmap_free_array(mapping, 1);
    return result;
}

} // namespace

TEST(RefMapping, ParsesFetchAndPushTexts)
{
    const parse_case cases[] = {
        {"+refs/heads/*:refs/remotes/o/*", 1, true, refmap_force | refmap_pattern, "refs/heads/*",
         "refs/remotes/o/*"},
        {"master", 1, true, 0, "master", nullptr},
        {"master:", 1, true, 0, "master", ""},
        {":", 1, true, 0, "", ""},
        {":", 0, true, refmap_matching, nullptr, nullptr},
        {"refs/heads/*:refs/heads/x", 1, false, 0, nullptr, nullptr},
        {"refs/heads/*", 1, false, 0, nullptr, nullptr},
        {"refs/heads/*", 0, true, refmap_pattern, "refs/heads/*", nullptr},
        {"master:", 0, false, 0, nullptr, nullptr},
        {"HEAD~2:refs/heads/old", 0, true, 0, "HEAD~2", "refs/heads/old"},
        {"HEAD~2", 0, false, 0, nullptr, nullptr},
        {"a:b:refs/heads/c", 1, false, 0, nullptr, nullptr},
        {"refs/heads/a b:x", 1, false, 0, nullptr, nullptr},
        {"refs/heads/x:refs/../y", 1, false, 0, nullptr, nullptr},
    };
    for (const parse_case &c : cases) {
        SCOPED_TRACE(c.text);
        ref_mapping *parsed = refmap_parse(1, &c.text, c.fetch, 1);
        ASSERT_EQ(parsed != nullptr, c.valid);
        if (!parsed)
            continue;
        EXPECT_EQ(parsed->flags, c.flags);
        // The push text ":" leaves both sides null, and EXPECT_STREQ takes two null pointers as
        // equal.
        EXPECT_STREQ(parsed->source, c.source);
        EXPECT_STREQ(parsed->destination, c.destination);
        refmap_free_array(parsed, 1);
    }
    // cases[5] is chosen by position, so a row inserted above it changes the text tested here. The
    // expected message is a regular expression, hence the escaped stars.
    EXPECT_EXIT(refmap_parse_fetch_list(1, &cases[5].text), testing::ExitedWithCode(128),
                "invalid reference mapping: 'refs/heads/\\*:refs/heads/x'");
}

TEST(RefMapping, MatchesPatterns)
{
    struct match_case {
        const char *pattern, *name, *other;
        int matched;
        const char *result;
    };
    // "ab" shows that a star may match nothing, while "a" and "b" are too short to supply both
    // ends of "a*b". In rows without a match, result has to stay null.
    const match_case cases[] = {
        {"x/*", "x/z", "y/*", 1, "y/z"},
        {"refs/heads/*", "refs/heads/a/b", "refs/remotes/o/*", 1, "refs/remotes/o/a/b"},
        {"a*b", "ab", "c*d", 1, "cd"},
        {"a*b", "a", nullptr, 0, nullptr},
        {"a*b", "b", nullptr, 0, nullptr},
        {"refs/heads/*", "refs/tags/v1", nullptr, 0, nullptr},
        {"refs/*/x", "refs/a/x", "r/*-y", 1, "r/a-y"},
    };
    for (const match_case &c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " " + c.name);
        char *result = nullptr;
        EXPECT_EQ(refmap_match_pattern(c.pattern, c.name, c.other, &result), c.matched);
        EXPECT_STREQ(result, c.result);
        free(result);
    }
    char *result = nullptr;
    EXPECT_EXIT(refmap_match_pattern("plain", "plain", nullptr, &result),
                testing::ExitedWithCode(128), "has no");
}

TEST(RefMapping, TurnsAdvertisedListsIntoFetchTargets)
{
    // The other side may advertise names that break the rules: they are
    // never made local names.
    remote_ref *list = advertised({"HEAD", "refs/heads/main", "refs/heads/dev", "refs/tags/v1",
                                   "refs/tags/v1^{}", "refs/heads/main^{}", "refs/heads/x..y"});
    struct map_case {
        const char *text;
        std::string targets;
    };
    // The first row covers three rules at once: the '^{}' name is skipped, "x..y" is refused as a
    // local name, and '+' reaches the peer as ">+". The short names then show where a destination
    // lands: "copy" under refs/heads, "tags/t" under refs.
    const map_case cases[] = {
        {"+refs/heads/*:refs/remotes/o/*",
         "refs/heads/main>+refs/remotes/o/main refs/heads/dev>+refs/remotes/o/dev"},
        {"refs/tags/*:refs/tags/*", "refs/tags/v1>refs/tags/v1"},
        {"main", "refs/heads/main"},
        {"main:copy", "refs/heads/main>refs/heads/copy"},
        {"main:tags/t", "refs/heads/main>refs/tags/t"},
        {"main:remotes/o/m", "refs/heads/main>refs/remotes/o/m"},
        {"main:refs/other/m", "refs/heads/main>refs/other/m"},
        {":refs/heads/h", "HEAD>refs/heads/h"},
        {"v1:refs/heads/v", "refs/tags/v1>refs/heads/v"},
        {"missing:refs/heads/m", ""},
    };
    for (const map_case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(map_all(list, c.text), c.targets);
    }
    const char *missing = "missing";
    ref_mapping *mapping = refmap_parse_fetch_list(1, &missing);
    remote_ref *made = nullptr;
    remote_ref **tail = &made;
    // The same kind of missing source is fatal once missing_ok is 0. made stays empty in this
    // process because the call runs in the child.
    EXPECT_EXIT(refmap_fetch_map(list, mapping, &tail, 0), testing::ExitedWithCode(128),
                "could not find remote reference missing");
    refmap_free_array(mapping, 1);
    remote_ref_free_list(list);
}

TEST(RefMapping, DropsRepeatedTargetsAndRefusesTwoSourcesForOneName)
{
    // The two refs/heads/a entries carry different ids, 1 and 2, yet the second is dropped, as
    // only names are compared.
    remote_ref *list = advertised({"refs/heads/a", "refs/heads/a", "refs/heads/b"});
    list->peer = remote_ref_make("refs/remotes/o/a");
    list->next->peer = remote_ref_make("refs/remotes/o/a");
    remote_ref_drop_duplicate_peers(&list);
    EXPECT_EQ(describe(list), "refs/heads/a>refs/remotes/o/a refs/heads/b");
    // After the removal list->next is refs/heads/b, so one local name now has two different
    // sources, which is fatal.
    list->next->peer = remote_ref_make("refs/remotes/o/a");
    EXPECT_EXIT(remote_ref_drop_duplicate_peers(&list), testing::ExitedWithCode(128),
                "refs/remotes/o/a tracks both refs/heads/a and refs/heads/b");
    remote_ref_free_list(list);
}

TEST(RefMapping, GuessesTheHeadsBranch)
{
    remote_ref *list = advertised({"HEAD", "refs/heads/dev", "refs/heads/master", "refs/heads/x"});
    remote_ref *head = list;
    // HEAD (id 1) matches nothing but itself: give dev and master its id.
    list->next->old_id = head->old_id;
    // dev and master now both carry id 1, while refs/heads/x keeps id 4.
    list->next->next->old_id = head->old_id;
    // dev comes first in the list, but master is preferred when a single guess is wanted.
    remote_ref *guess = remote_guess_head_refs(head, list, 0);
    EXPECT_EQ(describe(guess), "refs/heads/master");
    remote_ref_free_list(guess);
    // With all set, the matches come in list order and HEAD itself is left out.
    guess = remote_guess_head_refs(head, list, 1);
    EXPECT_EQ(describe(guess), "refs/heads/dev refs/heads/master");
    remote_ref_free_list(guess);
    // The symbolic target wins although x has another id. The string is owned by the entry and
    // freed with the list.
    head->symbolic_target = strdup("refs/heads/x");
    guess = remote_guess_head_refs(head, list, 0);
    EXPECT_EQ(describe(guess), "refs/heads/x");
    remote_ref_free_list(guess);
    EXPECT_EQ(remote_guess_head_refs(nullptr, list, 0), nullptr);
    remote_ref_free_list(list);
}
