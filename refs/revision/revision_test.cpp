// Tests of revision expressions on a small history built with the object
// store's writers and the reference updates: a table of expressions and the
// ids they name, abbreviations made ambiguous on purpose (loose, packed and
// in alternates), the log selectors after a few updates, the previous-branch
// shorthand after switching the head between branches, upstreams, and the
// explanations of the full resolver.
#include "refs/revision/revision.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/config/config.h"
#include "base/config/settings.h"
#include "base/report/memory.h"
#include "base/testing/child_process.h"
#include "objects/hash/content_id.h"
#include "objects/hash/sha1.h"
#include "objects/pack/pack_read.h"
#include "objects/pack/pack_write.h"
#include "objects/records/object_table.h"
#include "objects/store/object_store.h"
#include "refs/names/ref_names.h"
#include "refs/store/ref_symbolic.h"
#include "refs/store/ref_test_support.h"
#include "refs/update/ref_update.h"

namespace {

using namespace ref_test;

// The length is passed explicitly because an id is binary and may hold zero bytes, at which a
// plain C string constructor would stop.
std::string raw(const content_id &id)
{
    return std::string(reinterpret_cast<const char *>(id.hash), content_id_size);
}

// Builds one entry as a tree object stores it: mode, space, name, a zero byte, then the raw id.
// The zero is added as a single char; a string literal "\0" would add nothing, since it ends at
// its first zero byte. Entries are joined by plain concatenation, so the caller puts them in the
// order the tree needs.
std::string tree_entry(const char *mode, const char *name, const content_id &id)
{
    return std::string(mode) + " " + name + '\0' + raw(id);
}

// Writes the headers in the fixed order tree, parents, author, committer, then an empty line and
// the message. The order of the parents vector decides what ^1 and ^2 mean later. An empty vector
// gives a root commit. The one date serves as both author and committer date, in UTC.
std::string commit_text(const content_id &tree, const std::vector<content_id> &parents,
                        unsigned long date, const std::string &message)
{
    std::string text = "tree " + hex(tree) + "\n";
    for (const auto &parent : parents)
        text += "parent " + hex(parent) + "\n";
    text += "author Wren Halloway <wren.halloway@example.org> " + std::to_string(date) + " +0000\n";
    text += "committer Wren Halloway <wren.halloway@example.org> " + std::to_string(date) + " +0000\n";
    return text + "\n" + message;
}

// An ASSERT macro leaves only the function it stands in, so after a failed update the calling test
// still runs on. The macro also needs this function to return void.
void set_ref(const char *name, const content_id &id, const char *message = "set")
{
    ASSERT_EQ(ref_update_or_report(message, name, id, nullptr, 0, ref_policy_report), 0) << name;
}

// Restores the ambiguity warning switch.
struct warn_ambiguous_scope {
    // The member initializer runs before the constructor body, so this holds the value from before
    // the change, and the destructor puts it back even when a test returns early from an ASSERT.
    int saved = ref_warn_ambiguous;
    explicit warn_ambiguous_scope(int value) { ref_warn_ambiguous = value; }
    ~warn_ambiguous_scope() { ref_warn_ambiguous = saved; }
};

// The repository: c1 <- c2 <- c3 <- merge, and c1 <- side <- merge; the
// branches main (at merge) and side, the annotated tag v1 (at merge), and
// "HEAD" on main.
struct history {
    // Declared first, so it is built before the two environment settings and destroyed after them.
    // The constructor body below runs once all three are in place.
    scratch_repo repo;
    test_support::scoped_env no_system{cfg_no_system_variable, "1"};
    test_support::scoped_env no_user{cfg_no_user_variable, "1"};
    content_id blob_a, blob_b, subtree, root, c1, c2, c3, side, merge, tag;

