// Regular-expression engine: parser, program builder and the two matchers.
//
// A pattern is parsed into a tree, the tree is turned into a small program
// (byte tests, forks, jumps, group marks, assertions), and the program is
// run either by a breadth-first simulation that keeps one thread per
// program position (no back-references) or by a backtracking search with a
// step budget (back-references). Both prefer, at every fork, the branch
// that a greedy left-to-right reading takes first, and both keep the
// longest match of the leftmost start; group offsets are those of the
// preferred path to that match.
#include "platform/win/regex_engine.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/report/memory.h"

namespace {

// ---------------------------------------------------------------------------
// Limits.

constexpr size_t max_program = size_t{1} << 16; // instructions of one program
// Bounds the recursion of node_size, find_nullable and emitter::node, which descend level by
// level. A group adds three levels (branch, alternation, group), so at most 84 groups can be
// nested around a single byte.
constexpr int max_height = 256;                 // nesting depth of the expression tree
// Bounds the memory of backtracker::frames: a push at 2097152 entries sets exhausted, and the call
// ends with rx_espace.
constexpr size_t max_frames = size_t{1} << 21;  // backtracking stack entries
// For a range of 1000 bytes the budget is 10000000 + 256 * 1000 = 10256000 steps, shared by all
// start positions of the call.
constexpr uint64_t budget_fixed = 10000000;     // backtracking steps per call ...
constexpr uint64_t budget_per_byte = 256;       // ... plus this much per text byte
// Negative, so that no count read from a pattern can equal it; parse_interval has to exempt it
// from the max < min test.
constexpr int repeat_infinite = -1;

// ---------------------------------------------------------------------------
// Bytes and byte sets. Classes are the ASCII ones, whatever the locale.

bool is_upper(unsigned c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(unsigned c) { return c >= 'a' && c <= 'z'; }
bool is_digit(unsigned c) { return c >= '0' && c <= '9'; }
bool is_alpha(unsigned c) { return is_upper(c) || is_lower(c); }
bool is_alnum(unsigned c) { return is_alpha(c) || is_digit(c); }
bool is_word(unsigned c) { return is_alnum(c) || c == '_'; }
bool is_space(unsigned c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_blank(unsigned c) { return c == ' ' || c == '\t'; }
bool is_cntrl(unsigned c) { return c < 32 || c == 127; }
bool is_print(unsigned c) { return c >= 32 && c < 127; }
bool is_graph(unsigned c) { return c > 32 && c < 127; }
bool is_punct(unsigned c) { return is_graph(c) && !is_alnum(c); }
bool is_xdigit(unsigned c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// ASCII capitals and small letters lie 32 apart, so 'A' (65) becomes 97. Other bytes, including
// those from 128 up, come back unchanged.
unsigned to_lower(unsigned c) { return is_upper(c) ? c + 32 : c; }
unsigned to_upper(unsigned c) { return is_lower(c) ? c - 32 : c; }

struct class_entry {
    const char *name;
    bool (*test)(unsigned);
};

const class_entry char_classes[] = {
    {"alpha", is_alpha}, {"digit", is_digit}, {"alnum", is_alnum}, {"upper", is_upper},
    {"lower", is_lower}, {"space", is_space}, {"blank", is_blank}, {"punct", is_punct},
    {"print", is_print}, {"graph", is_graph}, {"cntrl", is_cntrl}, {"xdigit", is_xdigit},
};

// The name points into the pattern and has no terminator of its own, so the lengths must agree
// before the bytes are compared; "alph" is thus no class.
const class_entry *find_class(const unsigned char *name, size_t length)
{
    for (const class_entry &entry : char_classes)
        if (strlen(entry.name) == length && !memcmp(entry.name, name, length))
            return &entry;
    return nullptr;
}

// One bit per byte value in 8 words of 32 bits. Byte 'a' (97) is bit 97 & 31 = 1 of word 97 >> 5 =
// 3. A value of 256 or more would index past the array.
struct byte_set {
    uint32_t bits[8];
};

bool set_has(const byte_set &set, unsigned c) { return (set.bits[c >> 5] >> (c & 31)) & 1; }
void set_add(byte_set &set, unsigned c) { set.bits[c >> 5] |= uint32_t{1} << (c & 31); }
void set_remove(byte_set &set, unsigned c) { set.bits[c >> 5] &= ~(uint32_t{1} << (c & 31)); }

void set_add_class(byte_set &set, bool (*test)(unsigned))
{
    for (unsigned c = 0; c < 256; c++)
        if (test(c))
            set_add(set, c);
}

void set_invert(byte_set &set)
{
    for (uint32_t &word : set.bits)
        word = ~word;
}

// Either case of a letter is enough to add both; bytes that are not letters are left as they are.
void set_fold_case(byte_set &set)
{
    for (unsigned c = 'a'; c <= 'z'; c++)
        if (set_has(set, c) || set_has(set, c - 32)) {
            set_add(set, c);
            set_add(set, c - 32);
        }
}

// A plain growable array of trivially copyable items.
template <typename T>
struct item_list {
    T *items = nullptr;
    size_t count = 0;
    size_t capacity = 0;

    item_list() = default;
    item_list(const item_list &) = delete;
    item_list &operator=(const item_list &) = delete;
    ~item_list() { free(items); }

    // Returns the index of the new item. Growing may move the array, so callers keep indexes
    // across a push, and item must not refer to an element of this same list.
    size_t push(const T &item)
    {
        mem_grow_array(items, count + 1, capacity);
        items[count] = item;
        return count++;
    }
    // Hands the items over to the caller.
    T *take()
    {
        // Clearing the pointer leaves the destructor nothing to free. rx_compile passes the code
        // and the sets to rx_compiled this way, so each array has one owner.
        T *taken = items;
        items = nullptr;
        count = capacity = 0;
        return taken;
    }
};

// ---------------------------------------------------------------------------
// Expression tree.

enum node_kind : uint8_t {
    nk_empty,
    nk_byte,    // value: the byte
    nk_set,     // value: index of the byte set
    nk_assert,  // value: assertion kind
    nk_backref, // value: group number
    nk_cat,     // children in order
    nk_alt,     // alternatives in order
    nk_group,   // value: group number; one child
    nk_repeat,  // min, max; one child
};

enum assert_kind : uint8_t {
    as_line_start,
    as_line_end,
    as_word_boundary,
    as_not_word_boundary,
    as_word_start,
    as_word_end,
    as_text_start,
    as_text_end,
};

// Nodes sit in parser::nodes and refer to each other by index: child leads to the first child and
// next chains the siblings. The whole tree is released with that one array.
struct rx_node {
    node_kind kind;
    int value;
    int min, max;
    int child; // first child, -1 when none
    int next;  // next sibling, -1 when none
    // Nodes on the longest path down to a leaf, 1 for a leaf itself. new_parent and add_child keep
    // it current, so the limit is tested without walking the tree.
    int height;
    // Remembers the answer of find_nullable; without it, nested repetitions would walk the same
    // subtree again at each level.
    int8_t nullable; // -1 until known
};

// The state of one parse: at moves forward to end, which is one past the last pattern byte, while
// nodes and sets grow. After an error the partial tree is simply dropped with the lists.
struct parser {
    const unsigned char *at;
    const unsigned char *end;
    bool extended;
    bool icase;
    bool newline;
    item_list<rx_node> nodes;
    item_list<byte_set> sets;
    // Counts openings, so it gives the next group number during the parse and the number of
    // subexpressions at its end.
    int groups = 0;
    // Falls again at each closing, and so tells at_branch_end whether a ')' closes anything.
    int open_groups = 0;
    // Chooses the matcher: a single back-reference sends every search of the program through the
    // backtracker.
    bool backrefs = false;
    int error = rx_ok;
};

// Keeps the first error. The result -1 is also the "no node" value of the parsing functions, so
// they can return fail(...) directly.
int fail(parser &p, int code)
{
    if (p.error == rx_ok)
        p.error = code;
    return -1;
}

int new_node(parser &p, node_kind kind, int value = 0)
{
    rx_node node{kind, value, 0, 0, -1, -1, 1, -1};
    return static_cast<int>(p.nodes.push(node));
}

int new_set_node(parser &p, const byte_set &set)
{
    int index = static_cast<int>(p.sets.push(set));
    return new_node(p, nk_set, index);
}

// Node with one child (a group or a repetition); fails past the height limit.
int new_parent(parser &p, node_kind kind, int value, int child)
{
    // Taken by value before new_node, whose push may move the node array.
    int height = p.nodes.items[child].height + 1;
    if (height > max_height)
        return fail(p, rx_espace);
    int index = new_node(p, kind, value);
    p.nodes.items[index].child = child;
    p.nodes.items[index].height = height;
    return index;
}

// Appends child to the child list of a cat or alt node.
void add_child(parser &p, int parent, int &last, int child)
{
    // last is the caller's tail of the list, -1 while it is empty, so appending does not have to
    // walk the siblings.
    rx_node &node = p.nodes.items[parent];
    if (last < 0)
        node.child = child;
    else
        p.nodes.items[last].next = child;
    last = child;
    // The parent is one higher than its tallest child. The limit is not tested here; parse_branch
    // and new_parent do that.
    int height = p.nodes.items[child].height + 1;
    if (height > p.nodes.items[parent].height)
        p.nodes.items[parent].height = height;
}

int literal_node(parser &p, unsigned c)
{
    // Case is settled while compiling: under rx_icase 'a' becomes the set of 'A' and 'a', so the
    // matchers need no case handling for literals.
    if (p.icase && is_alpha(c)) {
        byte_set set{};
        set_add(set, to_lower(c));
        set_add(set, to_upper(c));
        return new_set_node(p, set);
    }
    return new_node(p, nk_byte, static_cast<int>(c));
}

bool text_at(const unsigned char *at, const unsigned char *end, const char *text)
{
    // The length is tested first, so memcmp cannot read past end; at must not lie beyond end.
    size_t length = strlen(text);
    return static_cast<size_t>(end - at) >= length && !memcmp(at, text, length);
}

bool at_text(const parser &p, const char *text) { return text_at(p.at, p.end, text); }

// Finds the two-byte terminator (":]", ".]" or "=]") from the parser's
// position; null when there is none.
const unsigned char *find_terminator(const parser &p, unsigned char first)
{
    // Two bytes are looked at, hence scan + 1. In "[=]=]" the scan begins behind "[=", passes over
    // the first ']' and stops at "=]", so the name is "]".
    for (const unsigned char *scan = p.at; scan + 1 < p.end; scan++)
        if (scan[0] == first && scan[1] == ']')
            return scan;
    return nullptr;
}

// One element of a bracket expression: a byte, a class or an equivalence
// class. Kind 0 byte, 1 class, 2 equivalence; -1 on error.
int bracket_element(parser &p, unsigned &byte, const class_entry *&char_class)
{
    // A '[' with any other byte behind it is an ordinary member: "[[a]" holds '[' and 'a'.
    if (p.at + 1 < p.end && p.at[0] == '[' && (p.at[1] == ':' || p.at[1] == '.' || p.at[1] == '=')) {
        unsigned char mark = p.at[1];
        p.at += 2;
        const unsigned char *stop = find_terminator(p, mark);
        if (!stop)
            return fail(p, rx_ebrack);
        size_t length = static_cast<size_t>(stop - p.at);
        const unsigned char *name = p.at;
        p.at = stop + 2;
        if (mark == ':') {
            char_class = find_class(name, length);
            if (!char_class)
                return fail(p, rx_ectype);
            return 1;
        }
        // Elements longer than one byte are unknown here: [.a.] is the byte 'a', and [.ch.] fails
        // with rx_ecollate.
        if (length != 1)
            return fail(p, rx_ecollate);
        byte = name[0];
        // A collating element counts as a plain byte and may bound a range; an equivalence class
        // gets its own kind because parse_bracket refuses it there.
        return mark == '=' ? 2 : 0;
    }
    byte = *p.at++;
    return 0;
}

// Bracket expression; the parser stands just behind the '['.
int parse_bracket(parser &p)
{
    byte_set set{};
    bool negate = false;
    if (p.at < p.end && *p.at == '^') {
        negate = true;
        p.at++;
    }
    if (p.at >= p.end)
        return fail(p, rx_badpat); // nothing at all behind the opening
    // A ']' in first place, also behind '^', is a member and does not close: "[]a]" matches ']' or
    // 'a'.
    bool first = true;
    for (;;) {
        if (p.at >= p.end)
            return fail(p, rx_ebrack);
        if (*p.at == ']' && !first) {
            p.at++;
            break;
        }
        first = false;
        unsigned low = 0;
        const class_entry *char_class = nullptr;
        int kind = bracket_element(p, low, char_class);
        if (kind < 0)
            return -1;
        // A '-' just before the closing ']' makes no range; in "[a-]" it stays unread and becomes
        // a member in the next round.
        bool range = p.at + 1 < p.end && p.at[0] == '-' && p.at[1] != ']';
        if (!range) {
            if (kind == 1)
                set_add_class(set, char_class->test);
            else
                set_add(set, low);
            continue;
        }
        // Only a plain byte can bound a range: "[[:digit:]-z]" fails here, and "[a-[:digit:]]" at
        // the same test of the upper end.
        if (kind != 0)
            return fail(p, rx_erange);
        p.at++;
        unsigned high = 0;
        kind = bracket_element(p, high, char_class);
        if (kind < 0)
            return -1;
        if (kind != 0)
            return fail(p, rx_erange);
        // Both ends are raised to capitals, so [a-c] is entered as 65 to 67, and set_fold_case
        // adds 97 to 99 behind the loop.
        if (p.icase) {
            low = to_upper(low);
            high = to_upper(high);
        }
        if (low > high)
            return fail(p, rx_erange);
        // c is wider than a byte, so the loop also ends when high is 255.
        for (unsigned c = low; c <= high; c++)
            set_add(set, c);
        // A range end cannot start another range.
        if (p.at < p.end && p.at[0] == '-' && (p.at + 1 == p.end || p.at[1] != ']'))
            return fail(p, rx_erange);
    }
    // Must come before the inversion: under rx_icase [^a] has to exclude both cases, while folding
    // the inverted set would bring 'a' back through 'A'.
    if (p.icase)
        set_fold_case(set);
    if (negate) {
        set_invert(set);
        // Under rx_newline a negated set does not match '\n'; a set that lists '\n' itself still
        // does.
        if (p.newline)
            set_remove(set, '\n');
    }
    return new_set_node(p, set);
}

int any_byte_node(parser &p)
{
    byte_set set{};
    set_invert(set);
    // A text given by its range may contain zero bytes; '.' does not match them, whereas a negated
    // bracket expression does.
    set_remove(set, 0);
    if (p.newline)
        set_remove(set, '\n');
    return new_set_node(p, set);
}

int class_escape_node(parser &p, bool (*test)(unsigned), bool invert)
{
    byte_set set{};
    // rx_newline is not consulted here, so \W matches '\n' in either mode.
    set_add_class(set, test);
    if (invert)
        set_invert(set);
    return new_set_node(p, set);
}

// Bit n of a visible mask says that group n is closed and may be referred to. Back-references have
// one digit, so groups from 32 up need no bit, and shifting by that much would be undefined.
unsigned group_bit(int group) { return group < 32 ? uint32_t{1} << group : 0; }

// The escape behind a backslash that both syntaxes share; the parser stands
// on the escaped byte. Sets is_assert for the zero-width escapes.
int parse_common_escape(parser &p, unsigned visible, bool &is_assert)
{
    unsigned c = *p.at++;
    switch (c) {
    case 'w': return class_escape_node(p, is_word, false);
    case 'W': return class_escape_node(p, is_word, true);
    case 's': return class_escape_node(p, is_space, false);
    case 'S': return class_escape_node(p, is_space, true);
    case 'b': is_assert = true; return new_node(p, nk_assert, as_word_boundary);
    case 'B': is_assert = true; return new_node(p, nk_assert, as_not_word_boundary);
    case '<': is_assert = true; return new_node(p, nk_assert, as_word_start);
    case '>': is_assert = true; return new_node(p, nk_assert, as_word_end);
    case '`': is_assert = true; return new_node(p, nk_assert, as_text_start);
    case '\'': is_assert = true; return new_node(p, nk_assert, as_text_end);
    default: break;
    }
    if (c >= '1' && c <= '9') {
        int group = static_cast<int>(c - '0');
        // parse_group sets the bit after the closing parenthesis, so "(a)\1" passes and "(a\1)"
        // fails with rx_esubreg.
        if (!(visible & group_bit(group)))
            return fail(p, rx_esubreg);
        p.backrefs = true;
        return new_node(p, nk_backref, group);
    }
    // Any other escaped byte stands for itself, so "\." matches a dot.
    return literal_node(p, c);
}

int parse_alternation(parser &p, unsigned &visible);

// A group; the parser stands behind its opening.
int parse_group(parser &p, unsigned &visible)
{
    // Tested before descending, because the height limit acts on finished subtrees and could not
    // stop the recursion on a long run of opening parentheses.
    if (p.open_groups >= max_height)
        return fail(p, rx_espace);
    // Numbered at the opening: in "((a)b)" the outer group is 1 and the inner one 2.
    int group = ++p.groups;
    p.open_groups++;
    unsigned inner = visible;
    int body = parse_alternation(p, inner);
    if (body < 0)
        return -1;
    // The body ends at a closing parenthesis or at the end of the pattern; the second case is the
    // error.
    if (p.extended ? !at_text(p, ")") : !at_text(p, "\\)"))
        return fail(p, rx_eparen);
    p.at += p.extended ? 1 : 2;
    p.open_groups--;
    // Groups closed inside the body stay visible behind this group too.
    visible = inner | group_bit(group);
    return new_parent(p, nk_group, group, body);
}

// Reads the counts of an interval ({m}, {m,}, {,n}, {m,n}) and its closing
// brace; the parser stands behind the opening brace. Each count is read up
// to the comma or the closing brace: running out of pattern first is
// rx_ebrace, anything but digits (or a second comma) is rx_badbr. An
// escaped byte is no digit and does not close, but an escaped comma separates.
int parse_interval(parser &p, int &min, int &max)
{
    const char *closing = p.extended ? "}" : "\\}";
    enum { ran_out, comma, closed };
    auto read_count = [&](int &value, bool &digits_only, bool &empty) {
        long long total = 0;
        digits_only = true;
        empty = true;
        for (;;) {
            if (p.at >= p.end)
                return ran_out;
            if (at_text(p, closing)) {
                p.at += strlen(closing);
                return closed;
            }
            unsigned c = *p.at++;
            bool escaped = c == '\\' && p.at < p.end;
            if (escaped)
                c = *p.at++;
            if (c == ',')
                return comma;
            empty = false;
            if (escaped || !is_digit(c))
                digits_only = false;
            else if (total <= rx_repeat_max)
                total = total * 10 + (c - '0');
            // total stops growing once it exceeds rx_repeat_max, so a count of any length cannot
            // overflow. It is reported as rx_repeat_max + 1 and refused as rx_esize below.
            value = total > rx_repeat_max ? rx_repeat_max + 1 : static_cast<int>(total);
        }
    };
    bool digits_only, empty;
    // An empty first count leaves this 0, so {,5} reads as {0,5}.
    min = 0;
    int stop = read_count(min, digits_only, empty);
    if (stop == ran_out)
        return fail(p, rx_ebrace);
    if (stop == comma) {
        if (!digits_only)
            return fail(p, rx_badbr);
        max = 0;
        stop = read_count(max, digits_only, empty);
        if (stop == ran_out)
            return fail(p, rx_ebrace);
        if (stop == comma || !digits_only)
            return fail(p, rx_badbr);
        // {2,} has no upper count and becomes 2 to infinite; {,} becomes 0 to infinite.
        if (empty)
            max = repeat_infinite;
    } else {
        // Without a comma the count is required, so {} is refused, while {3} means exactly 3.
        if (empty || !digits_only)
            return fail(p, rx_badbr);
        max = min;
    }
    if (min > rx_repeat_max || max > rx_repeat_max)
        return fail(p, rx_esize);
    // {3,2} fails here. An open end is stored as -1 and has to skip this comparison.
    if (max != repeat_infinite && max < min)
        return fail(p, rx_badbr);
    return 0;
}

// Each operator wraps everything read so far, so "a+?" is an optional a+ and not a lazy
// repetition.
int wrap_repeat(parser &p, int atom, int min, int max)
{
    int node = new_parent(p, nk_repeat, 0, atom);
    if (node < 0)
        return -1;
    p.nodes.items[node].min = min;
    p.nodes.items[node].max = max;
    return node;
}

// Extended syntax: one atom and the repetitions behind it.
int parse_extended_piece(parser &p, unsigned &visible)
{
    bool is_assert = false;
    int atom;
    unsigned c = *p.at;
    switch (c) {
    case '(':
        p.at++;
        atom = parse_group(p, visible);
        break;
    case '*':
    case '+':
    case '?':
    case '{':
        // An operator that gets here has no atom before it, as at the start of the pattern or
        // behind '(' or '|'.
        return fail(p, rx_badrpt);
    case '^':
        p.at++;
        is_assert = true;
        atom = new_node(p, nk_assert, as_line_start);
        break;
    case '$':
        p.at++;
        is_assert = true;
        atom = new_node(p, nk_assert, as_line_end);
        break;
    case '.':
        p.at++;
        atom = any_byte_node(p);
        break;
    case '[':
        p.at++;
        atom = parse_bracket(p);
        break;
    case '\\':
        p.at++;
        if (p.at >= p.end)
            return fail(p, rx_eescape);
        atom = parse_common_escape(p, visible, is_assert);
        break;
    default: // ')' outside any group is an ordinary byte too
        p.at++;
        atom = literal_node(p, c);
        break;
    }
    // strchr also finds the terminator of its string, so a zero byte is ruled out before the call.
    while (atom >= 0 && p.at < p.end && *p.at && strchr("*+?{", *p.at)) {
        // "^*" is refused, but a group around an assertion may be repeated, as in "(^)*".
        if (is_assert)
            return fail(p, rx_badrpt);
        int min = 0, max = repeat_infinite;
        unsigned op = *p.at++;
        if (op == '+')
            min = 1;
        else if (op == '?')
            max = 1;
        else if (op == '{' && parse_interval(p, min, max) < 0)
            return -1;
        atom = wrap_repeat(p, atom, min, max);
    }
    return atom;
}

// Basic syntax: one atom and the repetitions behind it. At the start of a
// branch '*' is an ordinary byte.
int parse_basic_piece(parser &p, unsigned &visible)
{
    bool is_assert = false;
    int atom;
    unsigned c = *p.at;
    if (c == '\\') {
        p.at++;
        if (p.at >= p.end)
            return fail(p, rx_eescape);
        unsigned escaped = *p.at;
        if (escaped == '(') {
            p.at++;
            atom = parse_group(p, visible);
        } else if (escaped == '{') {
            // An interval with nothing before it is an error, whereas "\+" and "\?" in the same
            // place are ordinary bytes.
            return fail(p, rx_badrpt);
        } else if (escaped == '+' || escaped == '?') {
            p.at++;
            atom = literal_node(p, escaped);
        } else {
            atom = parse_common_escape(p, visible, is_assert);
        }
    } else if (c == '$' && (p.at + 1 == p.end || text_at(p.at + 1, p.end, "\\)") ||
                            text_at(p.at + 1, p.end, "\\|"))) {
        // Elsewhere '$' falls through to the last case and is an ordinary byte, as in "a$b".
        p.at++;
        is_assert = true;
        atom = new_node(p, nk_assert, as_line_end);
    } else if (c == '.') {
        p.at++;
        atom = any_byte_node(p);
    } else if (c == '[') {
        p.at++;
        atom = parse_bracket(p);
    } else {
        // An ordinary byte; so is '*' here (at a branch start or behind a
        // zero-width escape) and '^' (not at a branch start).
        p.at++;
        atom = literal_node(p, c);
    }
    // Behind a zero-width escape, '*', "\\+" and "\\?" are ordinary bytes
    // of the next piece.
    if (is_assert)
        return atom;
    // '*' and an interval refuse a piece that is already repeated ("a**"), while "\+" and "\?" may
    // still follow one ("a*\?").
    bool repeated = false;
    while (atom >= 0 && p.at < p.end) {
        int min = 0, max = repeat_infinite;
        if (*p.at == '*' || at_text(p, "\\{")) {
            if (repeated)
                return fail(p, rx_badrpt);
            if (*p.at == '*') {
                p.at++;
            } else {
                p.at += 2;
                if (parse_interval(p, min, max) < 0)
                    return -1;
            }
        } else if (at_text(p, "\\+")) {
            p.at += 2;
            min = 1;
        } else if (at_text(p, "\\?")) {
            p.at += 2;
            max = 1;
        } else {
            break;
        }
        repeated = true;
        atom = wrap_repeat(p, atom, min, max);
    }
    return atom;
}

bool at_branch_end(const parser &p)
{
    if (p.at >= p.end)
        return true;
    // With no group open, ')' does not end the branch and parse_extended_piece takes it literally.
    // In basic syntax "\)" ends the branch in either case, and parse_branch then reports a stray
    // one.
    if (p.extended)
        return *p.at == '|' || (*p.at == ')' && p.open_groups > 0);
    return at_text(p, "\\|") || at_text(p, "\\)");
}

// One branch: a sequence of pieces, possibly empty.
int parse_branch(parser &p, unsigned &visible)
{
    // A branch without pieces stays a node without children, which matches the empty text, as in
    // "(|a)".
    int cat = new_node(p, nk_cat);
    int last = -1;
    // Covers the start of the pattern and the places behind "\(" and "\|". The '^' is consumed
    // before the loop, so in "^*" the '*' begins a piece and is an ordinary byte.
    if (!p.extended && p.at < p.end && *p.at == '^') {
        p.at++;
        add_child(p, cat, last, new_node(p, nk_assert, as_line_start));
    }
    while (!at_branch_end(p)) {
        int piece = p.extended ? parse_extended_piece(p, visible) : parse_basic_piece(p, visible);
        if (piece < 0)
            return -1;
        add_child(p, cat, last, piece);
        // add_child raises the height without testing it, so each piece is checked as it joins.
        if (p.nodes.items[cat].height > max_height)
            return fail(p, rx_espace);
    }
    if (!p.extended && at_text(p, "\\)") && p.open_groups == 0)
        return fail(p, rx_eparen);
    return cat;
}

int parse_alternation(parser &p, unsigned &visible)
{
    // Each branch begins with the groups visible at entry, and all collects what any branch
    // closes. "(a)|\1" is therefore refused, while "((a)|b)\2" compiles; if 'b' was matched, group
    // 2 is unset and the reference fails during the search.
    unsigned entry = visible, all = visible;
    int alt = new_node(p, nk_alt);
    int last = -1;
    for (;;) {
        unsigned branch_visible = entry;
        int branch = parse_branch(p, branch_visible);
        if (branch < 0)
            return -1;
        all |= branch_visible;
        add_child(p, alt, last, branch);
        if (p.extended ? at_text(p, "|") : at_text(p, "\\|"))
            p.at += p.extended ? 1 : 2;
        else
            break;
    }
    visible = all;
    return alt;
}

// ---------------------------------------------------------------------------
// Programs.

enum op_code : uint8_t {
    op_byte,       // x: the byte
    op_set,        // x: set index
    op_split,      // fork to x (preferred) and y
    op_jump,       // go to x
    op_save,       // x: capture slot
    op_assert,     // x: assertion kind
    op_loop_enter, // x: loop number; a nullable loop starts
    op_loop_mark,  // x: loop number; an iteration starts
    op_loop_next,  // x: loop number; y: next iteration, else fall through
    op_backref,    // x: group number
    op_match,
};

struct rx_inst {
    op_code op;
    int x;
    int y;
};

} // namespace

// Owns code and sets, which rx_free releases. Searches read it through const references and keep
// their own state in simulation or backtracker.
struct rx_compiled {
    rx_inst *code;
    size_t length;
    byte_set *sets;
    int cflags;
    int groups;
    // Each nullable loop has its own number below this; the backtracker sizes marks and counts by
    // it.
    int loops;
    bool backrefs;
    bool anchored;     // every match starts where ^ holds
    bool skip_allowed; // a match must start with a byte of first_bytes
    int single_first;  // the only possible first byte, or -1
    byte_set first_bytes;
};

namespace {

bool find_nullable(parser &p, int index);

// Whether the node can match the empty text (assertions count as empty).
bool node_nullable(parser &p, int index)
{
    // The reference stays valid during the call because find_nullable adds no nodes.
    rx_node &node = p.nodes.items[index];
    if (node.nullable < 0)
        node.nullable = find_nullable(p, index) ? 1 : 0;
    return node.nullable;
}

bool find_nullable(parser &p, int index)
{
    const rx_node node = p.nodes.items[index];
    switch (node.kind) {
    case nk_empty:
    case nk_assert:
    // The group referred to may have matched the empty text, so a loop around a reference gets the
    // guards against empty iterations.
    case nk_backref:
        return true;
    case nk_byte:
    case nk_set:
        return false;
    case nk_cat:
        for (int child = node.child; child >= 0; child = p.nodes.items[child].next)
            if (!node_nullable(p, child))
                return false;
        return true;
    case nk_alt:
        for (int child = node.child; child >= 0; child = p.nodes.items[child].next)
            if (node_nullable(p, child))
                return true;
        return false;
    case nk_group:
        return node_nullable(p, node.child);
    case nk_repeat:
        // A repetition that may run zero times is nullable whatever its child is; (a*){3} is so
        // through its child.
        return node.min == 0 || node_nullable(p, node.child);
    }
    return true;
}

// A false answer costs speed alone, since op_assert tests '^' again, but a wrong true would make
// next_start skip matches. Hence every alternative must begin with '^', and a repetition must run
// at least once.
bool starts_with_line_start(const parser &p, int index)
{
    const rx_node &node = p.nodes.items[index];
    switch (node.kind) {
    case nk_assert:
        return node.value == as_line_start;
    case nk_cat:
        return node.child >= 0 && starts_with_line_start(p, node.child);
    case nk_alt:
        for (int child = node.child; child >= 0; child = p.nodes.items[child].next)
            if (!starts_with_line_start(p, child))
                return false;
        return node.child >= 0;
    case nk_group:
        return starts_with_line_start(p, node.child);
    case nk_repeat:
        return node.min > 0 && starts_with_line_start(p, node.child);
    default:
        return false;
    }
}

// Both arguments are at most max_program + 1, so the sum cannot overflow.
size_t add_sizes(size_t a, size_t b) { return a + b > max_program ? max_program + 1 : a + b; }

size_t times_size(size_t count, size_t each)
{
    // Divides to avoid forming the product: for 255 copies of 300 instructions, 65537 / 255 = 257
    // is below 300, so the result saturates at 65537.
    if (count && each > (max_program + 1) / count)
        return max_program + 1;
    return count * each > max_program ? max_program + 1 : count * each;
}

// Number of instructions that emit_node will produce, saturated just past
// the program limit.
size_t node_size(parser &p, int index)
{
    // Has to mirror the emitter case by case, because rx_compile trusts this number to refuse a
    // pattern before emitting it. Nested counts multiply: a{50}{50}{50} alone would need 125000
    // instructions.
    const rx_node node = p.nodes.items[index];
    switch (node.kind) {
    case nk_empty:
        return 0;
    case nk_byte:
    case nk_set:
    case nk_assert:
    case nk_backref:
        return 1;
    case nk_cat:
    case nk_alt: {
        size_t total = 0, branches = 0;
        for (int child = node.child; child >= 0; child = p.nodes.items[child].next) {
            total = add_sizes(total, node_size(p, child));
            branches++;
        }
        // Each alternative but the last needs a split and a jump: a|b|c takes 3 + 2 * 2 = 7.
        if (node.kind == nk_alt && branches > 1)
            total = add_sizes(total, times_size(branches - 1, 2));
        return total;
    }
    case nk_group:
        return add_sizes(node_size(p, node.child), 2);
    case nk_repeat: {
        if (node.max == 0)
            return 0;
        size_t body = node_size(p, node.child);
        bool nullable = node_nullable(p, node.child);
        if (node.max == repeat_infinite) {
            // A nullable loop adds enter, split, mark and next; a plain one adds a split and a
            // jump.
            if (node.min == 0)
                return add_sizes(body, nullable ? 4 : 2);
            // All but the last required copy are plain, and the last becomes the body of plus:
            // a{3,} takes 2 + 1 + 1 = 4.
            return add_sizes(times_size(static_cast<size_t>(node.min - 1), body),
                             add_sizes(body, nullable ? 3 : 1));
        }
        // Each optional copy has a split in front: a{1,3} takes 1 + 2 * (1 + 1) = 5.
        return add_sizes(times_size(static_cast<size_t>(node.min), body),
                         times_size(static_cast<size_t>(node.max - node.min), add_sizes(body, 1)));
    }
    }
    return 0;
}

// Turns the tree into code in one walk. Branch targets are absolute indexes; forward ones are
// filled in once the target is known, through an index, because a push may move the array.
struct emitter {
    parser &p;
    item_list<rx_inst> code;
    int loops = 0;

    int at() const { return static_cast<int>(code.count); }
    // Arguments are evaluated before the push, so at() + 1 in a call names the instruction right
    // behind the new one.
    int emit(op_code op, int x = 0, int y = 0) { return static_cast<int>(code.push({op, x, y})); }

    void node(int index)
    {
        const rx_node n = p.nodes.items[index];
        switch (n.kind) {
        case nk_empty:
            break;
        case nk_byte: emit(op_byte, n.value); break;
        case nk_set: emit(op_set, n.value); break;
        case nk_assert: emit(op_assert, n.value); break;
        case nk_backref: emit(op_backref, n.value); break;
        case nk_cat:
            for (int child = n.child; child >= 0; child = p.nodes.items[child].next)
                node(child);
            break;
        case nk_alt: {
            // split L1, N1; L1: first; jump end; N1: split L2, N2; ...; last
            int pending_jumps = -1; // chain through the y fields of the jumps
            for (int child = n.child; child >= 0; child = p.nodes.items[child].next) {
                if (p.nodes.items[child].next < 0) {
                    node(child);
                    break;
                }
                // For a|b, counted from 0: 0 split 1, 3; 1 byte a; 2 jump 4; 3 byte b.
                int split = emit(op_split, at() + 1);
                node(child);
                int jump = emit(op_jump, -1, pending_jumps);
                pending_jumps = jump;
                code.items[split].y = at();
            }
            int end = at();
            // The end is known by now; y is read as the link to the previous jump before it is
            // cleared.
            while (pending_jumps >= 0) {
                int previous = code.items[pending_jumps].y;
                code.items[pending_jumps].x = end;
                code.items[pending_jumps].y = 0;
                pending_jumps = previous;
            }
            break;
        }
        case nk_group:
            // Group n owns slots 2n and 2n + 1, so group 1 uses 2 and 3, and 0 and 1 hold the
            // whole match.
            emit(op_save, 2 * n.value);
            node(n.child);
            emit(op_save, 2 * n.value + 1);
            break;
        case nk_repeat:
            repeat(n);
            break;
        }
    }

    void star(int child)
    {
        // With a plain jump back, the backtracker could circle through a nullable body without
        // reading a byte; the loop instructions let it notice that.
        if (node_nullable(p, child)) {
            int loop = loops++;
            emit(op_loop_enter, loop);
            int head = emit(op_split, at() + 1);
            emit(op_loop_mark, loop);
            node(child);
            // Returns to the split and not to the body, so that the exit is offered before each
            // iteration.
            emit(op_loop_next, loop, head);
            code.items[head].y = at();
        } else {
            // For a*, counted from 0: 0 split 1, 3; 1 byte a; 2 jump 0. The preferred branch
            // enters the body, which makes the loop greedy.
            int head = emit(op_split, at() + 1);
            node(child);
            emit(op_jump, head);
            code.items[head].y = at();
        }
    }

    void plus(int child)
    {
        if (node_nullable(p, child)) {
            int loop = loops++;
            // No split comes before the body, so the first iteration is compulsory.
            emit(op_loop_enter, loop);
            int body = emit(op_loop_mark, loop);
            node(child);
            emit(op_loop_next, loop, body);
        } else {
            int body = at();
            node(child);
            // For a+, counted from 0: 0 byte a; 1 split 0, 2. Going round again is preferred to
            // leaving.
            emit(op_split, body, at() + 1);
        }
    }

    void repeat(const rx_node &n)
    {
        // x{0} leaves no code, yet groups inside it keep their numbers and are reported as unset.
        if (n.max == 0)
            return;
        if (n.max == repeat_infinite) {
            if (n.min == 0) {
                star(n.child);
                return;
            }
            // All copies of a group write the same slots, so the last copy decides the offsets:
            // (ab){2,} on "abab" reports 2 to 4 for group 1.
            for (int i = 1; i < n.min; i++)
                node(n.child);
            plus(n.child);
            return;
        }
        for (int i = 0; i < n.min; i++)
            node(n.child);
        // Optional copies: split B1, E; B1: X; split B2, E; B2: X; ... E:
        int pending = -1; // chain through the y fields of the splits
        // For a{1,3}, counted from 0: 0 byte a; 1 split 2, 5; 2 byte a; 3 split 4, 5; 4 byte a.
        // Declining one copy skips all later ones.
        for (int i = n.min; i < n.max; i++) {
            int split = emit(op_split, at() + 1, pending);
            pending = split;
            node(n.child);
        }
        int end = at();
        while (pending >= 0) {
            int previous = code.items[pending].y;
            code.items[pending].y = end;
            pending = previous;
        }
    }
};

// Bytes that can begin a match; false when a match may begin without one
// (an empty match, or a back-reference first).
bool find_first_bytes(const rx_compiled &program, byte_set &first)
{
    // Collects from everything reachable from instruction 0 without reading a byte. Assertions are
    // taken to hold, so the set may be larger than necessary but lacks no possible first byte.
    first = byte_set{};
    bool *seen = static_cast<bool *>(mem_alloc_zeroed(program.length, sizeof(bool)));
    // Each instruction is expanded once and pushes at most two positions, which together with the
    // first entry bounds the stack.
    int *stack = static_cast<int *>(mem_alloc(sizeof(int) * (2 * program.length + 1)));
    size_t top = 0;
    bool usable = true;
    stack[top++] = 0;
    while (top && usable) {
        int pc = stack[--top];
        if (seen[pc])
            continue;
        seen[pc] = true;
        const rx_inst &inst = program.code[pc];
        switch (inst.op) {
        case op_byte: set_add(first, static_cast<unsigned>(inst.x)); break;
        case op_set:
            for (size_t w = 0; w < 8; w++)
                first.bits[w] |= program.sets[inst.x].bits[w];
            break;
        case op_split:
            stack[top++] = inst.y;
            stack[top++] = inst.x;
            break;
        case op_jump: stack[top++] = inst.x; break;
        case op_loop_next:
            stack[top++] = pc + 1;
            stack[top++] = inst.y;
            break;
        case op_save:
        case op_assert:
        case op_loop_enter:
        case op_loop_mark:
            stack[top++] = pc + 1;
            break;
        case op_backref:
        case op_match:
            // The match could begin without a known byte, so no start may be skipped and the set
            // collected so far is not used.
            usable = false;
            break;
        }
    }
    free(stack);
    free(seen);
    return usable;
}

// ---------------------------------------------------------------------------
// Execution context shared by both matchers.

struct subject {
    // Offsets count from here and not from start. With a start-end range the byte before start is
    // still looked at by '^' and the word assertions.
    const unsigned char *text;
    rx_offset start; // search range
    rx_offset end;
    int eflags;
    bool newline;
    bool icase;
};

bool line_start_at(const subject &s, rx_offset at)
{
    // Offset 0 is the start of the text, not the start of the range: a range that begins at 5
    // satisfies '^' there only under rx_newline and behind a '\n'.
    if (at == 0)
        return !(s.eflags & rx_notbol);
    return s.newline && s.text[at - 1] == '\n';
}

bool assertion_holds(const subject &s, int kind, rx_offset at)
{
    bool before = at > 0 && is_word(s.text[at - 1]);
    // Bytes from end on count as no word bytes, even if the text continues, so a word that reaches
    // end has a boundary there.
    bool after = at < s.end && is_word(s.text[at]);
    switch (kind) {
    case as_line_start: return line_start_at(s, at);
    case as_line_end:
        // Handled first, so that the byte at end is not read.
        if (at == s.end)
            return !(s.eflags & rx_noteol);
        return s.newline && s.text[at] == '\n';
    case as_word_boundary: return before != after;
    case as_not_word_boundary: return before == after;
    case as_word_start: return !before && after;
    case as_word_end: return before && !after;
    // The two text assertions take no notice of rx_notbol and rx_noteol.
    case as_text_start: return at == 0;
    case as_text_end: return at == s.end;
    }
    return false;
}

// Where the search for a match start goes on from at when no thread is
// alive: the next place a match could start, or -1 when there is none.
rx_offset next_start(const rx_compiled &program, const subject &s, rx_offset at)
{
    if (program.anchored) {
        if (line_start_at(s, at))
            return at;
        if (!s.newline || at >= s.end)
            return -1;
        // The next line starts one past the newline. If the newline is the last byte, the result
        // is end itself, where an empty line can still match.
        const void *found = memchr(s.text + at, '\n', static_cast<size_t>(s.end - at));
        return found ? static_cast<const unsigned char *>(found) - s.text + 1 : -1;
    }
    // May return end as well, because an empty match is possible there.
    if (!program.skip_allowed)
        return at;
    if (program.single_first >= 0) {
        const void *found = memchr(s.text + at, program.single_first, static_cast<size_t>(s.end - at));
        return found ? static_cast<const unsigned char *>(found) - s.text : -1;
    }
    for (; at < s.end; at++)
        if (set_has(program.first_bytes, s.text[at]))
            return at;
    return -1;
}

// ---------------------------------------------------------------------------
// Breadth-first simulation.

struct thread_list {
    int *sparse; // program position -> index in dense
    int *dense;  // program positions in priority order
    // One row of ncap offsets per dense entry; add fills it for entries on which a thread comes to
    // rest.
    rx_offset *caps;
    int count;

    bool contains(int pc) const
    {
        // A stale index is exposed by the look back into dense, so setting count to 0 empties the
        // list without clearing the arrays.
        int index = sparse[pc];
        return index < count && dense[index] == pc;
    }
};

struct closure_entry {
    int pc;   // position to explore, or -1 for a slot to restore
    int slot;
    rx_offset old;
};

// Moves all threads through the text together, with the threads for this byte in one list and
// those for the next in the other. An instruction carries at most one thread per position, so time
// grows with range length times program length.
struct simulation {
    const rx_compiled &program;
    const subject &s;
    // At least 2, because run compares starts in slot 0 and writes the end into slot 1.
    int ncap;
    thread_list lists[2];
    closure_entry *stack;
    rx_offset *work;
    void *block;

    simulation(const rx_compiled &prog, const subject &subj, int slots)
        : program(prog), s(subj), ncap(slots)
    {
        size_t n = program.length;
        // The sum must match the pieces taken below: two lists with sparse, dense and offset rows,
        // then the stack and the work row.
        size_t bytes = 2 * (2 * n * sizeof(int) + n * static_cast<size_t>(ncap) * sizeof(rx_offset)) +
                       (2 * n + 2) * sizeof(closure_entry) + static_cast<size_t>(ncap) * sizeof(rx_offset);
        // Zeroed because contains reads sparse[pc] before anything was stored there.
        block = mem_alloc_zeroed(1, bytes);
        char *at = static_cast<char *>(block);
        auto take = [&](size_t size) {
            void *part = at;
            at += size;
            return part;
        };
        // Offsets first: they have the strictest alignment.
        for (thread_list &list : lists)
            list.caps = static_cast<rx_offset *>(take(n * static_cast<size_t>(ncap) * sizeof(rx_offset)));
        work = static_cast<rx_offset *>(take(static_cast<size_t>(ncap) * sizeof(rx_offset)));
        // Within one call an instruction is entered at most once and pushes at most one entry, so
        // this size suffices with the first entry included.
        stack = static_cast<closure_entry *>(take((2 * n + 2) * sizeof(closure_entry)));
        for (thread_list &list : lists) {
            list.sparse = static_cast<int *>(take(n * sizeof(int)));
            list.dense = static_cast<int *>(take(n * sizeof(int)));
            list.count = 0;
        }
    }
    ~simulation() { free(block); }
    simulation(const simulation &) = delete;
    simulation &operator=(const simulation &) = delete;

    // Adds the thread at pc with the given slots and everything it reaches
    // without reading a byte, in priority order.
    void add(thread_list &list, int start_pc, rx_offset at, const rx_offset *caps)
    {
        // The walk changes the slots as it goes, while caps is the seed or a row of the other list
        // that must stay intact.
        memcpy(work, caps, static_cast<size_t>(ncap) * sizeof(rx_offset));
        size_t top = 0;
        stack[top++] = {start_pc, 0, 0};
        while (top) {
            closure_entry entry = stack[--top];
            if (entry.pc < 0) {
                work[entry.slot] = entry.old;
                continue;
            }
            int pc = entry.pc;
            // The first thread to reach an instruction keeps it, since a later one would continue
            // identically at lower priority. This also ends a loop whose body read nothing.
            while (!list.contains(pc)) {
                int index = list.count++;
                list.dense[index] = pc;
                list.sparse[pc] = index;
                const rx_inst &inst = program.code[pc];
                bool stop = false;
                switch (inst.op) {
                case op_jump: pc = inst.x; break;
                case op_split:
                    // y waits until everything reachable through x is listed, which makes the
                    // order in dense the order of preference.
                    stack[top++] = {inst.y, 0, 0};
                    pc = inst.x;
                    break;
                case op_loop_next:
                    stack[top++] = {pc + 1, 0, 0};
                    pc = inst.y;
                    break;
                // The visited test already stops empty iterations, so no counters are needed in
                // this matcher.
                case op_loop_enter:
                case op_loop_mark: pc++; break;
                case op_save:
                    // Slots the caller did not ask for are not tracked.
                    if (inst.x < ncap) {
                        // This entry lies above the branches pushed earlier, so the old offset is
                        // back before any of them is explored.
                        stack[top++] = {-1, inst.x, work[inst.x]};
                        work[inst.x] = at;
                    }
                    pc++;
                    break;
                case op_assert:
                    // A failed assertion stays listed as visited; its outcome depends on the
                    // position alone, so it would fail for any other thread here too.
                    if (assertion_holds(s, inst.x, at))
                        pc++;
                    else
                        stop = true;
                    break;
                case op_byte:
                case op_set:
                case op_match:
                case op_backref:
                    memcpy(list.caps + static_cast<size_t>(index) * static_cast<size_t>(ncap), work,
                           static_cast<size_t>(ncap) * sizeof(rx_offset));
                    stop = true;
                    break;
                }
                if (stop)
                    break;
            }
        }
    }

    // Runs the search; on a match fills best (ncap slots) and returns true.
    bool run(rx_offset *best)
    {
        thread_list *current = &lists[0], *next = &lists[1];
        rx_offset *seed = static_cast<rx_offset *>(mem_alloc(static_cast<size_t>(ncap) * sizeof(rx_offset)));
        for (int i = 0; i < ncap; i++)
            seed[i] = -1;
        bool found = false;
        rx_offset best_start = -1, best_end = -1;
        rx_offset at = s.start;
        for (;;) {
            // Until a match is found a new thread starts at each position, behind those alive, so
            // earlier starts keep the higher priority.
            if (!found) {
                if (current->count == 0) {
                    // Skipping ahead is possible just because no thread is alive; a living one
                    // would miss the bytes in between.
                    at = next_start(program, s, at);
                    if (at < 0)
                        break;
                }
                // next_start was not asked if threads were alive, so the anchor is tested here.
                if (!program.anchored || line_start_at(s, at))
                    add(*current, 0, at, seed);
            }
            // With a match in hand or at the end nothing more can come. Otherwise the start failed
            // on an assertion and the search moves on by one byte.
            if (current->count == 0 && (found || at >= s.end))
                break;
            // The round at end has no byte and gets -1: byte tests are skipped, but threads on
            // op_match are still seen.
            int c = at < s.end ? s.text[at] : -1;
            next->count = 0;
            for (int i = 0; i < current->count; i++) {
                int pc = current->dense[i];
                const rx_inst &inst = program.code[pc];
                // dense also lists jumps, splits and the like that add passed through; their
                // offset rows were not filled.
                if (inst.op != op_byte && inst.op != op_set && inst.op != op_match)
                    continue;
                const rx_offset *caps = current->caps + static_cast<size_t>(i) * static_cast<size_t>(ncap);
                // Later starts cannot win any more, but threads of the same or an earlier start
                // run on: a|ab over "ab" records 0 to 1 first and then 0 to 2.
                if (found && caps[0] > best_start)
                    continue;
                if (inst.op == op_match) {
                    // An equal match does not replace the recorded one, so the group offsets stay
                    // those of the preferred path.
                    if (!found || caps[0] < best_start || (caps[0] == best_start && at > best_end)) {
                        found = true;
                        best_start = caps[0];
                        best_end = at;
                        memcpy(best, caps, static_cast<size_t>(ncap) * sizeof(rx_offset));
                        best[1] = at;
                    }
                } else if (c >= 0 && (inst.op == op_byte ? c == inst.x
                                                         : set_has(program.sets[inst.x], static_cast<unsigned>(c)))) {
                    // Threads enter the next list in the order of this one, which carries the
                    // priorities forward.
                    add(*next, pc + 1, at + 1, caps);
                }
            }
            if (at >= s.end)
                break;
            thread_list *swap = current;
            current = next;
            next = swap;
            at++;
        }
        free(seed);
        return found;
    }
};

// ---------------------------------------------------------------------------
// Backtracking search, for programs with back-references.

enum frame_kind : uint8_t { fk_branch, fk_slot, fk_mark, fk_count };

// Choices and undo records share one stack, so popping down to a branch also restores what was
// changed after it.
struct frame {
    frame_kind kind;
    int index; // position for a branch, else slot or loop number
    rx_offset value; // text position for a branch, else the old value
};

struct backtracker {
    const rx_compiled &program;
    const subject &s;
    int ncap;
    rx_offset *caps;
    // Where in the text the current iteration of each loop began.
    rx_offset *marks;
    // Iterations since op_loop_enter that read something and went round again.
    rx_offset *counts;
    item_list<frame> frames;
    uint64_t budget;
    bool exhausted = false;

    // Tracks every group whatever the caller wants, because op_backref reads the slots.
    backtracker(const rx_compiled &prog, const subject &subj)
        : program(prog), s(subj), ncap(2 * (prog.groups + 1))
    {
        size_t loops = static_cast<size_t>(program.loops);
        caps = static_cast<rx_offset *>(mem_alloc(sizeof(rx_offset) * static_cast<size_t>(ncap)));
        marks = static_cast<rx_offset *>(mem_alloc(sizeof(rx_offset) * (loops + 1)));
        counts = static_cast<rx_offset *>(mem_alloc(sizeof(rx_offset) * (loops + 1)));
        budget = budget_fixed + budget_per_byte * static_cast<uint64_t>(s.end - s.start);
    }
    ~backtracker()
    {
        free(caps);
        free(marks);
        free(counts);
    }
    backtracker(const backtracker &) = delete;
    backtracker &operator=(const backtracker &) = delete;

    bool push(frame_kind kind, int index, rx_offset value)
    {
        if (frames.count >= max_frames) {
            // Tells match_at to give up: with a lost frame, backing up would no longer restore the
            // right state.
            exhausted = true;
            return false;
        }
        frames.push({kind, index, value});
        return true;
    }

    // Both ranges must end by s.end, which op_backref checks first. Under rx_icase letters are
    // compared in lower case.
    bool same_text(rx_offset a, rx_offset b, rx_offset length) const
    {
        for (rx_offset i = 0; i < length; i++) {
            unsigned x = s.text[a + i], y = s.text[b + i];
            if (x != y && !(s.icase && to_lower(x) == to_lower(y)))
                return false;
        }
        return true;
    }

    // Longest match starting at start; fills best (ncap slots).
    bool match_at(rx_offset start, rx_offset *best)
    {
        // Captures start afresh for each start position, while the budget and the stack's storage
        // carry over.
        for (int i = 0; i < ncap; i++)
            caps[i] = -1;
        frames.count = 0;
        bool found = false;
        int pc = 0;
        rx_offset at = start;
        for (;;) {
            // Each instruction costs one step, so a pattern with an exponential number of paths
            // ends here.
            if (budget-- == 0) {
                exhausted = true;
                return false;
            }
            const rx_inst &inst = program.code[pc];
            bool ok = true;
            switch (inst.op) {
            case op_byte:
                // at moves on even if the test fails; that has no effect, because a failed step
                // takes at and pc from the popped branch.
                ok = at < s.end && s.text[at] == inst.x;
                at++;
                pc++;
                break;
            case op_set:
                ok = at < s.end && set_has(program.sets[inst.x], s.text[at]);
                at++;
                pc++;
                break;
            case op_split:
                ok = push(fk_branch, inst.y, at);
                pc = inst.x;
                break;
            case op_jump: pc = inst.x; break;
            case op_save:
                // The old offset is saved before it is overwritten, so an abandoned path leaves no
                // trace in the groups.
                ok = push(fk_slot, inst.x, caps[inst.x]);
                caps[inst.x] = at;
                pc++;
                break;
            case op_assert:
                ok = assertion_holds(s, inst.x, at);
                pc++;
                break;
            case op_loop_enter:
                ok = push(fk_count, inst.x, counts[inst.x]);
                // An inner loop is entered anew in each outer iteration and counts from 0 each
                // time.
                counts[inst.x] = 0;
                pc++;
                break;
            case op_loop_mark:
                ok = push(fk_mark, inst.x, marks[inst.x]);
                marks[inst.x] = at;
                pc++;
                break;
            case op_loop_next:
                // An empty iteration may only end the loop, and only as its
                // first iteration; otherwise try another iteration first.
                if (at == marks[inst.x]) {
                    ok = counts[inst.x] == 0;
                    pc++;
                } else {
                    // The branch lies above the count. Taking it leaves the loop, where the count
                    // is not read, and backing up further restores the old count.
                    ok = push(fk_count, inst.x, counts[inst.x]) && push(fk_branch, pc + 1, at);
                    counts[inst.x]++;
                    pc = inst.y;
                }
                break;
            case op_backref: {
                rx_offset from = caps[2 * inst.x], to = caps[2 * inst.x + 1];
                // A reference to an unset group fails and does not match the empty text. The
                // remaining length is tested before same_text reads it.
                ok = from >= 0 && to >= from && s.end - at >= to - from && same_text(from, at, to - from);
                if (ok)
                    at += to - from;
                pc++;
                break;
            }
            case op_match:
                // Replaced by a strictly longer match alone, so of equal ones the first, preferred
                // path keeps its groups.
                if (!found || at > best[1]) {
                    found = true;
                    memcpy(best, caps, sizeof(rx_offset) * static_cast<size_t>(ncap));
                    best[0] = start;
                    best[1] = at;
                }
                // Counts as a failure on purpose, so that the search backs up and looks for a
                // longer match from the same start.
                ok = false;
                if (at == s.end)
                    return true; // nothing can be longer
                break;
            }
            if (ok)
                continue;
            if (exhausted)
                return false;
            // Back up to the latest branch, undoing what came after it.
            bool resumed = false;
            while (frames.count && !resumed) {
                frame f = frames.items[--frames.count];
                switch (f.kind) {
                case fk_branch:
                    pc = f.index;
                    at = f.value;
                    resumed = true;
                    break;
                case fk_slot: caps[f.index] = f.value; break;
                case fk_mark: marks[f.index] = f.value; break;
                case fk_count: counts[f.index] = f.value; break;
                }
            }
            // No branch is left, so every path from this start was tried and best holds the
            // longest match, if there was one.
            if (!resumed)
                return found;
        }
    }

    // 1 match, 0 none, -1 budget exhausted.
    int run(rx_offset *best)
    {
        for (rx_offset at = s.start;; at++) {
            at = next_start(program, s, at);
            if (at < 0)
                return 0;
            if (!program.anchored || line_start_at(s, at)) {
                // Starts are tried from left to right, so the first that matches is the leftmost.
                if (match_at(at, best))
                    return 1;
                // An unfinished search proves nothing, so it is reported apart from "no match" and
                // becomes rx_espace.
                if (exhausted)
                    return -1;
            }
            if (at >= s.end)
                return 0;
        }
    }
};

// Indexed by result code, from rx_ok at 0 to rx_erparen at 16, so the order must follow the
// numbering of the codes.
const char *const error_texts[] = {
    "Success",
    "No match",
    "Invalid regular expression",
    "Invalid collating element",
    "Unknown character class name",
    "Trailing backslash",
    "Back reference to a group not yet closed",
    "Unmatched [, [^, [:, [. or [=",
    "Unmatched ( or \\(",
    "Unmatched { or \\{",
    "Invalid repetition count in {} or \\{\\}",
    "Invalid range end",
    "Expression too large or too costly to match",
    "Repetition operator without an operand",
    "Premature end of regular expression",
    "Repetition count too large",
    "Unmatched ) or \\)",
};

} // namespace

int rx_compile(rx_program *program, const char *pattern, int cflags)
{
    // Cleared first, so that each error return leaves an empty program, which rx_execute answers
    // with rx_badpat and rx_free accepts.
    program->re_nsub = 0;
    program->compiled = nullptr;
    parser p;
    p.at = reinterpret_cast<const unsigned char *>(pattern);
    p.end = p.at + strlen(pattern);
    p.extended = cflags & rx_extended;
    p.icase = cflags & rx_icase;
    p.newline = cflags & rx_newline;
    unsigned visible = 0;
    int root = parse_alternation(p, visible);
    if (root >= 0 && p.at != p.end)
        root = fail(p, rx_badpat);
    if (root < 0)
        return p.error;

    // The 3 stands for the two saves and the op_match around the tree. Testing before emission
    // keeps an oversized pattern from claiming the memory.
    if (add_sizes(node_size(p, root), 3) > max_program)
        return rx_espace;
    emitter out{p, {}, 0};
    out.emit(op_save, 0);
    out.node(root);
    out.emit(op_save, 1);
    out.emit(op_match);

    rx_compiled *compiled = static_cast<rx_compiled *>(mem_alloc_zeroed(1, sizeof(rx_compiled)));
    // Read before take, which resets the count.
    compiled->length = out.code.count;
    compiled->code = out.code.take();
    compiled->sets = p.sets.take();
    compiled->cflags = cflags;
    compiled->groups = p.groups;
    compiled->loops = out.loops;
    compiled->backrefs = p.backrefs;
    compiled->anchored = starts_with_line_start(p, root);
    // Walks the finished program, so code, length and sets must already be in place.
    compiled->skip_allowed = find_first_bytes(*compiled, compiled->first_bytes);
    compiled->single_first = -1;
    if (compiled->skip_allowed) {
        int count = 0;
        for (unsigned c = 0; c < 256; c++)
            if (set_has(compiled->first_bytes, c)) {
                count++;
                compiled->single_first = static_cast<int>(c);
            }
        // The loop leaves the last byte found, which is usable when it is the sole one: "abc"
        // gives 'a', while "[ab]c" counts two and falls back to the set.
        if (count != 1)
            compiled->single_first = -1;
    }
    program->re_nsub = static_cast<size_t>(p.groups);
    program->compiled = compiled;
    return rx_ok;
}

int rx_execute(const rx_program *program, const char *text, size_t nmatch, rx_match *matches,
               int eflags)
{
    const rx_compiled *compiled = program->compiled;
    if (!compiled)
        return rx_badpat;
    subject s;
    s.text = reinterpret_cast<const unsigned char *>(text);
    s.eflags = eflags;
    s.newline = compiled->cflags & rx_newline;
    s.icase = compiled->cflags & rx_icase;
    // matches[0] is input here and output later, so the range is copied out first. A negative or
    // reversed range is answered as no match.
    if (eflags & rx_startend) {
        s.start = matches[0].rm_so;
        s.end = matches[0].rm_eo;
        if (s.start < 0 || s.end < s.start)
            return rx_nomatch;
    } else {
        s.start = 0;
        s.end = static_cast<rx_offset>(strlen(text));
    }
    size_t wanted = (compiled->cflags & rx_nosub) ? 0 : nmatch;
    size_t slots_known = static_cast<size_t>(compiled->groups) + 1;

    rx_offset *best;
    int ncap;
    int result;
    if (compiled->backrefs) {
        backtracker search(*compiled, s);
        ncap = search.ncap;
        best = static_cast<rx_offset *>(mem_alloc(sizeof(rx_offset) * static_cast<size_t>(ncap)));
        int found = search.run(best);
        result = found > 0 ? rx_ok : found == 0 ? rx_nomatch : rx_espace;
    } else {
        // Fewer slots make each thread cheaper to copy. One pair is kept even if nothing is
        // wanted, because run needs it to compare matches.
        size_t groups_wanted = wanted < slots_known ? wanted : slots_known;
        ncap = static_cast<int>(2 * (groups_wanted ? groups_wanted : 1));
        best = static_cast<rx_offset *>(mem_alloc(sizeof(rx_offset) * static_cast<size_t>(ncap)));
        simulation machine(*compiled, s, ncap);
        result = machine.run(best) ? rx_ok : rx_nomatch;
    }
    if (result == rx_ok) {
        for (size_t i = 0; i < wanted; i++) {
            rx_offset from = -1, to = -1;
            // Unset groups and entries past the last group get -1: with one group and four
            // entries, the last two are filled that way.
            if (2 * i + 1 < static_cast<size_t>(ncap) && best[2 * i] >= 0 && best[2 * i + 1] >= best[2 * i]) {
                from = best[2 * i];
                to = best[2 * i + 1];
            }
            matches[i].rm_so = from;
            matches[i].rm_eo = to;
        }
    }
    free(best);
    return result;
}

size_t rx_error_text(int code, const rx_program *program, char *buffer, size_t size)
{
    (void)program;
    const char *text = code >= 0 && code < static_cast<int>(sizeof error_texts / sizeof error_texts[0])
                           ? error_texts[code]
                           : "Unknown regular expression error";
    size_t length = strlen(text);
    // Size 0 writes nothing and just asks for the length. "No match" in a buffer of 5 is cut to
    // "No m", and 9 is returned, the size that would hold it whole.
    if (size > 0) {
        size_t copied = length < size - 1 ? length : size - 1;
        memcpy(buffer, text, copied);
        buffer[copied] = '\0';
    }
    return length + 1;
}

void rx_free(rx_program *program)
{
    rx_compiled *compiled = program->compiled;
    // Covers a program whose compilation failed and one that was already released.
    if (!compiled)
        return;
    free(compiled->code);
    free(compiled->sets);
    free(compiled);
    program->compiled = nullptr;
}
