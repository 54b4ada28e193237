// Shell-pattern matching: the pattern is cut into items (a byte, '?', '*'
// or a bracket expression as a byte set), then the set of items reached so
// far is carried through the text one byte at a time.
#include "platform/win/fnmatch_engine.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/report/memory.h"

namespace {

// Decides whether a whole text fits a shell pattern, without backtracking. fnm_match first has
// read_items turn the pattern into items, where read_bracket resolves an opening '[' into a byte
// set, an ordinary '[' or an item nothing can match. Escapes, classes, ranges and negation are
// settled at that stage, while the slash and leading-period rules are applied as each text byte is
// read. pattern_items owns both arrays for one call and must be sized from the pattern's length
// before read_items fills it.
enum item_kind : uint8_t { ik_byte, ik_any, ik_star, ik_set, ik_never };

// Byte c is bit c & 31 of word c >> 5, so 'a' (97) is bit 1 of word 3; c must stay below 256.
struct byte_set {
    uint32_t bits[8];
};

bool set_has(const byte_set &set, unsigned c) { return (set.bits[c >> 5] >> (c & 31)) & 1; }
void set_add(byte_set &set, unsigned c) { set.bits[c >> 5] |= uint32_t{1} << (c & 31); }

struct item {
    item_kind kind;
    unsigned char byte;
    int set; // index into the pattern's sets for ik_set
};

bool is_upper(unsigned c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(unsigned c) { return c >= 'a' && c <= 'z'; }
bool is_digit(unsigned c) { return c >= '0' && c <= '9'; }
bool is_alpha(unsigned c) { return is_upper(c) || is_lower(c); }
bool is_alnum(unsigned c) { return is_alpha(c) || is_digit(c); }
bool is_space(unsigned c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_blank(unsigned c) { return c == ' ' || c == '\t'; }
bool is_cntrl(unsigned c) { return c < 32 || c == 127; }
bool is_print(unsigned c) { return c >= 32 && c < 127; }
bool is_graph(unsigned c) { return c > 32 && c < 127; }
bool is_punct(unsigned c) { return is_graph(c) && !is_alnum(c); }
bool is_xdigit(unsigned c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
unsigned to_lower(unsigned c) { return is_upper(c) ? c + 32 : c; }
unsigned to_upper(unsigned c) { return is_lower(c) ? c - 32 : c; }

using class_test = bool (*)(unsigned);

// The length is compared before the bytes, since name points into the pattern and has no
// terminator of its own; a prefix such as "alp" therefore finds nothing.
class_test find_class(const char *name, size_t length)
{
    static const struct {
        const char *name;
        class_test test;
    } classes[] = {
        {"alpha", is_alpha}, {"digit", is_digit}, {"alnum", is_alnum}, {"upper", is_upper},
        {"lower", is_lower}, {"space", is_space}, {"blank", is_blank}, {"punct", is_punct},
        {"print", is_print}, {"graph", is_graph}, {"cntrl", is_cntrl}, {"xdigit", is_xdigit},
    };
    for (const auto &entry : classes)
        if (strlen(entry.name) == length && !memcmp(entry.name, name, length))
            return entry.test;
    return nullptr;
}

// The items of one pattern.
struct pattern_items {
    item *items;
    byte_set *sets;
    int count = 0;
    int set_count = 0;

    explicit pattern_items(size_t length)
    {
        // Every item uses up at least one pattern byte, so length + 1 entries suffice and add
        // needs no bounds check.
        items = static_cast<item *>(mem_alloc(sizeof(item) * (length + 1)));
        // The shortest closed bracket, such as "[a]", takes three bytes, so the sets cannot
        // outnumber length / 2 + 1.
        sets = static_cast<byte_set *>(mem_alloc(sizeof(byte_set) * (length / 2 + 1)));
    }
    ~pattern_items()
    {
        free(items);
        free(sets);
    }
    pattern_items(const pattern_items &) = delete;
    pattern_items &operator=(const pattern_items &) = delete;

    void add(item_kind kind, unsigned char byte = 0, int set = 0) { items[count++] = {kind, byte, set}; }
};

// Outcome of reading a bracket expression.
enum bracket_result { br_set, br_literal, br_never };

// Reads the bracket expression whose '[' stands at pattern[at]; on br_set
// fills set and sets next behind the closing ']'. An expression that never
// closes makes the '[' an ordinary byte, except after a class, collating
// element or equivalence class, where the pattern can match nothing.
bracket_result read_bracket(const char *pattern, size_t at, int flags, byte_set &set, size_t &next)
{
    bool escapes = !(flags & fnm_noescape);
    bool fold = flags & fnm_casefold;
    size_t i = at + 1;
    bool negate = pattern[i] == '!' || pattern[i] == '^';
    if (negate)
        i++;
    bool structured = false; // a [: :], [. .] or [= =] was read
    byte_set members{};
    auto add_byte = [&](unsigned c) {
        set_add(members, c);
        if (fold) {
            set_add(members, to_lower(c));
            set_add(members, to_upper(c));
        }
    };
    // A ']' directly after the '[' or the negation is a member: "[]]" matches "]".
    bool first = true;
    for (;;) {
        unsigned char c = static_cast<unsigned char>(pattern[i]);
        if (c == '\0')
            return structured ? br_never : br_literal;
        if (c == ']' && !first) {
            i++;
            break;
        }
        first = false;
        unsigned low;
        if (c == '[' && (pattern[i + 1] == ':' || pattern[i + 1] == '.' || pattern[i + 1] == '=')) {
            char mark = pattern[i + 1];
            const char *name = pattern + i + 2;
            const char *stop = name;
            while (*stop && !(stop[0] == mark && stop[1] == ']'))
                stop++;
            if (!*stop) {
                if (mark != ':')
                    return br_never;
                // "[:" without its end: an ordinary '['.
                low = '[';
                i++;
            } else {
                structured = true;
                size_t length = static_cast<size_t>(stop - name);
                i = static_cast<size_t>(stop - pattern) + 2;
                if (mark == ':') {
                    class_test test = find_class(name, length);
                    if (!test)
                        return br_never;
                    for (unsigned b = 0; b < 256; b++)
                        if (test(b)) // classes are not widened by case folding
                            set_add(members, b);
                    // A class cannot begin a range, so in "[[:alpha:]-z]" the '-' is read next as
                    // a member of its own.
                    continue;
                }
                if (length != 1)
                    return br_never;
                low = static_cast<unsigned char>(name[0]);
            }
        } else if (c == '\\' && escapes) {
            if (pattern[i + 1] == '\0')
                return br_never;
            low = static_cast<unsigned char>(pattern[i + 1]);
            i += 2;
        } else {
            low = c;
            i++;
        }
        if (pattern[i] == '-' && pattern[i + 1] == '\0')
            return br_never; // a range cut off by the pattern's end
        // A '-' right before ']' is a member, as in "[a-]"; otherwise it joins low to what
        // follows, so "[%--]" runs from '%' to '-' and holds '+'.
        if (pattern[i] == '-' && pattern[i + 1] != ']') {
            i++;
            unsigned high = static_cast<unsigned char>(pattern[i]);
            if (high == '[' && (pattern[i + 1] == '.' || pattern[i + 1] == '=')) {
                // A collating element as the range end: one byte, closed.
                char mark = pattern[i + 1];
                // The tests run left to right and stop at a terminator, so nothing behind the
                // pattern's end is read.
                if (pattern[i + 2] == '\0' || pattern[i + 3] != mark || pattern[i + 4] != ']')
                    return br_never;
                high = static_cast<unsigned char>(pattern[i + 2]);
                i += 4;
            } else if (high == '\\' && escapes) {
                if (pattern[i + 1] == '\0')
                    return br_never;
                high = static_cast<unsigned char>(pattern[i + 1]);
                i++;
            }
            i++;
            // Both ends and each candidate byte are lowered, so "[a-Z]" becomes a to z and holds
            // 'q', while "[Z-a]" becomes z to a and holds nothing.
            if (fold) {
                low = to_lower(low);
                high = to_lower(high);
            }
            for (unsigned b = 0; b < 256; b++) {
                unsigned v = fold ? to_lower(b) : b;
                if (v >= low && v <= high)
                    set_add(members, b);
            }
            continue;
        }
        add_byte(low);
    }
    set = members;
    // Inverting comes last so that folded members are excluded too: with fnm_casefold "[^a]"
    // rejects 'A'.
    if (negate)
        for (uint32_t &word : set.bits)
            word = ~word;
    next = i;
    return br_set;
}

// Fills out, which must be empty and sized for this pattern. Reading stops after an ik_never, as
// no later item could be reached.
void read_items(const char *pattern, int flags, pattern_items &out)
{
    bool escapes = !(flags & fnm_noescape);
    size_t i = 0;
    while (pattern[i]) {
        unsigned char c = static_cast<unsigned char>(pattern[i]);
        if (c == '*') {
            // A run of stars matches what one star does, so it is kept as one item; an escaped
            // star is an ik_byte and does not merge.
            if (!out.count || out.items[out.count - 1].kind != ik_star)
                out.add(ik_star);
            i++;
        } else if (c == '?') {
            out.add(ik_any);
            i++;
        } else if (c == '\\' && escapes) {
            if (!pattern[i + 1]) {
                out.add(ik_never);
                return;
            }
            out.add(ik_byte, static_cast<unsigned char>(pattern[i + 1]));
            i += 2;
        } else if (c == '[') {
            // Left uninitialised, as it is read only after br_set.
            byte_set set;
            size_t next = 0;
            switch (read_bracket(pattern, i, flags, set, next)) {
            case br_set:
                out.sets[out.set_count] = set;
                out.add(ik_set, 0, out.set_count++);
                i = next;
                break;
            case br_literal:
                // Only the '[' is consumed; the rest is read again as ordinary pattern text, so
                // "[a\]" becomes '[', 'a' and an escaped ']'.
                out.add(ik_byte, '[');
                i++;
                break;
            case br_never:
                out.add(ik_never);
                return;
            }
        } else {
            out.add(ik_byte, c);
            i++;
        }
    }
}

} // namespace

// For "a*b" on "axb" the items are a, * and b. Reading 'a' reaches position 1; at 'x' the star
// keeps 1; at 'b' the star has also opened 2, so b reaches 3. At the terminator position 3, the
// end of the pattern, is set and the result is 0.
int fnm_match(const char *pattern, const char *text, int flags)
{
    size_t pattern_length = strlen(pattern);
    pattern_items p(pattern_length);
    read_items(pattern, flags, p);
    bool pathname = flags & fnm_pathname;
    bool fold = flags & fnm_casefold;

    // reached[k]: the items before k have matched the text read so far.
    int n = p.count;
    // Two rows of n + 1 flags in one block; index n, behind the last item, means the whole pattern
    // has matched.
    bool *reached = static_cast<bool *>(mem_alloc_zeroed(2 * static_cast<size_t>(n) + 2, sizeof(bool)));
    bool *current = reached, *next = reached + n + 1;
    current[0] = true;
    int result = fnm_nomatch;
    for (size_t at = 0;; at++) {
        unsigned char c = static_cast<unsigned char>(text[at]);
        bool leading_period = (flags & fnm_period) && c == '.' &&
                              (at == 0 || (pathname && text[at - 1] == '/'));
        // A '*' may match nothing, except in front of a leading period.
        if (!leading_period)
            for (int k = 0; k < n; k++)
                if (current[k] && p.items[k].kind == ik_star)
                    current[k + 1] = true;
        // Runs after the star step, so "*" accepts an empty text, and before c is consumed, so "a"
        // accepts "a/b" under fnm_leading_dir with the '/' unread.
        if (current[n] && (c == '\0' || ((flags & fnm_leading_dir) && c == '/'))) {
            result = 0;
            break;
        }
        if (c == '\0')
            break;
        // Literal bytes ignore this, so a '.' or '/' written in the pattern still matches where
        // wildcards may not.
        bool wildcard_ok = !leading_period && !(pathname && c == '/');
        bool any = false;
        // After a swap this row holds the flags of an earlier position, which would revive dead
        // paths.
        memset(next, 0, static_cast<size_t>(n) + 1);
        for (int k = 0; k < n; k++) {
            if (!current[k])
                continue;
            const item &it = p.items[k];
            switch (it.kind) {
            case ik_byte:
                if (it.byte == c || (fold && to_lower(it.byte) == to_lower(c)))
                    next[k + 1] = any = true;
                break;
            case ik_any:
                if (wildcard_ok)
                    next[k + 1] = any = true;
                break;
            case ik_star:
                // The star stays reached and can take more bytes; stepping past it is left to the
                // star loop of the next round.
                if (wildcard_ok)
                    next[k] = any = true;
                break;
            case ik_set:
                if (wildcard_ok && set_has(p.sets[it.set], c))
                    next[k + 1] = any = true;
                break;
            case ik_never:
                break;
            }
        }
        if (!any)
            break;
        bool *swap = current;
        current = next;
        next = swap;
    }
    // current and next may have traded places, so the block is freed through its start.
    free(reached);
    return result;
}
