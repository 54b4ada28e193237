// Reading author-map rules and applying them to recorded identities.
#include "history/authors/author_map.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/config/settings.h"
#include "base/report/memory.h"
#include "base/text/text.h"

namespace {

// Turns lines holding one or two "name <e-mail>" identities into a two-level table and rewrites
// recorded identities through it. A line from a file or from memory goes through read_line,
// parse_identity and add_rule, which cut and lower-case it in place, so the readers hand over
// writable buffers. The outer list is keyed by lower-cased recorded e-mail; an entry holds a
// default name and e-mail and an inner list of rules for particular recorded names. Lookup builds
// the same kind of key and prefers an inner rule to the default.
const char default_map_file[] = ".mailmap";
const char abbreviation_marker[] = "# repo-abbrev:";
// Longest piece of a line read at once, its NUL included.
constexpr size_t line_piece_size = 1024;

// A null field means that the rule leaves that part of the identity unchanged.
struct name_rule {
    char *name;
    char *email;
};

struct map_entry {
    char *name;
    char *email;
    name_list by_name; // recorded name -> name_rule
};

void lower_ascii(char *text)
{
    for (; *text; text++)
        if (*text >= 'A' && *text <= 'Z')
            *text = static_cast<char>(*text + 32);
}

// A null text keeps the old value, which lets a later rule supply only a name or only an e-mail.
void replace_text(char **slot, const char *text)
{
    if (!text)
        return;
    free(*slot);
    *slot = mem_dup_text(text);
}

// One identity "name <e-mail>" at text, edited in place: *name (null when
// shorter than two characters) and *email (null when there is no valid
// identity). Returns the text after the '>'.
char *parse_identity(char *text, char **name, char **email, bool allow_empty_email)
{
    *name = nullptr;
    *email = nullptr;
    char *left = strchr(text, '<');
    if (!left)
        return nullptr;
    char *right = strchr(left + 1, '>');
    if (!right || (!allow_empty_email && right == left + 1))
        return nullptr;
    *right = '\0';
    *email = left + 1;
    // Trimming stops at text, so a line that starts with '<' gives an empty name. The NUL written
    // at end overwrites the '<' at most, and the e-mail behind it stays whole.
    char *end = left;
    while (end > text && byte_is_space(static_cast<unsigned char>(end[-1])))
        end--;
    char *start = text;
    while (start < end && byte_is_space(static_cast<unsigned char>(*start)))
        start++;
    *end = '\0';
    if (end - start >= 2)
        *name = start;
    return right + 1;
}

map_entry *entry_for(author_map *map, const char *key)
{
    name_list_item *item = nlist_insert_sorted(&map->entries, key);
    // A new item has no extra yet. Zeroed memory makes the default name and e-mail null, which
    // lookup reads as "not given".
    if (!item->extra)
        item->extra = mem_alloc_zeroed(1, sizeof(map_entry));
    auto *entry = static_cast<map_entry *>(item->extra);
    entry->by_name.owns_texts = 1;
    return entry;
}

void add_rule(author_map *map, char *canonical_name, char *canonical_email, char *recorded_name,
              char *recorded_email)
{
    map->entries.owns_texts = 1;
    if (canonical_email)
        lower_ascii(canonical_email);
    if (!recorded_email) {
        // One identity: a canonical name for the e-mail.
        map_entry *entry = entry_for(map, canonical_email);
        // The entry's e-mail is not touched: if an earlier line with two identities gave one for
        // this key, lookup returns that e-mail with the new name.
        replace_text(&entry->name, canonical_name);
        return;
    }
    lower_ascii(recorded_email);
    map_entry *entry = entry_for(map, recorded_email);
    if (recorded_name) {
        name_list_item *item = nlist_insert_sorted(&entry->by_name, recorded_name);
        if (!item->extra)
            item->extra = mem_alloc_zeroed(1, sizeof(name_rule));
        auto *rule = static_cast<name_rule *>(item->extra);
        replace_text(&rule->name, canonical_name);
        replace_text(&rule->email, canonical_email);
        return;
    }
    replace_text(&entry->name, canonical_name);
    replace_text(&entry->email, canonical_email);
}

void read_line(author_map *map, char *line, char **abbreviation)
{
    if (line[0] == '#') {
        if (abbreviation && !strncmp(line, abbreviation_marker, sizeof abbreviation_marker - 1)) {
            char *text = line + sizeof abbreviation_marker - 1;
            size_t length = strlen(text);
            // The last line of a text may lack the newline, so it is removed only when present.
            if (length && text[length - 1] == '\n')
                text[--length] = '\0';
            while (byte_is_space(static_cast<unsigned char>(*text)))
                text++;
            // A later marker replaces an earlier one, so the caller must start with null or a text
            // that free accepts.
            free(*abbreviation);
            *abbreviation = mem_dup_text(text);
        }
        return;
    }
    char *name1, *email1, *name2, *email2;
    char *rest = parse_identity(line, &name1, &email1, false);
    if (!email1)
        return;
    // A valid first identity guarantees that rest is not null. Without a second one both results
    // are null; with "<>" the e-mail is an empty text, which is a usable key.
    parse_identity(rest, &name2, &email2, true);
    add_rule(map, name1, email1, name2, email2);
}

void free_name_rule(void *extra, const char *)
{
    auto *rule = static_cast<name_rule *>(extra);
    if (!rule)
        return;
    free(rule->name);
    free(rule->email);
    free(rule);
}

void free_entry(void *extra, const char *)
{
    auto *entry = static_cast<map_entry *>(extra);
    if (!entry)
        return;
    free(entry->name);
    free(entry->email);
    nlist_clear_with(&entry->by_name, free_name_rule);
    free(entry);
}

void copy_bounded(char *destination, size_t size, const char *source)
{
    if (size)
        text_copy_bounded(destination, source, size);
}

} // namespace

