// Reading commit objects into their records.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/report/report.h"
#include "objects/commit/commit.h"
#include "objects/records/tag.h"
#include "objects/store/object_store.h"

// When nonzero, commit_load hands the object's bytes to the record as its text; when zero, it
// frees them after parsing.
int keep_commit_texts = 1;
// When nonzero, a graft's parents replace those in the commit text; when zero, they are added
// after them. Shallow markers discard the text's parents either way.
int graft_parents_override = 1;

// The keywords end in a space. The parser compares that space for tree and parent, but leaves it
// out for author and committer, where it compares 6 and 9 bytes.
const char commit_tree_keyword[] = "tree ";
const char commit_parent_keyword[] = "parent ";
const char commit_author_keyword[] = "author ";
const char commit_committer_keyword[] = "committer ";
const char commit_encoding_keyword[] = "encoding ";

namespace {

constexpr size_t tree_line_size = 46;   // "tree " and 40 digits and '\n'
constexpr size_t parent_line_size = 48; // "parent " and 40 digits and '\n'

// Moves the caller's tail on to the new node's next link, so parents keep the order in which they
// are added. If no commit record can be had for the id, the parent is left out and the tail stays
// where it was.
void append_parent(commit_chain ***tail, const content_id &id)
{
    commit_rec *parent = commit_find_or_make(id);
    if (!parent)
        return;
    *tail = &commit_chain_push(parent, *tail)->next;
}

} // namespace

// A null object gives null without a message, even when quiet is 0. The cast relies on repo_object
// being the first member of commit_rec. The id serves only the message, so it may differ from the
// object's own.
commit_rec *commit_check_type(repo_object *object, const content_id &id, int quiet)
{
    if (!object)
        return nullptr;
    if (object->type == obj_type_commit)
        return reinterpret_cast<commit_rec *>(object);
    if (!quiet)
        report_error("object %s is a %s, not a commit", hex_from_content_id(id),
                     obj_type_name(static_cast<int>(object->type)));
    return nullptr;
}

// Expects line just past the committer keyword. The search for '>' stops at the newline, so one in
// the message body is not mistaken for the end of the address. Returns 0 if the newline is absent
// or is the last byte before end, or if no '>' or digits are found. Reading stops at the first
// non-digit, which leaves the zone out.
uint32_t commit_ident_date(const char *line, const char *end)
{
    const char *newline = static_cast<const char *>(memchr(line, '\n', end - line));
    if (!newline || newline + 1 >= end)
        return 0;
    const char *close = static_cast<const char *>(memchr(line, '>', newline - line));
    if (!close)
        return 0;
    const char *at = close + 1;
    while (at < newline && (*at == ' ' || *at == '\t'))
        at++;
    uint64_t value = 0;
    for (; at < newline && *at >= '0' && *at <= '9'; at++) {
        value = value * 10 + static_cast<unsigned>(*at - '0');
        // Checked after each digit, so the 64-bit value cannot overflow however long the number
        // is. 99999999999 gives UINT32_MAX.
        if (value > UINT32_MAX)
            return UINT32_MAX;
    }
    return static_cast<uint32_t>(value);
}

int commit_parse_text(commit_rec *commit, const void *data, unsigned long size)
{
    if (commit->object.parsed)
        return 0;
    // Set before the text is checked, so text that fails is not parsed again; a later call returns
    // 0 at once.
    commit->object.parsed = 1;
    const char *text = static_cast<const char *>(data);
    const char *end = text + size;
    const char *hex = hex_from_content_id(commit->object.id);

    // The size test comes first because the other two read up to byte 45. It also asks for at
    // least one byte after the 46-byte tree line.
    if (size <= tree_line_size || memcmp(text, commit_tree_keyword, 5) || text[45] != '\n')
        return report_error("malformed commit object %s", hex);
    content_id tree_id;
    if (hex_to_content_id(text + 5, tree_id.hash) < 0)
        return report_error("bad tree reference in commit %s", hex);
    commit->tree = tree_find_or_make(tree_id);

    graft_entry *graft = commit_graft_lookup(commit->object.id);
    // For a shallow marker this is false and the graft loop below runs zero times, so the commit
    // ends up without parents.
    bool text_parents = !graft || (graft->parent_count >= 0 && !graft_parents_override);
    commit_chain **tail = &commit->parents;
    const char *at = text + tree_line_size;
    // The strict comparison wants a byte after each parent line, so a parent line that ends the
    // object is not read. The lines are checked and stepped over even when a graft discards their
    // ids.
    while (static_cast<size_t>(end - at) > parent_line_size &&
           !memcmp(at, commit_parent_keyword, 7)) {
        content_id parent_id;
        if (hex_to_content_id(at + 7, parent_id.hash) < 0 || at[parent_line_size - 1] != '\n')
            return report_error("bad parent lines in commit %s", hex);
        if (text_parents)
            append_parent(&tail, parent_id);
        at += parent_line_size;
    }
    if (graft)
        for (int32_t i = 0; i < graft->parent_count; i++)
            append_parent(&tail, graft->parents[i]);

    // The date stays 0 unless an author line and then a committer line follow the parents. An
    // author line without a newline moves at to end, and the committer test then fails on size.
    commit->date = 0;
    if (static_cast<size_t>(end - at) >= 7 && !memcmp(at, commit_author_keyword, 6)) {
        const char *newline = static_cast<const char *>(memchr(at, '\n', end - at));
        at = newline ? newline + 1 : end;
        if (static_cast<size_t>(end - at) >= 10 && !memcmp(at, commit_committer_keyword, 9))
            commit->date = commit_ident_date(at + 9, end);
    }
    return 0;
}

// A record already marked parsed returns 0 without touching the store, so its text is not fetched
// at that point.
int commit_load(commit_rec *commit)
{
    if (!commit)
        return -1;
    if (commit->object.parsed)
        return 0;
    int type = 0;
    unsigned long size = 0;
    void *data = odb_read_object(commit->object.id, &type, &size, nullptr);
    if (!data)
        return report_error("cannot read commit object %s",
                            hex_from_content_id(commit->object.id));
    if (type != obj_type_commit) {
        free(data);
        return report_error("object %s is not a commit", hex_from_content_id(commit->object.id));
    }
    int result = commit_parse_text(commit, data, size);
    // The block from the store has one owner from here on: the record if the parse succeeded and
    // texts are kept, otherwise it is freed.
    if (!result && keep_commit_texts && !commit->text)
        commit->text = static_cast<char *>(data);
    else
        free(data);
    return result;
}

// Follows tags to the object they lead to before checking the type. A complaint names the id that
// was asked for, not the peeled one.
commit_rec *commit_from_id_peeled(const content_id &id, int quiet)
{
    repo_object *object = tag_peel_object(obj_load_by_id(id), nullptr, 0);
    return commit_check_type(object, id, quiet);
}

commit_rec *commit_from_id_or_error(const content_id &id)
{
    return commit_from_id_peeled(id, 0);
}

// Needs NUL-terminated text. Returns the length of the line after the first blank line and points
// *start at it. For "tree x\n\nsubject" that is 7, with *start at offset 8. Without a blank line
// *start is the terminating NUL and the result is 0; a second blank line also gives 0.
int commit_first_body_line(const char *text, const char **start)
{
    const char *blank = strstr(text, "\n\n");
    if (!blank) {
        *start = text + strlen(text);
        return 0;
    }
    const char *line = blank + 2;
    *start = line;
    if (*line == '\0' || *line == '\n')
        return 0;
    return static_cast<int>(strcspn(line, "\n"));
}
