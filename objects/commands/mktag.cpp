// Verified tag creation.
#include "objects/commands/mktag.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/output/output.h"
#include "base/report/report.h"
#include "base/text/text_buf.h"
#include "objects/hash/content_id.h"
#include "objects/records/object_table.h"
#include "objects/records/tag.h"
#include "objects/store/object_store.h"

namespace {

// Reads a whole tag text from standard input, checks it from front to back and stores it only if
// all checks pass. tag_check_text handles the object, type and tag lines and then hands the rest
// to check_tagger; the first fault ends the work and is recorded through fail as an offset and a
// reason. The size check has to come first, because the fields at fixed offsets are read without
// further bounds tests. The message after the empty line is not examined.
const char mktag_usage[] = "vok mktag < <tag-text>";

// The smallest text that can hold the four header lines and the empty line
// after them.
constexpr size_t tag_smallest_size = 84;
// Where the fields of the fixed-size start sit.
constexpr size_t object_id_offset = 7;
// Points at the newline that ends the object line, not at the word "type": with 40 hex digits this
// is 47, and the type word starts at 53.
constexpr size_t type_line_offset = object_id_offset + content_id_hex_size;
constexpr size_t type_word_offset = type_line_offset + 6;
// The longest type word looked at.
constexpr size_t type_word_longest = 19;
// The largest time zone, as its four digits read in decimal.
constexpr int zone_largest = 1400;

// Begins with the newline so that one comparison checks both the end of the object line and the
// start of the type line.
const char type_line_start[] = "\ntype ";

// Returns -1 so that callers can record a fault and leave in one statement. It empties object_hex,
// so a caller that wants to name an object must fill it afterwards.
int fail(tag_check_failure *failure, const char *text, const char *at, const char *reason)
{
    failure->offset = size_t(at - text);
    failure->reason = reason;
    failure->object_hex[0] = '\0';
    return -1;
}

// The length test comes first, so at may equal end; the answer is then false and nothing is read.
bool starts_with(const char *at, const char *end, const char *keyword)
{
    size_t length = strlen(keyword);
    return size_t(end - at) >= length && !memcmp(at, keyword, length);
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// The first of the bytes '<', '>' and newline from at on, or end.
const char *next_bracket_or_newline(const char *at, const char *end)
{
    while (at < end && *at != '<' && *at != '>' && *at != '\n')
        at++;
    return at;
}

// The object named by the tag must exist, have the tag's type and hash to
// its id.
bool tagged_object_is_sound(const content_id &id, const char *type_word)
{
    // A word that names no type ends the program here instead of returning a fault.
    int wanted = obj_type_from_name(type_word);
    int type;
    unsigned long size;
    void *data = odb_read_object(id, &type, &size, nullptr);
    if (!data)
        return false;
    // The type is compared before the hash is computed. The result must be taken before the free,
    // since the hash check reads data.
    bool sound = type == wanted && !odb_check_hash(id, data, size, type_word);
    free(data);
    return sound;
}

// Checks the tagger line that starts at line and the empty line after it.
int check_tagger(const char *text, const char *line, const char *end,
                 tag_check_failure *failure)
{
    if (!starts_with(line, end, tag_tagger_keyword))
        return fail(failure, text, line, "no tagger line where one is expected");
    const char *name = line + strlen(tag_tagger_keyword);
    // Stopping at newline as well keeps the search within the tagger line, and a stray '>' or
    // second '<' is caught as the wrong bracket.
    const char *open = next_bracket_or_newline(name, end);
    if (open == end || *open != '<' || open == name || open[-1] != ' ')
        return fail(failure, text, line, "malformed tagger line");
    const char *close = next_bracket_or_newline(open + 1, end);
    // The test against end precedes the read of close[1]. An empty address "<>" passes, as close
    // may directly follow open.
    if (close == end || *close != '>' || close + 1 == end || close[1] != ' ')
        return fail(failure, text, line, "malformed tagger line");
    // Only the blank before '<' follows the keyword here, as in "tagger  <" with two blanks.
    if (open - 1 == name)
        return fail(failure, text, name, "the tagger line has no name");

    const char *scan = close + 2;
    const char *digits = scan;
    // Digits are only counted past, never converted, so a long time stamp cannot overflow.
    while (scan < end && is_digit(*scan))
        scan++;
    if (scan == digits)
        return fail(failure, text, digits, "the tagger line has no time stamp");
    if (scan == end || *scan != ' ')
        return fail(failure, text, scan, "malformed time stamp in the tagger line");
    const char *zone = ++scan;
    // Six bytes are needed: sign, four digits and newline. This makes zone[1] to zone[5] readable
    // below.
    if (end - zone < 6 || (zone[0] != '+' && zone[0] != '-'))
        return fail(failure, text, zone, "malformed time zone in the tagger line");
    int value = 0;
    for (int i = 1; i <= 4; i++) {
        if (!is_digit(zone[i]))
            return fail(failure, text, zone, "malformed time zone in the tagger line");
        value = value * 10 + (zone[i] - '0');
    }
    // The digits "0100" give 100 and "1400" gives 1400, the last value accepted; the sign plays no
    // part, so both directions have the same limit.
    if (value > zone_largest || zone[5] != '\n')
        return fail(failure, text, zone, "malformed time zone in the tagger line");
    const char *after = zone + 6;
    if (after == end || *after != '\n')
        return fail(failure, text, after, "trailing garbage in the tag header");
    return 0;
}

} // namespace

int tag_check_text(const char *text, size_t size, tag_check_failure *failure)
{
    const char *end = text + size;
    // From here on at least 84 bytes exist, which covers the id at 7 to 46 and the start of the
    // type word at 53.
    if (size < tag_smallest_size)
        return fail(failure, text, end, "the text is too short to be a tag");
    if (!starts_with(text, end, tag_object_keyword))
        return fail(failure, text, text, "no object line at the start");
    content_id id;
    if (hex_to_content_id(text + object_id_offset, id.hash))
        return fail(failure, text, text + object_id_offset, "the object line holds no valid id");
    // The id is stored as written: it must be in the one form a tag holds.
    for (size_t i = 0; i < content_id_hex_size; i++)
        if (text[object_id_offset + i] >= 'A' && text[object_id_offset + i] <= 'F')
            return fail(failure, text, text + object_id_offset + i,
                        "the object line's id is not in lower-case hex");

    if (!starts_with(text + type_line_offset, end, type_line_start))
        return fail(failure, text, text + type_line_offset, "no type line after the object line");
    const char *type_word = text + type_word_offset;
    const char *type_end =
        static_cast<const char *>(memchr(type_word, '\n', size_t(end - type_word)));
    if (!type_end)
        return fail(failure, text, text + type_line_offset + 1, "the type line does not end");
    const char *tag_line = type_end + 1;
    // tag_line may equal end when the type line's newline is the last byte; starts_with then
    // reports a missing tag line.
    if (!starts_with(tag_line, end, tag_name_keyword))
        return fail(failure, text, tag_line, "no tag line after the type line");
    const char *tag_name = tag_line + strlen(tag_name_keyword);
    if (tag_name == end || *tag_name == '\n')
        return fail(failure, text, tag_line, "the tag name is empty");
    size_t type_length = size_t(type_end - type_word);
    // Must precede the copy: 19 bytes and the terminating NUL just fill the array.
    if (type_length > type_word_longest)
        return fail(failure, text, type_word, "the type word is too long");

    char type[type_word_longest + 1];
    memcpy(type, type_word, type_length);
    type[type_length] = '\0';
    // Runs before the tag name's bytes are checked, so a text with both faults is reported for its
    // object.
    if (!tagged_object_is_sound(id, type)) {
        fail(failure, text, text + object_id_offset, "the tagged object cannot be verified");
        // Has to follow fail, which empties this field; the extra byte copies the NUL.
        memcpy(failure->object_hex, hex_from_content_id(id), content_id_hex_size + 1);
        return -1;
    }

    const char *scan = tag_name;
    while (scan < end && *scan != '\n') {
        // The cast keeps bytes from 0x80 up, as in UTF-8 names, from being negative where char is
        // signed and so refused as control bytes.
        if (static_cast<unsigned char>(*scan) <= ' ')
            return fail(failure, text, scan, "the tag name holds a blank or control byte");
        scan++;
    }
    if (scan == end)
        return fail(failure, text, scan, "the tag line does not end");
    return check_tagger(text, scan + 1, end, failure);
}

// Nothing is written to the store until the text has passed; each failure exits, so a return means
// the id was printed.
int tag_create_checked_command(int argc, const char **argv, const char *prefix)
{
    if (argc != 1)
        usage_exit(mktag_usage);

    text_buf text;
    tbuf_scope release(text);
    if (tbuf_read_fd(&text, 0, 4096) < 0)
        fatal_errno_exit("cannot read the tag text from standard input");

    // Left unset, because it is read only after a check has failed and filled it.
    tag_check_failure failure;
    if (tag_check_text(text.data, text.length, &failure)) {
        // A non-empty id marks the one fault that concerns the tagged object, which is then named
        // in the message.
        if (failure.object_hex[0])
            fatal_exit("invalid tag at byte %zu: %s: %s", failure.offset, failure.reason,
                       failure.object_hex);
        fatal_exit("invalid tag at byte %zu: %s", failure.offset, failure.reason);
    }

    content_id id;
    if (odb_write_object(text.data, text.length, obj_type_name(obj_type_tag), &id) < 0)
        fatal_exit("unable to write the tag object");
    out_printf("%s\n", hex_from_content_id(id));
    out_end_record();
    return 0;
}
