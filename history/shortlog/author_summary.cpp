// The per-author summary.
#include "history/shortlog/author_summary.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "base/output/output.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/text_buf.h"
#include "base/text/utf8.h"
#include "history/format/pretty.h"
#include "history/format/user_format.h"
#include "objects/commit/commit.h"
#include "platform/platform.h"

namespace {

const char summary_format[] = "%6d\t%s\n";
const char heading_format[] = "%s (%d):\n";
const char subject_format[] = "      %s\n";
const char email_format[] = " <%.*s>";
// Left without a closing bracket so that both "[PATCH]" and "[PATCH 2/5]" match; authsum_add_entry
// looks for the ']' itself.
const char bracket_prefix[] = "[PATCH";
const char author_keyword[] = "author ";
// The first letter is missing because authsum_read_log tests it separately and takes 'A' or 'a'.
const char log_word[] = "uthor: ";
const char placeholder[] = "<none>";
const size_t buffer_size = 1024;

// The list is made on an author's first entry, so a null extra means no subject has been stored
// yet. It is raw memory with the object constructed in place, which is why authsum_print ends it
// with nlist_clear and free rather than delete.
name_list *subjects_of(name_list_item *item)
{
    if (!item->extra) {
        auto *list = static_cast<name_list *>(mem_alloc(sizeof(name_list)));
        new (list) name_list();
        // The subjects handed in are local strings of authsum_add_entry that end with that call,
        // so the list has to own its texts.
        list->owns_texts = 1;
        item->extra = list;
    }
    return static_cast<name_list *>(item->extra);
}

size_t trimmed(const char *start, size_t length)
{
    while (length && isspace(static_cast<unsigned char>(start[length - 1])))
        length--;
    return length;
}

// Puts larger counts first. Equal counts give 0, so the stable sort leaves those authors in the
// name order that sorted insertion gave them. The counts are unsigned and are compared, not
// subtracted, because a difference could wrap.
int compare_by_count(const void *a, const void *b)
{
    const auto *one = static_cast<const name_list_item *>(a);
    const auto *two = static_cast<const name_list_item *>(b);
    uint32_t count_one = static_cast<const name_list *>(one->extra)->count;
    uint32_t count_two = static_cast<const name_list *>(two->extra)->count;
    return count_one > count_two ? -1 : count_one < count_two ? 1 : 0;
}

} // namespace

int authsum_init(authsum_state *state)
{
    // The clearing must come before the two constructions below, or it would wipe the constructed
    // members.
    memset(static_cast<void *>(state), 0, sizeof *state);
    new (&state->authors) name_list();
    new (&state->map) author_map();
    // The result is only kept for the caller; the defaults below are set whatever it is.
    int result = authormap_read(&state->map, &state->repo_abbrev);
    state->authors.owns_texts = 1;
    state->wrap_width = 76;
    state->indent_first = 6;
    state->indent_rest = 9;
    return result;
}

// Takes an identity of the form 'Name <email>' and ignores what follows the first '>' behind the
// '<', such as a date. An identity without both brackets is dropped, so it adds neither an author
// nor a count.
void authsum_add_entry(authsum_state *state, const char *identity, const char *subject)
{
    const char *open = strchr(identity, '<');
    if (!open)
        return;
    const char *close = strchr(open, '>');
    if (!close)
        return;
    char name[buffer_size];
    char email[buffer_size];
    size_t name_length = trimmed(identity, static_cast<size_t>(open - identity));
    // Longer names and emails are cut to 1023 bytes, leaving room for the terminating NUL.
    if (name_length >= buffer_size)
        name_length = buffer_size - 1;
    memcpy(name, identity, name_length);
    name[name_length] = '\0';
    size_t email_length = static_cast<size_t>(close - open - 1);
    if (email_length >= buffer_size)
        email_length = buffer_size - 1;
    memcpy(email, open + 1, email_length);
    email[email_length] = '\0';

    // Without a map entry the name is rebuilt from the identity with whitespace cut at both ends;
    // the copy above was trimmed only at its end.
    if (!authormap_lookup(&state->map, email, sizeof email, name, sizeof name)) {
        const char *at = identity;
        while (at < open && isspace(static_cast<unsigned char>(*at)))
            at++;
        size_t length = trimmed(at, static_cast<size_t>(open - at));
        if (length >= buffer_size)
            length = buffer_size - 1;
        memcpy(name, at, length);
        name[length] = '\0';
    }
    // The address joins the name before the sorted insertion and so becomes part of the grouping
    // key: one name with two addresses then makes two authors.
    if (state->show_email) {
        size_t used = strlen(name);
        snprintf(name + used, sizeof name - used, email_format, static_cast<int>(strlen(email)),
                 email);
    }
    name_list_item *item = nlist_insert_sorted(&state->authors, name);
    name_list *subjects = subjects_of(item);

    const char *text = subject;
    while (*text && isspace(static_cast<unsigned char>(*text)))
        text++;
    const char *line_end = strchr(text, '\n');
    if (!line_end)
        line_end = text + strlen(text);
    // Only a prefix closed on the first line is cut: "[PATCH 2/5] Fix" becomes " Fix", and the
    // loop below drops the blank. Without a ']' there the text stays whole.
    if (!strncmp(text, bracket_prefix, strlen(bracket_prefix))) {
        const char *bracket = static_cast<const char *>(memchr(text, ']', line_end - text));
        if (bracket)
            text = bracket + 1;
    }
    while (*text == ' ' || *text == '\t')
        text++;
    text_buf joined;
    tbuf_scope release(joined);
    pretty_join_paragraph(&joined, text, " ");
    std::string result(joined.data, joined.length);
    // The replacement has 5 bytes, so an abbreviation of 6 or more shortens the text each time.
    // That is what lets the search restart from the beginning and still end.
    if (state->repo_abbrev && strlen(state->repo_abbrev) > 5) {
        for (size_t at = result.find(state->repo_abbrev); at != std::string::npos;
             at = result.find(state->repo_abbrev))
            result.replace(at, strlen(state->repo_abbrev), "/.../");
    }
    nlist_append(subjects, result.c_str());
}

