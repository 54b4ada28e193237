// The display list of notes references and the text of one object's notes.
#include "history/notes/notes_display.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "base/config/config.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/name_list.h"
#include "base/text/text.h"
#include "base/text/utf8.h"
#include "history/notes/note_trie.h"
#include "objects/store/object_store.h"
#include "platform/platform.h"
#include "refs/store/ref_store.h"

// Collects the references to show into a list without duplicates, loads a trie for each, and
// prints an object's notes from those tries in list order. notes_init_display must run before
// notes_format_display, and both share the static trie array and its ready mark. notes_format_note
// does the work for a single trie and can be used without that setup. The functions that add
// references are also used for the rewrite copy's list.
const char notes_display_variable[] = "VOK_NOTES_DISPLAY_REF";

namespace {

const char display_key[] = "notes.displayref";
const char default_encoding[] = "UTF-8";
const char plain_header[] = "\nNotes:\n";
const char named_header[] = "\nNotes (%s):\n";
const char indent[] = "    ";
const char top_prefix[] = "refs/";
const char notes_short_prefix[] = "notes/";

// An array ended by a null pointer, owned here until notes_display_reset frees it.
note_trie **display_tries;
bool display_ready;

bool has_pattern_character(const char *text)
{
    for (; *text; text++)
        if (byte_is_glob_special(static_cast<unsigned char>(*text)))
            return true;
    return false;
}

void append_unless_listed(name_list *list, const char *name)
{
    // A name keeps the place of its first mention, and a reference named twice does not show its
    // notes twice.
    if (!nlist_has_unsorted(list, name))
        nlist_append(list, name);
}

int add_matching(const char *name, const content_id &, unsigned, void *data)
{
    append_unless_listed(static_cast<name_list *>(data), name);
    return 0;
}

struct display_config {
    name_list *list;
    // False when the defaults are left out or the environment variable is set; notes.displayref
    // then goes to the default handler like any other key.
    bool allowed;
};

int read_display_config(const char *key, const char *value, void *data)
{
    auto *config = static_cast<display_config *>(data);
    if (config->allowed && !strcmp(key, display_key)) {
        if (!value)
            return report_error("missing value for '%s'", key);
        notes_add_display_refs(config->list, value);
        return 0;
    }
    return cfg_default_handler(key, value, data);
}

} // namespace

void notes_add_display_refs(name_list *list, const char *name_or_pattern)
{
    // A pattern that matches nothing adds nothing and gives no warning, whereas a plain name that
    // does not exist is warned about but still listed.
    if (has_pattern_character(name_or_pattern)) {
        ref_visit_glob(add_matching, name_or_pattern, list);
        return;
    }
    content_id id;
    if (ref_read_id(name_or_pattern, &id))
        report_warning("the notes reference %s does not exist", name_or_pattern);
    append_unless_listed(list, name_or_pattern);
}

void notes_add_display_refs_list(name_list *list, const char *text)
{
    std::string all(text);
    size_t start = 0;
    // For "a::b" the parts are "a", an empty one that is skipped, and "b". After a closing colon
    // start equals the size, which substr accepts and answers with an empty part.
    while (start <= all.size()) {
        size_t colon = all.find(':', start);
        std::string part = all.substr(start, colon == std::string::npos ? colon : colon - start);
        if (!part.empty())
            notes_add_display_refs(list, part.c_str());
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
}

void notes_init_display(unsigned flags, const name_list *extra_refs)
{
    if (display_ready)
        fatal_exit("internal error: the notes display is set up twice");
    name_list list;
    list.owns_texts = 1;
    display_config config{&list, false};
    if (!(flags & notes_display_no_default)) {
        // Appended directly, so a default reference that does not exist yet causes no warning.
        nlist_append(&list, notes_default_ref_name());
        const char *variable = win_env_get(notes_display_variable);
        if (variable)
            notes_add_display_refs_list(&list, variable);
        else
            config.allowed = true;
    }
    // Runs even when the display setting is not wanted, because the other keys still have to reach
    // cfg_default_handler.
    cfg_read_all(read_display_config, &config);
    if (extra_refs)
        for (uint32_t i = 0; i < extra_refs->count; i++)
            notes_add_display_refs(&list, extra_refs->items[i].text);

    // These pointers borrow the list's texts, so the list must outlive the loading of the tries.
    std::vector<const char *> names;
    for (uint32_t i = 0; i < list.count; i++)
        names.push_back(list.items[i].text);
    names.push_back(nullptr);
    display_tries = notes_load_tries(names.data());
    nlist_clear(&list, 0);
    display_ready = true;
}

void notes_format_display(const content_id &object, text_buf *out, const char *encoding,
                          int flags)
{
    if (!display_ready)
        fatal_exit("internal error: notes shown before the display is set up");
    for (note_trie **trie = display_tries; *trie; trie++)
        notes_format_note(*trie, object, out, encoding, flags);
}

void notes_format_note(note_trie *trie, const content_id &object, text_buf *out,
                       const char *encoding, int flags)
{
    if (!trie)
        trie = &default_note_trie;
    if (!trie->initialised)
        notes_init(trie, nullptr, nullptr, 0);
    const content_id *note = notes_get(trie, object);
    if (!note)
        return;
    int type = 0;
    unsigned long size = 0;
    char *data = static_cast<char *>(odb_read_object(*note, &type, &size, nullptr));
    // An unreadable object, one that is not a blob and an empty note all end here, before the
    // header, so none leaves a bare "Notes:" line.
    if (!data || type != obj_type_blob || !size) {
        free(data);
        return;
    }
    // Built with the size, so NUL bytes inside the note are kept for the replacement further down.
    std::string text(data, size);
    free(data);
    if (encoding && *encoding && !utf8_encoding_is_utf8(encoding) &&
        strcasecmp(encoding, default_encoding)) {
        // When the conversion gives null, the text is shown as it was stored.
        if (char *converted = utf8_convert_charset(text.c_str(), encoding, default_encoding)) {
            text = converted;
            free(converted);
        }
    }
    // The loop below ends every line itself, so a final newline left in place would show as an
    // extra empty line. Only one is dropped: blank lines before it stay.
    if (!text.empty() && text.back() == '\n')
        text.pop_back();

    if (flags & notes_show_header) {
        const char *name = trie->ref_name;
        if (name && strcmp(name, notes_default_ref_name())) {
            // The two prefixes are removed in turn: refs/notes/review becomes review, while
            // refs/heads/x becomes heads/x.
            if (!strncmp(name, top_prefix, strlen(top_prefix)))
                name += strlen(top_prefix);
            if (!strncmp(name, notes_short_prefix, strlen(notes_short_prefix)))
                name += strlen(notes_short_prefix);
            tbuf_printf(out, named_header, name);
        } else {
            tbuf_append_text(out, plain_header);
        }
    }
    // A NUL byte ends a line as a newline does.
    for (char &c : text)
        if (c == '\0')
            c = '\n';
    size_t start = 0;
    // The body runs at least once, so a note holding just a newline still gives one empty line.
    // The last piece has no newline after it and runs to the end of the text.
    for (;;) {
        size_t newline = text.find('\n', start);
        if (flags & notes_show_indent)
            tbuf_append_text(out, indent);
        tbuf_append(out, text.data() + start,
                    (newline == std::string::npos ? text.size() : newline) - start);
        tbuf_append_byte(out, '\n');
        if (newline == std::string::npos)
            break;
        start = newline + 1;
    }
}

void notes_display_reset()
{
    notes_free_tries(display_tries);
    display_tries = nullptr;
    // Clearing the mark lets notes_init_display run again, with a different list if wanted.
    display_ready = false;
}