// A null path counts as a missing file, which covers a configured path that is not set.
int authormap_read_file(author_map *map, const char *path, char **abbreviation)
{
    if (!path)
        return 1;
    FILE *file = fopen(path, "r");
    if (!file)
        return 1;
    char piece[line_piece_size];
    while (fgets(piece, sizeof piece, file))
        read_line(map, piece, abbreviation);
    fclose(file);
    return 0;
}

void authormap_read_text(author_map *map, const char *text, char **abbreviation)
{
    while (*text) {
        const char *newline = strchr(text, '\n');
        // The length includes the newline, as fgets would keep it, so both readers give read_line
        // the same pieces. A line of 1525 bytes becomes pieces of 1023 and 502.
        size_t length = newline ? static_cast<size_t>(newline - text) + 1 : strlen(text);
        for (size_t done = 0; done < length;) {
            size_t piece_length = length - done;
            if (piece_length > line_piece_size - 1)
                piece_length = line_piece_size - 1;
            char piece[line_piece_size];
            memcpy(piece, text + done, piece_length);
            piece[piece_length] = '\0';
            read_line(map, piece, abbreviation);
            done += piece_length;
        }
        text += length;
    }
}

int authormap_read(author_map *map, char **abbreviation)
{
    int missing_default = authormap_read_file(map, default_map_file, abbreviation);
    // Read second and regardless of the first result, so its rules replace those of the default
    // file for the same key.
    int missing_configured = authormap_read_file(map, author_map_path_cfg, abbreviation);
    return missing_default && missing_configured;
}

int authormap_lookup(const author_map *map, char *email, size_t email_size, char *name,
                     size_t name_size)
{
    if (!email || !email_size)
        return 0;
    // The key ends at '>', at the text's end, or at the end of the buffer.
    size_t length = 0;
    while (length < email_size && email[length] && email[length] != '>')
        length++;
    // The key is a copy because the caller's buffer must stay unchanged when no rule applies.
    std::string key(email, length);
    for (char &c : key)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);

    name_list_item *item = nlist_find(&map->entries, key.c_str());
    if (!item || !item->extra)
        return 0;
    const auto *entry = static_cast<const map_entry *>(item->extra);
    const char *new_name = entry->name;
    const char *new_email = entry->email;
    if (entry->by_name.count && name) {
        name_list_item *rule_item = nlist_find(&entry->by_name, name);
        if (rule_item && rule_item->extra) {
            const auto *rule = static_cast<const name_rule *>(rule_item->extra);
            // Both values come from the per-name rule, even null ones; the entry's defaults do not
            // fill its gaps.
            new_name = rule->name;
            new_email = rule->email;
        }
    }
    if (!new_name) {
        if (!new_email)
            return 0;
        copy_bounded(email, email_size, new_email);
        return 1;
    }
    if (new_email)
        copy_bounded(email, email_size, new_email);
    if (name)
        copy_bounded(name, name_size, new_name);
    return 1;
}

void authormap_clear(author_map *map)
{
    // Inner rules are released by free_entry before the entry that holds their list.
    nlist_clear_with(&map->entries, free_entry);
}