    // Objects are stored from the bottom up, because each text contains the ids of what it refers
    // to: blobs, then trees, then commits, then the tag. The commits share one root tree and
    // differ in parents, date and message. The date of side, 2500, lies between those of c2 and
    // c3, so date order and parent order are not the same thing here.
    history()
    {
        blob_a = repo.store("blob", "alpha\n");
        blob_b = repo.store("blob", "beta\n");
        subtree = repo.store("tree", tree_entry("100644", "b.txt", blob_b));
        root = repo.store("tree", tree_entry("100644", "a.txt", blob_a) +
                                      tree_entry("40000", "sub", subtree));
        c1 = repo.store("commit", commit_text(root, {}, 1000, "first commit\n"));
        c2 = repo.store("commit", commit_text(root, {c1}, 2000, "second commit\n\nbody text\n"));
        c3 = repo.store("commit", commit_text(root, {c2}, 3000, "third !x commit\n"));
        side = repo.store("commit", commit_text(root, {c1}, 2500, "side work\n"));
        merge = repo.store("commit", commit_text(root, {c3, side}, 4000, "merge side\n"));
        tag = repo.store("tag", "object " + hex(merge) +
                                    "\ntype commit\ntag v1\ntagger T <t@x> 4000 +0000\n\nv1\n");
        set_ref("refs/heads/main", merge);
        set_ref("refs/heads/side", side);
        set_ref("refs/tags/v1", tag);
        // The file is written directly and not through the reference functions, so whatever they
        // remember about references has to be dropped afterwards.
        repo.write("HEAD", "ref: refs/heads/main\n");
        ref_caches_invalidate();
    }
};

// Gives one comparable string for both outcomes. The word "fails" cannot be taken for an id, since
// it holds letters that are not hex digits.
std::string resolve(const std::string &expression)
{
    content_id id;
    if (revname_to_id(expression.c_str(), &id))
        return "fails";
    return hex(id);
}

TEST(Revision, ExpressionsNameTheExpectedObjects)
{
    history h;
    // Seven digits are enough to name c2 alone in this small repository. The upper case copy
    // checks that abbreviations are matched without regard to case.
    std::string c2_short = hex(h.c2).substr(0, 7);
    std::string c2_upper = c2_short;
    for (char &c : c2_upper)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    // Parents are followed one step at a time: main~3 goes from merge to c3, c2 and c1, while
    // main^2~1 goes to side and then c1. A bare v1 stays the tag object, but v1^0 peels it to the
    // commit. Text before "-g" is not checked, as "my-grand-g" shows. In a message search "!!"
    // stands for one literal "!", and ":/body" matches below the subject line. If the short id has
    // no letters, its two spellings are one map key and the second is dropped, which does no harm.
    const std::map<std::string, content_id> cases = {
        {"main", h.merge},
        {"heads/main", h.merge},
        {"refs/heads/main", h.merge},
        {"HEAD", h.merge},
        {"side", h.side},
        {"v1", h.tag},
        {"tags/v1", h.tag},
        {"main^", h.c3},
        {"main^1", h.c3},
        {"main^2", h.side},
        {"main^0", h.merge},
        {"v1^0", h.merge},
        {"v1~0", h.merge},
        {"main~", h.c3},
        {"main~1", h.c3},
        {"main~2", h.c2},
        {"main~3", h.c1},
        {"main^2~1", h.c1},
        {"main~2^", h.c1},
        {"v1^{}", h.merge},
        {"v1^{commit}", h.merge},
        {"v1^{tree}", h.root},
        {"main^{tree}", h.root},
        {"main:a.txt", h.blob_a},
        {"main:sub", h.subtree},
        {"main:sub/b.txt", h.blob_b},
        {"main:", h.root},
        {"v1:sub/b.txt", h.blob_b},
        {"main^2:a.txt", h.blob_a},
        {hex(h.c2), h.c2},
        {c2_short, h.c2},
        {c2_upper, h.c2},
        {"v1-2-g" + c2_short, h.c2},
        {"my-grand-g" + c2_short, h.c2},
        {":/second", h.c2},
        {":/^third", h.c3},
        {":/!!x", h.c3},
        {":/body", h.c2},
        {":/work", h.side},
    };
    for (const auto &[expression, expected] : cases)
        EXPECT_EQ(resolve(expression), hex(expected)) << expression;

    // The expressions fail for different reasons: missing parents, unknown names, malformed paths,
    // an impossible peel, a search without a match. Note "v1^{tag}", which is expected to fail
    // although v1 names a tag object; peeling to a tag is tested through revname_peel_to_type
    // instead.
    const std::string failing[] = {
        "main^3",        // no third parent
        "main~4",        // beyond the root
        "main~3^",       // the root has no parent
        "nosuch",
        "heads/../main", // a dots-only component is never guessed
        "main/",
        "/main",
        "main:nosuch",
        "main:a.txt/x",
        "nosuch:a.txt",
        hex(h.c2).substr(0, 3), // too short to be an abbreviation
        "v1^{tag}",
        "main^{blob}",
        ":/no commit says this",
        ":/first!x",
        ":a.txt",        // the index forms find nothing without an index
        ":0:a.txt",
        ":2:a.txt",
        "",
    };
    // Some of these failures may print errors. They are captured and dropped to keep the test
    // output readable, as only the result counts here.
    testing::internal::CaptureStderr();
    for (const std::string &expression : failing)
        EXPECT_EQ(resolve(expression), "fails") << expression;
    testing::internal::GetCapturedStderr();
}

TEST(Revision, LongSuffixChainsDoNotExhaustTheStack)
{
    // Each suffix leaves the commit unchanged, so a resolver that called itself once per suffix
    // would nest 100000 calls deep. The closing ~3 and ^{tree} make the answer depend on the whole
    // chain: merge goes three steps back to c1, and the tag peels to the root tree.
    history h;
    std::string parents = "main";
    std::string peels = "v1";
    for (int i = 0; i < 100000; i++) {
        parents += "^0";
        peels += "^{}";
    }
    EXPECT_EQ(resolve(parents + "~3"), hex(h.c1));
    EXPECT_EQ(resolve(peels + "^{tree}"), hex(h.root));
}

TEST(Revision, ParentSuffixesOfNonCommitsAreReported)
{
    // A blob is a good answer in itself; only the parent suffix after a tree is refused, and the
    // error has to contain the id of that tree. The second capture starts afresh, so the blob
    // message cannot be confused with the first one.
    history h;
    testing::internal::CaptureStderr();
    EXPECT_EQ(resolve("main:a.txt"), hex(h.blob_a));
    EXPECT_EQ(resolve("main^{tree}^"), "fails");
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find(hex(h.root)), std::string::npos) << errors;
    testing::internal::CaptureStderr();
    EXPECT_EQ(resolve("main^{blob}"), "fails");
    errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("main^{blob}: expected blob type"), std::string::npos) << errors;
}

TEST(Revision, FullHexIdWinsOverAReferenceOfThatName)
{
    // A branch is given the 40 digits of c1 as its name but points at c2, so the two readings have
    // different answers. Without a prefix the text is taken as an id; with "heads/" in front it no
    // longer is one, and the reference is found.
    history h;
    std::string name = "refs/heads/" + hex(h.c1);
    set_ref(name.c_str(), h.c2);
    EXPECT_EQ(resolve(hex(h.c1)), hex(h.c1));
    EXPECT_EQ(resolve("heads/" + hex(h.c1)), hex(h.c2));
}

TEST(Revision, ContextAndModeOfTreePaths)
{
    // Checks what the resolver reports besides the id. A mode is known only when a path inside a
    // tree was named: "main:" names the root tree itself and so has no mode, although it does fill
    // in the tree field.
    history h;
    const struct {
        const char *expression;
        uint32_t mode;
        const char *path;
        bool has_tree;
    } cases[] = {
        {"main:a.txt", 0100644, "a.txt", true},
        {"main:sub", 040000, "sub", true},
        {"main", revname_no_mode, "", false},
        {"main:", revname_no_mode, "", true},
    };
    for (const auto &c : cases) {
        content_id id;
        revname_context context;
        ASSERT_EQ(revname_resolve_with_context(c.expression, &id, &context, 1, nullptr), 0)
            << c.expression;
        EXPECT_EQ(context.mode, c.mode) << c.expression;
        EXPECT_STREQ(context.path, c.path) << c.expression;
        // The tree field holds the id that the part before the colon resolved to, here the merge
        // commit and not its root tree. Without a colon it is expected to be all zeros, which is
        // 40 zero digits in hex.
        EXPECT_EQ(hex(context.tree), c.has_tree ? hex(h.merge) : std::string(40, '0'))
            << c.expression;
        uint32_t mode = 0;
        ASSERT_EQ(revname_resolve_with_mode(c.expression, &id, &mode, 1, nullptr), 0);
        EXPECT_EQ(mode, c.mode) << c.expression;
    }
    // A long path is kept cut to the context's size.
    std::string long_path = "main:" + std::string(300, 'p');
    content_id id;
    revname_context context;
    // The lookup fails because there is no such entry, yet the path is filled in all the same. Its
    // 300 characters are cut so that the terminating zero still fits, hence the size minus one.
    EXPECT_EQ(revname_resolve_with_context(long_path.c_str(), &id, &context, 1, nullptr), -1);
    EXPECT_EQ(strlen(context.path), revname_path_size - 1);
}

