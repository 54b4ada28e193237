// Hashing patches of a commit stream.
#include "diff/mail/patch_stream_id.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "base/output/output.h"
#include "base/text/text_buf.h"

namespace {

// strncmp stops at the end of the shorter text, so a line shorter than the word is compared
// without reading past its end.
bool starts(const char *line, const char *word)
{
    return !strncmp(line, word, strlen(word));
}

// A commit id at the start of the line or after one of the commit words.
bool commit_line(const char *line, content_id *id)
{
    // The empty word comes last and matches any line, which covers an id standing alone at the
    // start.
    static const char *const words[] = {"diff-tree ", "commit ", "From ", ""};
    for (const char *word : words) {
        if (!starts(line, word))
            continue;
        const char *p = line + strlen(word);
        // The length is tested first, so that 40 characters are there to convert. An abbreviated
        // id is not taken for a commit line.
        if (strlen(p) >= 40 && !hex_to_content_id(p, id->hash))
            return true;
    }
    return false;
}

// Reads a range "digits[,digits]": the count, or -1.
long read_range(const char **cursor)
{
    const char *p = *cursor;
    if (!isdigit(static_cast<unsigned char>(*p)))
        return -1;
    while (isdigit(static_cast<unsigned char>(*p)))
        p++;
    // A range without a comma covers one line: "12" gives 1 and "12,5" gives 5. "12," gives -1 and
    // leaves the cursor where it was.
    long count = 1;
    if (*p == ',') {
        p++;
        if (!isdigit(static_cast<unsigned char>(*p)))
            return -1;
        count = strtol(p, nullptr, 10);
        while (isdigit(static_cast<unsigned char>(*p)))
            p++;
    }
    *cursor = p;
    return count;
}

} // namespace

size_t pstream_read_one(FILE *stream, content_id *next, sha1_state *state)
{
    // Both counters hold -1 in a file's header and otherwise the old and new lines still expected.
    // "--- " sets both to 1, which that line and the "+++ " line use up. At 0 and 0 a hunk header
    // or the next file must follow; "@@ -3,4 +3,5 @@" sets 4 and 5.
    long before = -1, after = -1;
    size_t length = 0;
    text_buf line;
    memset(next->hash, 0, sizeof next->hash);
    while (tbuf_read_line(&line, stream, '\n') != EOF) {
        tbuf_append_byte(&line, '\n');
        char *text = line.data;
        if (commit_line(text, next))
            break;
        // Until something has been hashed, lines other than "diff " are passed over, such as the
        // commit message.
        if (!length && !starts(text, "diff "))
            continue;
        if (before == -1) {
            // Index lines carry blob ids, which would tie the identity to the exact file versions.
            if (starts(text, "index "))
                continue;
            if (starts(text, "--- ")) {
                before = after = 1;
            } else if (!isalpha(static_cast<unsigned char>(text[0]))) {
                memset(next->hash, 0, sizeof next->hash);
                break;
            }
        }
        if (before == 0 && after == 0) {
            if (starts(text, "@@ -")) {
                const char *p = text + 4;
                long old_count = read_range(&p);
                if (old_count >= 0 && starts(p, " +")) {
                    p += 2;
                    long new_count = read_range(&p);
                    if (new_count >= 0) {
                        before = old_count;
                        after = new_count;
                    }
                }
                continue;
            }
            if (!starts(text, "diff ")) {
                memset(next->hash, 0, sizeof next->hash);
                break;
            }
            // The next file of the same patch starts: back to the header state, and its "diff "
            // line is hashed below.
            before = after = -1;
        }
        if (text[0] == '-' || text[0] == ' ')
            before--;
        if (text[0] == '+' || text[0] == ' ')
            after--;
        // Squeezes the line in place, since kept never passes i: "+ a b\n" becomes the three bytes
        // "+ab".
        size_t kept = 0;
        for (size_t i = 0; i < line.length; i++)
            if (!isspace(static_cast<unsigned char>(text[i])))
                text[kept++] = text[i];
        sha1_feed(state, text, kept);
        length += kept;
    }
    tbuf_free_data(&line);
    return length;
}

// Each read returns the id of the commit line that ended the patch, and that id belongs to the
// patch after it. So current holds the id from the read before, and next becomes current at the
// end of the round. A patch ahead of any commit line is printed with an all-zero id.
void pstream_print_ids(FILE *in, FILE *out)
{
    content_id current = {}, next = {};
    sha1_state state;
    sha1_start(&state);
    while (!feof(in)) {
        size_t hashed = pstream_read_one(in, &next, &state);
        // When no bytes were hashed the state is still fresh, so it is restarted only after a
        // finished hash.
        if (hashed) {
            content_id identity;
            sha1_finish(identity.hash, &state);
            char text[41];
            memcpy(text, hex_from_content_id(identity), 41);
            out_fprintf(out, "%s %s\n", text, hex_from_content_id(current));
            sha1_start(&state);
        }
        current = next;
    }
}
