// The basic resolver: ids, reference names and their suffixes ('^N', '~N',
// '^{type}', '@{N}', '@{date}', '@{-N}'), abbreviations, and the merge base
// of 'a...b'.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/config/settings.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/time/date.h"
#include "objects/commit/commit.h"
#include "objects/records/object_table.h"
#include "objects/records/tag.h"
#include "objects/store/object_store.h"
#include "refs/log/ref_log.h"
#include "refs/names/ref_names.h"
#include "refs/revision/revision.h"

const char revname_symmetric_separator[] = "...";

namespace {

// A log selector given as a plain number above this is a time in seconds.
constexpr unsigned long selector_count_limit = 99999999;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The decimal number of length digits, saturating at ULONG_MAX.
unsigned long parse_decimal(const char *digits, size_t length)
{
    unsigned long value = 0;
    for (size_t i = 0; i < length; i++) {
        unsigned digit = static_cast<unsigned>(digits[i] - '0');
        if (value > (ULONG_MAX - digit) / 10)
            return ULONG_MAX;
        value = value * 10 + digit;
    }
    return value;
}

// ---------------------------------------------------------------------------
// '^N' and '~N'.

// 1 when the text ends in a parent or ancestor suffix, with the base's
// length, the suffix character and N.
bool parse_parent_suffix(const char *text, size_t length, size_t *base_length, char *kind,
                         unsigned long *number)
{
    size_t digits = length;
    while (digits > 0 && is_digit(text[digits - 1]))
        digits--;
    if (!digits || (text[digits - 1] != '^' && text[digits - 1] != '~'))
        return false;
    *kind = text[digits - 1];
    *base_length = digits - 1;
    *number = digits == length ? 1 : parse_decimal(text + digits, length - digits);
    return true;
}

// The N-th parent of the commit that *id names (0: the commit itself).
int apply_nth_parent(unsigned long number, content_id *id)
{
    commit_rec *commit = commit_from_id_or_error(*id);
    if (!commit || commit_load(commit))
        return -1;
    if (!number) {
        *id = commit->object.id;
        return 0;
    }
    for (commit_chain *parent = commit->parents; parent; parent = parent->next)
        if (!--number) {
            *id = parent->item->object.id;
            return 0;
        }
    return -1;
}

// The commit reached from *id by N first-parent steps.
int apply_nth_ancestor(unsigned long number, content_id *id)
{
    commit_rec *commit = commit_from_id_or_error(*id);
    if (!commit)
        return -1;
    for (; number; number--) {
        if (commit_load(commit) || !commit->parents)
            return -1;
        commit = commit->parents->item;
    }
    *id = commit->object.id;
    return 0;
}

// ---------------------------------------------------------------------------
// '^{type}' and '^{}'.

// The wanted type of the peel suffix ending the text (0: every tag
// peeled), with the base's length; -1 when there is none.
int parse_peel_suffix(const char *text, size_t length, size_t *base_length)
{
    if (length <= 3 || text[length - 1] != '}')
        return -1;
    size_t open = length - 1;
    while (open > 1 && !(text[open - 1] == '{' && text[open - 2] == '^'))
        open--;
    if (open <= 1)
        return -1;
    const char *word = text + open;
    size_t word_length = length - 1 - open;
    *base_length = open - 2;
    if (!word_length)
        return 0;
    for (int type : {obj_type_commit, obj_type_tree, obj_type_blob}) {
        const char *name = obj_type_name(type);
        if (strlen(name) == word_length && !memcmp(word, name, word_length))
            return type;
    }
    return -1;
}

// Peels the object *id names to the wanted type (0: through every tag);
// the first length bytes of text name it in messages.
int apply_peel(const char *text, size_t length, int wanted, content_id *id)
{
    repo_object *object = obj_parsed_or_load(*id);
    if (!object)
        return -1;
    if (!wanted) {
        object = tag_peel_object(object, text, length);
        if (!object || (!object->parsed && !obj_load_by_id(object->id)))
            return -1;
    } else {
        object = revname_peel_to_type(text, length, object, wanted);
        if (!object)
            return -1;
    }
    *id = object->id;
    return 0;
}

// ---------------------------------------------------------------------------
// Reference names.

// 0 when the name may be guessed: not empty, and no component empty or made
// of dots only.
int check_components(const char *text, size_t length)
{
    if (!length)
        return -1;
    bool only_dots = true;
    for (size_t i = 0; i < length; i++) {
        if (text[i] == '/') {
            if (only_dots)
                return -1;
            only_dots = true;
        } else if (text[i] != '.') {
            only_dots = false;
        }
    }
    return only_dots ? -1 : 0;
}

bool is_upstream_suffix(const char *at, const char *end)
{
    size_t available = size_t(end - at);
    for (const char *suffix : {revname_upstream_long, revname_upstream_short}) {
        size_t length = strlen(suffix);
        if (available >= length && !memcmp(at, suffix, length))
            return true;
    }
    return false;
}

int stop_at_first_entry(const content_id &, const content_id &, const char *, int64_t, int,
                        const char *, void *)
{
    return 1;
}

// 1 when the reference has a log with at least one entry.
bool has_log_entries(const char *name)
{
    return refhist_visit_entries(name, stop_at_first_entry, nullptr) == 1;
}

// Outcomes of the log selector.
constexpr int selector_resolved = 0;
constexpr int selector_not_applied = 1; // go on with the reference names
constexpr int selector_to_abbrev = 2;   // go on with the abbreviations

// 'base@{selector}'.
int resolve_log_selector(const char *text, size_t length, content_id *id)
{
    if (length < 3 || text[length - 1] != '}')
        return selector_not_applied;
    size_t at = length - 2;
    for (;; at--) {
        if (text[at] == '@' && text[at + 1] == '{')
            break;
        if (!at)
            return selector_not_applied;
    }
    if (is_upstream_suffix(text + at, text + length))
        return selector_not_applied;
    const char *selector = text + at + 2;
    size_t selector_length = length - at - 3;
    size_t base_length = at;

    char *full_name = nullptr;
    int matches;
    if (!base_length && !selector_length) {
        matches = revname_guess_ref(text, 0, id, &full_name);
    } else if (!base_length) {
        text_buf expansion;
        tbuf_scope expansion_scope(expansion);
        int consumed = revname_expand_branch_shorthand(text, length, &expansion);
        // Text left over after the shorthand would be silently dropped.
        if (consumed > 0 && static_cast<size_t>(consumed) != length)
            return selector_to_abbrev;
        if (consumed > 0)
            return revname_resolve_basic(expansion.data, expansion.length, id)
                       ? selector_to_abbrev
                       : selector_resolved;
        if (!consumed)
            return selector_to_abbrev;
        matches = revname_guess_ref(ref_head_name, strlen(ref_head_name), id, &full_name);
        // The current branch need not have a log.
        if (matches && !has_log_entries(full_name))
            matches = 0;
    } else {
        if (check_components(text, base_length))
            return selector_to_abbrev;
        matches = revname_guess_refhist(text, base_length, id, &full_name);
    }
    mem_owned_text name_holder(full_name);
    if (!matches)
        return selector_to_abbrev;
    if (matches > 1 && ref_warn_ambiguous)
        report_warning("refname '%.*s' is ambiguous.", static_cast<int>(base_length), text);
    if (selector_length && selector[0] == '-')
        return selector_to_abbrev;

    unsigned long time = 0;
    int count = -1;
    size_t digits = 0;
    while (digits < selector_length && is_digit(selector[digits]))
        digits++;
    if (selector_length && digits == selector_length) {
        unsigned long number = parse_decimal(selector, selector_length);
        if (number > selector_count_limit)
            time = number;
        else
            count = static_cast<int>(number);
    } else {
        mem_owned_text date_text(mem_dup_bytes(selector, selector_length));
        int error = 0;
        time = date_parse_approx(date_text.text, &error);
        if (error)
            return selector_to_abbrev;
    }

    int64_t time_found = 0;
    int zone_found = 0;
    int lines = 0;
    if (refhist_find_entry_at(name_holder.text, time, count, id, nullptr, &time_found,
                              &zone_found, &lines) == 1) {
        if (count >= 0)
            fatal_exit("log for '%.*s' only has %d entries", static_cast<int>(base_length),
                       text, lines);
        const char *date = date_format(time_found, zone_found, date_mode_rfc2822);
        report_warning("log for '%.*s' only goes back to %s", static_cast<int>(base_length),
                       text, date ? date : "");
    }
    return selector_resolved;
}

int resolve_ref_name(const char *text, size_t length, content_id *id)
{
    if (check_components(text, length))
        return -1;
    char *full_name = nullptr;
    int matches = revname_guess_ref(text, length, id, &full_name);
    free(full_name);
    if (!matches)
        return -1;
    if (matches > 1 && ref_warn_ambiguous)
        report_warning("refname '%.*s' is ambiguous.", static_cast<int>(length), text);
    return 0;
}

// ---------------------------------------------------------------------------
// Abbreviations, also inside 'name-N-g<hex>'.

int resolve_abbreviation(const char *text, size_t length, content_id *id)
{
    for (size_t g = length; g-- > 2;)
        if (text[g] == 'g' && text[g - 1] == '-') {
            if (!revname_find_abbrev(text + g + 1, length - g - 1, id, 1))
                return 0;
            break;
        }
    return revname_find_abbrev(text, length, id, 0) ? -1 : 0;
}

bool is_full_hex(const char *text, size_t length)
{
    if (length != content_id_hex_size)
        return false;
    for (size_t i = 0; i < length; i++)
        if (hex_digit_value[static_cast<unsigned char>(text[i])] < 0)
            return false;
    return true;
}


// The forms that follow the suffixes: a full id, a log selector, a
// reference name, an abbreviation.
int resolve_without_suffixes(const char *text, size_t length, content_id *id)
{
    if (is_full_hex(text, length))
        return hex_to_content_id(text, id->hash) ? -1 : 0;
    int selected = resolve_log_selector(text, length, id);
    if (selected == selector_resolved)
        return 0;
    if (selected == selector_not_applied && !resolve_ref_name(text, length, id))
        return 0;
    return resolve_abbreviation(text, length, id);
}

// One suffix of a chain: the text up to its end, its kind ('^', '~' or
// '{' for a peel) and its number or wanted type.
struct suffix_step {
    size_t end;
    char kind;
    unsigned long number;
};

} // namespace

