// Reading and applying binary hunks.
#include "diff/apply/binary_hunk.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>

#include "base/report/report.h"
#include "base/text/base85.h"
#include "base/text/hex.h"
#include "objects/delta/delta.h"
#include "objects/hash/content_id.h"
#include "objects/store/object_store.h"

namespace {

// The blank at the end is part of the word, so the length that follows starts right after it.
const char word_delta[] = "delta ";     // method 1
const char word_literal[] = "literal "; // method 2

// Counts the newline. Without one the rest of the text is the line, so a caller that needs a whole
// line must look at its last byte.
size_t line_length(const char *text, size_t size)
{
    const char *nl = static_cast<const char *>(memchr(text, '\n', size));
    return nl ? static_cast<size_t>(nl - text) + 1 : size;
}

// Fails bhunk_parse with *status -1, which tells damage apart from "no hunk here". bhunk_parse
// counts a line before checking it, so line_no - 1 is the line just read.
int corrupt(apply_run *run, int *status, const char *line, size_t length)
{
    *status = -1;
    report_error("corrupt binary patch at line %d: %.*s", run->line_no - 1,
                 static_cast<int>(length), line);
    return -1;
}

// An abbreviated id is refused: bhunk_apply compares whole ids with the hashes of the contents.
bool full_id(const char *text, content_id *id)
{
    return strlen(text) == 40 && !hex_to_content_id(text, id->hash);
}

} // namespace

int bhunk_inflate(const unsigned char *data, size_t size, size_t expected, std::string *out)
{
    // The announced length is the patch's word: it bounds the output but
    // does not size it. The output grows as the stream delivers bytes.
    if (size && expected / size > bhunk_max_ratio)
        return -1;
    // The ratio is a whole-number division: 10 compressed bytes may announce up to 10329 bytes,
    // while 10330 gives 1033 and is refused. Empty input skips that test and fails below, because
    // no stream end is ever reached.
    out->clear();
    z_stream stream;
    memset(&stream, 0, sizeof stream);
    if (inflateInit(&stream) != Z_OK)
        return -1;
    stream.next_in = const_cast<unsigned char *>(data);
    stream.avail_in = static_cast<uInt>(size);
    unsigned char chunk[16384];
    int status = Z_OK;
    // Z_OK means there may be more to deliver, so each pass offers a fresh 16 KB chunk. Any other
    // status ends the loop, and the test after it decides whether that was a proper end.
    while (status == Z_OK) {
        stream.next_out = chunk;
        stream.avail_out = sizeof chunk;
        status = inflate(&stream, Z_NO_FLUSH);
        size_t produced = sizeof chunk - stream.avail_out;
        // Tested before appending, so the output never holds more than expected bytes, however
        // much the stream would still deliver.
        if (out->size() + produced > expected) {
            status = Z_DATA_ERROR;
            break;
        }
        out->append(reinterpret_cast<char *>(chunk), produced);
        if (status == Z_BUF_ERROR && !stream.avail_in)
            break;
    }
    inflateEnd(&stream);
    // Three things must hold together: the stream came to its end, no input is left behind it, and
    // the length is exactly the announced one. Otherwise the partial output is dropped.
    if (status != Z_STREAM_END || stream.avail_in || out->size() != expected) {
        out->clear();
        return -1;
    }
    return 0;
}