// Objects stay in a table after a search, so a mark left behind could mislead a later walk that
// uses the same bit. The search for the first commit's message must have put all five commits into
// the table, and bit 20 has to be clear again on each.
TEST(Revision, MessageSearchLeavesNoMarks)
{
    history h;
    EXPECT_EQ(resolve(":/first"), hex(h.c1));
    for (const content_id &id : {h.c1, h.c2, h.c3, h.side, h.merge}) {
        repo_object *object = obj_table_find(id);
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(object->marks & (1u << 20), 0u) << hex(id);
    }
}

// d1 and d2 both have the parents c2 and side. Neither of these is an ancestor of the other, as
// both descend directly from c1, so the pair has two best common ancestors and no single answer.
TEST(Revision, SymmetricFormGivesTheSingleMergeBase)
{
    history h;
    content_id d1 = h.repo.store("commit", commit_text(h.root, {h.c2, h.side}, 5000, "d1\n"));
    content_id d2 = h.repo.store("commit", commit_text(h.root, {h.c2, h.side}, 5001, "d2\n"));
    set_ref("refs/heads/d1", d1);
    set_ref("refs/heads/d2", d2);
    // An omitted end stands for "HEAD", so "..." compares merge with itself, and "side..." gives
    // side because side is already an ancestor of merge. The pair main~2 and main^2 is c2 and
    // side, which meet at c1. Text without dots resolves as an ordinary expression.
    const std::pair<const char *, std::string> cases[] = {
        {"c3...side", "fails"}, // no such names
        {"main^1...side", hex(h.c1)},
        {"main~2...main^2", hex(h.c1)},
        {"...", hex(h.merge)},
        {"side...", hex(h.side)},
        {"...side", hex(h.side)},
        {"main", hex(h.merge)},
        {"d1...d2", "fails"}, // two merge bases
    };
    testing::internal::CaptureStderr();
    for (const auto &[expression, expected] : cases) {
        content_id id;
        std::string got =
            revname_resolve_symmetric_base(expression, &id) ? "fails" : hex(id);
        EXPECT_EQ(got, expected) << expression;
    }
    testing::internal::GetCapturedStderr();
}

// Adds a tag called main beside the branch main, at a different commit, so the answer shows which
// rule won. A second branch is a symbolic reference to a target that does not exist.
TEST(Revision, AmbiguousShortNames)
{
    history h;
    set_ref("refs/tags/main", h.c1);
    std::string name = "refs/heads/dangling";
    h.repo.write(name, "ref: refs/heads/nothing\n");
    ref_caches_invalidate();
    {
        warn_ambiguous_scope warn(1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(resolve("main"), hex(h.c1)); // the tag rule comes first
        std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_NE(errors.find("refname 'main' is ambiguous"), std::string::npos) << errors;

        content_id id;
        char *full = nullptr;
        // With warnings on, the guess goes on after the first match and returns the number of
        // matches, here 2. The id and full name still come from the first matching rule. The name
        // is a new text that the caller frees.
        EXPECT_EQ(revname_guess_ref("main", 4, &id, &full), 2);
        EXPECT_STREQ(full, "refs/tags/main");
        free(full);

        testing::internal::CaptureStderr();
        EXPECT_EQ(resolve("dangling"), "fails");
        errors = testing::internal::GetCapturedStderr();
        EXPECT_NE(errors.find("ignoring dangling symbolic reference refs/heads/dangling"),
                  std::string::npos)
            << errors;
    }
    {
        // With the switch off the same name gives a count of 1, although two references match: the
        // guess ends at the first one. The count is therefore only a measure of ambiguity while
        // warnings are on.
        warn_ambiguous_scope warn(0);
        testing::internal::CaptureStderr();
        EXPECT_EQ(resolve("main"), hex(h.c1));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        content_id id;
        char *full = nullptr;
        EXPECT_EQ(revname_guess_ref("main", 4, &id, &full), 1);
        free(full);
    }
    content_id id;
    // Starts from a pointer that is neither null nor usable, so the check below shows that the
    // call itself stores null when nothing matches. It is never followed or freed.
    char *full = reinterpret_cast<char *>(1);
    EXPECT_EQ(revname_guess_ref("nosuch", 6, &id, &full), 0);
    EXPECT_EQ(full, nullptr);
}

// ---------------------------------------------------------------------------
// Abbreviations.

// Two blob contents whose ids share at least digits leading hex digits.
std::pair<std::string, std::string> colliding_blobs(size_t digits, const std::string &label)
{
    // Hashes numbered contents and remembers the first content seen for each prefix until one
    // repeats. Five digits allow 16^5 = 1048576 prefixes, but by the birthday effect a repeat is
    // to be expected after roughly 1300 tries. The result is the same on each run, as the counter
    // starts at 0 and only the label varies. The two ids may agree in more digits than asked for,
    // so callers measure the real length with common_digits.
    std::map<std::string, std::string> seen;
    for (int i = 0;; i++) {
        std::string content = label + " " + std::to_string(i) + "\n";
        content_id id;
        odb_hash_buffer(content.data(), content.size(), "blob", &id);
        std::string prefix = hex(id).substr(0, digits);
        auto found = seen.find(prefix);
        if (found != seen.end())
            return {found->second, content};
        seen[prefix] = content;
    }
}

content_id blob_id(const std::string &content)
{
    content_id id;
    odb_hash_buffer(content.data(), content.size(), "blob", &id);
    return id;
}

// Equal ids give the full 40. For different ids the result plus one is the shortest length that
// tells the two apart.
size_t common_digits(const content_id &a, const content_id &b)
{
    std::string x = hex(a), y = hex(b);
    size_t n = 0;
    while (n < x.size() && x[n] == y[n])
        n++;
    return n;
}

// Writes the blob as a loose file below the object directory, whether or
// not the store holds it already.
void write_loose(const std::string &objects_dir, const std::string &content)
{
    // A loose object is the zlib-compressed form of type, space, decimal size, zero byte and
    // content. The same header goes into the hash of the id, but the file name comes from blob_id,
    // so content and name have to describe the same blob.
    std::string whole = "blob " + std::to_string(content.size());
    whole.push_back('\0');
    whole += content;
    uLongf size = compressBound(whole.size());
    std::string deflated(size, '\0');
    // On entry size is the room available, on return the number of bytes really written. The
    // string keeps its larger length, so it is cut to size when it goes to the file.
    compress(reinterpret_cast<Bytef *>(deflated.data()), &size,
             reinterpret_cast<const Bytef *>(whole.data()), whole.size());
    // The first two hex digits name the directory and the other 38 the file.
    std::string name = hex(blob_id(content));
    write_file(objects_dir + "/" + name.substr(0, 2) + "/" + name.substr(2),
               deflated.substr(0, size));
}

// Writes a pack of blobs and its index into the objects directory.
void write_blob_pack(const std::string &objects_dir, const std::vector<std::string> &blobs)
{
    // Builds the pack in memory as one string: a 12-byte header, the entries, and a checksum over
    // all of it. Offsets and checksums for the index are collected on the way, so pack and index
    // always describe the same bytes.
    std::string pack("PACK", 4);
    // Version 2 and the number of blobs, each as four bytes with the highest first. Four blobs
    // give the bytes 0, 0, 0, 4.
    for (uint32_t value : {2u, static_cast<uint32_t>(blobs.size())})
        for (int shift = 24; shift >= 0; shift -= 8)
            pack.push_back(static_cast<char>(value >> shift));
    // Created at its full size, because pointers to the elements are collected below and would
    // dangle if the vector grew.
    std::vector<packidx_record> records(blobs.size());
    std::vector<packidx_record *> pointers;
    for (size_t i = 0; i < blobs.size(); i++) {
        records[i].id = blob_id(blobs[i]);
        // The offset has to be taken before the entry is appended. The first one is 12, the length
        // of the header.
        records[i].offset = pack.size();
        unsigned char header[16];
        // Type 3 is a blob in the pack format. The size in the entry header is that of the content
        // before compression.
        size_t used = pack_encode_entry_header(3, blobs[i].size(), header);
        std::string entry(reinterpret_cast<char *>(header), used);
        uLongf size = compressBound(blobs[i].size());
        std::string deflated(size, '\0');
        compress(reinterpret_cast<Bytef *>(deflated.data()), &size,
                 reinterpret_cast<const Bytef *>(blobs[i].data()), blobs[i].size());
        entry.append(deflated.data(), size);
        // The index keeps a checksum of the entry as it lies in the pack, so it covers the entry
        // header and the compressed data, not the content.
        records[i].crc32 = static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef *>(entry.data()), entry.size()));
        pack += entry;
        pointers.push_back(&records[i]);
    }
    // The pack ends with the SHA-1 of everything before it, so the hash has to be finished before
    // the trailer is appended.
    sha1_state state;
    sha1_start(&state);
    sha1_feed(&state, pack.data(), pack.size());
    unsigned char trailer[content_id_size];
    sha1_finish(trailer, &state);
    pack.append(reinterpret_cast<char *>(trailer), content_id_size);

    // The blob count and eight digits of the first id make up the file name. The pack and its
    // index need the same stem to be found as a pair. At least one blob is needed, since the first
    // record is read here.
    std::string stem = objects_dir + "/pack/pack-" + std::to_string(blobs.size()) +
                       hex(records[0].id).substr(0, 8);
    write_file(stem + ".pack", pack);
    unsigned char pack_id[content_id_size];
    memcpy(pack_id, trailer, content_id_size);
    std::string index = stem + ".idx";
    // The index records the checksum of its pack, which ties the two files together. The text that
    // packidx_write returns is not needed and is freed at once.
    free(packidx_write(index.c_str(), pointers.data(), static_cast<uint32_t>(pointers.size()),
                       pack_id));
}

