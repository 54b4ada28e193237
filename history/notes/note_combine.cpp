// The ways two notes of one object combine.
#include "history/notes/note_combine.h"

#include <cstdlib>
#include <string>
#include <strings.h>

#include "objects/hash/content_id.h"
#include "objects/store/object_store.h"

namespace {

// The text of a note blob, or false when it cannot be read, is empty or is
// no blob.
bool read_note(const content_id &id, std::string *text)
{
    // The zero id stands for an absent note, so the store is not asked for it.
    if (content_id_is_null(id))
        return false;
    int type = 0;
    unsigned long size = 0;
    char *data = static_cast<char *>(odb_read_object(id, &type, &size, nullptr));
    // An empty blob is rejected too, which is why callers may use text.back() without a check.
    bool usable = data && type == obj_type_blob && size;
    if (usable)
        text->assign(data, size);
    free(data);
    return usable;
}

} // namespace

int notes_combine_overwrite(content_id *current, const content_id &new_note)
{
    *current = new_note;
    return 0;
}

int notes_combine_ignore(content_id *, const content_id &)
{
    return 0;
}

int notes_combine_concatenate(content_id *current, const content_id &new_note)
{
    std::string added;
    if (content_id_is_null(new_note) || !read_note(new_note, &added))
        return 0;
    std::string text;
    // With no usable current text the new id is taken as it is and no blob is written.
    if (!read_note(*current, &text)) {
        *current = new_note;
        return 0;
    }
    // "abc\n" and "def" give "abc\ndef". Only one newline is dropped, so a blank line at the end
    // of the current text survives.
    if (text.back() == '\n')
        text.pop_back();
    text += '\n';
    text += added;
    // A failed write gives -1, which the trie treats as fatal.
    return odb_write_object(text.data(), text.size(), odb_type_word(obj_type_blob), current) < 0
               ? -1
               : 0;
}

note_combine_fn notes_combine_by_name(const char *word)
{
    if (!strcasecmp(word, "overwrite"))
        return notes_combine_overwrite;
    if (!strcasecmp(word, "ignore"))
        return notes_combine_ignore;
    if (!strcasecmp(word, "concatenate"))
        return notes_combine_concatenate;
    return nullptr;
}
