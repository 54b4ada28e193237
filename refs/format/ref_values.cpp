// Working out the atom values of one reference from the reference and its
// object.
#include "refs/format/ref_values.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/config/settings.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/text.h"
#include "base/time/date.h"
#include "objects/commit/commit.h"
#include "objects/records/object_table.h"
#include "objects/store/object_store.h"
#include "refs/format/ref_atoms.h"
#include "refs/names/ref_names.h"
#include "refs/revision/revision.h"
#include "refs/store/ref_store.h"

namespace {

// What a '*' name-like atom adds behind the name: the revision form of the
// object its tags lead to.
const char peeled_name_suffix[] = "^{}";
// With flag_word_packed, the words a flag atom shows; a reference with both bits yields
// "symref,packed".
const char flag_word_symbolic[] = "symref";
const char flag_word_packed[] = "packed";

// The old text is freed first, so value->text must be null or owned. Entries start zeroed, which
// lets the first call work like any later one. Leaving number out resets it to 0.
void set_value(reflist_value *value, const std::string &text, uint64_t number = 0)
{
    free(value->text);
    value->text = mem_dup_bytes(text.data(), text.size());
    value->number = number;
}

// One object read for the values: its content and its record.
struct loaded_object {
    void *data = nullptr;
    unsigned long size = 0;
    int type = 0;
    repo_object *record = nullptr;
    // Nonzero when the record took over the data buffer, which release_object then leaves alone.
    int data_kept = 0;
};

// Either both data and record are set or the program ends, so callers use them unchecked. Each
// loaded object must go to release_object, after its text has been copied into the values.
void load_object(const content_id &id, const char *refname, loaded_object *out)
{
    out->data = odb_read_object(id, &out->type, &out->size, nullptr);
    if (!out->data)
        fatal_exit("missing object %s for %s", hex_from_content_id(id), refname);
    out->record = obj_build_from_data(id, out->type, out->size, out->data, &out->data_kept);
    if (!out->record)
        fatal_exit("cannot parse the object %s of %s", hex_from_content_id(id), refname);
}

// Only the raw buffer is given back, and only when the record did not keep it; the record itself
// is left as it is.
void release_object(loaded_object *object)
{
    if (!object->data_kept)
        free(object->data);
    object->data = nullptr;
}

// The header lines of an object text end at its first empty line.
const char *header_end(const char *text, const char *end)
{
    // For "tree x\n\nmsg" the first newline is at offset 6, the next line starts at 7 and its
    // newline is there too, so the result points at offset 7. Without an empty line the result is
    // end.
    const char *at = text;
    while (at < end) {
        const char *newline = static_cast<const char *>(memchr(at, '\n', size_t(end - at)));
        if (!newline)
            return end;
        if (newline == at)
            return at;
        at = newline + 1;
    }
    return end;
}

// The rest of the header line that begins with word and a blank, or null.
bool find_person_line(const char *text, const char *end, const char *word, std::string *line)
{
    // Stopping at the headers keeps a message line that happens to begin with "author " from being
    // taken for the real one.
    const char *headers_end = header_end(text, end);
    size_t word_length = strlen(word);
    for (const char *at = text; at < headers_end;) {
        const char *newline =
            static_cast<const char *>(memchr(at, '\n', size_t(headers_end - at)));
        const char *line_end = newline ? newline : headers_end;
        // The length test comes first, so the compare and the look at at[word_length] stay inside
        // the line. The blank must follow directly, so a longer header word that merely starts
        // with word does not match.
        if (size_t(line_end - at) > word_length && !memcmp(at, word, word_length) &&
            at[word_length] == ' ') {
            line->assign(at + word_length + 1, line_end);
            return true;
        }
        at = line_end + 1;
    }
    return false;
}

// The date of an identity line: the text in the asked mode and the time.
void person_date(const std::string &line, const char *mode_word, reflist_value *value)
{
    // The mode comes from the atom's suffix, null when it has none.
    int mode = mode_word ? date_parse_mode_name(mode_word) : date_mode_normal;
    size_t at = 0;
    for (;;) {
        // Looks for the '>' that closes the address: the first one followed by a blank. In "A <b>
        // 1234567890 +0100" that is offset 4, so the time starts at offset 6. A '>' followed by
        // anything else is passed over, and a line that runs out or ends in '>' has no date.
        at = line.find('>', at);
        if (at == std::string::npos || at + 1 >= line.size()) {
            set_value(value, "");
            return;
        }
        if (line[at + 1] == ' ')
            break;
        at++;
    }
    const char *start = line.c_str() + at + 2;
    const char *end = line.c_str() + line.size();
    int64_t time;
    const char *after = start + date_read_time(start, end, &time);
    int zone = date_no_zone;
    // The zone is read only when a blank and a sign follow the time; otherwise date_no_zone goes
    // to date_format.
    if (after < end && *after == ' ' && (after[1] == '+' || after[1] == '-'))
        date_read_zone(after + 1, end, &zone);
    const char *text = date_format(time, zone, mode);
    if (!text) {
        set_value(value, "");
        return;
    }
    // number keeps the time itself beside the formatted text; the two early returns leave it 0.
    set_value(value, text, static_cast<uint64_t>(time));
}

// Which person line a field reads, and what part of it.
enum person_part { part_whole, part_name, part_email, part_date };

// Maps a person field to its header word and the part wanted, so one reader serves all twelve.
// word and part are set only when the result is true.
bool person_field(reflist_field field, const char **word, person_part *part)
{
    static const struct {
        reflist_field field;
        const char *word;
        person_part part;
    } rows[] = {
        {reflist_field_author, "author", part_whole},
        {reflist_field_authorname, "author", part_name},
        {reflist_field_authoremail, "author", part_email},
        {reflist_field_authordate, "author", part_date},
        {reflist_field_committer, "committer", part_whole},
        {reflist_field_committername, "committer", part_name},
        {reflist_field_committeremail, "committer", part_email},
        {reflist_field_committerdate, "committer", part_date},
        {reflist_field_tagger, "tagger", part_whole},
        {reflist_field_taggername, "tagger", part_name},
        {reflist_field_taggeremail, "tagger", part_email},
        {reflist_field_taggerdate, "tagger", part_date},
    };
    for (const auto &row : rows)
        if (row.field == field) {
            *word = row.word;
            *part = row.part;
            return true;
        }
    return false;
}

void person_value(const std::string &line, person_part part, const char *suffix,
                  reflist_value *value)
{
    // For "A <b> 1234567890 +0100" the name is "A", the email is "<b>" with its brackets, and the
    // whole part is the line unchanged.
    switch (part) {
    case part_whole:
        set_value(value, line);
        return;
    case part_name: {
        size_t at = line.find(" <");
        // A line without " <" is taken as all name.
        set_value(value, at == std::string::npos ? line : line.substr(0, at));
        return;
    }
    case part_email: {
        size_t open = line.find('<');
        // An absent '<' carries npos over into close, so one test below covers both a missing '<'
        // and a missing '>'.
        size_t close = open == std::string::npos ? open : line.find('>', open);
        set_value(value, close == std::string::npos ? std::string()
                                                     : line.substr(open, close - open + 1));
        return;
    }
    case part_date:
        person_date(line, suffix, value);
        return;
    }
}

// The subject, body and contents of an object's message.
struct message_parts {
    // False when there is no empty line after the headers or only newlines follow it; the three
    // texts are then empty.
    bool present = false;
    std::string subject;
    std::string body;
    std::string contents;
};

// With "Fix it\n\nMore\n" after the headers, subject is "Fix it", body is "More\n" and contents is
// all of it. Nothing is cut from the end, so whatever trails the message stays in body and
// contents.
message_parts split_message(const char *text, const char *end)
{
    message_parts parts;
    const char *at = header_end(text, end);
    if (at >= end)
        return parts;
    at++; // the empty line
    // Extra empty lines before the subject are dropped, so contents begins with the subject too.
    while (at < end && *at == '\n')
        at++;
    if (at >= end)
        return parts;
    parts.present = true;
    parts.contents.assign(at, end);
    const char *newline = static_cast<const char *>(memchr(at, '\n', size_t(end - at)));
    parts.subject.assign(at, newline ? newline : end);
    // A message of one line without a newline has a subject and contents but an empty body.
    if (newline) {
        const char *body = newline + 1;
        while (body < end && *body == '\n')
            body++;
        parts.body.assign(body, end);
    }
    return parts;
}

bool is_message_field(reflist_field field)
{
    return field == reflist_field_subject || field == reflist_field_body ||
           field == reflist_field_contents;
}

// Fills the object atoms of one kind (deref or not) from the object.
void fill_object_values(reflist_entry *entry, const loaded_object &object, int deref)
{
    // text points into the object's buffer, so the object may be released only after this function
    // returns.
    const char *text = static_cast<const char *>(object.data);
    const char *end = text + object.size;
    message_parts message;
    // The message is split at most once per object, and only when an atom asks for a part of it.
    bool message_split = false;
    std::string creator_line;
    bool creator_found = false;
    // The creator is the committer of a commit or the tagger of a tag; other types have none. It
    // is looked up once here, as creator and creatordate both use it.
    if (object.type == obj_type_commit)
        creator_found = find_person_line(text, end, "committer", &creator_line);
    else if (object.type == obj_type_tag)
        creator_found = find_person_line(text, end, "tagger", &creator_line);

    for (unsigned i = 0; i < entry->value_count; i++) {
        const reflist_atom *atom = reflist_atom_at(i);
        // Atoms of the other kind belong to the other object. Fields that do not fit this object's
        // type fall through unset, and fill_values turns them into empty text.
        if (atom->deref != deref)
            continue;
        reflist_value *value = &entry->values[i];
        reflist_field field = atom->field;
        const repo_object *record = object.record;
        switch (field) {
        case reflist_field_objecttype:
            set_value(value, obj_type_name(object.type));
            continue;
        case reflist_field_objectsize:
            set_value(value, std::to_string(object.size), object.size);
            continue;
        case reflist_field_objectname:
            set_value(value, atom->suffix ? revname_shortest_abbrev(record->id, 7)
                                          : hex_from_content_id(record->id));
            continue;
        default:
            break;
        }
        // The type decides which cast of the record is valid, so the commit and tag fields are
        // handled only inside their own branch.
        if (object.type == obj_type_commit) {
            const commit_rec *commit = reinterpret_cast<const commit_rec *>(record);
            if (field == reflist_field_tree) {
                set_value(value, commit->tree ? hex_from_content_id(commit->tree->object.id) : "");
                continue;
            }
            if (field == reflist_field_parent || field == reflist_field_numparent) {
                std::string ids;
                unsigned long count = 0;
                for (const commit_chain *parent = commit->parents; parent; parent = parent->next) {
                    // The blank goes before each id but the first: two parents give "id1 id2" and
                    // a count of 2, a root commit gives empty text and 0.
                    if (count++)
                        ids += ' ';
                    ids += hex_from_content_id(parent->item->object.id);
                }
                if (field == reflist_field_parent)
                    set_value(value, ids);
                else
                    set_value(value, std::to_string(count), count);
                continue;
            }
        }
        if (object.type == obj_type_tag) {
            const tag_rec *tag = reinterpret_cast<const tag_rec *>(record);
            if (field == reflist_field_tag) {
                // The value is passed as a std::string, which cannot be made from a null pointer,
                // hence the empty text for an unset name.
                set_value(value, tag->name ? tag->name : "");
                continue;
            }
            if (field == reflist_field_type) {
                set_value(value, tag->tagged ? obj_type_name(tag->tagged->type) : "");
                continue;
            }
            if (field == reflist_field_object) {
                set_value(value, tag->tagged ? hex_from_content_id(tag->tagged->id) : "");
                continue;
            }
        }
        // Other types have no headers or message; without this stop, file content that looks like
        // a header could be read as one.
        if (object.type != obj_type_commit && object.type != obj_type_tag)
            continue;
        const char *word;
        person_part part;
        if (person_field(field, &word, &part)) {
            // A tag answers only the tagger fields, a commit only the author and committer ones.
            bool wanted = object.type == obj_type_tag ? !strcmp(word, "tagger")
                                                      : strcmp(word, "tagger") != 0;
            std::string line;
            if (wanted && find_person_line(text, end, word, &line))
                person_value(line, part, atom->suffix, value);
            continue;
        }
        if (field == reflist_field_creator || field == reflist_field_creatordate) {
            if (creator_found)
                person_value(creator_line, field == reflist_field_creator ? part_whole : part_date,
                             atom->suffix, value);
            continue;
        }
        if (is_message_field(field)) {
            if (!message_split) {
                message = split_message(text, end);
                message_split = true;
            }
            if (!message.present)
                continue;
            if (field == reflist_field_subject)
                set_value(value, message.subject);
            else if (field == reflist_field_body)
                set_value(value, message.body);
            else
                set_value(value, message.contents);
        }
    }
}

// Works from the entry alone, without reading the object. entry->symref must be settled before
// this is called, as fill_values does.
std::string name_value(const reflist_entry *entry, const reflist_atom *atom)
{
    const char *name = nullptr;
    char *upstream = nullptr;
    switch (atom->field) {
    case reflist_field_refname:
        name = entry->name;
        break;
    case reflist_field_symref:
        name = entry->symref ? entry->symref : "";
        break;
    case reflist_field_upstream:
        // Only branches have an upstream, which is looked up by the name without the branch
        // prefix. The returned text is owned here and freed once result holds a copy.
        if (!text_cmp_prefix(entry->name, ref_branch_prefix))
            upstream = revname_branch_upstream(entry->name + strlen(ref_branch_prefix));
        name = upstream ? upstream : "";
        break;
    default:
        return std::string();
    }
    std::string result;
    // An empty name is not abbreviated; it stays empty and gets no peeled suffix either.
    if (atom->suffix && *name) {
        char *shortened = ref_abbreviate_name(name, ref_warn_ambiguous);
        result = shortened;
        free(shortened);
    } else {
        result = name;
    }
    free(upstream);
    // A '*' atom on refs/tags/v1 gives "refs/tags/v1^{}".
    if (atom->deref && !result.empty())
        result += peeled_name_suffix;
    return result;
}

// Runs once per entry: name-like atoms first, then the object atoms if any are registered, then
// empty text for what stayed unset.
void fill_values(reflist_entry *entry)
{
    size_t count = reflist_atom_count();
    // At least one slot is allocated because reflist_value_of takes a null values pointer to mean
    // not filled yet. Zeroing gives set_value the null texts it relies on.
    entry->values = static_cast<reflist_value *>(mem_alloc_zeroed(count ? count : 1,
                                                                  sizeof(reflist_value)));
    entry->value_count = unsigned(count);

    // This comes before the loop because name_value reads entry->symref. A target already present
    // is kept.
    if (reflist_atoms_need_symref() && (entry->flags & ref_flag_symbolic) && !entry->symref) {
        content_id id;
        // A target that does not exist (yet) is still shown.
        const char *target = ref_resolve_chain(entry->name, &id, 0, nullptr);
        entry->symref = mem_dup_text(target ? target : "");
    }

    bool need_object = false;
    bool need_tagged = false;
    for (unsigned i = 0; i < count; i++) {
        const reflist_atom *atom = reflist_atom_at(i);
        reflist_value *value = &entry->values[i];
        switch (atom->field) {
        case reflist_field_refname:
        case reflist_field_symref:
        case reflist_field_upstream:
            set_value(value, name_value(entry, atom));
            break;
        case reflist_field_flag: {
            std::string words;
            if (entry->flags & ref_flag_symbolic)
                words = flag_word_symbolic;
            if (entry->flags & ref_flag_packed) {
                if (!words.empty())
                    words += ',';
                words += flag_word_packed;
            }
            set_value(value, words);
            break;
        }
        // Any other field needs an object: the tagged one for '*' atoms, the reference's own for
        // the rest.
        default:
            if (atom->deref)
                need_tagged = true;
            else
                need_object = true;
        }
    }

    // The reference's own object is read even when only '*' atoms ask, since it alone tells
    // whether there is a tag and what it names.
    if (need_object || need_tagged) {
        loaded_object object;
        load_object(entry->id, entry->name, &object);
        fill_object_values(entry, object, 0);
        // If the reference does not name a tag, its '*' object atoms stay empty. The tag is
        // followed one step, to the object it names directly.
        if (need_tagged && object.type == obj_type_tag) {
            const tag_rec *tag = reinterpret_cast<const tag_rec *>(object.record);
            if (tag->tagged) {
                loaded_object tagged;
                load_object(tag->tagged->id, entry->name, &tagged);
                fill_object_values(entry, tagged, 1);
                release_object(&tagged);
            }
        }
        release_object(&object);
    }
    // Keeps the promise that text is never null once filled; number is still 0 for these.
    for (unsigned i = 0; i < count; i++)
        if (!entry->values[i].text)
            entry->values[i].text = mem_dup_text("");
}

} // namespace

// Zeroed memory leaves symref and values null and value_count 0, the state that marks an unfilled
// entry. The name is copied; the caller frees the entry with reflist_entry_free.
reflist_entry *reflist_entry_new(const char *name, const content_id &id, unsigned flags)
{
    auto *entry = static_cast<reflist_entry *>(mem_alloc_zeroed(1, sizeof(reflist_entry)));
    entry->name = mem_dup_text(name);
    entry->id = id;
    entry->flags = flags;
    return entry;
}

// Accepts null and entries never filled, whose value_count of 0 skips the loop.
void reflist_entry_free(reflist_entry *entry)
{
    if (!entry)
        return;
    for (unsigned i = 0; i < entry->value_count; i++)
        free(entry->values[i].text);
    free(entry->values);
    free(entry->symref);
    free(entry->name);
    free(entry);
}

// atom must be an index registered before the entry's first fill, since the array is sized then
// and never grown. The result belongs to the entry and ends with it.
const reflist_value *reflist_value_of(reflist_entry *entry, int atom)
{
    if (!entry->values)
        fill_values(entry);
    return &entry->values[atom];
}