TEST(RevisionAbbrev, LooseObjectsAmbiguousOnPurpose)
{
    scratch_repo repo;
    auto [first, second] = colliding_blobs(5, "loose");
    content_id one = repo.store("blob", first);
    content_id two = repo.store("blob", second);
    // The pair was found by five equal digits but may share more, so unique abbreviations are cut
    // at shared + 1 and not at a fixed six.
    size_t shared = common_digits(one, two);
    std::string prefix = hex(one).substr(0, 5);

    // Texts that are too short, too long or not hex give "none" and not "ambiguous", even where
    // their digits would match both objects. The pointers refer to the two local ids, which
    // outlive the table.
    const struct {
        std::string text;
        int quiet_result;
        const content_id *found;
    } cases[] = {
        {prefix.substr(0, 4), revname_abbrev_ambiguous, nullptr},
        {prefix, revname_abbrev_ambiguous, nullptr},
        {hex(one).substr(0, shared + 1), revname_abbrev_found, &one},
        {hex(two).substr(0, shared + 1), revname_abbrev_found, &two},
        {hex(one), revname_abbrev_found, &one},
        {prefix.substr(0, 3), revname_abbrev_none, nullptr},
        {prefix + "z", revname_abbrev_none, nullptr},
        {hex(one) + "0", revname_abbrev_none, nullptr},
        {"", revname_abbrev_none, nullptr},
    };
    for (const auto &c : cases) {
        content_id id;
        EXPECT_EQ(revname_find_abbrev(c.text.data(), c.text.size(), &id, 1), c.quiet_result)
            << c.text;
        if (c.found) {
            EXPECT_EQ(hex(id), hex(*c.found)) << c.text;
        }
    }

    // An odd last digit is compared as a half byte.
    std::string odd = hex(one).substr(0, 39);
    // Takes 39 right digits and a wrong last one. The first 39 are 19 whole bytes and the upper
    // half of the last byte, and find the object; with the fortieth digit included, nothing
    // matches.
    odd += hex(one)[39] == '0' ? '1' : '0';
    content_id id;
    EXPECT_EQ(revname_find_abbrev(odd.substr(0, 39).data(), 39, &id, 1), revname_abbrev_found);
    EXPECT_EQ(revname_find_abbrev(odd.data(), 40, &id, 1), revname_abbrev_none);

    testing::internal::CaptureStderr();
    // The last argument 0 turns the messages on, and an ambiguous text then gives -1 with an error
    // in place of the quiet result. The resolver has to report the same ambiguity.
    EXPECT_EQ(revname_find_abbrev(prefix.data(), 5, &id, 0), -1);
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("short id " + prefix + " is ambiguous"), std::string::npos) << errors;
    testing::internal::CaptureStderr();
    EXPECT_EQ(resolve(prefix), "fails");
    errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("short id " + prefix + " is ambiguous"), std::string::npos) << errors;

    // The shortest abbreviation goes one digit past the shared prefix.
    const std::pair<int, std::string> shortest[] = {
        {0, hex(one)},
        {40, hex(one)},
        {2, hex(one).substr(0, shared + 1)},
        {4, hex(one).substr(0, shared + 1)},
        {static_cast<int>(shared + 3), hex(one).substr(0, shared + 3)},
    };
    // Both 0 and 40 ask for the whole id. A wish for 2 is raised to the minimum of 4 and then
    // lengthened until the id is unique: with 5 shared digits the result has 6. A wish longer than
    // needed is kept, so 8 stays 8.
    for (const auto &[wanted, expected] : shortest)
        EXPECT_EQ(revname_shortest_abbrev(one, wanted), expected) << wanted;

    // A missing object gets the first length at which nothing matches.
    content_id missing = one;
    // Flipping the lowest bit changes only the last hex digit. The first 39 digits still match the
    // stored object, so nothing shorter than the full 40 is free of matches.
    missing.hash[content_id_size - 1] ^= 1;
    std::string missing_text = revname_shortest_abbrev(missing, 4);
    EXPECT_EQ(missing_text, hex(missing).substr(0, 40));
    // No stored object begins like this one, so the wished length is used as it is, and a wish for
    // 1 is raised to the minimum of 4.
    content_id lonely = blob_id("nothing like it");
    EXPECT_EQ(revname_shortest_abbrev(lonely, 7), hex(lonely).substr(0, 7));
    EXPECT_EQ(revname_shortest_abbrev(lonely, 1), hex(lonely).substr(0, 4));
}