// Reads the method line, then data lines up to an empty line, then inflates what they decode to.
// run->line_no moves on with each line read. When neither method word matches, it stays untouched
// and *status stays 0, so the caller can go on as if nothing had been tried.
long bhunk_parse(apply_run *run, const char *text, size_t size, patch_hunk *hunk, int *status)
{
    *status = 0;
    size_t n = line_length(text, size);
    int method;
    const char *number;
    if (n > strlen(word_delta) && !memcmp(text, word_delta, strlen(word_delta))) {
        method = bhunk_delta;
        number = text + strlen(word_delta);
    } else if (n > strlen(word_literal) && !memcmp(text, word_literal, strlen(word_literal))) {
        method = bhunk_literal;
        number = text + strlen(word_literal);
    } else {
        return -1;
    }
    char *end;
    unsigned long long expected = strtoull(number, &end, 10);
    run->line_no++;
    // The number must be followed directly by the newline. strtoull accepts a sign and turns "-1"
    // into its largest value, which the SIZE_MAX / 2 bound refuses.
    if (end == number || *end != '\n' || expected > SIZE_MAX / 2)
        return corrupt(run, status, text, n - 1);
    size_t offset = n;
    std::string compressed;
    std::string decoded;
    for (;;) {
        const char *line = text + offset;
        if (offset >= size)
            return corrupt(run, status, line, 0);
        size_t ln = line_length(line, size - offset);
        run->line_no++;
        // The empty line ends the hunk and is counted in the returned length.
        if (ln == 1 && line[0] == '\n') {
            offset += 1;
            break;
        }
        // A data line is one length letter, groups of five digits and a newline, so its length
        // less two is a multiple of five and seven is the least.
        if (ln < 7 || line[ln - 1] != '\n' || (ln - 2) % 5)
            return corrupt(run, status, line, ln ? ln - 1 : 0);
        // Five digits carry four bytes. A line of 12 characters has ten digits, hence at most 8
        // bytes.
        size_t max_bytes = (ln - 2) / 5 * 4;
        int bytes;
        char c = line[0];
        // 'A' to 'Z' stand for 1 to 26 bytes and 'a' to 'z' for 27 to 52.
        if (c >= 'A' && c <= 'Z')
            bytes = c - 'A' + 1;
        else if (c >= 'a' && c <= 'z')
            bytes = c - 'a' + 27;
        else
            return corrupt(run, status, line, ln - 1);
        // The letter must need exactly the groups present. With two groups (8 bytes) 'E' to 'H', 5
        // to 8 bytes, pass; 'D' is refused, since 4 + 3 < 8 and one group would have done.
        if (static_cast<size_t>(bytes) > max_bytes || static_cast<size_t>(bytes) + 3 < max_bytes)
            return corrupt(run, status, line, ln - 1);
        decoded.resize(static_cast<size_t>(bytes));
        std::string digits(line + 1, ln - 2);
        if (b85_decode(&decoded[0], digits.c_str(), static_cast<size_t>(bytes)))
            return corrupt(run, status, line, ln - 1);
        compressed += decoded;
        offset += ln;
    }
    if (bhunk_inflate(reinterpret_cast<const unsigned char *>(compressed.data()), compressed.size(),
                      static_cast<size_t>(expected), &hunk->data))
        return corrupt(run, status, "", 0);
    // For a binary hunk, leading carries the method, which bhunk_apply reads back. size counts the
    // inflated data, not the bytes at text, and text still points into the caller's buffer.
    hunk->leading = static_cast<unsigned long>(method);
    hunk->text = text;
    hunk->size = hunk->data.size();
    return static_cast<long>(offset);
}

// Checks the old content against old_id, makes the new content and checks that against new_id.
// Both ids are taken as they stand in the patch whatever run->reverse says; the direction only
// chooses the hunk.
int bhunk_apply(apply_run *run, file_patch *patch, const std::string &old_content)
{
    const char *name = patch->new_name.empty() ? patch->old_name.c_str() : patch->new_name.c_str();
    content_id old_id, new_id;
    if (!full_id(patch->old_id, &old_id) || !full_id(patch->new_id, &new_id))
        return report_error("cannot apply binary patch to '%s' without full index line", name);
    // Without an old name the patch creates the file, so there is no old blob to compare and the
    // content has to be empty.
    if (patch->old_name.empty()) {
        if (!old_content.empty())
            return report_error("the patch applies to an empty '%s' but it is not empty", name);
    } else {
        content_id found;
        odb_hash_buffer(old_content.data(), old_content.size(), "blob", &found);
        if (memcmp(found.hash, old_id.hash, content_id_size))
            return report_error("the patch applies to '%s' (%s), which does not match the current "
                                "contents",
                                name, hex_from_content_id(found));
    }
    patch->has_result = true;
    // A null new id means the file goes away: the result is empty and no hunk is needed.
    if (content_id_is_null(new_id)) {
        patch->result.clear();
        return 0;
    }
    // When the store already has the wanted blob, it is taken from there and the hunk data is not
    // used at all.
    if (run->in_repo && odb_has_object(new_id)) {
        int type;
        unsigned long size;
        void *data = odb_read_object(new_id, &type, &size, nullptr);
        if (!data)
            return report_error("cannot read %s for '%s'", hex_from_content_id(new_id), name);
        patch->result.assign(static_cast<char *>(data), size);
        free(data);
        return 0;
    }
    // The first hunk leads from old to new, the second one back.
    size_t which = run->reverse ? 1 : 0;
    if (patch->hunks.size() <= which) {
        report_error("cannot reverse-apply a binary patch without the reverse hunk to '%s'", name);
        return report_error("binary patch does not apply to '%s'", name);
    }
    const patch_hunk &hunk = patch->hunks[which];
    // A delta is built on the old content, whose id was checked above; a literal replaces it
    // whole. The buffer from delta_apply is freed here once copied.
    if (hunk.leading == bhunk_delta) {
        size_t result_size = 0;
        void *result = delta_apply(old_content.data(), old_content.size(), hunk.data.data(),
                                   hunk.data.size(), &result_size);
        if (!result)
            return report_error("binary patch does not apply to '%s'", name);
        patch->result.assign(static_cast<char *>(result), result_size);
        free(result);
    } else if (hunk.leading == bhunk_literal) {
        patch->result = hunk.data;
    } else {
        return report_error("binary patch does not apply to '%s'", name);
    }
    content_id made;
    odb_hash_buffer(patch->result.data(), patch->result.size(), "blob", &made);
    if (memcmp(made.hash, new_id.hash, content_id_size)) {
        std::string expected = patch->new_id;
        return report_error("binary patch to '%s' creates incorrect result (expecting %s, got %s)",
                            name, expected.c_str(), hex_from_content_id(made));
    }
    return 0;
}
