// Path attributes: interned names, attribute files and their rules, the
// stack of files that apply to the current directory, and lookups.

#include "index/attributes/attributes.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <unistd.h>

#include "base/locations/path_buffers.h"
#include "base/repo/setup.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/text.h"
#include "base/text/text_buf.h"
#include "index/file/staging_index.h"
#include "index/worktree/worktree_ops.h"
#include "objects/store/object_store.h"
#include "platform/fnmatch.h"

// Works out the attributes of a path from a stack of parsed attribute files. Parsing interns each
// name to a small number that indexes the shared answers array. attr_lookup_path builds the stack
// if it is empty, swaps directory files to suit the path, then applies matching rules from the top
// down until no name is undecided. Macro definitions are collected once per stack build, which
// works because files below the top level may not define any. All of this is process-wide state,
// and the values handed out point into the rules of the stack.
const char attr_file_name[] = ".vokattributes";
const char attr_info_file_name[] = "info/attributes";
const char attr_macro_prefix[] = "[attr]";
const char attr_builtin_source[] = "[built-in]";

// These two are recognised by address, not by text: a rule saying "text=set" gets a heap copy of
// "set" and is therefore not the same as plain "text".
const char attr_value_set[] = "set";
const char attr_value_unset[] = "unset";

namespace {

// The value of an answer slot that no rule has decided yet in this lookup.
const char value_undecided[] = "undecided";

// The rules known before any file is read.
const char *const builtin_lines[] = {
    "[attr]binary -diff -merge -text",
};

constexpr uint32_t name_bucket_count = 257;
attr_name *name_buckets[name_bucket_count];
// The number the next new name gets, and also the count of used entries in answers.
int interned_count;

// Per attribute number: the answer of the current lookup, and the macro
// definition of that name that the stack holds (the first from the top).
struct attr_answer {
    attr_name *attr;
    // Null here means a rule decided "unspecified", which stops lower rules; value_undecided means
    // no rule has spoken yet.
    const char *value;
    // Borrowed from a stack element, so it must be cleared when that element is freed.
    const attr_match *macro;
};
attr_answer *answers;
size_t answer_capacity;

// The top of the stack (the information file once it is built).
attr_stack_elem *stack_top;
int source_direction = attr_source_worktree_first;
staging_index *source_index = &default_staging_index;

bool is_blank(char c) { return byte_is_space(static_cast<unsigned char>(c)); }

bool is_name_byte(char c)
{
    return c == '-' || c == '.' || c == '_' || byte_is_alnum(static_cast<unsigned char>(c));
}

bool name_is_valid(const char *name, size_t length)
{
    // A leading '-' is refused because rules use it to mean unset.
    if (!length || name[0] == '-')
        return false;
    for (size_t i = 0; i < length; i++)
        if (!is_name_byte(name[i]))
            return false;
    return true;
}

uint32_t name_hash(const char *name, size_t length)
{
    uint32_t h = 0;
    for (size_t i = 0; i < length; i++) {
        // The byte is sign-extended before it is mixed in. For "ab", h is 97 after the first byte,
        // then 12416 ^ 98 = 12514, which lands in bucket 178.
        int32_t b = static_cast<signed char>(name[i]);
        h = ((h << 7) | (h >> 22)) ^ static_cast<uint32_t>(b);
    }
    return h;
}

const char *skip_blanks(const char *p)
{
    while (*p && is_blank(*p))
        p++;
    return p;
}

const char *token_end(const char *p)
{
    while (*p && !is_blank(*p))
        p++;
    return p;
}

bool has_work_tree() { return !repo_is_bare_mode(); }

attr_stack_elem *elem_new()
{
    // Zeroed memory is a valid element with no rules and a null origin.
    return static_cast<attr_stack_elem *>(mem_alloc_zeroed(1, sizeof(attr_stack_elem)));
}

void match_free(attr_match *match)
{
    for (unsigned i = 0; i < match->state_count; i++) {
        const char *value = match->states[i].value;
        // The set and unset markers are static arrays and null is no text; anything else is a copy
        // made by attr_parse_line. Names are interned and stay.
        if (value && value != attr_value_set && value != attr_value_unset)
            free(const_cast<char *>(value));
    }
    free(match->states);
    free(match->pattern);
    free(match);
}

// Warns about a line of an attribute file once per process: the file is
// read again whenever a lookup comes back to its directory, and the same
// warning (source, line number and text) is not worth repeating.
void warn_once(const char *format, ...) VOK_PRINTF(1, 2);
void warn_once(const char *format, ...)
{
    static std::set<std::string> given;
    text_buf text;
    tbuf_scope text_scope(text);
    va_list args;
    va_start(args, format);
    tbuf_vprintf(&text, format, args);
    va_end(args);
    // The finished text is the key, so the same fault on another line still gets its own warning.
    // Printing through "%s" keeps percent signs from the file from being read as formats.
    if (given.insert(std::string(text.data, text.length)).second)
        report_warning("%s", text.data);
}

// Parses every line of text (length bytes, which may be changed in place).
void parse_text(attr_stack_elem *elem, char *text, size_t length, const char *source,
                int macros_allowed)
{
    int line_number = 0;
    char *end = text + length;
    for (char *line = text; line < end;) {
        char *newline = static_cast<char *>(memchr(line, '\n', static_cast<size_t>(end - line)));
        // A last line without a newline gets its terminator at text[length], so the buffer needs
        // one writable byte past its length. For "a\nb" that is index 3. A text ending in a
        // newline yields no extra empty line.
        char *stop = newline ? newline : end;
        *stop = '\0';
        attr_parse_line(elem, line, source, ++line_number, macros_allowed);
        line = stop + 1;
    }
}

void stack_drop()
{
    while (stack_top) {
        attr_stack_elem *elem = stack_top;
        stack_top = elem->next;
        attr_stack_elem_free(elem);
    }
    // These pointers led into the elements just freed. The names themselves stay interned, with
    // their numbers unchanged.
    for (int i = 0; i < interned_count; i++)
        answers[i].macro = nullptr;
}

// Records, for each macro name, its definition nearest the top of the
// stack (the last one within an element).
void collect_macros()
{
    for (int i = 0; i < interned_count; i++)
        answers[i].macro = nullptr;
    // The first definition met is kept, so a "binary" macro in the information file hides the
    // built-in one.
    for (const attr_stack_elem *elem = stack_top; elem; elem = elem->next)
        for (size_t i = elem->count; i-- > 0;) {
            const attr_match *match = elem->matches[i];
            if (match->is_macro && !answers[match->macro->number].macro)
                answers[match->macro->number].macro = match;
        }
}

void stack_push(attr_stack_elem *elem)
{
    elem->next = stack_top;
    stack_top = elem;
}

// Whether the element's rules may apply to path: the built-in lines, the
// information file and the top level always; a directory's file only to
// the paths below that directory.
bool origin_covers(const char *origin, const char *path)
{
    if (!origin || !*origin)
        return true;
    // The '/' test stops a partial name from counting: origin "src" covers "src/a.c" but not
    // "srcx/a.c".
    size_t length = strlen(origin);
    return !strncmp(path, origin, length) && path[length] == '/';
}

bool rule_matches(const attr_match *match, const char *origin, const char *path,
                  const char *base_name)
{
    const char *pattern = match->pattern;
    // A pattern without a slash sees only the last path component, so "*.c" matches at any depth.
    // The origin is not checked here; attr_lookup_path has already removed elements that do not
    // cover the path.
    if (!strchr(pattern, '/'))
        return fnmatch(pattern, base_name, 0) == 0;
    // The leading slash only ties the pattern to the origin's directory. In "src", "/a.c" matches
    // "src/a.c", whose rest is "a.c", but not "src/x/a.c".
    if (*pattern == '/')
        pattern++;
    const char *rest = path;
    if (origin && *origin) {
        size_t length = strlen(origin);
        if (strncmp(path, origin, length) || path[length] != '/')
            return false;
        rest = path + length + 1;
    }
    // With FNM_PATHNAME a '*' does not cross a '/'.
    return fnmatch(pattern, rest, FNM_PATHNAME) == 0;
}

// Pushes the attribute file of each directory of path below the top
// element's directory.
void push_directories(const char *path)
{
    const char *origin = stack_top ? stack_top->origin : nullptr;
    // A null origin means the built-in element is on top, with no top-level file below which
    // directories could be added.
    if (!origin)
        return;
    // The top element must cover path. With origin "a" and path "a/b/c.txt", the search starts at
    // index 2, finds the slash at 3 and reads "a/b/.vokattributes".
    size_t start = *origin ? strlen(origin) + 1 : 0;
    text_buf file;
    tbuf_scope file_scope(file);
    for (const char *slash = strchr(path + start, '/'); slash; slash = strchr(slash + 1, '/')) {
        size_t length = static_cast<size_t>(slash - path);
        // A leading or doubled slash names no new directory, so it adds no element.
        if (!length || path[length - 1] == '/')
            continue;
        tbuf_clear(&file);
        tbuf_append(&file, path, length);
        tbuf_append_byte(&file, '/');
        tbuf_append_text(&file, attr_file_name);
        // Macros are refused here, so these elements can later be freed without leaving a stale
        // pointer in answers. The result is not null even when the file is missing, and the empty
        // element marks the directory as visited.
        attr_stack_elem *elem = attr_read_by_direction(file.data, 0);
        elem->origin = mem_dup_bytes(path, length);
        stack_push(elem);
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Names.

attr_name *attr_intern_len(const char *name, size_t length)
{
    if (!name_is_valid(name, length))
        return nullptr;
    uint32_t hash = name_hash(name, length);
    uint32_t bucket = hash % name_bucket_count;
    // Once the bytes agree, the terminator test rules out a longer name that merely starts the
    // same way.
    for (attr_name *entry = name_buckets[bucket]; entry; entry = entry->next)
        if (entry->hash == hash && !memcmp(entry->name, name, length) && !entry->name[length])
            return entry;

    auto *entry = static_cast<attr_name *>(mem_alloc(sizeof(attr_name) + length + 1));
    memcpy(entry->name, name, length);
    entry->name[length] = '\0';
    entry->hash = hash;
    entry->number = interned_count;
    entry->next = name_buckets[bucket];
    name_buckets[bucket] = entry;

    // Each name needs its answer slot before its number is used. Growing may move the array, so no
    // reference into answers may be held across interning.
    mem_grow_array(answers, static_cast<size_t>(interned_count) + 1, answer_capacity);
    answers[interned_count] = attr_answer{entry, value_undecided, nullptr};
    interned_count++;
    return entry;
}

attr_name *attr_intern(const char *name) { return attr_intern_len(name, strlen(name)); }

// ---------------------------------------------------------------------------
// Parsing.

void attr_parse_line(attr_stack_elem *elem, const char *line, const char *source,
                     int line_number, int macros_allowed)
{
    const char *p = skip_blanks(line);
    if (!*p || *p == '#')
        return;

    size_t prefix_length = strlen(attr_macro_prefix);
    // The line must be longer than the prefix, so a bare "[attr]" is taken as a pattern.
    bool is_macro = strlen(p) > prefix_length && !strncmp(p, attr_macro_prefix, prefix_length);
    const char *first;
    const char *first_end;
    if (is_macro) {
        if (!macros_allowed) {
            // Trailing blanks are trimmed from the text shown in the warning.
            const char *shown_end = p + strlen(p);
            while (shown_end > p && is_blank(shown_end[-1]))
                shown_end--;
            warn_once("%.*s not allowed: %s:%d", static_cast<int>(shown_end - p), p, source,
                      line_number);
            return;
        }
        first = skip_blanks(p + prefix_length);
        first_end = token_end(first);
        if (!name_is_valid(first, static_cast<size_t>(first_end - first))) {
            warn_once("%.*s is not a valid attribute name: %s:%d",
                      static_cast<int>(first_end - first), first, source, line_number);
            return;
        }
    } else {
        first = p;
        first_end = token_end(p);
    }

    // Every state must be well formed before any is taken.
    unsigned state_count = 0;
    // This first pass only checks, so a bad state rejects the line before anything is interned or
    // allocated. A lone "-" or "=x" fails because its name is empty.
    for (const char *token = skip_blanks(first_end); *token; token = skip_blanks(token)) {
        const char *end = token_end(token);
        const char *name = token;
        if (*name == '-' || *name == '!')
            name++;
        const char *name_end = name;
        while (name_end < end && *name_end != '=')
            name_end++;
        if (!name_is_valid(name, static_cast<size_t>(name_end - name))) {
            warn_once("%.*s is not a valid attribute name: %s:%d",
                      static_cast<int>(end - token), token, source, line_number);
            return;
        }
        state_count++;
        token = end;
    }

    // From here on the line is accepted. A pattern without states still becomes a rule, though it
    // decides nothing.
    auto *match = static_cast<attr_match *>(mem_alloc_zeroed(1, sizeof(attr_match)));
    if (is_macro) {
        match->is_macro = 1;
        match->macro = attr_intern_len(first, static_cast<size_t>(first_end - first));
    } else {
        match->pattern = mem_dup_bytes(first, static_cast<size_t>(first_end - first));
    }
    match->states = static_cast<attr_state *>(mem_alloc_zeroed(state_count ? state_count : 1,
                                                               sizeof(attr_state)));
    for (const char *token = skip_blanks(first_end); *token; token = skip_blanks(token)) {
        const char *end = token_end(token);
        // The count doubles as the write index and ends equal to state_count, since both passes
        // split the line alike.
        attr_state &state = match->states[match->state_count++];
        const char *name = token;
        if (*name == '-' || *name == '!')
            name++;
        const char *equals = name;
        while (equals < end && *equals != '=')
            equals++;
        state.attr = attr_intern_len(name, static_cast<size_t>(equals - name));
        // The prefix is tested before '='. For "eol=lf" the value is the two bytes after the '=';
        // "eol=" gives an empty text, which is still different from set.
        if (*token == '-')
            state.value = attr_value_unset;
        else if (*token == '!')
            state.value = nullptr;
        else if (equals < end)
            state.value = mem_dup_bytes(equals + 1, static_cast<size_t>(end - equals - 1));
        else
            state.value = attr_value_set;
        token = end;
    }

    mem_grow_array(elem->matches, elem->count + 1, elem->capacity);
    // The element owns the rule from now on, and attr_stack_elem_free releases it.
    elem->matches[elem->count++] = match;
}

void attr_stack_elem_free(attr_stack_elem *elem)
{
    // Only this element is freed, not those after it, so a caller must unlink it from the stack
    // first.
    if (!elem)
        return;
    for (size_t i = 0; i < elem->count; i++)
        match_free(elem->matches[i]);
    free(elem->matches);
    free(elem->origin);
    free(elem);
}

// ---------------------------------------------------------------------------
// Sources.

attr_stack_elem *attr_read_from_file(const char *path, int macros_allowed)
{
    text_buf text;
    tbuf_scope text_scope(text);
    // An unreadable file gives null, while an empty one gives an element without rules. The buffer
    // can go afterwards because parsing copies what it keeps.
    if (tbuf_read_path(&text, path, 0) < 0)
        return nullptr;
    attr_stack_elem *elem = elem_new();
    parse_text(elem, text.data, text.length, path, macros_allowed);
    return elem;
}

attr_stack_elem *attr_read_from_worktree_file(const char *path, int macros_allowed)
{
    int fd = wt_open_tree_file(path);
    if (fd < 0)
        return nullptr;
    text_buf text;
    tbuf_scope text_scope(text);
    long got = tbuf_read_fd(&text, fd, 0);
    // The descriptor is closed before the result is tested, so a failed read does not leak it.
    close(fd);
    if (got < 0)
        return nullptr;
    attr_stack_elem *elem = elem_new();
    parse_text(elem, text.data, text.length, path, macros_allowed);
    return elem;
}

attr_stack_elem *attr_read_from_index(const char *path, int macros_allowed)
{
    staging_index *index = source_index;
    size_t length = strlen(path);
    // By name, so that an insertion batch of the index stays open.
    const staged_entry *entry = idx_find_entry_once(index, path, length, 0);
    if (!entry)
        entry = idx_find_entry_once(index, path, length, 2); // an unmerged path

    if (!entry)
        return nullptr;

    int type = 0;
    unsigned long size = 0;
    char *data = static_cast<char *>(odb_read_object(entry->id, &type, &size, nullptr));
    if (!data)
        return nullptr;
    // An entry that is not a blob counts as having no attribute file. The data is freed on this
    // path too.
    if (type != obj_type_blob) {
        free(data);
        return nullptr;
    }
    attr_stack_elem *elem = elem_new();
    parse_text(elem, data, size, path, macros_allowed);
    free(data);
    return elem;
}

attr_stack_elem *attr_read_by_direction(const char *path, int macros_allowed)
{
    attr_stack_elem *elem = nullptr;
    switch (source_direction) {
    case attr_source_worktree_first:
        elem = attr_read_from_worktree_file(path, macros_allowed);
        // The second source is tried only when the first gives null, so an empty file in the work
        // tree still hides the one in the index.
        if (!elem)
            elem = attr_read_from_index(path, macros_allowed);
        break;
    case attr_source_index_first:
        elem = attr_read_from_index(path, macros_allowed);
        if (!elem)
            elem = attr_read_from_worktree_file(path, macros_allowed);
        break;
    default:
        elem = attr_read_from_index(path, macros_allowed);
        break;
    }
    // Callers set origin on the result without a null check, so a missing file has to become an
    // empty element.
    return elem ? elem : elem_new();
}

void attr_set_source_order(int direction, staging_index *index)
{
    if (direction != attr_source_index_only && !has_work_tree())
        fatal_exit("attributes can only be read from the index without a work tree");
    // Null is replaced before the comparison, so passing null and passing the default index count
    // as the same choice.
    if (!index)
        index = &default_staging_index;
    // Rules from the old source must not be mixed with new ones. With nothing changed, the stack
    // and its parsed rules are kept.
    if (direction != source_direction || index != source_index)
        stack_drop();
    source_direction = direction;
    source_index = index;
}

// ---------------------------------------------------------------------------
// The stack and lookups.

void attr_stack_bootstrap()
{
    if (stack_top)
        return;

    // Elements are pushed from lowest to highest precedence, and this one is the floor.
    attr_stack_elem *builtin = elem_new();
    for (const char *line : builtin_lines)
        attr_parse_line(builtin, line, attr_builtin_source, 1, 1);
    stack_push(builtin);

    if (has_work_tree() || source_direction == attr_source_index_only) {
        attr_stack_elem *top_level = attr_read_by_direction(attr_file_name, 1);
        // The empty origin makes the rules cover all paths and, unlike null, lets push_directories
        // continue below it.
        top_level->origin = mem_dup_text("");
        stack_push(top_level);
    }

    // The information file stays on top even when it is missing, so that
    // every lookup finds it there.
    attr_stack_elem *info = attr_read_from_file(path_in_repo("%s", attr_info_file_name), 1);
    stack_push(info ? info : elem_new());
    collect_macros();
}

void attr_fill_from_states(const attr_match *match, int *remaining)
{
    // Going backwards lets later states win. With "*.png binary text", text is set first, then
    // binary; its macro then unsets merge and diff but leaves text alone, so remaining drops by 4.
    for (unsigned i = match->state_count; i-- > 0;) {
        const attr_state &state = match->states[i];
        attr_answer &answer = answers[state.attr->number];
        if (answer.value != value_undecided)
            continue;
        // The value is stored before the macro is expanded, so macros that name each other end at
        // the undecided test instead of recursing forever.
        answer.value = state.value;
        --*remaining;
        // Only a plain set expands a macro; "-binary" decides binary alone.
        if (state.value == attr_value_set && answer.macro)
            attr_fill_from_states(answer.macro, remaining);
    }
}

int attr_lookup_path(const char *path, int count, attr_check *checks)
{
    attr_stack_bootstrap();

    // Keep only the directories that lead to path, then add the deeper ones.
    attr_stack_elem *info = stack_top;
    // The information file is lifted off so that directory elements can be changed beneath it.
    // Bootstrap guarantees that it is on top.
    stack_top = info->next;
    // Going from "a/b/x" to "a/c/y" frees the element of "a/b" and keeps "a". The loop stops at
    // the top-level or built-in element at the latest, since both cover all paths.
    while (stack_top && !origin_covers(stack_top->origin, path)) {
        attr_stack_elem *elem = stack_top;
        stack_top = elem->next;
        attr_stack_elem_free(elem);
    }
    if (has_work_tree() || source_direction == attr_source_index_only)
        push_directories(path);
    info->next = stack_top;
    stack_top = info;

    // This has to follow push_directories, since parsing those files may intern new names and
    // raise interned_count.
    for (int i = 0; i < interned_count; i++)
        answers[i].value = value_undecided;
    int remaining = interned_count;

    const char *slash = strrchr(path, '/');
    const char *base_name = slash ? slash + 1 : path;
    // Higher elements and later lines come first, and a decided answer is not replaced. The search
    // ends early once all known names are decided.
    for (const attr_stack_elem *elem = stack_top; elem && remaining > 0; elem = elem->next)
        for (size_t i = elem->count; i-- > 0 && remaining > 0;) {
            const attr_match *match = elem->matches[i];
            if (!match->is_macro && rule_matches(match, elem->origin, path, base_name))
                attr_fill_from_states(match, &remaining);
        }

    for (int i = 0; i < count; i++) {
        // A check without a name, and a name no rule decided, both report null. Text values still
        // belong to the rules, so a caller must copy one to keep it past the next lookup or a
        // change of source.
        const char *value = checks[i].attr ? answers[checks[i].attr->number].value : nullptr;
        checks[i].value = value == value_undecided ? nullptr : value;
    }
    return 0;
}