// Packed objects (two sharing a prefix in one pack, one sharing a prefix
// with a loose object, one stored both ways) and alternate objects: a line
// for each lookup that does not give what it should.
std::string check_packed_and_alternate()
{
    // Runs in a child process, so it reports through the returned text and not through EXPECT
    // macros; an empty text means that each lookup was right. Three labels give three independent
    // colliding pairs, one for each kind of storage that has to be compared.
    scratch_repo repo;
    auto [packed_a, packed_b] = colliding_blobs(5, "packed");
    auto [loose_x, packed_y] = colliding_blobs(5, "mixed");
    auto [alt_p, alt_q] = colliding_blobs(5, "alternate");
    std::string shared_blob = "in both places\n";
    fs::create_directories(repo.at("objects/pack"));
    write_blob_pack(repo.at("objects"), {packed_a, packed_b, packed_y, shared_blob});
    write_loose(repo.at("objects"), loose_x);
    write_loose(repo.at("objects"), shared_blob);

    // An alternate object directory with loose objects of its own, one of
    // them stored in the repository's own directory too.
    std::string other = repo.at("other-objects");
    repo.write("objects/info/alternates", other + "\n");
    write_loose(other, alt_p);
    write_loose(other, alt_q);
    write_loose(repo.at("objects"), alt_p);

    std::string failures;
    auto check = [&](const std::string &label, const std::string &text, int expected,
                     const std::string *content) {
        content_id id;
        // The id is compared only when the result is the expected one, so an id that a failed
        // lookup did not set is not reported. A null content means that only the result matters,
        // as for ambiguous texts.
        int result = revname_find_abbrev(text.data(), text.size(), &id, 1);
        if (result != expected || (content && hex(id) != hex(blob_id(*content))))
            failures += label + ": " + std::to_string(result) + "\n";
    };
    // The pack was written as plain files, so the list of packs has to be read anew before the
    // first lookup.
    pack_rescan_list();

    std::string a = hex(blob_id(packed_a));
    std::string x = hex(blob_id(loose_x));
    std::string p = hex(blob_id(alt_p));
    std::string s = hex(blob_id(shared_blob));
    // These are the real lengths of the common prefixes, so that one digit more picks a single
    // object from each pair.
    size_t ab = common_digits(blob_id(packed_a), blob_id(packed_b));
    size_t xy = common_digits(blob_id(loose_x), blob_id(packed_y));
    size_t pq = common_digits(blob_id(alt_p), blob_id(alt_q));
    check("two in one pack", a.substr(0, 5), revname_abbrev_ambiguous, nullptr);
    check("one of the pack", a.substr(0, ab + 1), revname_abbrev_found, &packed_a);
    check("loose against packed", x.substr(0, 5), revname_abbrev_ambiguous, nullptr);
    check("loose alone", x.substr(0, xy + 1), revname_abbrev_found, &loose_x);
    // One object stored twice must count as one match. The same holds for alt_p below, which is
    // both in the alternate directory and in the repository's own.
    check("loose and packed copy", s.substr(0, 8), revname_abbrev_found, &shared_blob);
    check("alternate pair", p.substr(0, 5), revname_abbrev_ambiguous, nullptr);
    check("alternate and own copy", p.substr(0, pq + 1), revname_abbrev_found, &alt_p);
    check("alternate only", hex(blob_id(alt_q)).substr(0, pq + 1),
          revname_abbrev_found, &alt_q);
    // Shortening has to look into packs as well: the other packed blob forces one digit past the
    // shared prefix, although only 4 were asked for.
    if (std::string(revname_shortest_abbrev(blob_id(packed_a), 4)) != a.substr(0, ab + 1))
        failures += "shortest packed\n";
    return failures;
}

// The pack list and the alternates are loaded once per process, so these
// cases run in a fresh process of their own.
TEST(RevisionAbbrev, PackedAndAlternateObjects)
{
    // Both checks are needed: the status shows that the child ended normally, the empty output
    // that no lookup was reported wrong.
    test_support::child_result r = test_support::run_in_fresh_process(check_packed_and_alternate);
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(r.output, "");
}

