/*
 * Tests the delta code from the rolling hash up to whole round trips. Encoded deltas are applied
 * both by the library and by a separate Python script, so that an error shared by encoder and
 * applier does not go unnoticed. Hand-written deltas pin the byte format and the refusal of
 * malformed input, for the reporting and the quiet variant alike. The test data comes from seeded
 * generators, so a failing case can be repeated.
 */
#include "objects/delta/delta.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/testing/shell_command.h"
#include "base/testing/test_support.h"

namespace {

namespace fs = std::filesystem;

// Found through this source file's path, so the source tree must be present when the tests run.
const fs::path reference_applier = fs::path(__FILE__).parent_path() / "testdata" / "delta_apply.py";

using bytes = std::string;
using test_support::read_file;
using test_support::scratch_dir;
using test_support::write_file;

// The same size and seed give the same bytes on every run, because the standard fixes the output
// of mt19937.
bytes random_bytes(size_t size, unsigned seed)
{
    std::mt19937 generator(seed);
    bytes out(size, '\0');
    for (auto &c : out)
        c = static_cast<char>(generator() & 0xff);
    return out;
}

// Text-like data: words from a small vocabulary, so that blocks recur.
bytes word_text(size_t size, unsigned seed)
{
    static const char *const words[] = {"object ", "tree ", "blob ", "commit\n", "parent ",
                                        "author ", "delta ", "pack ", "index ", "ref "};
    std::mt19937 generator(seed);
    bytes out;
    while (out.size() < size)
        out += words[generator() % 10];
    // The loop stops up to one word past the size; the cut may leave a partial word at the end.
    out.resize(size);
    return out;
}

// Gives no value both when the source has no index and when the encoder refuses, so a test that
// must tell the two apart has to call the library itself.
std::optional<bytes> encode_delta(const bytes &source, const bytes &target, size_t maximum = 0)
{
    delta_index *index = delta_build_index(source.data(), source.size());
    if (!index)
        return std::nullopt;
    size_t size = 0;
    void *delta = delta_encode(index, target.data(), target.size(), &size, maximum);
    // The delta is a buffer of its own and does not refer to the index, which can therefore go
    // first.
    delta_release_index(index);
    if (!delta)
        return std::nullopt;
    bytes out(static_cast<char *>(delta), size);
    free(delta);
    return out;
}

// With quiet, through the variant for threads.
std::optional<bytes> apply_delta(const bytes &base, const bytes &delta, bool quiet = false)
{
    // Starts at an arbitrary non-zero value, so that a result returned without its size being set
    // would not pass for an empty one.
    size_t size = 12345;
    void *result = quiet ? delta_apply_quiet(base.data(), base.size(), delta.data(),
                                             delta.size(), &size)
                         : delta_apply(base.data(), base.size(), delta.data(), delta.size(),
                                       &size);
    if (!result)
        return std::nullopt;
    bytes out(static_cast<char *>(result), size);
    // The NUL lies one past the reported size and is not part of the result, so it has to be
    // checked before the buffer is freed.
    EXPECT_EQ(static_cast<char *>(result)[size], '\0') << "result not NUL-terminated";
    free(result);
    return out;
}

// What the independent applier made of a delta.
struct reference_result {
    bool ok;
    bytes target;
    std::string summary; // "copies C inserts I largest L", or its error
};

// Passes both inputs to the script as files in a scratch directory. The script's error output is
// joined to its normal output, so that after a failure the summary holds the reason.
reference_result reference_apply(const bytes &source, const bytes &delta)
{
    scratch_dir dir;
    write_file(dir.at("source"), source);
    write_file(dir.at("delta"), delta);
    std::string command = "python3 '" + reference_applier.string() + "' '" + dir.at("source") +
                          "' '" + dir.at("delta") + "' '" + dir.at("out") + "' 2>&1";
    test_support::shell_result run = test_support::run_shell(command);
    std::string output = run.output;
    while (!output.empty() && output.back() == '\n')
        output.pop_back();
    if (run.status != 0)
        return {false, {}, output.empty() ? "cannot run python3" : output};
    return {true, read_file(dir.at("out")), output};
}

// Reads the number after a name: from "copies 2 inserts 0 largest 65536", the name "inserts" gives
// 0. A missing name gives -1, which an expected count of 0 does not accept.
int summary_field(const std::string &summary, const std::string &name)
{
    size_t at = summary.find(name + " ");
    return at == std::string::npos ? -1 : atoi(summary.c_str() + at + name.size() + 1);
}

// Works on its own copy of the text. A length of 0 makes it an insertion, an empty replacement a
// deletion.
bytes with_replaced(bytes text, size_t at, size_t length, const bytes &replacement)
{
    text.replace(at, length, replacement);
    return text;
}

// Rolls one hash across the data and compares it at each step with a hash computed afresh. The
// runs of 0x00 and 0xff add windows of extreme bytes to the random ones.
TEST(DeltaHash, RollingMatchesFreshHashOfEveryWindow)
{
    bytes data = random_bytes(4096, 1) + bytes(64, '\0') + bytes(64, '\xff');
    const auto *p = reinterpret_cast<const unsigned char *>(data.data());
    uint32_t hash = delta_hash_window(p);
    for (size_t start = 1; start + delta_window <= data.size(); start++) {
        // At start 1 this drops byte 0 and feeds byte 16, which leaves the window of bytes 1 to
        // 16.
        hash = delta_hash_roll(hash, p[start - 1], p[start + delta_window - 1]);
        uint32_t fresh = delta_hash_window(p + start);
        ASSERT_EQ(hash, fresh) << "window at " << start;
        // The feed table is indexed by hash >> 23 and has 256 entries, so a hash of 2^31 or more
        // would read past its end.
        ASSERT_LT(hash, uint32_t(1) << 31);
    }
}

TEST(DeltaIndex, NoIndexForAMissingOrEmptySource)
{
    EXPECT_EQ(delta_build_index(nullptr, 10), nullptr);
    EXPECT_EQ(delta_build_index("x", 0), nullptr);
    EXPECT_EQ(delta_index_size(nullptr), 0u);
}

size_t entry_count(const delta_index *index)
{
    // The bucket starts have one element more than there are buckets. That last one, at mask + 1,
    // closes the final bucket and so equals the total number of entries.
    return index->bucket_starts[index->bucket_mask + 1];
}

// Checks the index's layout directly, because an entry that is misplaced or out of order might
// merely make deltas longer and would then pass a round trip.
TEST(DeltaIndex, BlocksBucketsAndEntries)
{
    struct index_case {
        const char *name;
        bytes source;
        size_t entries; // expected count, or SIZE_MAX for any
        // The smallest power of two from 16 up that reaches (size - 1) / 64. The last case has
        // 65602 bytes, which asks for 1025 buckets and gets 2048.
        size_t buckets;
    };
    bytes pair = random_bytes(32, 2); // two distinct blocks, repeated
    // Neighbouring blocks differ here, so the merging of identical runs does not apply and
    // thinning alone brings the number of entries down.
    bytes alternating;
    for (int i = 0; i < 400; i++)
        alternating += pair;
    // Byte 0 belongs to no block, so n bytes give (n - 1) / 16 blocks: 16 bytes give none, 17 give
    // one, and 90 give five with nine bytes left over.
    const index_case cases[] = {
        {"one byte", "x", 0, 16},
        {"sixteen bytes", bytes(16, 'q'), 0, 16},
        {"seventeen bytes", random_bytes(17, 3), 1, 16},
        {"a short tail is not indexed", random_bytes(16 * 5 + 10, 4), 5, 16},
        {"a run of identical blocks keeps one entry", bytes(1 << 20, 'a'), 1, 16384},
        // Two hashes, each seen 400 times: both buckets thinned to 64.
        {"crowded buckets are thinned", alternating, 128, 256},
        {"random 1 MiB", random_bytes(1 << 20, 5), SIZE_MAX, 16384},
        {"just over a power of two", random_bytes(64 * 1024 + 65 + 1, 6), SIZE_MAX, 2048},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        delta_index *index = delta_build_index(c.source.data(), c.source.size());
        ASSERT_NE(index, nullptr);
        EXPECT_EQ(index->bucket_mask + size_t(1), c.buckets);
        // Holds even for an index without entries, since the bucket starts are part of the same
        // allocation.
        EXPECT_GT(delta_index_size(index), sizeof(delta_index));
        if (c.entries != SIZE_MAX) {
            EXPECT_EQ(entry_count(index), c.entries);
        }
        const auto *source = reinterpret_cast<const unsigned char *>(c.source.data());
        for (size_t b = 0; b <= index->bucket_mask; b++) {
            size_t first = index->bucket_starts[b];
            size_t end = index->bucket_starts[b + 1];
            ASSERT_LE(first, end);
            EXPECT_LE(end - first, 64u);
            for (size_t e = first; e < end; e++) {
                const delta_index_entry &entry = index->entries[e];
                // An entry is the last byte of a whole block starting at 16k + 1.
                ASSERT_EQ(entry.position % delta_window, 0u);
                ASSERT_GE(entry.position, delta_window);
                ASSERT_LT(entry.position, c.source.size());
                // An entry at position 16 stands for bytes 1 to 16, hence the + 1 when going back
                // to the start of its window.
                ASSERT_EQ(entry.hash, delta_hash_window(source + entry.position - delta_window + 1));
                ASSERT_EQ(entry.hash & index->bucket_mask, b);
                if (e > first) {
                    // The encoder relies on this order. It stops scanning a bucket once the source
                    // left after an entry cannot beat the current match, and later entries have
                    // still less left.
                    ASSERT_LT(index->entries[e - 1].position, entry.position);
                }
            }
        }
        delta_release_index(index);
    }

    // The run of identical blocks keeps its entry at the first block.
    bytes run(1 << 20, 'a');
    delta_index *index = delta_build_index(run.data(), run.size());
    ASSERT_NE(index, nullptr);
    // The index is built from the last block to the first, and each equal block moves the entry's
    // position down. It ends at the first block, whose last byte is at 16.
    EXPECT_EQ(index->entries[0].position, delta_window);
    delta_release_index(index);
}

struct round_trip_case {
    const char *name;
    bytes source;
    bytes target;
    size_t delta_at_most; // 0 for no bound
    // When set, the delta must contain no insert and exactly as many copies as the target's size
    // requires.
    bool copies_only;
};

std::vector<round_trip_case> round_trip_cases()
{
    bytes text = word_text(200 * 1024, 7);
    bytes random_1m = random_bytes(1 << 20, 8);
    bytes random_3m = random_bytes(3 << 20, 9);
    bytes small = random_bytes(100 * 1024, 10);
    bytes repeated;
    // The text is 32 bytes long, two whole windows, so the index meets the same two blocks over
    // and over and has to thin them.
    for (int i = 0; i < 2000; i++)
        repeated += "block of repeated text, 32 bytes";
    // Where a size bound is given it is far below the target's size, so an encoder that fell back
    // to literals would fail. The 300 random bytes inserted in the middle have to be written out,
    // hence that case's 700. For the identical 20 bytes, the first 16 start as literals and the
    // match is found at byte 16 with length 4; extending it backwards absorbs all 16 literals,
    // which leaves a single copy from offset 0.
    std::vector<round_trip_case> cases = {
        {"target shorter than a window", "some source text here", "tiny", 0, false},
        {"source of 16 bytes or less", "0123456789abcdef", "0123456789abcdef0123456789abcdef", 0,
         false},
        {"identical, 20 bytes", "twenty bytes exactly", "twenty bytes exactly", 0, true},
        {"identical, 1 MiB", random_1m, random_1m, 200, true},
        {"identical, 0x10000 bytes", random_1m.substr(0, 0x10000), random_1m.substr(0, 0x10000),
         0, true},
        {"prefix edited", text, with_replaced(text, 0, 10, "EDITED PREFIX"), 200, false},
        {"suffix edited", text, with_replaced(text, text.size() - 10, 10, "edited suffix"), 200,
         false},
        {"middle insertion", text, with_replaced(text, 100000, 0, random_bytes(300, 11)), 700,
         false},
        {"middle deletion", text, with_replaced(text, 50000, 5000, ""), 200, false},
        {"scattered edits in 1 MiB", random_1m,
         with_replaced(with_replaced(with_replaced(random_1m, 1000, 1, "X"), 500000, 3, "YYY"),
                       900000, 0, "ZZZZ"),
         400, false},
        {"repeated blocks", repeated, repeated.substr(0, 32000) + "a change" + repeated, 400,
         false},
        {"run of one byte", bytes(100000, 'a'), bytes(150000, 'a'), 200, false},
        {"unrelated random data", random_bytes(50000, 12), random_bytes(60000, 13), 0, false},
        {"target larger than the source", small, small + small.substr(5000, 40000) + small, 400,
         false},
        {"target smaller than the source", random_1m, random_1m.substr(300000, 100000), 100,
         false},
        {"random 3 MiB with edits", random_3m,
         with_replaced(with_replaced(random_3m, 12345, 100, random_bytes(50, 14)), 2000000, 0,
                       "inserted"),
         1000, false},
    };
    // Random sizes on both sides, the target a shuffled mix of source
    // pieces and fresh bytes.
    std::mt19937 generator(15);
    // The sizes lie on both sides of the 16-byte window, the 4096-byte match that ends a search
    // and the 0x10000-byte copy. Sources of 1 and 15 bytes have no indexed block, so their targets
    // become pure literals.
    for (size_t size : {1u, 15u, 17u, 100u, 4095u, 4097u, 65537u, 300000u}) {
        bytes source = random_bytes(size, static_cast<unsigned>(size));
        bytes target;
        while (target.size() < size + size / 2) {
            size_t at = generator() % source.size();
            // At least one byte and at most what is left after the position, so the piece never
            // comes out shorter than drawn.
            size_t length = 1 + generator() % (source.size() - at);
            target += source.substr(at, length);
            // Up to 39 fresh bytes separate the pieces. Seeding with the target's length so far
            // varies the filler as the target grows, yet repeats it from run to run.
            target += random_bytes(generator() % 40, static_cast<unsigned>(target.size()));
        }
        cases.push_back({"mixed pieces", source, target, 0, false});
    }
    return cases;
}

TEST(DeltaRoundTrip, EncodedDeltasRebuildTheTarget)
{
    for (const auto &c : round_trip_cases()) {
        SCOPED_TRACE(std::string(c.name) + ", source " + std::to_string(c.source.size()) +
                     ", target " + std::to_string(c.target.size()));
        std::optional<bytes> delta = encode_delta(c.source, c.target);
        ASSERT_TRUE(delta.has_value());
        std::optional<bytes> rebuilt = apply_delta(c.source, *delta);
        ASSERT_TRUE(rebuilt.has_value());
        EXPECT_TRUE(*rebuilt == c.target);
        if (c.delta_at_most) {
            EXPECT_LE(delta->size(), c.delta_at_most);
        }

        // The script has to accept the very same delta, which ties the encoder to the format and
        // not just to this library's reading of it.
        reference_result reference = reference_apply(c.source, *delta);
        ASSERT_TRUE(reference.ok) << reference.summary;
        EXPECT_TRUE(reference.target == c.target);
        // A size of 0 already stands for 0x10000, and the encoder splits longer matches so that it
        // never needs a third size byte.
        EXPECT_LE(summary_field(reference.summary, "largest"), 0x10000) << reference.summary;
        if (c.copies_only) {
            EXPECT_EQ(summary_field(reference.summary, "inserts"), 0) << reference.summary;
            // Rounded up: 1 MiB takes 16 copies, 20 bytes take one.
            size_t copies = (c.target.size() + 0xffff) / 0x10000;
            EXPECT_EQ(summary_field(reference.summary, "copies"), static_cast<int>(copies));
        }
    }
}

TEST(DeltaEncode, ShortTargetIsOneInsertOfAllItsBytes)
{
    std::optional<bytes> delta = encode_delta("a source of some length", "fifteen bytes!!");
    ASSERT_TRUE(delta.has_value());
    // Source size 23, target size 15, then an insert of 15 bytes. The target ends before the
    // window is full, so the encoder never searches the index.
    EXPECT_EQ(*delta, bytes("\x17\x0f\x0f" "fifteen bytes!!"));
}

TEST(DeltaEncode, CopyOfExactly0x10000BytesHasNoSizeBytes)
{
    bytes data = random_bytes(0x10000, 16);
    std::optional<bytes> delta = encode_delta(data, data);
    ASSERT_TRUE(delta.has_value());
    // 0x10000 in groups of 7 bits is 80 80 04, written once for each size. The final 80 is a copy
    // without parameters: offset 0, and size 0 standing for 0x10000.
    EXPECT_EQ(*delta, bytes("\x80\x80\x04\x80\x80\x04\x80"));
}

TEST(DeltaEncode, NothingToEncode)
{
    bytes source = random_bytes(1000, 17);
    EXPECT_FALSE(encode_delta(source, "").has_value());
    // An empty source already fails at the index, whereas the empty target above gets as far as
    // the encoder.
    EXPECT_FALSE(encode_delta("", "target").has_value());
    size_t size = 0;
    EXPECT_EQ(delta_encode(nullptr, "target", 6, &size, 0), nullptr);
}

// The maximum is inclusive and must decide only whether a delta is returned, not which bytes it
// holds.
TEST(DeltaEncode, MaximumDeltaSize)
{
    bytes source = word_text(300000, 18);
    struct maximum_case {
        const char *name;
        bytes target;
    };
    // The 20000 random bytes in front of the source take the output past its initial 8192 bytes,
    // so the limit is also tested while the buffer grows.
    const maximum_case cases[] = {
        {"small delta", with_replaced(source, 1000, 5, "edit")},
        {"delta beyond the first buffer", random_bytes(20000, 19) + source},
        {"all literals", random_bytes(50000, 20)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<bytes> unlimited = encode_delta(source, c.target);
        ASSERT_TRUE(unlimited.has_value());
        size_t size = unlimited->size();
        for (size_t maximum : {size, size + 1, size * 2}) {
            std::optional<bytes> limited = encode_delta(source, c.target, maximum);
            ASSERT_TRUE(limited.has_value()) << "maximum " << maximum;
            EXPECT_TRUE(*limited == *unlimited);
        }
        // A maximum of 1 is refused before any instruction is written, because the two sizes in
        // the header take six bytes in each of these cases.
        for (size_t maximum : {size - 1, size / 2, size_t(1)}) {
            EXPECT_FALSE(encode_delta(source, c.target, maximum).has_value())
                << "maximum " << maximum;
        }
    }
}

// These deltas are written by hand, so they include forms the encoder does not produce, such as
// parameter bytes that are present but zero.
TEST(DeltaApply, HandWrittenDeltas)
{
    struct apply_case {
        const char *name;
        bytes base;
        bytes delta;
        bytes result;
    };
    // A copy with size 0 needs a base of at least 0x10000 bytes.
    bytes big = random_bytes(0x10000, 21);
    // Deltas that contain a zero byte carry an explicit length, since a plain string literal would
    // end there. In the second case 0a and 03 are the sizes 10 and 3; 91 announces one offset byte
    // and one size byte, and 04 03 then copies three bytes from offset 4, giving "456".
    const apply_case cases[] = {
        {"insert into an empty base", "", bytes("\x00\x05\x05hello", 8), "hello"},
        {"copy with one offset and one size byte", "0123456789", "\x0a\x03\x91\x04\x03", "456"},
        {"copy with every offset and size byte present",
         "0123456789", bytes("\x0a\x03\xff\x05\x00\x00\x00\x03\x00\x00", 10), "567"},
        {"copy without offset bytes", "0123456789", "\x0a\x02\x90\x02", "01"},
        {"size 0 means 0x10000", big, bytes("\x80\x80\x04\x80\x80\x04\x80"), big},
        {"copies and inserts mixed", "abcdefghij", "\x0a\x09\x91\x07\x03\x03xyz\x90\x03",
         "hijxyzabc"},
        {"one copy used twice", "abc", "\x03\x06\x90\x03\x90\x03", "abcabc"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<bytes> result = apply_delta(c.base, c.delta);
        ASSERT_TRUE(result.has_value());
        EXPECT_TRUE(*result == c.result);
        std::optional<bytes> quiet = apply_delta(c.base, c.delta, true);
        ASSERT_TRUE(quiet.has_value());
        EXPECT_TRUE(*quiet == c.result);
        reference_result reference = reference_apply(c.base, c.delta);
        ASSERT_TRUE(reference.ok) << reference.summary;
        EXPECT_TRUE(reference.target == c.result);
    }
}

TEST(DeltaApply, MalformedDeltasAreRefused)
{
    struct malformed_case {
        const char *name;
        bytes delta;
        // Faults found before the target size is read are silent; later ones are reported.
        const char *message; // expected in the error report, or "" for none
    };
    // The base of every case: 20 bytes.
    const bytes base = "0123456789abcdefghij";
    const char *corrupt = "corrupt delta";
    // Each case starts from 14, the base's 20 bytes, unless the source size is what is wrong. The
    // copy past the end misses by one byte, 10 + 11 against 20. The wrapping copy has offset
    // 0xffffffff and size 2, which would come to 1 in 32 bits. In the last case 85 80 00 is a
    // padded 5: it brings the delta to four bytes, past the length that is refused silently, so
    // that the missing instructions are what gets reported.
    const malformed_case cases[] = {
        {"empty", "", ""},
        {"three bytes", "\x14\x01\x01", ""},
        {"source size differs from the base", "\x13\x01\x01x", ""},
        {"source size of more than 64 bits", "\xff\xff\xff\xff\xff\xff\xff\xff\xff\x7f\x01", ""},
        {"header runs past the end", "\x80\x80\x80\x80", ""},
        {"target size runs past the end", "\x14\x80\x80\x80", corrupt},
        {"target size of more than 64 bits",
         "\x14\xff\xff\xff\xff\xff\xff\xff\xff\xff\x02\x01x", corrupt},
        {"huge target size, too little delta", "\x14\xff\xff\xff\xff\xff\xff\xff\x3f\x90\x14",
         corrupt},
        {"copy past the base's end", "\x14\x0b\x91\x0a\x0b", corrupt},
        {"copy starting past the base", "\x14\x01\x91\x15\x01", corrupt},
        {"copy offset and size wrap around",
         "\x14\x02\x9f\xff\xff\xff\xff\x02", corrupt},
        {"copy size 0 is 0x10000, past a small base", "\x14\x80\x01\x80", corrupt},
        {"copy larger than the target's rest", "\x14\x05\x90\x06", corrupt},
        {"copy parameters run past the end", "\x14\x05\xb1\x02", corrupt},
        {"copy offset bytes run past the end", "\x14\x05\x8f\x01\x02", corrupt},
        {"instruction 0", bytes("\x14\x05\x02xy\x00", 6), "unexpected delta instruction"},
        {"insert runs past the end", "\x14\x05\x05xyz", corrupt},
        {"insert larger than the target's rest", "\x14\x02\x03xyz", corrupt},
        {"result too short", "\x14\x0a\x05xyzzy", corrupt},
        {"bytes left after the target is full", "\x14\x05\x05xyzzy\x01!", corrupt},
        {"copy left after the target is full", "\x14\x05\x05xyzzy\x90\x01", corrupt},
        {"no instructions for a non-empty target", bytes("\x14\x85\x80\x00", 4), corrupt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The captured text is taken back before the second capture begins, as googletest allows
        // one stderr capture at a time.
        testing::internal::CaptureStderr();
        std::optional<bytes> result = apply_delta(base, c.delta);
        std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(result.has_value());
        // An empty expected message demands complete silence, not just a different text.
        if (*c.message) {
            EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
        } else {
            EXPECT_EQ(errors, "");
        }
        // The variant for threads refuses the same deltas and says nothing.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(apply_delta(base, c.delta, true).has_value());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

} // namespace
