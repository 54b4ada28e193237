// Decoding tree entries in place, the cursor over them, and tree records:
// attaching, loading and peeling to a tree.
#include <cstdlib>
#include <cstring>

#include "base/report/report.h"
#include "objects/store/object_store.h"
#include "objects/tree/tree.h"

namespace {

// The shortest entry: one mode digit, the space, a one-byte name, the NUL
// and the id.
constexpr uint32_t shortest_entry = 4 + content_id_size;

// Decodes the entry at position, with size bytes left in the buffer, into
// *item: null, or what is wrong with the entry. Looks at no byte outside
// the size bytes.
const char *treerd_decode_entry(const unsigned char *position, uint32_t size, tree_item *item)
{
    // Keeps the index below from wrapping under zero: with 24 bytes, the shortest entry, it is 3.
    if (size < shortest_entry)
        return "entry too short";
    // The last entry's terminator; every scan below stops at it or earlier.
    if (position[size - content_id_size - 1] != '\0')
        return "last entry not terminated";
    const unsigned char *at = position;
    // Without this check the loop below would run zero times and accept the entry with mode 0.
    if (*at == ' ')
        return "entry without mode";
    uint32_t mode = 0;
    // Needs no length check: the NUL found above is no octal digit, so a mode without a space ends
    // there at the latest as a bad mode.
    for (; *at != ' '; at++) {
        if (*at < '0' || *at > '7')
            return "bad mode";
        // Another digit needs three free bits. The largest mode that may still take one is
        // 0x1fffffff; anything above would lose its top bits in the shift.
        if (mode > (UINT32_MAX >> 3))
            return "mode too large";
        mode = mode << 3 | static_cast<uint32_t>(*at - '0');
    }
    const unsigned char *name = at + 1;
    if (!*name)
        return "empty name";
    const unsigned char *id_end = position + size;
    // The range ends where the last possible id begins and includes the terminator checked above,
    // so memchr cannot return null, and a full id follows whichever NUL it finds.
    const void *nul = memchr(name, '\0', static_cast<size_t>(id_end - content_id_size - name));
    // Found at the latest at the terminator checked above.
    const unsigned char *id = static_cast<const unsigned char *>(nul) + 1;
    // Both pointers lead into the buffer, so an item is valid only as long as the buffer is.
    item->id = reinterpret_cast<const content_id *>(id);
    item->path = reinterpret_cast<const char *>(name);
    item->mode = mode;
    return nullptr;
}

// The length of the current entry, or 0 when it runs past the end.
uint32_t entry_length(const tree_reader &reader)
{
    // Measured from the decoded id, so position and entry must belong to the same entry. A real
    // entry has at least 24 bytes, which leaves 0 free to mean failure.
    const unsigned char *end = reinterpret_cast<const unsigned char *>(reader.entry.id) +
                               content_id_size;
    size_t length = static_cast<size_t>(end - reader.position);
    return length > reader.size ? 0 : static_cast<uint32_t>(length);
}

// Callers check that bytes are left; when this returns, reader->entry is a decoded entry.
void decode_or_die(tree_reader *reader)
{
    const char *problem = treerd_decode_entry(reader->position, reader->size, &reader->entry);
    if (problem)
        fatal_exit("corrupt tree object: %s", problem);
}

} // namespace

int idx_cmp_tree_order(const char *name1, size_t length1, uint32_t mode1, const char *name2,
                       size_t length2, uint32_t mode2)
{
    size_t common = length1 < length2 ? length1 : length2;
    int order = memcmp(name1, name2, common);
    if (order)
        return order < 0 ? -1 : 1;
    // The byte after the common part decides, and a directory's name counts as followed by '/'.
    // "a.c" against the directory "a" compares '.' with '/' and gives -1; a file "a" offers NUL
    // instead and sorts before both. The casts make bytes above 0x7f sort last.
    unsigned char next1 = common < length1 ? static_cast<unsigned char>(name1[common])
                          : tree_mode_is_dir(mode1) ? '/'
                                                    : '\0';
    unsigned char next2 = common < length2 ? static_cast<unsigned char>(name2[common])
                          : tree_mode_is_dir(mode2) ? '/'
                                                    : '\0';
    if (next1 == next2)
        return 0;
    return next1 < next2 ? -1 : 1;
}

// Takes the same steps as the reader, but returns -1 where the reader would end the process. A
// size of 0 is an empty tree and passes without a look at buffer.
int treerd_check_buffer(const void *buffer, uint32_t size)
{
    const unsigned char *position = static_cast<const unsigned char *>(buffer);
    while (size) {
        tree_item item;
        if (treerd_decode_entry(position, size, &item))
            return -1;
        size_t length = reinterpret_cast<const unsigned char *>(item.id) + content_id_size -
                        position;
        if (length > size)
            return -1;
        position += length;
        size -= static_cast<uint32_t>(length);
    }
    return 0;
}