// The suffixes are taken off the end one by one and applied from the
// innermost out, as if each one's base were resolved first: a failed
// parent or ancestor step fails the text up to it, and a peel that fails
// (or whose base failed) leaves its text to the other forms.
int revname_resolve_basic(const char *text, size_t length, content_id *id)
{
    suffix_step *steps = nullptr;
    size_t count = 0;
    size_t capacity = 0;
    size_t end = length;
    for (;;) {
        size_t base_length;
        char kind;
        unsigned long number;
        if (parse_parent_suffix(text, end, &base_length, &kind, &number)) {
        } else if (int wanted = parse_peel_suffix(text, end, &base_length); wanted >= 0) {
            kind = '{';
            number = static_cast<unsigned long>(wanted);
        } else {
            break;
        }
        mem_grow_array(steps, count + 1, capacity);
        steps[count++] = {end, kind, number};
        end = base_length;
    }

    int result = resolve_without_suffixes(text, end, id);
    while (count) {
        const suffix_step &step = steps[--count];
        if (step.kind == '{') {
            if (result || apply_peel(text, step.end, static_cast<int>(step.number), id))
                result = resolve_without_suffixes(text, step.end, id);
        } else if (!result) {
            result = step.kind == '^' ? apply_nth_parent(step.number, id)
                                      : apply_nth_ancestor(step.number, id);
        }
    }
    free(steps);
    return result;
}

int revname_resolve_symmetric_base(const char *expression, content_id *id)
{
    const char *separator = strstr(expression, revname_symmetric_separator);
    if (!separator)
        return revname_to_id(expression, id);
    mem_owned_text left(mem_dup_bytes(expression, size_t(separator - expression)));
    const char *right = separator + strlen(revname_symmetric_separator);
    content_id left_id;
    content_id right_id;
    if (revname_to_id(*left.text ? left.text : ref_head_name, &left_id) ||
        revname_to_id(*right ? right : ref_head_name, &right_id))
        return -1;
    commit_rec *one = commit_from_id_or_error(left_id);
    commit_rec *other = commit_from_id_or_error(right_id);
    if (!one || !other)
        return -1;
    commit_chain *bases = commit_common_ancestors_two(one, other, 1);
    int result = -1;
    if (bases && !bases->next) {
        *id = bases->item->object.id;
        result = 0;
    }
    commit_chain_release(bases);
    return result;
}