// Looks up one prefix three times: with one object stored, with its directory moved away, and
// after a second object with the same prefix was written.
TEST(RevisionAbbrev, FanOutDirectoriesAreListedOnceAndAgainAfterAWrite)
{
    scratch_repo repo;
    auto [first, second] = colliding_blobs(5, "listed once");
    content_id one = repo.store("blob", first);
    std::string prefix = hex(one).substr(0, 5);
    auto lookup = [&](content_id *id) {
        return revname_find_abbrev(prefix.data(), prefix.size(), id, 1);
    };
    content_id found;
    ASSERT_EQ(lookup(&found), revname_abbrev_found);
    EXPECT_EQ(hex(found), hex(one));

    // The directory is not read again: with it moved away the object is
    // still found.
    std::string fanout = repo.at("objects/" + hex(one).substr(0, 2));
    fs::rename(fanout, fanout + ".away");
    EXPECT_EQ(lookup(&found), revname_abbrev_found);
    EXPECT_EQ(hex(found), hex(one));
    // The directory has to be back in place before the next write, because the second blob shares
    // five digits with the first and so belongs in the same directory.
    fs::rename(fanout + ".away", fanout);

    // An object written by this process into that directory is seen.
    content_id two = repo.store("blob", second);
    // Makes sure that both objects really share the prefix; otherwise a lookup that missed the new
    // object could not be told from one that rightly found a single match.
    ASSERT_EQ(hex(two).substr(0, 5), prefix);
    EXPECT_EQ(lookup(&found), revname_abbrev_ambiguous);
}

// ---------------------------------------------------------------------------
// Reference logs and branch shorthands.

// main moved three times, at 1700000000, 1700001000 and 1700002000.
struct logged_history : history {
    // The base constructor has already set main once, which would add an entry of its own to the
    // log. Removing the branch first leaves a log of exactly three entries, c1, c2 and c3.
    // Afterwards main is at c3 and no longer at merge.
    logged_history()
    {
        const std::pair<const char *, content_id> moves[] = {
            {"1700000000 +0000", c1}, {"1700001000 +0000", c2}, {"1700002000 +0000", c3}};
        EXPECT_EQ(ref_remove("refs/heads/main", nullptr, 0), 0);
        for (const auto &[date, id] : moves) {
            // The date has to be in the environment while the reference is updated, since that is
            // when the log entry gets its time. It is taken back at the end of each turn.
            test_support::scoped_env when("VOK_COMMITTER_DATE", date);
            set_ref("refs/heads/main", id, "move");
        }
        ref_caches_invalidate();
    }
};

TEST(RevisionLog, SelectorsAfterAFewUpdates)
{
    logged_history h;
    // Small numbers count back from the newest entry, large ones are seconds. At 1700001500 main
    // had made its second move but not its third, so the answer is c2; an entry counts from its
    // own second on, so 1700002000 gives c3. The written date is the same moment as 1700001500,
    // since 1700000000 is 22:13:20 UTC on that day and 1500 seconds are 25 minutes.
    const std::pair<const char *, content_id> cases[] = {
        {"main@{0}", h.c3},
        {"main@{1}", h.c2},
        {"main@{2}", h.c1},
        {"heads/main@{1}", h.c2},
        {"refs/heads/main@{1}", h.c2},
        {"@{0}", h.c3},
        {"@{1}", h.c2},
        {"HEAD@{0}", h.c3}, // HEAD has no log; main's is used
        {"main@{1700001500}", h.c2},
        {"main@{1700002000}", h.c3},
        {"main@{2023-11-14 22:38:20 +0000}", h.c2},
        {"main@{1}~1", h.c1},
        {"main@{1}^{tree}", h.root},
        {"main@{1}:a.txt", h.blob_a},
    };
    for (const auto &[expression, expected] : cases)
        EXPECT_EQ(resolve(expression), hex(expected)) << expression;

    testing::internal::CaptureStderr();
    for (const char *expression : {"side@{1}x", "nosuch@{1}", "main@{-1}", "main@{not a date}",
                                   "main/@{1}", "tags/v1@{0}"})
        EXPECT_EQ(resolve(expression), "fails") << expression;
    testing::internal::GetCapturedStderr();

    // Before the log begins: a warning and the first entry's value.
    testing::internal::CaptureStderr();
    // A time before the first entry is no failure: the oldest known value is returned along with
    // the warning.
    EXPECT_EQ(resolve("main@{1600000000}"), hex(h.c1));
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("log for 'main' only goes back to"), std::string::npos) << errors;

    // Counting past the log ends the program.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Three entries have the numbers 0 to 2, so 3 is already one too many. Unlike a time that is
    // too early, this ends the process with status 128, so each case runs in a child.
    for (const char *beyond : {"main@{3}", "main@{5}"})
        EXPECT_EXIT(resolve(beyond), testing::ExitedWithCode(128),
                    "log for 'main' only has 3 entries")
            << beyond;
}

TEST(RevisionLog, RefhistGuessNeedsALog)
{
    logged_history h;
    content_id id;
    char *full = nullptr;
    // Works like revname_guess_ref but counts only references that have a log, and gives the name
    // of the one whose log is to be read. The caller frees that name.
    EXPECT_EQ(revname_guess_refhist("main", 4, &id, &full), 1);
    EXPECT_STREQ(full, "refs/heads/main");
    EXPECT_EQ(hex(id), hex(h.c3));
    free(full);
    // Tags get no log.
    EXPECT_EQ(revname_guess_refhist("v1", 2, &id, &full), 0);
    // The pointer still held the freed name from the call before, so null here shows that the call
    // resets it when nothing is found.
    EXPECT_EQ(full, nullptr);
    // A symbolic reference whose target has the log counts with that name.
    h.repo.write("refs/heads/alias", "ref: refs/heads/main\n");
    ref_caches_invalidate();
    EXPECT_EQ(revname_guess_refhist("alias", 5, &id, &full), 1);
    EXPECT_STREQ(full, "refs/heads/main");
    free(full);
}

// Log entries are recognised by exactly these texts when '@{-N}' is looked up. Changing one would
// make the switches already recorded in a log invisible, so layout and lengths are pinned down
// here.
TEST(RevisionShorthand, SwitchMessageLayout)
{
    EXPECT_EQ(strlen(revname_switch_opening), 22u);
    EXPECT_EQ(strlen(revname_switch_separator), 4u);
    EXPECT_EQ(strlen(revname_upstream_long), 11u);
    EXPECT_EQ(strlen(revname_upstream_short), 4u);
    char *message = revname_switch_message("main", "side");
    EXPECT_STREQ(message, "checkout: moving from main to side");
    free(message);
}

// Points "HEAD" at a branch with the message of a branch switch.
void switch_to(const char *from, const char *to)
{
    // The name of the branch that is left is only text in the message; nothing here checks that
    // "HEAD" was on it. '@{-N}' reads nothing but these messages, so callers have to give the
    // names in a consistent chain.
    char *message = revname_switch_message(from, to);
    std::string target = std::string("refs/heads/") + to;
    ASSERT_EQ(ref_write_symbolic("HEAD", target.c_str(), message), 0);
    free(message);
}