// Renders the commit raw and takes the identity from its header lines, then passes on the text
// behind the empty line, or the user format's result. authsum_add_entry does the trimming and
// paragraph joining for both.
void authsum_add_commit(authsum_state *state, const commit_rec *commit)
{
    text_buf raw;
    tbuf_scope release_raw(raw);
    pretty_context context{};
    pretty_render_commit(pretty_kind_raw, commit, &raw, &context);
    std::string identity;
    bool found = false;
    const char *at = raw.data;
    // A newline at the start of a line is the empty line that ends the header, so an "author "
    // line in the message is not considered.
    while (*at && *at != '\n') {
        const char *end = strchr(at, '\n');
        size_t length = end ? static_cast<size_t>(end - at) : strlen(at);
        if (!strncmp(at, author_keyword, strlen(author_keyword))) {
            identity.assign(at + strlen(author_keyword), length - strlen(author_keyword));
            found = true;
        }
        at += length + (end ? 1 : 0);
    }
    if (!found)
        fatal_exit("Missing author: %s", hex_from_content_id(commit->object.id));
    if (*at == '\n')
        at++;
    text_buf formatted;
    tbuf_scope release_formatted(formatted);
    const char *subject = at;
    if (state->use_user_format) {
        pretty_context user{};
        user.abbrev = state->abbrev;
        user.subject = "";
        user.after_subject = "";
        pretty_render_commit(pretty_kind_user, commit, &formatted, &user);
        subject = formatted.data;
    }
    if (!subject || !*subject)
        subject = placeholder;
    authsum_add_entry(state, identity.c_str(), subject);
}

// Prints and releases in one pass, so the state holds no authors or subjects afterwards and a
// further round needs authsum_init again.
void authsum_print(authsum_state *state)
{
    name_list &authors = state->authors;
    if (state->sort_by_count && authors.count)
        compat_sort(authors.items, authors.count, sizeof(name_list_item), compare_by_count);
    text_buf wrapped;
    tbuf_scope release(wrapped);
    for (uint32_t i = 0; i < authors.count; i++) {
        name_list_item &item = authors.items[i];
        auto *subjects = static_cast<name_list *>(item.extra);
        int count = static_cast<int>(subjects->count);
        if (state->summary) {
            out_printf(summary_format, count, item.text);
        } else {
            out_printf(heading_format, item.text, count);
            // Runs from the last subject to the first: added as A, B, C, they print as C, B, A. A
            // walk that delivers newest first is thus listed oldest first.
            for (uint32_t j = subjects->count; j-- > 0;) {
                const char *subject = subjects->items[j].text;
                if (state->wrap) {
                    tbuf_clear(&wrapped);
                    int column = utf8_wrap_text(&wrapped, subject, state->indent_first,
                                                state->indent_rest, state->wrap_width);
                    if (column != state->wrap_width)
                        tbuf_append_byte(&wrapped, '\n');
                    out_write(wrapped.data, wrapped.length);
                } else {
                    out_printf(subject_format, subject);
                }
            }
            out_printf("\n");
        }
        nlist_clear(subjects, 0);
        free(subjects);
        item.extra = nullptr;
    }
    nlist_clear(&authors, 0);
    authormap_clear(&state->map);
    free(state->repo_abbrev);
    state->repo_abbrev = nullptr;
}

// For each author line, skips the remaining header up to an empty line, then takes the first
// non-empty line as the subject. Further message lines are passed over by the outer loop until the
// next author line.
void authsum_read_log(authsum_state *state)
{
    char author[buffer_size];
    char line[buffer_size];
    while (fgets(author, sizeof author, stdin)) {
        if ((author[0] != 'A' && author[0] != 'a') ||
            strncmp(author + 1, log_word, strlen(log_word)))
            continue;
        bool have_line = false;
        while (fgets(line, sizeof line, stdin)) {
            have_line = true;
            if (!strcmp(line, "\n"))
                break;
        }
        bool more = false;
        while (have_line && fgets(line, sizeof line, stdin)) {
            more = true;
            if (strcmp(line, "\n"))
                break;
        }
        // Input that ended before any line behind the header leaves an old or unset buffer, so it
        // is emptied; the author still gets an entry.
        if (!more)
            line[0] = '\0';
        authsum_add_entry(state, author + 1 + strlen(log_word), line);
    }
}

// Call repeatedly to read a list: with "76,,9", ',' and fallback 6 the results are 76, 6 and 9,
// the position moving past each separator. On -1 the position stays where it was.
int authsum_take_number(const char **position, char separator, int fallback)
{
    const char *at = *position;
    char *end = nullptr;
    errno = 0;
    unsigned long value = strtoul(at, &end, 10);
    if (*end && *end != separator)
        return -1;
    // strtoul accepts a minus sign and wraps, so "-1" arrives as a huge value and is refused here
    // along with real overflow.
    if (errno || value > static_cast<unsigned long>(INT_MAX))
        return -1;
    int result = end == at ? fallback : static_cast<int>(value);
    *position = *end == separator && *end ? end + 1 : end;
    return result;
}
