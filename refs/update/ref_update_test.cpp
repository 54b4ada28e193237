/*
 * Drives reference updates, removals, renames and symbolic writes against real files in a scratch
 * repository, then reads the files back and compares their text. Starting states come from earlier
 * library calls or, for packed lines, links and clashes, from files written by hand. Expected log
 * lines are built by log_line and compared with the log file split by lines_of. Refusals are
 * checked by the return value and by files that must stay as they were. The logging mode and the
 * hook that runs before locking are shared globals, so the hook is cleared after use.
 */
#include "refs/update/ref_update.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "refs/log/ref_log.h"
#include "refs/names/ref_names.h"
#include "refs/store/ref_store.h"
#include "refs/store/ref_symbolic.h"
#include "refs/store/ref_test_support.h"
#include "refs/update/ref_update_test_support.h"

namespace {

using namespace ref_test;

// The old id a log line carries when the reference did not exist before.
const std::string zeros(40, '0');

// The lines of a file.
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    // A final newline adds no empty line: for "a\nb\n" start reaches 4, the size, after "b" and
    // the loop ends. "a\nb" gives the same two lines, so tests that care about the last newline
    // compare the whole text.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Builds the line without its newline, to match what lines_of returns. Name and time are fixed, so
// comparisons hold only while the library logs under this same identity and clock.
std::string log_line(const std::string &old_hex, const std::string &new_hex,
                     const std::string &message)
{
    std::string line = old_hex + " " + new_hex + " Wren Halloway <wren.halloway@example.org> 1700000000 +0100";
    // With no message the tab is left out too, so the line ends at the time zone.
    if (!message.empty())
        line += "\t" + message;
    return line;
}

// A null expected value puts no condition on the old one, while a zero id demands that the
// reference not exist yet. A null message still logs, with the message part left out.
int update(const char *name, const content_id &id, const content_id *expected,
           const char *message, int flags = 0)
{
    return ref_update_or_report(message, name, id, expected, flags, ref_policy_report);
}

TEST(RefUpdate, WritesTheValueAndALogLineOfTheExactLayout)
{
    scratch_repo repo;
    content_id first = repo.commit("first");
    content_id second = repo.commit("second");
    // Blanks at both ends are dropped and each inner run, newlines included, becomes one space,
    // which gives "create the branch". A newline kept in the message would split the record in
    // two.
    ASSERT_EQ(update("refs/heads/topic", first, nullptr, "  create \n\n the   branch\t"), 0);
    ASSERT_EQ(update("refs/heads/topic", second, &first, nullptr), 0);
    EXPECT_EQ(repo.read("refs/heads/topic"), hex(second) + "\n");
    EXPECT_FALSE(repo.exists("refs/heads/topic.lock"));

    std::string log = repo.read("logs/refs/heads/topic");
    EXPECT_EQ(lines_of(log), (std::vector<std::string>{
                                 log_line(zeros, hex(first), "create the branch"),
                                 log_line(hex(first), hex(second), ""),
                             }));
    // The message group is optional as a whole: a tab must be followed by text. The pattern ends
    // in a newline, which lines_of has removed, so the loop adds it back.
    const std::regex layout("[0-9a-f]{40} [0-9a-f]{40} [^<>\n]* <[^<>\n]*> [0-9]+ [+-][0-9]{4}"
                            "(\t[^\t\n]+)?\n");
    for (const auto &line : lines_of(log))
        EXPECT_TRUE(std::regex_match(line + "\n", layout)) << line;
}

// Setting the value the reference already has succeeds but adds no log line, even with a new
// message.
TEST(RefUpdate, AnUnchangedValueTouchesNothing)
{
    scratch_repo repo;
    content_id first = repo.commit("first");
    ASSERT_EQ(update("refs/heads/topic", first, nullptr, "create"), 0);
    std::string log = repo.read("logs/refs/heads/topic");
    ASSERT_EQ(update("refs/heads/topic", first, nullptr, "again"), 0);
    EXPECT_EQ(repo.read("logs/refs/heads/topic"), log);
}

TEST(RefUpdate, ObjectChecksAndExpectedValues)
{
    scratch_repo repo;
    // Three kinds of id: a commit, an object that is no commit, and a well-formed id with no
    // object behind it. Branches and the head take only the first; a tag also takes the tree.
    content_id commit = repo.commit("c");
    content_id tree = repo.store("tree", "");
    content_id missing = id_of("1234567890123456789012345678901234567890");
    struct write_case {
        const char *name;
        content_id id;
        int result;
    };
    const write_case cases[] = {
        {"HEAD", tree, 1},
        {"refs/heads/t", tree, 1},
        {"refs/tags/t", tree, 0},         // tags may name any object
        {"refs/heads/m", missing, 1},
        {"refs/heads/c", commit, 0},
    };
    for (const auto &c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(update(c.name, c.id, nullptr, nullptr), c.result) << c.name;
        std::string err = testing::internal::GetCapturedStderr();
        // No row's name is in use before its update, so whether the file exists afterwards tells
        // whether it was written. For the head this relies on the scratch repository starting
        // without one.
        EXPECT_EQ(repo.exists(c.name), c.result == 0) << c.name;
        EXPECT_FALSE(repo.exists(std::string(c.name) + ".lock")) << c.name;
        EXPECT_EQ(err.empty(), c.result == 0) << c.name << ": " << err;
    }

    // Expected values: zeros demand a new reference; a wrong one is refused.
    const content_id zero{};
    // The last row left refs/heads/c holding commit. Zeros therefore fail because the reference
    // exists, and other fails because it is not the value found; the error text must name the
    // value that is there.
    content_id other = repo.commit("other");
    testing::internal::CaptureStderr();
    EXPECT_EQ(update("refs/heads/c", other, &zero, nullptr), 1);
    EXPECT_EQ(update("refs/heads/c", other, &other, nullptr), 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(hex(commit)), std::string::npos) << err;
    EXPECT_EQ(repo.read("refs/heads/c"), hex(commit) + "\n");
    EXPECT_EQ(update("refs/heads/new", other, &zero, nullptr), 0);
}

// A second writer acts after the slow update has resolved its reference and before it takes the
// lock. The slow update must then log and check against what that writer left, not against what it
// saw first.
TEST(RefUpdate, TheOldValueIsTheOneReadUnderTheLock)
{
    struct logged {
        int old_value, new_value; // indexes into values below; 0 is the zero id
        const char *message;
    };
    struct interleave_case {
        const char *label;
        const char *slow_name; // the slow update's name: the branch or the head
        int other;             // what the other writer leaves: a value, or 0 for removed
        bool expects_first;    // the slow update expects the first value
        int result;            // the slow update's result
        std::vector<logged> log; // master's log afterwards
    };
    const logged created = {0, 1, "first"};
    // In the first case the branch goes 1, 3, 2: the slow line starts from 3, though 1 was current
    // when the update began. If the other writer already left 2, the slow update has nothing to
    // change and logs nothing. After a removal the branch's log starts afresh with old id zero.
    const std::vector<interleave_case> cases = {
        {"another value in between", "refs/heads/master", 3, false, 0,
         {created, {1, 3, "meanwhile"}, {3, 2, "slow"}}},
        {"through the head", "HEAD", 3, false, 0,
         {created, {1, 3, "meanwhile"}, {3, 2, "slow"}}},
        {"the same value in between", "refs/heads/master", 2, false, 0,
         {created, {1, 2, "meanwhile"}}},
        {"removed in between", "refs/heads/master", 0, false, 0, {{0, 2, "slow"}}},
        {"an expected value that no longer holds", "refs/heads/master", 3, true, 1,
         {created, {1, 3, "meanwhile"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        scratch_repo repo;
        // The position in this array is the index used in the cases, and slot 0 is the zero id.
        // Braced initializers run left to right, so the commits are made in this order.
        const content_id values[] = {content_id{}, repo.commit("one"), repo.commit("two"),
                                     repo.commit("three")};
        // The head must name master before the first update, which goes through the head and so
        // creates master and a line in both logs.
        ASSERT_EQ(ref_write_symbolic("HEAD", "refs/heads/master", nullptr), 0);
        ASSERT_EQ(update("HEAD", values[1], nullptr, "first"), 0);
        // Armed after the setup update, since the hook fires at the next lock and clears itself;
        // armed earlier, it would be spent on the setup.
        arm_meanwhile(values[c.other]);
        testing::internal::CaptureStderr();
        EXPECT_EQ(update(c.slow_name, values[2], c.expects_first ? &values[1] : nullptr, "slow"),
                  c.result);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(ref_guard_before_lock, nullptr); // the other writer did act
        // Should the hook not have fired, it must not stay armed for the next case.
        ref_guard_before_lock = nullptr;
        EXPECT_EQ(err.empty(), c.result == 0) << err;

        std::vector<std::string> expected;
        for (const logged &line : c.log)
            expected.push_back(log_line(hex(values[line.old_value]), hex(values[line.new_value]),
                                        line.message));
        EXPECT_EQ(lines_of(repo.read("logs/refs/heads/master")), expected);
        // The head's log gets the same lines while it names master (its log
        // is not removed with the branch).
        if (c.other) {
            EXPECT_EQ(lines_of(repo.read("logs/HEAD")), expected);
        }
        // A refused update leaves the other writer's value in place; a successful one leaves value
        // 2, whoever wrote it.
        EXPECT_EQ(repo.read("refs/heads/master"), hex(values[c.result ? c.other : 2]) + "\n");
    }
}

// Creating a tag makes no log, but an existing log file, even an empty one, gets a line for each
// change. With ref_logging_mode at 0 a new branch is treated the same way.
TEST(RefUpdate, TagLogsAreWrittenOnlyWhenTheyExist)
{
    scratch_repo repo;
    content_id first = repo.commit("first");
    content_id second = repo.commit("second");
    ASSERT_EQ(update("refs/tags/v1", first, nullptr, "tag"), 0);
    EXPECT_FALSE(repo.exists("logs/refs/tags/v1"));
    repo.write("logs/refs/tags/v1", "");
    ASSERT_EQ(update("refs/tags/v1", second, nullptr, "retag"), 0);
    EXPECT_EQ(repo.read("logs/refs/tags/v1"), log_line(hex(first), hex(second), "retag") + "\n");
    // With logging off only existing logs grow.
    ref_logging_mode = 0;
    ASSERT_EQ(update("refs/heads/quiet", first, nullptr, "made"), 0);
    EXPECT_FALSE(repo.exists("logs/refs/heads/quiet"));
}

// A change to the branch the head names is logged twice, whichever of the two names the caller
// used. The head's own file keeps its "ref:" line unless ref_no_deref is given.
TEST(RefUpdate, TheHeadAndItsBranchShareLogLines)
{
    scratch_repo repo;
    content_id first = repo.commit("first");
    content_id second = repo.commit("second");
    ASSERT_EQ(ref_write_symbolic("HEAD", "refs/heads/master", nullptr), 0);
    // Through the head: the branch is written, both logs get the line.
    ASSERT_EQ(update("HEAD", first, nullptr, "commit (initial)"), 0);
    EXPECT_EQ(repo.read("refs/heads/master"), hex(first) + "\n");
    EXPECT_EQ(repo.read("HEAD"), "ref: refs/heads/master\n");
    // Directly on the branch the head points at: both logs again.
    ASSERT_EQ(update("refs/heads/master", second, nullptr, "commit"), 0);
    // Two updates, one through each name, give one continuous history: the second line's old id is
    // the first line's new id.
    const std::vector<std::string> expected = {log_line(zeros, hex(first), "commit (initial)"),
                                               log_line(hex(first), hex(second), "commit")};
    EXPECT_EQ(lines_of(repo.read("logs/HEAD")), expected);
    EXPECT_EQ(lines_of(repo.read("logs/refs/heads/master")), expected);

    // The unborn branch of the head, created by its own name: both logs.
    ASSERT_EQ(ref_write_symbolic("HEAD", "refs/heads/fresh", nullptr), 0);
    ASSERT_EQ(update("refs/heads/fresh", first, nullptr, "branch: created"), 0);
    const std::string created = log_line(zeros, hex(first), "branch: created");
    EXPECT_EQ(lines_of(repo.read("logs/refs/heads/fresh")), std::vector<std::string>{created});
    // The head's log already holds the two earlier lines, so just its last one is compared.
    EXPECT_EQ(lines_of(repo.read("logs/HEAD")).back(), created);
    // Another unborn branch is no business of the head's.
    ASSERT_EQ(update("refs/heads/other", second, nullptr, "branch: other"), 0);
    // Creating a branch the head does not name leaves this last line as it was.
    EXPECT_EQ(lines_of(repo.read("logs/HEAD")).back(), created);
    ASSERT_EQ(ref_write_symbolic("HEAD", "refs/heads/master", nullptr), 0);

    // Without following, the head itself becomes a value.
    ASSERT_EQ(update("HEAD", first, nullptr, "detach", ref_no_deref), 0);
    EXPECT_EQ(repo.read("HEAD"), hex(first) + "\n");
    EXPECT_EQ(repo.read("refs/heads/master"), hex(second) + "\n");
}

TEST(RefUpdate, NamesThatAreNotStorableAreNeverLockedOrRemoved)
{
    scratch_repo repo;
    content_id commit = repo.commit("c");
    // A real config file shows whether a refused name was written or removed after all.
    repo.write("config", "[core]\n");
    // This name is valid in itself, but it leads to config, which is not a storable name. The
    // check has to cover the end of the chain as well as the name given.
    repo.write("refs/heads/link", "ref: config\n");
    const char *const refused[] = {"config", "index", "../ref-escape-probe", "refs/heads/a..b",
                                   "refs/heads/a@{1}", "refs/heads/x.lock", "refs/heads/.x",
                                   "refs/heads/a\x01", "refs/heads/a b", "refs/heads/*",
                                   "refs/heads/link", ""};
    // Both ways of changing a reference are tried on each name. The files are compared after the
    // loop, so damage from either would show there.
    for (const char *name : refused) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(update(name, commit, nullptr, nullptr), 1) << name;
        EXPECT_NE(ref_remove(name, nullptr, 0), 0) << name;
        testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(repo.read("config"), "[core]\n");
    EXPECT_FALSE(repo.exists("index"));
    EXPECT_FALSE(repo.exists("../ref-escape-probe"));
    EXPECT_EQ(repo.read("refs/heads/link"), "ref: config\n");
    // Capital one-level names like the head are storable.
    EXPECT_EQ(update("ORIG_HEAD", commit, nullptr, nullptr), 0);

    // Below the top namespace only valid names are taken.
    EXPECT_EQ(ref_guard_take_under_top("HEAD", nullptr, 0), nullptr);
    // Put below refs, this path would climb back out: refs/heads/../../config is config itself.
    EXPECT_EQ(ref_guard_take_under_top("heads/../../config", nullptr, 0), nullptr);
    ref_guard *guard = ref_guard_take_under_top("heads/under", nullptr, 0);
    ASSERT_NE(guard, nullptr);
    // The caller passes the name without its "refs/" prefix, and the guard holds the full name.
    EXPECT_STREQ(guard->ref_name, "refs/heads/under");
    EXPECT_EQ(ref_guard_write(guard, commit, nullptr), 0);
    EXPECT_EQ(repo.read("refs/heads/under"), hex(commit) + "\n");
}

TEST(RefUpdate, ALinkedReferenceIsUpdatedAtTheFileItLeadsTo)
{
    scratch_repo repo;
    content_id one = repo.commit("one");
    content_id two = repo.commit("two");
    ASSERT_EQ(update("refs/heads/master", one, nullptr, nullptr), 0);
    // Link targets count from the link's own directory: "master" is refs/heads/master, and
    // "../../outside" is a file at the repository's root.
    ASSERT_EQ(symlink("master", repo.at("refs/heads/alias").c_str()), 0);
    repo.write("outside", hex(one) + "\n");
    ASSERT_EQ(symlink("../../outside", repo.at("refs/heads/away").c_str()), 0);

    // The expected value is compared with what master holds, reached through the link. Afterwards
    // the link must still be a link: putting a new file in its place would leave master with the
    // old value.
    ASSERT_EQ(update("refs/heads/alias", two, &one, "through the link"), 0);
    EXPECT_EQ(repo.read("refs/heads/master"), hex(two) + "\n");
    EXPECT_TRUE(fs::is_symlink(repo.at("refs/heads/alias")));
    // A link that leads to a file that is no reference is neither read nor
    // replaced.
    testing::internal::CaptureStderr();
    // The outside file does hold the expected value, so the update would pass if the link were
    // read. The refusal shows that it was not.
    EXPECT_EQ(update("refs/heads/away", two, &one, nullptr), 1);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(fs::is_symlink(repo.at("refs/heads/away")));
    EXPECT_EQ(repo.read("outside"), hex(one) + "\n");
}

TEST(RefUpdate, APackedNameInTheWayRefusesTheNewName)
{
    scratch_repo repo;
    content_id commit = repo.commit("c");
    repo.write("packed-refs", hex(commit) + " refs/heads/a\n");
    testing::internal::CaptureStderr();
    // No file or directory stands in the way on disk, since refs/heads/a exists only as a packed
    // line. The clash can be found only by looking at the packed names.
    EXPECT_EQ(ref_guard_take("refs/heads/a/b", nullptr, 0, nullptr), nullptr);
    // Checked before the capture ends, because later calls may change errno.
    EXPECT_EQ(errno, ENOTDIR);
    testing::internal::GetCapturedStderr();
    // An empty directory tree where the file goes is cleared away.
    fs::create_directories(repo.at("refs/heads/d/e/f"));
    // A file cannot be put in the place of a directory, so the empty d/e/f tree has to go first.
    EXPECT_EQ(update("refs/heads/d", commit, nullptr, nullptr), 0);
    EXPECT_EQ(repo.read("refs/heads/d"), hex(commit) + "\n");
}

TEST(RefRemove, RemovesTheLooseFileThePackedLineAndTheLog)
{
    scratch_repo repo;
    content_id one = repo.commit("one");
    content_id two = repo.commit("two");
    // The line starting with ^ belongs to the reference above it, so the two must stay or go
    // together.
    repo.write("packed-refs", "# vok packed refs: peeled \n" + hex(one) + " refs/heads/both\n" +
                                  hex(two) + " refs/tags/keep\n^" + hex(one) + "\n");
    ASSERT_EQ(update("refs/heads/both", two, nullptr, "loose"), 0);
    ASSERT_TRUE(repo.exists("logs/refs/heads/both"));

    // A wrong expected value leaves everything.
    testing::internal::CaptureStderr();
    // The expected value here is the packed one, but the loose file holds two and takes
    // precedence, so the deletion is refused.
    EXPECT_EQ(ref_remove("refs/heads/both", &one, 0), 1);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(repo.exists("refs/heads/both"));

    EXPECT_EQ(ref_remove("refs/heads/both", &two, 0), 0);
    EXPECT_FALSE(repo.exists("refs/heads/both"));
    EXPECT_FALSE(repo.exists("refs/heads/both.lock"));
    EXPECT_FALSE(repo.exists("logs/refs/heads/both"));
    // The header and the other reference's peeled line stay.
    EXPECT_EQ(repo.read("packed-refs"),
              "# vok packed refs: peeled \n" + hex(two) + " refs/tags/keep\n^" + hex(one) + "\n");
    content_id id;
    // Reading must fail now. If the packed line had survived, the name would resolve to one again.
    EXPECT_EQ(ref_read_id("refs/heads/both", &id), -1);

    // Packed only.
    EXPECT_EQ(ref_remove("refs/tags/keep", nullptr, 0), 0);
    // With the last reference gone the file stays, holding just its header.
    EXPECT_EQ(repo.read("packed-refs"), "# vok packed refs: peeled \n");
}

// The packed list may be cached from an earlier read, while another program can rewrite the file
// before the deletion locks it. Working from the cached list would lose references packed in
// between.
TEST(RefRemove, ThePackedFileIsRewrittenFromWhatItHoldsUnderTheLock)
{
    // Ids made from a first byte and zeros. No such objects are stored; the test is about the text
    // of the file.
    const std::string one = hex(content_id{{1}}), two = hex(content_id{{2}});
    const std::string three = hex(content_id{{3}});
    const std::string header = "# vok packed refs: peeled \n";
    struct rewrite {
        const char *what;
        std::string cached;  // the file when the packed list was read
        // Empty when the file does not change between the two moments.
        std::string locked;  // the file when the deletion takes its lock
        const char *name;
        std::string after;
    };
    // The third case shows that a name missing from the cached list must still be looked for in
    // the file. In the fourth the name is gone already, so the file is left byte for byte, down to
    // its missing last newline.
    const rewrite cases[] = {
        {"the dropped tag's peeled line goes, the others stay",
         header + one + " refs/heads/a\n" + two + " refs/tags/t\n^" + three + "\n" + three +
             " refs/tags/u\n^" + one + "\n",
         "", "refs/tags/t",
         header + one + " refs/heads/a\n" + three + " refs/tags/u\n^" + one + "\n"},
        {"a reference packed after the list was read survives",
         one + " refs/heads/a\n",
         header + one + " refs/heads/a\n" + two + " refs/heads/late\n", "refs/heads/a",
         header + two + " refs/heads/late\n"},
        {"a reference packed after the list was read goes all the same",
         two + " refs/heads/b\n", one + " refs/heads/a\n" + two + " refs/heads/b\n",
         "refs/heads/a", two + " refs/heads/b\n"},
        {"a reference already gone from the file leaves it alone",
         one + " refs/heads/a\n" + two + " refs/heads/b\n", two + " refs/heads/b",
         "refs/heads/a", two + " refs/heads/b"},
    };
    for (const rewrite &c : cases) {
        SCOPED_TRACE(c.what);
        scratch_repo repo;
        repo.write("packed-refs", c.cached);
        // Fills the cache from the first text. Without this call the deletion would read the file
        // for the first time after it changed, and a stale list would never come into play.
        ASSERT_NE(ref_packed_list(nullptr), nullptr);
        if (!c.locked.empty())
            repo.write("packed-refs", c.locked);
        EXPECT_EQ(ref_packed_drop(c.name), 0);
        EXPECT_EQ(repo.read("packed-refs"), c.after);
        EXPECT_FALSE(repo.exists("packed-refs.lock"));
    }
}

TEST(RefRemove, APackedLastLineWithoutNewlineIsKeptWhenAnotherGoes)
{
    scratch_repo repo;
    content_id one = repo.commit("one");
    content_id two = repo.commit("two");
    repo.write("packed-refs", hex(one) + " refs/heads/a\n" + hex(two) + " refs/heads/b");
    EXPECT_EQ(ref_remove("refs/heads/a", &one, 0), 0);
    // Once the file is rewritten, the kept last line gets the newline it lacked.
    EXPECT_EQ(repo.read("packed-refs"), hex(two) + " refs/heads/b\n");
}

TEST(RefRemove, ASymbolicReferenceGoesAloneOnlyWithoutFollowing)
{
    scratch_repo repo;
    content_id one = repo.commit("one");
    ASSERT_EQ(update("refs/heads/master", one, nullptr, nullptr), 0);
    ASSERT_EQ(update("refs/heads/other", one, nullptr, nullptr), 0);
    repo.write("refs/remotes/o/HEAD", "ref: refs/heads/master\n");
    repo.write("HEAD", "ref: refs/heads/other\n");

    // The symbolic file goes and its target stays. Without the flag master would have been
    // deleted.
    EXPECT_EQ(ref_remove("refs/remotes/o/HEAD", nullptr, ref_no_deref), 0);
    EXPECT_FALSE(repo.exists("refs/remotes/o/HEAD"));
    EXPECT_EQ(repo.read("refs/heads/master"), hex(one) + "\n");

    // Following, the end of the chain is what is deleted.
    EXPECT_EQ(ref_remove("HEAD", nullptr, 0), 0);
    EXPECT_FALSE(repo.exists("refs/heads/other"));
    // The head is left naming a branch that no longer exists.
    EXPECT_EQ(repo.read("HEAD"), "ref: refs/heads/other\n");
}

TEST(RefRename, MovesTheValueAndTheLog)
{
    scratch_repo repo;
    content_id one = repo.commit("one");
    ASSERT_EQ(update("refs/heads/old", one, nullptr, "created"), 0);
    // The new name lies one level deeper, so directories have to be made for both the reference
    // and its log.
    ASSERT_EQ(ref_rename_with_log("refs/heads/old", "refs/heads/new/name", "renamed"), 0);
    EXPECT_FALSE(repo.exists("refs/heads/old"));
    EXPECT_FALSE(repo.exists("logs/refs/heads/old"));
    EXPECT_EQ(repo.read("refs/heads/new/name"), hex(one) + "\n");
    // The old log moves along with its history, then gains a line with the same id on both sides,
    // since a rename does not change the value.
    EXPECT_EQ(lines_of(repo.read("logs/refs/heads/new/name")),
              (std::vector<std::string>{log_line(zeros, hex(one), "created"),
                                        log_line(hex(one), hex(one), "renamed")}));
    // The temporary reference with the moved value is still there after a successful rename.
    EXPECT_EQ(repo.read(ref_rename_temp_name), hex(one) + "\n");

    // Refused: a symbolic old name, a clash, and names that are not storable.
    repo.write("refs/heads/sym", "ref: refs/heads/new/name\n");
    ASSERT_EQ(update("refs/heads/x", one, nullptr, nullptr), 0);
    testing::internal::CaptureStderr();
    // The results differ: -1 for a symbolic old name or a new name that cannot be stored, 1 for a
    // clash. The clash arises because refs/heads/new/name is a file and cannot also be a
    // directory.
    EXPECT_EQ(ref_rename_with_log("refs/heads/sym", "refs/heads/sym2", "m"), -1);
    EXPECT_EQ(ref_rename_with_log("refs/heads/x", "refs/heads/new/name/deeper", "m"), 1);
    EXPECT_EQ(ref_rename_with_log("refs/heads/x", "config", "m"), -1);
    EXPECT_EQ(ref_rename_with_log("refs/heads/x", "refs/heads/../../x", "m"), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(repo.read("refs/heads/x"), hex(one) + "\n");
}

TEST(RefRename, AFailureHalfWayPutsTheReferenceAndItsLogBack)
{
    scratch_repo repo;
    content_id one = repo.commit("one");
    ASSERT_EQ(update("refs/heads/old", one, nullptr, "created"), 0);
    std::string log = repo.read("logs/refs/heads/old");
    // A log directory that holds a file stands where the new log must go:
    // the reference has already been removed when the move fails.
    repo.write("logs/refs/heads/new/keep", "x");

    testing::internal::CaptureStderr();
    EXPECT_EQ(ref_rename_with_log("refs/heads/old", "refs/heads/new", "renamed"), 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("refs/heads/new"), std::string::npos) << err;

    // The value and the log text must equal those from before the call, with no extra line from
    // putting the reference back.
    EXPECT_EQ(repo.read("refs/heads/old"), hex(one) + "\n");
    EXPECT_EQ(repo.read("logs/refs/heads/old"), log);
    EXPECT_FALSE(repo.exists("refs/heads/new"));
    EXPECT_EQ(repo.read("logs/refs/heads/new/keep"), "x");
    // The log passes through a temporary name during the move, and nothing may remain under it
    // once the log is back.
    EXPECT_FALSE(repo.exists(ref_rename_temp_log));
    // The mode must read 1 after a failure too: left at 0, later new branches would get no logs.
    EXPECT_EQ(ref_logging_mode, 1);
}

TEST(RefSymbolicLog, WritingWithAMessageLogsTheTargetsValue)
{
    scratch_repo repo;
    content_id one = repo.commit("one");
    content_id two = repo.commit("two");
    // No head file exists yet, so these two updates leave the head's log without lines.
    ASSERT_EQ(update("refs/heads/a", one, nullptr, nullptr), 0);
    ASSERT_EQ(update("refs/heads/b", two, nullptr, nullptr), 0);
    // The head had no value before, so the old id is zeros. The next switch logs from the value of
    // a to the value of b.
    ASSERT_EQ(ref_write_symbolic("HEAD", "refs/heads/a", "to a"), 0);
    ASSERT_EQ(ref_write_symbolic("HEAD", "refs/heads/b", "checkout: moving from a to b"), 0);
    // The target does not resolve: nothing is logged.
    ASSERT_EQ(ref_write_symbolic("HEAD", "refs/heads/unborn", "to nothing"), 0);
    EXPECT_EQ(lines_of(repo.read("logs/HEAD")),
              (std::vector<std::string>{log_line(zeros, hex(one), "to a"),
                                        log_line(hex(one), hex(two),
                                                 "checkout: moving from a to b")}));
}

} // namespace
