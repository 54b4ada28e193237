// Tests of the tag text checks: each fault is found at its byte offset, and
// the tagged object must exist with the named type.
#include "objects/commands/mktag.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objects/records/record_test_support.h"

namespace {

using record_test::hex;
using record_test::scratch_repo;

// The text with the first occurrence of from replaced by to.
std::string with(std::string text, const std::string &from, const std::string &to)
{
    // If from is absent, the expectation fails and replace then throws for the position npos, so a
    // mistyped case cannot quietly test the unchanged text.
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

std::string upper(std::string text)
{
    // Only the letters a to f change, which is all that lower-case hex needs; digits stay as they
    // are.
    for (char &c : text)
        if (c >= 'a' && c <= 'f')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Keeps the return value beside the fault, so a test can look at both after one call.
struct check_result {
    int status;
    tag_check_failure failure;
};

check_result check(const std::string &text)
{
    // Zeroed first, because a successful check leaves the failure untouched and the fields would
    // otherwise be indeterminate.
    check_result result{};
    result.status = tag_check_text(text.c_str(), text.size(), &result.failure);
    return result;
}

// Each case alters one valid text in one place, so the expected offset follows from the layout of
// that text.
TEST(TagCheck, FindsEachFaultAtItsOffset)
{
    scratch_repo repo;
    // The blob must really be stored: the object check comes before the tag name and tagger
    // checks, and a missing object would hide all later faults behind offset 7.
    content_id blob = repo.write("blob", "tagged content\n");
    // Offsets: type line 47, type word 53, tag line 58, tag name 62, tagger
    // line 65, its name 72, time 80, zone 85, the empty line 91.
    const std::string good = "object " + hex(blob) +
                             "\ntype blob\ntag v1\ntagger T <t@e> 1234 +0100\n\nmessage\n";

    struct fault {
        const char *label;
        std::string text;
        size_t offset;
    };
    // Every text must keep at least 84 bytes, or the size check would answer first. The good text
    // has 100; the unfinished type line has 48 + 5 + 40 = 93, and the one cut after the tagger
    // line has 91, so its offset is also its end. Offsets name where a check began or where its
    // scan stopped: a bad hex digit at byte 8 is reported at 7, the start of the id, while a
    // missing blank after the time is reported at 84, just past "1234".
    const std::vector<fault> faults = {
        {"object keyword", with(good, "object ", "objekt "), 0},
        {"id not hex", with(good, hex(blob).substr(0, 3), "0g0"), 7},
        {"id in upper case", with(good, hex(blob), upper(hex(blob))),
         7 + hex(blob).find_first_of("abcdef")},
        {"type keyword", with(good, "\ntype ", "\ntypo "), 47},
        {"type line never ends", "object " + hex(blob) + "\ntype " + std::string(40, 'x'), 48},
        {"tag keyword", with(good, "tag v1", "tog v1"), 58},
        {"empty tag name", with(good, "tag v1\n", "tag \n"), 58},
        {"type word too long", with(good, "type blob", "type " + std::string(20, 'b')), 53},
        {"blank in tag name", with(good, "tag v1", "tag v 1"), 63},
        {"control byte in tag name", with(good, "tag v1", "tag \x01v"), 62},
        {"no tagger line", with(good, "tagger ", "Tagger "), 65},
        {"no '<'", with(good, "T <t@e>", "T t@e>"), 65},
        {"no blank before '<'", with(good, "T <t@e>", "T<t@e>"), 65},
        {"no '>'", with(good, "<t@e> ", "<t@e "), 65},
        {"'<' twice", with(good, "<t@e>", "<t<e>"), 65},
        {"no blank after '>'", with(good, "<t@e> 1234", "<t@e>1234"), 65},
        {"no tagger name", with(good, "tagger T <", "tagger  <"), 72},
        {"no time", with(good, "> 1234 ", "> x1234 "), 80},
        {"no blank after the time", with(good, "1234 +0100", "1234+0100"), 84},
        {"zone past 1400", with(good, "+0100", "+1401"), 85},
        {"zone of five digits", with(good, "+0100", "+01000"), 85},
        {"zone without sign", with(good, "+0100", "0100x"), 85},
        {"zone of three digits", with(good, "+0100\n", "+010\n\n"), 85},
        {"no empty line after the header", with(good, "+0100\n\n", "+0100\n"), 91},
        {"text ends after the tagger line", with(good, "\n\nmessage\n", "\n"), 91},
    };
    for (const fault &each : faults) {
        check_result result = check(each.text);
        EXPECT_EQ(result.status, -1) << each.label;
        // The offset means something only after a failure; a wrongly accepted text is already
        // reported by the status.
        if (result.status) {
            EXPECT_EQ(result.failure.offset, each.offset) << each.label << ": "
                                                           << result.failure.reason;
        }
    }

    // The unchanged text must pass, otherwise the cases above could fail for a reason they share.
    // The two zones after it show that 1400 itself is allowed with either sign, next to the
    // refused 1401.
    EXPECT_EQ(check(good).status, 0);
    EXPECT_EQ(check(with(good, "+0100", "+1400")).status, 0);
    EXPECT_EQ(check(with(good, "+0100", "-1400")).status, 0);
}

// Tests the limit from both sides: 84 bytes can pass, 83 cannot whatever they hold.
TEST(TagCheck, SizeIsCheckedBeforeAnyField)
{
    scratch_repo repo;
    content_id blob = repo.write("blob", "inner\n");
    // Stored as a tag so that the outer text can use the type word "tag", one letter shorter than
    // "blob" or "tree".
    content_id inner = repo.write("tag", "object " + hex(blob) + "\ntype blob\ntag i\n" +
                                             "tagger a <> 0 +0000\n\n");
    // A tag of a tag with one-byte names is the smallest valid text.
    const std::string smallest = "object " + hex(inner) + "\ntype tag\ntag x\ntagger a <> 0 +0000\n\n";
    // The lines add up as 48 for the object, 9 for the type, 6 for the tag, 20 for the tagger and
    // 1 for the empty line.
    ASSERT_EQ(smallest.size(), 84u);
    EXPECT_EQ(check(smallest).status, 0);

    // Only the final newline is gone. The size fault is placed at the end of the text, hence
    // offset 83.
    check_result short_one = check(smallest.substr(0, 83));
    EXPECT_EQ(short_one.status, -1);
    EXPECT_EQ(short_one.failure.offset, 83u);
    // Even garbage is only judged by its size first.
    check_result garbage = check(std::string(83, 'x'));
    // Had the object keyword been checked first, the offset would be 0.
    EXPECT_EQ(garbage.failure.offset, 83u);
    EXPECT_STREQ(garbage.failure.reason, short_one.failure.reason);
}

// Both ways the object check can fail here must give the same offset and name the object.
TEST(TagCheck, TheTaggedObjectMustExistWithTheNamedType)
{
    scratch_repo repo;
    content_id blob = repo.write("blob", "typed content\n");
    // This id is used without writing an object for it, so the read from the store has to fail.
    content_id absent = record_test::label_id("tag-check absent object");
    auto text = [](const content_id &id, const char *type) {
        return "object " + hex(id) + "\ntype " + type + "\ntag v1\ntagger T <t@e> 1 +0000\n\n";
    };
    struct object_case {
        const char *label;
        content_id id;
        const char *type;
    };
    // The wrong type is still a real type word, because an unknown one would end the test program
    // instead of returning a fault.
    const object_case cases[] = {
        {"another type", blob, "tree"},
        {"missing object", absent, "blob"},
    };
    for (const object_case &each : cases) {
        check_result result = check(text(each.id, each.type));
        EXPECT_EQ(result.status, -1) << each.label;
        EXPECT_EQ(result.failure.offset, 7u) << each.label;
        // Confirms that the id is filled in after the general fault record has emptied it.
        EXPECT_EQ(std::string(result.failure.object_hex), hex(each.id)) << each.label;
    }
    // The same builder with the right type passes, so the refusals above come from the object and
    // not from the rest of the text.
    EXPECT_EQ(check(text(blob, "blob")).status, 0);
}

} // namespace