// The reader always holds its current entry decoded, so a bad first entry is fatal here. The
// buffer is not copied and has to outlive the reader.
void treerd_init(tree_reader *reader, const void *buffer, uint32_t size)
{
    reader->position = static_cast<const unsigned char *>(buffer);
    reader->entry = tree_item{};
    reader->size = size;
    if (size)
        decode_or_die(reader);
}

void treerd_advance(tree_reader *reader)
{
    if (!reader->size)
        return;
    // Taken before position moves, because it is measured from there to the current entry's id.
    uint32_t length = entry_length(*reader);
    if (!length)
        fatal_exit("corrupt tree object: entry runs past the end");
    reader->position += length;
    reader->size -= length;
    // The following entry is decoded at once, so its damage is fatal before the caller moves on to
    // it. At the end the entry is cleared.
    if (reader->size)
        decode_or_die(reader);
    else
        reader->entry = tree_item{};
}

// The item is copied out before the advance replaces reader->entry. Returns 0 once no bytes are
// left; a corrupt second entry is fatal in the call that would have returned the first.
int treerd_next(tree_reader *reader, tree_item *item)
{
    if (!reader->size)
        return 0;
    *item = reader->entry;
    treerd_advance(reader);
    return 1;
}

// The result is the buffer under the reader, which the caller frees after the last use of its
// items. A null id gives an empty reader and a null result, while an id that cannot be read as a
// tree is fatal.
void *treerd_init_from_id(tree_reader *reader, const content_id *id)
{
    if (!id) {
        treerd_init(reader, nullptr, 0);
        return nullptr;
    }
    unsigned long size = 0;
    void *buffer = odb_read_peeled_as(*id, odb_type_word(obj_type_tree), &size, nullptr);
    if (!buffer)
        fatal_exit("cannot read tree %s", hex_from_content_id(*id));
    if (size > UINT32_MAX)
        fatal_exit("tree %s is too large", hex_from_content_id(*id));
    treerd_init(reader, buffer, static_cast<uint32_t>(size));
    return buffer;
}

namespace {

// The longest part of a path that a depth message shows.
constexpr size_t too_deep_shown = 60;

// The precision of "%.*s" must be an int; the cap keeps the cast in range, and the length lets
// base do without a NUL.
int shown_length(size_t base_length)
{
    return static_cast<int>(base_length > too_deep_shown ? too_deep_shown : base_length);
}

} // namespace

// Counts slashes, so a base that ends in one counts all its directories: "lib/a/" gives 2, "lib/a"
// gives 1.
size_t tree_path_depth(const char *path, size_t length)
{
    size_t depth = 0;
    for (size_t i = 0; i < length; i++)
        if (path[i] == '/')
            depth++;
    return depth;
}

// Returns the result of report_error, which visit_below passes on as its own.
int tree_report_too_deep(const content_id &id, const char *base, size_t base_length)
{
    return report_error("tree %s %s below %.*s", hex_from_content_id(id), tree_too_deep_text,
                        shown_length(base_length), base);
}

void tree_die_too_deep(const content_id &id, const char *base, size_t base_length)
{
    fatal_exit("tree %s %s below %.*s", hex_from_content_id(id), tree_too_deep_text,
               shown_length(base_length), base);
}

int tree_set_buffer(tree_rec *tree, void *buffer, uint32_t size)
{
    // The first content stays. A later buffer is not attached even though the result is 0, so it
    // remains the caller's.
    if (tree->object.parsed)
        return 0;
    tree->object.parsed = 1;
    tree->buffer = buffer;
    tree->size = size;
    return 0;
}

int tree_load(tree_rec *tree)
{
    // parsed is set only once content is attached, so a load that failed is tried again by the
    // next call.
    if (tree->object.parsed)
        return 0;
    int type = 0;
    unsigned long size = 0;
    void *buffer = odb_read_object(tree->object.id, &type, &size, nullptr);
    if (!buffer)
        return report_error("cannot read tree %s", hex_from_content_id(tree->object.id));
    if (type != obj_type_tree || size > UINT32_MAX) {
        // Not attached to the record yet, so nothing else would free it.
        free(buffer);
        return report_error("object %s is not a tree", hex_from_content_id(tree->object.id));
    }
    return tree_set_buffer(tree, buffer, static_cast<uint32_t>(size));
}

// Follows a tag to its target and a commit to its tree until a tree turns up. A tag of a tag of a
// commit takes three steps; a blob or a link that cannot be loaded gives null.
tree_rec *tree_peel_from_id(const content_id &id)
{
    repo_object *object = obj_load_by_id(id);
    while (object) {
        if (object->type == obj_type_tree)
            return reinterpret_cast<tree_rec *>(object);
        if (object->type == obj_type_commit) {
            tree_rec *tree = reinterpret_cast<commit_rec *>(object)->tree;
            object = tree ? &tree->object : nullptr;
        } else if (object->type == obj_type_tag) {
            object = reinterpret_cast<tag_rec *>(object)->tagged;
        } else {
            return nullptr;
        }
        // A linked record may be known by its id alone. Loading it fills in the fields that the
        // next turn follows, and gives a tree its content before it is returned.
        if (object && !object->parsed)
            object = obj_load_by_id(object->id);
    }
    return nullptr;
}