// The result has a meaning only when consumed is positive; for 0 and -1 the callers look at the
// count alone. The buffer is copied before its scope ends.
std::string expand(const std::string &text, int *consumed)
{
    text_buf buffer;
    tbuf_scope scope(buffer);
    *consumed = revname_expand_branch_shorthand(text.data(), text.size(), &buffer);
    return std::string(buffer.data, buffer.length);
}

TEST(RevisionShorthand, PreviousBranchesAfterSwitchingHead)
{
    history h;
    set_ref("refs/heads/topic", h.c2);
    switch_to("main", "side");
    switch_to("side", "topic");
    switch_to("topic", "main");
    // The log lists the branches left as main, side, topic, and N counts from the end: '@{-1}' is
    // element 3 - 1 = 2, topic, and '@{-3}' is element 0, main. With N = 4 the form is right but
    // the log too short, which gives 0, while -1 means that the text is no shorthand at all. N = 0
    // counts as no shorthand. In '@{-1}~2' only the five characters of the form are consumed, and
    // the rest is left to the resolver.
    const struct {
        const char *text;
        int consumed;
        const char *expansion;
    } cases[] = {
        {"@{-1}", 5, "topic"},
        {"@{-2}", 5, "side"},
        {"@{-3}", 5, "main"},
        {"@{-4}", 0, ""},
        {"@{-0}", -1, ""},
        {"@{-}", -1, ""},
        {"@{-1x}", -1, ""},
        {"@{1}", -1, ""},
        {"main", -1, ""},
        {"@{-1}~2", 5, "topic"},
    };
    for (const auto &c : cases) {
        int consumed = 0;
        std::string expansion = expand(c.text, &consumed);
        EXPECT_EQ(consumed, c.consumed) << c.text;
        if (consumed > 0) {
            EXPECT_EQ(expansion, c.expansion) << c.text;
        }
    }
    // The same forms through the full resolver, where the rest of the text is applied to the
    // branch found: '@{-1}~1' is topic~1, so c2 leads to c1.
    const std::pair<const char *, std::string> resolved[] = {
        {"@{-1}", hex(h.c2)},
        {"@{-2}", hex(h.side)},
        {"@{-3}", hex(h.merge)},
        {"@{-1}~1", hex(h.c1)},
        {"@{-2}^{tree}", hex(h.root)},
        {"@{-4}", "fails"},
        {"@{-1}x}", "fails"},
    };
    testing::internal::CaptureStderr();
    for (const auto &[expression, expected] : resolved)
        EXPECT_EQ(resolve(expression), expected) << expression;
    testing::internal::GetCapturedStderr();

    // A left "branch" that would expand into itself is no branch.
    h.repo.write("logs/HEAD", h.repo.read("logs/HEAD") + hex(h.merge) + " " + hex(h.merge) +
                                  " Wren Halloway <wren.halloway@example.org> 1700000000 +0100\t" +
                                  revname_switch_opening + "@{-1}" + revname_switch_separator +
                                  "main\n");
    // The entry just added is the newest switch, but the name it leaves contains "@{" before the
    // separator and is skipped. '@{-1}' is therefore still topic. If it were counted, the
    // expansion would give '@{-1}' again without end.
    EXPECT_EQ(resolve("@{-1}"), hex(h.c2));
    EXPECT_EQ(resolve("@{-1}~1"), hex(h.c1));

    // Switches far back in a log longer than the first look are found too.
    std::string filler;
    std::string line = hex(h.merge) + " " + hex(h.merge) +
                       " Wren Halloway <wren.halloway@example.org> 1700000000 +0100\tcommit: filler\n";
    // The first look reads the last 40960 bytes of the log, so 50000 bytes of other entries push
    // the switches out of its reach. It finds fewer than three, and the whole log is read instead.
    while (filler.size() < 50000)
        filler += line;
    h.repo.write("logs/HEAD", h.repo.read("logs/HEAD") + filler);
    int consumed = 0;
    EXPECT_EQ(expand("@{-3}", &consumed), "main");
    EXPECT_EQ(consumed, 5);
}

TEST(RevisionShorthand, Upstreams)
{
    history h;
    set_ref("refs/remotes/origin/main", h.c1);
    set_ref("refs/remotes/origin/side", h.c2);
    // The fetch mapping turns refs/heads/main into refs/remotes/origin/main by carrying over what
    // the star matched. Of the two merge sources of side the first one counts. The remote "." has
    // no mapping, so the upstream of local is its merge source itself, the branch side. For gone
    // there is a mapping but no such tracking reference.
    h.repo.write("config", "[branch \"main\"]\n\tremote = origin\n\tmerge = refs/heads/main\n"
                           "[branch \"side\"]\n\tremote = origin\n\tmerge = refs/heads/side\n"
                           "\tmerge = refs/heads/other\n"
                           "[branch \"local\"]\n\tremote = .\n\tmerge = refs/heads/side\n"
                           "[branch \"gone\"]\n\tremote = origin\n\tmerge = refs/heads/gone\n"
                           "[remote \"origin\"]\n\tfetch = +refs/heads/*:refs/remotes/origin/*\n");
    set_ref("refs/heads/local", h.c3);
    // Leaves and returns to main, so that '@{-1}' is side while '@{u}' still refers to main.
    switch_to("main", "side");
    switch_to("side", "main");
    // The count covers the branch name and the suffix: 4 + 11 = 15 for the long form on main.
    // '@{-1}@{u}' is expanded twice: the first 5 characters become "side", then "side@{u}" is
    // consumed with 8 characters, of which 4 were the expansion, so 5 + (8 - 4) = 9. The suffix is
    // matched with regard to case, so '@{U}' is no shorthand.
    const struct {
        const char *text;
        int consumed;
        const char *expansion;
    } cases[] = {
        {"main@{upstream}", 15, "origin/main"},
        {"main@{u}", 8, "origin/main"},
        {"@{u}", 4, "origin/main"},
        {"HEAD@{u}", 8, "origin/main"},
        {"side@{u}", 8, "origin/side"},
        {"local@{u}", 9, "side"},
        {"main@{u}~1", 8, "origin/main"},
        {"@{-1}@{u}", 9, "origin/side"},
        {"@{-1}~1", 5, "side"},
        {"gone@{u}", 8, "origin/gone"},
        {"main@{U}", -1, ""},
        {"main", -1, ""},
    };
    for (const auto &c : cases) {
        int consumed = 0;
        std::string expansion = expand(c.text, &consumed);
        EXPECT_EQ(consumed, c.consumed) << c.text;
        if (consumed > 0) {
            EXPECT_EQ(expansion, c.expansion) << c.text;
        }
    }
    const std::pair<const char *, content_id> resolved[] = {
        {"main@{u}", h.c1},
        {"@{upstream}", h.c1},
        {"side@{u}", h.c2},
        {"side@{u}^", h.c1},
        {"local@{u}", h.side},
    };
    for (const auto &[expression, expected] : resolved)
        EXPECT_EQ(resolve(expression), hex(expected)) << expression;

    // The tracking reference of a merge source need not exist.
    EXPECT_EQ(resolve("gone@{u}"), "fails");
    // The text before the '@' is taken as a branch name without asking whether such a branch
    // exists. A tag and an unknown name therefore get the same error, since neither has a remote
    // and a merge source configured.
    for (const char *missing : {"v1@{u}", "nosuch@{upstream}"}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(resolve(missing), "fails") << missing;
        std::string errors = testing::internal::GetCapturedStderr();
        std::string branch(missing, strchr(missing, '@'));
        EXPECT_NE(errors.find("no upstream configured for branch '" + branch + "'"),
                  std::string::npos)
            << errors;
    }
    // A detached head has no branch to take the upstream of.
    h.repo.write("HEAD", hex(h.c3) + "\n");
    // "HEAD" now holds an id and not a symbolic reference, so there is no current branch. The
    // error then uses "HEAD" in place of a branch name.
    ref_caches_invalidate();
    testing::internal::CaptureStderr();
    EXPECT_EQ(resolve("@{u}"), "fails");
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("no upstream configured for branch 'HEAD'"), std::string::npos)
        << errors;
}

