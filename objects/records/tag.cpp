/*
 * Reads the leading lines of tag objects into tag_rec records and follows tags to the first object
 * of another kind. Peeling loads a tag that is not parsed yet, loading fetches its bytes from the
 * object store, and the parser fills the record from them. The parsed bit is set before the text
 * is checked, so a record goes through the parser once, even when its text is rejected.
 */
#include "objects/records/tag.h"

#include <cstdlib>
#include <cstring>

#include "base/report/memory.h"
#include "base/report/report.h"
#include "objects/commit/commit.h"
#include "objects/store/object_store.h"

// The parser compares 7, 5, 4 and 7 bytes of these, the space included; those counts and its fixed
// offsets must change with the words.
const char tag_object_keyword[] = "object ";
const char tag_type_keyword[] = "type ";
const char tag_name_keyword[] = "tag ";
const char tag_tagger_keyword[] = "tagger ";

namespace {

// The reads at fixed offsets end at byte 52, so this minimum covers them without further bounds
// checks.
constexpr unsigned long tag_min_size = 64;
constexpr size_t type_name_max = 19;

// The record for the tagged object named by a type name, or null (with an
// error when the name is no type).
repo_object *tagged_record(const content_id &id, const char *name, size_t length)
{
    const int order[] = {obj_type_blob, obj_type_tree, obj_type_commit, obj_type_tag};
    for (int type : order) {
        const char *word = obj_type_name(type);
        // The name is not NUL-terminated. Comparing lengths first rejects "comm" for "commit" and
        // keeps memcmp within both words.
        if (strlen(word) != length || memcmp(word, name, length))
            continue;
        switch (type) {
        case obj_type_blob:
            return reinterpret_cast<repo_object *>(blob_find_or_make(id));
        case obj_type_tree:
            return reinterpret_cast<repo_object *>(tree_find_or_make(id));
        case obj_type_commit:
            return reinterpret_cast<repo_object *>(commit_find_or_make(id));
        default:
            return reinterpret_cast<repo_object *>(tag_find_or_make(id));
        }
    }
    report_error("unknown tag type '%.*s' in tag object", static_cast<int>(length), name);
    return nullptr;
}

} // namespace

int tag_parse_text(tag_rec *tag, const void *data, unsigned long size)
{
    if (tag->object.parsed)
        return 0;
    tag->object.parsed = 1;
    if (size < tag_min_size)
        return -1;
    const char *text = static_cast<const char *>(data);
    const char *end = text + size;

    content_id id;
    // The keyword fills bytes 0-6, the 40 digits 7-46 and the newline 47, so the type line starts
    // at 48.
    if (memcmp(text, tag_object_keyword, 7) || hex_to_content_id(text + 7, id.hash) < 0 ||
        text[47] != '\n')
        return -1;
    if (memcmp(text + 48, tag_type_keyword, 5))
        return -1;
    const char *type_name = text + 53;
    const char *type_end = static_cast<const char *>(memchr(type_name, '\n', end - type_name));
    if (!type_end || static_cast<size_t>(type_end - type_name) > type_name_max)
        return -1;
    // A null here does not fail the parse: the name and date are still read and the result is 0.
    tag->tagged = tagged_record(id, type_name, type_end - type_name);

    const char *line = type_end + 1;
    if (end - line < 4 || memcmp(line, tag_name_keyword, 4))
        return -1;
    const char *name = line + 4;
    const char *name_end = static_cast<const char *>(memchr(name, '\n', end - name));
    if (!name_end)
        return -1;
    // Copied because tag_load frees the text after parsing.
    tag->name = mem_dup_bytes(name, name_end - name);

    line = name_end + 1;
    tag->date = 0;
    if (end - line >= 7 && !memcmp(line, tag_tagger_keyword, 7))
        tag->date = commit_ident_date(line + 7, end);
    return 0;
}

int tag_load(tag_rec *tag)
{
    if (tag->object.parsed)
        return 0;
    int type = 0;
    unsigned long size = 0;
    void *data = odb_read_object(tag->object.id, &type, &size, nullptr);
    if (!data)
        return report_error("cannot read tag object %s", hex_from_content_id(tag->object.id));
    if (type != obj_type_tag) {
        free(data);
        return report_error("object %s is not a tag", hex_from_content_id(tag->object.id));
    }
    int result = tag_parse_text(tag, data, size);
    free(data);
    return result;
}

repo_object *tag_peel_object(repo_object *object, const char *name, size_t length)
{
    while (object && object->type == obj_type_tag) {
        auto *tag = reinterpret_cast<tag_rec *>(object);
        // A tag met only by name is read first, so that its target is known.
        if (!tag->object.parsed && tag_load(tag) < 0) {
            object = nullptr;
            break;
        }
        // Loading the target, even one that is no tag, means a missing object ends the peel with
        // null.
        object = tag->tagged ? obj_load_by_id(tag->tagged->id) : nullptr;
    }
    if (!object && name) {
        int shown = length ? static_cast<int>(length) : static_cast<int>(strlen(name));
        report_error("cannot peel '%.*s' to an object that is not a tag", shown, name);
    }
    return object;
}
