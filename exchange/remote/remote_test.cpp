/*
 * Builds small repositories of hand-made commits and checks the ahead/behind counts and the
 * sentence derived from them. The parent process writes the configuration, commits and references,
 * then a child process looks up the branch and returns its findings as one text. The split matters
 * because configuration is read once per process, so each lookup starts with an empty registry and
 * sees the files just written.
 */
#include "exchange/remote/remote.h"

#include <gtest/gtest.h>

#include <string>

#include "base/testing/child_process.h"
#include "base/text/text_buf.h"
#include "exchange/remote/ref_mapping.h"
#include "refs/store/ref_test_support.h"

namespace {

using ref_test::hex;

// A scratch repository whose own configuration is the only one read.
struct tracking_repo : ref_test::scratch_repo {
    // Both variables must stay set while a child runs, so that settings of the machine or user
    // can't add remotes or branches to the test.
    test_support::scoped_env no_system{"VOK_CONFIG_NOSYSTEM", "1"};
    test_support::scoped_env no_user{"VOK_CONFIG_NOGLOBAL", "1"};
};

// Stores a commit with at most one parent; a null parent makes a root. The number n goes into both
// the date and the message, so commits with the same parent still get different ids.
content_id commit_on(ref_test::scratch_repo &repo, const content_id *parent, int n)
{
    std::string text = "tree 4b825dc642cb6eb9a060e54bf8d69288fbee4904\n";
    if (parent)
        text += "parent " + hex(*parent) + "\n";
    // Each step is one minute later: n = 2 gives 1700000120.
    std::string date = std::to_string(1700000000 + n * 60);
    text += "author Tamsin Okafor <tamsin@quillmere.invalid> " + date +
            " +0000\ncommitter Tamsin Okafor <tamsin@quillmere.invalid> " + date +
            " +0000\n\nstep " + std::to_string(n) + "\n";
    return repo.store("commit", text);
}

} // namespace

TEST(RemoteTracking, CountsAndSentencesAgainstTheUpstream)
{
    tracking_repo repo;
    repo.write("HEAD", "ref: refs/heads/main\n");
    repo.write("config", "[branch \"main\"]\n\tremote = up\n\tmerge = refs/heads/trunk\n"
                         "[remote \"up\"]\n\turl = ../elsewhere\n"
                         "\tfetch = +refs/heads/*:refs/remotes/up/*\n");
    // The history forks at base: one and two follow on one side, other on the other. Seen from
    // two, other lacks one and two, while two lacks only other, hence "2 1" in the diverged case.
    content_id base = commit_on(repo, nullptr, 1);
    content_id one = commit_on(repo, &base, 2);
    content_id two = commit_on(repo, &one, 3);
    content_id other = commit_on(repo, &base, 4);
    struct tracking_case {
        const char *name;
        content_id branch, upstream;
        std::string expected; // "ahead behind: sentence", or "none"
    };
    const tracking_case cases[] = {
        {"same commit", two, two, "none"},
        {"ahead", two, base, "2 0: Your branch is ahead of 'up/trunk' by 2 commits.\n"},
        {"behind by one", one, two,
         "0 1: Your branch is behind 'up/trunk' by 1 commit, and can be fast-forwarded.\n"},
        {"diverged", two, other,
         "2 1: Your branch and 'up/trunk' have diverged,\n"
         "and have 2 and 1 different commit(s) each, respectively.\n"},
    };
    for (const tracking_case &c : cases) {
        SCOPED_TRACE(c.name);
        // Only the two references move between cases; the commits and configuration are shared.
        repo.write("refs/heads/main", hex(c.branch) + "\n");
        repo.write("refs/remotes/up/trunk", hex(c.upstream) + "\n");
        test_support::child_result child = test_support::run_in_child([]() -> std::string {
            // Null asks for the current branch, so this also depends on HEAD naming main.
            branch_setting *branch = branch_setting_get(nullptr);
            if (!branch)
                return "no branch";
            // Starting at -1 makes a count that was never filled in visible in the output.
            int ahead = -1, behind = -1;
            if (!remote_tracking_counts(branch, &ahead, &behind))
                return "none";
            text_buf sentence;
            tbuf_setup(&sentence, 0);
            remote_tracking_sentence(branch, &sentence);
            return std::to_string(ahead) + " " + std::to_string(behind) + ": " + sentence.data;
        });
        EXPECT_EQ(child.output, c.expected);
        EXPECT_EQ(child.errors, "");
    }
}

TEST(RemoteTracking, NoUpstreamMeansNothingToSay)
{
    tracking_repo repo;
    repo.write("HEAD", "ref: refs/heads/main\n");
    // There is a remote but no merge entry, so no upstream can be derived.
    repo.write("config", "[branch \"main\"]\n\tremote = up\n"
                         "[remote \"up\"]\n\turl = ../elsewhere\n");
    content_id base = commit_on(repo, nullptr, 1);
    repo.write("refs/heads/main", hex(base) + "\n");
    test_support::child_result child = test_support::run_in_child([]() -> std::string {
        branch_setting *branch = branch_setting_get("main");
        int ahead = 0, behind = 0;
        return std::to_string(branch_has_upstream(branch)) +
               std::to_string(remote_tracking_counts(branch, &ahead, &behind)) +
               std::to_string(remote_tracking_counts(nullptr, &ahead, &behind));
    });
    // The three digits are the upstream check, the counts for main and the counts for a null
    // branch. Status and signal are printed because a crashed child would otherwise show only as
    // missing output.
    EXPECT_EQ(child.output, "000") << child.status << " " << child.signal << " " << child.errors;
}