// ---------------------------------------------------------------------------
// Peeling and explanations.

TEST(Revision, PeelToType)
{
    // The type numbers are 1 for commit, 2 for tree, 3 for blob and 4 for tag. Peeling goes from
    // tag to commit to tree and stops there, so asking v1 for a blob gives null, while an object
    // that already has the wanted type is returned as it is.
    history h;
    const struct {
        const char *name;
        int type;
        const content_id *expected;
    } cases[] = {
        {"v1", 4, &h.tag},  {"v1", 1, &h.merge}, {"v1", 2, &h.root},
        {"main", 2, &h.root}, {"main:sub", 2, &h.subtree}, {"v1", 3, nullptr},
        {"nosuch", 1, nullptr},
    };
    testing::internal::CaptureStderr();
    for (const auto &c : cases) {
        content_id id;
        repo_object *object = nullptr;
        // The object stays null when the name does not resolve, so unknown names and impossible
        // peels are compared in the same way.
        if (!revname_to_id(c.name, &id))
            object = revname_peel_to_type(nullptr, 0, obj_load_by_id(id), c.type);
        EXPECT_EQ(object ? hex(object->id) : "null", c.expected ? hex(*c.expected) : "null")
            << c.name << " " << c.type;
    }
    // By name, through the basic resolver, with the error naming it.
    repo_object *object = revname_peel_to_type("v1^{tree}xyz", 9, nullptr, 3);
    // The length 9 covers just "v1^{tree}", so the trailing "xyz" must neither be resolved nor
    // appear in the error.
    EXPECT_EQ(object, nullptr);
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("v1^{tree}: expected blob type, but the object dereferences to tree"),
              std::string::npos)
        << errors;
    // A length of 0 stands for the whole text up to its terminating zero.
    object = revname_peel_to_type("main", 0, nullptr, 1);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(hex(object->id), hex(h.merge));
}

TEST(Revision, ExplanationsEndTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The messages are regular expressions, so question marks and parentheses that are meant
    // literally are escaped. The prefix is the directory that the path was given from: with "sub/"
    // the missing b.txt is recognised as sub/b.txt and suggested.
    const struct {
        const char *expression;
        const char *prefix;
        const char *message;
    } cases[] = {
        {"main:nosuch", nullptr, "path 'nosuch' does not exist in 'main'"},
        {"main:b.txt", "sub/", "path 'sub/b.txt' exists, but not 'b.txt'.\n"
                               "Did you mean 'main:sub/b.txt'\\?"},
        {"main:ondisk", nullptr, "path 'ondisk' exists on disk, but not in 'main'"},
        {"nosuch:a.txt", nullptr, "invalid object name 'nosuch'."},
        {":nowhere", nullptr, "path 'nowhere' does not exist \\(neither on disk nor in the "
                              "index\\)"},
        {":1:ondisk", nullptr, "path 'ondisk' exists on disk, but not in the index"},
        {":/!x", nullptr, "invalid search pattern: !x"},
        {":/(", nullptr, "invalid search pattern: \\("},
    };
    // Each case runs in a child process with a history of its own, because the explanation ends
    // the program with status 128. The other statuses tell failures apart: 2 when the directory
    // could not be entered, 3 when the resolver returned. The child changes into "work" so that
    // the file ondisk is found by its bare name.
    for (const auto &c : cases)
        EXPECT_EXIT(
            {
                history h;
                h.repo.write("work/ondisk", "x");
                if (chdir(h.repo.at("work").c_str()))
                    exit(2);
                content_id id;
                revname_context context;
                revname_resolve_with_context(c.expression, &id, &context, 0, c.prefix);
                exit(3);
            },
            testing::ExitedWithCode(128), c.message)
            << c.expression;
}

TEST(Revision, ExplainModeKeepsGoodAnswers)
{
    // A file of the same name also lies on disk, and the explaining mode is on, yet neither may
    // disturb an expression that resolves: the blob comes from the commit and the call returns
    // normally.
    history h;
    h.repo.write("work/a.txt", "on disk too");
    content_id id;
    revname_context context;
    int result;
    {
        // The block ends before the checks, so the process is no longer inside the scratch
        // directory when the history is destroyed.
        test_support::scoped_current_dir in_work(h.repo.at("work"));
        result = revname_resolve_with_context("main:a.txt", &id, &context, 0, nullptr);
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(hex(id), hex(h.blob_a));
    EXPECT_EQ(hex(context.tree), hex(h.merge));
}

} // namespace
