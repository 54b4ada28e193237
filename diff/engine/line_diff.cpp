/*
 * Computes the difference of two texts as a list of changed line ranges. ldiff_compute sets aside
 * the common prefix and suffix, numbers the lines between by equivalence class so that later steps
 * compare integers, and marks lines whose class the other text lacks. The rest goes to the
 * middle-snake search, or to the patience search that falls back on it. Both mark arrays are then
 * settled and read off in step as the change list. Split lines point into the caller's text, which
 * must outlive them; lines and script are freed by their own functions.
 */
#include "diff/engine/line_diff.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "base/report/memory.h"

namespace {

// The newline is left out on purpose: body_length deals with it separately, and is_blank tests for
// it itself.
inline bool is_space(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// The line without its newline, and whether it had one.
inline size_t body_length(const ldiff_line &line, bool *has_newline)
{
    *has_newline = line.length && line.start[line.length - 1] == '\n';
    return line.length - (*has_newline ? 1 : 0);
}

// Walks the bytes that count in a line under the white-space flags.
struct canonical_reader {
    const unsigned char *at;
    const unsigned char *end;
    unsigned flags;
    bool pending_blank = false;

    canonical_reader(const ldiff_line &line, unsigned f) : flags(f)
    {
        bool newline;
        size_t length = body_length(line, &newline);
        at = reinterpret_cast<const unsigned char *>(line.start);
        end = at + length;
        // Trailing blanks go under all three flags. This is the whole effect of
        // ldiff_ignore_ws_at_eol, which has no branch in next().
        if (flags & (ldiff_ignore_ws | ldiff_ignore_ws_change | ldiff_ignore_ws_at_eol))
            while (end > at && is_space(end[-1]))
                end--;
    }

    // The next byte that counts, or -1 at the end.
    int next()
    {
        // The strongest flag comes first and wins when several are set: "a b" then reads as "ab".
        if (flags & ldiff_ignore_ws) {
            while (at < end && is_space(*at))
                at++;
            return at < end ? *at++ : -1;
        }
        // A run of blanks reads as one space, so "a \t b" equals "a b", but "ab" still differs
        // from both.
        if (flags & ldiff_ignore_ws_change) {
            if (at < end && is_space(*at)) {
                while (at < end && is_space(*at))
                    at++;
                return ' ';
            }
        }
        return at < end ? *at++ : -1;
    }
};

constexpr uint64_t hash_multiplier = 0x9e3779b97f4a7c15ULL;

// Spreads the bits once more at the end, since the class table takes the slot from the low bits
// and the tag from the high ones.
inline uint64_t mix(uint64_t h)
{
    h ^= h >> 31;
    h *= 0xbf58476d1ce4e5b9ULL;
    h ^= h >> 29;
    return h;
}

// Reads eight bytes at a time through memcpy, which needs no alignment. A 19-byte line takes two
// words and a three-byte tail.
uint64_t hash_plain(const ldiff_line &line)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(line.start);
    size_t n = line.length;
    // The length goes into the seed because the tail is padded with zeroes: without it, a line
    // ending in a zero byte could hash like the same line without that byte.
    uint64_t h = n * hash_multiplier;
    while (n >= 8) {
        uint64_t word;
        memcpy(&word, p, 8);
        h = (h ^ word) * hash_multiplier;
        h ^= h >> 32;
        p += 8;
        n -= 8;
    }
    uint64_t tail = 0;
    memcpy(&tail, p, n);
    h = (h ^ tail) * hash_multiplier;
    return mix(h);
}

// Lines that equal_canonical calls equal must get equal hashes, so both read through
// canonical_reader with the same flags, and the newline's presence picks the seed here as it
// decides there.
uint64_t hash_canonical(const ldiff_line &line, unsigned flags)
{
    bool newline;
    body_length(line, &newline);
    canonical_reader reader(line, flags);
    uint64_t h = newline ? 0x100000001b3ULL : 0x84222325ULL;
    for (int c; (c = reader.next()) >= 0;)
        h = (h ^ static_cast<unsigned>(c)) * 0x100000001b3ULL;
    return mix(h);
}

// A line with a newline differs from one without, whatever the flags. Reaching -1 on both sides at
// once means that no byte differed.
bool equal_canonical(const ldiff_line &a, const ldiff_line &b, unsigned flags)
{
    bool newline_a, newline_b;
    body_length(a, &newline_a);
    body_length(b, &newline_b);
    if (newline_a != newline_b)
        return false;
    canonical_reader ra(a, flags), rb(b, flags);
    for (;;) {
        int ca = ra.next(), cb = rb.next();
        if (ca != cb)
            return false;
        if (ca < 0)
            return true;
    }
}

bool is_blank(const ldiff_line &line)
{
    for (size_t i = 0; i < line.length; i++)
        if (!is_space(static_cast<unsigned char>(line.start[i])) && line.start[i] != '\n')
            return false;
    return true;
}

// Equivalence classes: every line gets the number of its class, and each
// class counts its lines on both sides. Open addressing over a table of
// 8-byte slots that grows at half load.
struct class_table {
    // Kept to eight bytes so that a probe usually settles on the tag without touching the other
    // arrays.
    struct slot {
        uint32_t tag;   // high bits of the hash
        int32_t number; // class + 1; 0 empty
    };
    std::vector<slot> slots;
    // This vector and the next three run in parallel, indexed by class number.
    std::vector<uint64_t> class_hash;
    // The first line seen of a class; later candidates are compared with it.
    std::vector<ldiff_line> representative;
    std::vector<int32_t> count_old;
    std::vector<int32_t> count_new;
    size_t mask = 0;
    unsigned flags = 0;

    class_table(size_t expected, unsigned f) : flags(f)
    {
        // The size stays a power of two, because mask replaces a division. An expected count of
        // 100 gives 256 slots.
        size_t size = 16;
        while (size < expected * 2)
            size <<= 1;
        slots.assign(size, slot{0, 0});
        mask = size - 1;
        representative.reserve(expected + 16);
        class_hash.reserve(expected + 16);
    }

    uint64_t hash(const ldiff_line &line) const
    {
        return flags & ldiff_ws_flags ? hash_canonical(line, flags) : hash_plain(line);
    }

    void prefetch(uint64_t h) const { __builtin_prefetch(&slots[h & mask]); }

    // Reinserts from the stored hashes. No lines are compared, since the entries are already
    // distinct classes; a free slot is all that is looked for.
    void grow()
    {
        std::vector<slot> bigger(slots.size() * 2, slot{0, 0});
        size_t new_mask = bigger.size() - 1;
        for (size_t c = 0; c < class_hash.size(); c++) {
            size_t at = class_hash[c] & new_mask;
            while (bigger[at].number)
                at = (at + 1) & new_mask;
            bigger[at] = {static_cast<uint32_t>(class_hash[c] >> 32), static_cast<int32_t>(c + 1)};
        }
        slots.swap(bigger);
        mask = new_mask;
    }

    // Returns the number of the line's class, creating the class when the probe reaches an empty
    // slot, and counts the line for its side.
    int32_t classify(const ldiff_line &line, uint64_t h, bool old_side)
    {
        const bool plain = !(flags & ldiff_ws_flags);
        const uint32_t tag = static_cast<uint32_t>(h >> 32);
        size_t at = h & mask;
        for (;;) {
            const slot &s = slots[at];
            if (!s.number)
                break;
            // Tag, full hash and content are tested in order of cost. Lines that collide on the
            // hash but differ in content go on to the next slot and become separate classes.
            if (s.tag == tag && class_hash[s.number - 1] == h) {
                const ldiff_line &rep = representative[s.number - 1];
                bool same = plain ? rep.length == line.length &&
                                        !memcmp(rep.start, line.start, line.length)
                                  : equal_canonical(rep, line, flags);
                if (same) {
                    (old_side ? count_old : count_new)[s.number - 1]++;
                    return s.number - 1;
                }
            }
            at = (at + 1) & mask;
        }
        int32_t id = static_cast<int32_t>(representative.size());
        representative.push_back(line);
        class_hash.push_back(h);
        count_old.push_back(old_side ? 1 : 0);
        count_new.push_back(old_side ? 0 : 1);
        slots[at] = {tag, id + 1};
        // Checked after each insertion, so the table stays at most half full and the probe loop
        // above is sure to meet an empty slot.
        if (representative.size() * 2 > slots.size())
            grow();
        return id;
    }

    // Classes for a run of lines: hashes first, then the lookups with the
    // slots fetched ahead.
    void classify_run(const ldiff_line *lines, long from, long to, int32_t *out, bool old_side)
    {
        constexpr long ahead = 16;
        std::vector<uint64_t> hashes(static_cast<size_t>(to > from ? to - from : 0));
        for (long i = from; i < to; i++)
            hashes[i - from] = hash(lines[i]);
        for (long i = from; i < to; i++) {
            if (i + ahead < to)
                prefetch(hashes[i + ahead - from]);
            // out is indexed by the line's place in the whole text, hashes by its place in the
            // run.
            out[i] = classify(lines[i], hashes[i - from], old_side);
        }
    }
};

// The middle-snake search over two arrays of class numbers, marking the
// elements that are not on the common subsequence found.
struct snake_search {
    const int32_t *a;
    const int32_t *b;
    char *marks_a;
    char *marks_b;
    std::vector<long> forward_store;
    std::vector<long> backward_store;
    // Furthest x reached on each diagonal d = x - y, forward and backward. The pointers are
    // shifted by m + 1 so that negative diagonals index directly: with n = 3 and m = 2 there are
    // eight entries, for d from -3 to 4.
    long *kf;
    long *kb;
    long cost_limit;

    snake_search(const int32_t *a_, long n, const int32_t *b_, long m, char *ma, char *mb)
        : a(a_), b(b_), marks_a(ma), marks_b(mb)
    {
        forward_store.assign(n + m + 3, 0);
        backward_store.assign(n + m + 3, 0);
        kf = forward_store.data() + m + 1;
        kb = backward_store.data() + m + 1;
        cost_limit = ldiff_cost_limit(n, m);
    }

    struct point {
        long x, y;
    };

    // Searches from both corners at once, allowing one more edit per round, and returns the point
    // where the two paths meet. Both ranges must be non-empty with their common ends already
    // removed, as compare ensures.
    point split(long off1, long lim1, long off2, long lim2)
    {
        const long dmin = off1 - lim2, dmax = lim1 - off2;
        const long fmid = off1 - off2, bmid = lim1 - lim2;
        // When the lengths differ by an odd number the shortest script is odd too, and the paths
        // can first meet during the forward step; otherwise they do so during the backward one.
        const bool odd = (fmid - bmid) & 1;
        long fmin = fmid, fmax = fmid, bmin = bmid, bmax = bmid;
        kf[fmid] = off1;
        kb[bmid] = lim1;
        for (long cost = 1;; cost++) {
            // Widens the window by one diagonal and puts a losing value just beyond it. At the
            // border of the region the window shrinks instead, which keeps the diagonals on the
            // right parity for steps of two.
            if (fmin > dmin)
                kf[--fmin - 1] = -1;
            else
                ++fmin;
            if (fmax < dmax)
                kf[++fmax + 1] = -1;
            else
                --fmax;
            for (long d = fmax; d >= fmin; d -= 2) {
                // Takes the further of two moves: skipping an element of a from diagonal d - 1, or
                // one of b from d + 1. A tie goes to a.
                long x = kf[d - 1] >= kf[d + 1] ? kf[d - 1] + 1 : kf[d + 1];
                long y = x - d;
                while (x < lim1 && y < lim2 && a[x] == b[y]) {
                    x++;
                    y++;
                }
                kf[d] = x;
                if (odd && bmin <= d && d <= bmax && kb[d] <= x)
                    return {x, y};
            }
            // Mirror of the forward step: backward paths want the smallest x, so the losing value
            // is LONG_MAX.
            if (bmin > dmin)
                kb[--bmin - 1] = LONG_MAX;
            else
                ++bmin;
            if (bmax < dmax)
                kb[++bmax + 1] = LONG_MAX;
            else
                --bmax;
            for (long d = bmax; d >= bmin; d -= 2) {
                long x = kb[d - 1] < kb[d + 1] ? kb[d - 1] : kb[d + 1] - 1;
                long y = x - d;
                while (x > off1 && y > off2 && a[x - 1] == b[y - 1]) {
                    x--;
                    y--;
                }
                kb[d] = x;
                if (!odd && fmin <= d && d <= fmax && x <= kf[d])
                    return {x, y};
            }
            // Gives up on the shortest script to bound the time. The result is still a correct
            // diff, perhaps a longer one.
            if (cost >= cost_limit)
                return best_reached(off1, lim1, off2, lim2, fmin, fmax, bmin, bmax);
        }
    }

    // Past the cost limit: the point reached furthest from its corner, by
    // either search. Both halves it leaves are smaller than the region.
    point best_reached(long off1, long lim1, long off2, long lim2, long fmin, long fmax,
                       long bmin, long bmax)
    {
        long forward_best = -1;
        point forward_point{off1, off2};
        for (long d = fmax; d >= fmin; d -= 2) {
            // A path may have run past the region, so the point is pulled back along its own
            // diagonal, first to lim1 and then to lim2.
            long x = std::min(kf[d], lim1);
            long y = x - d;
            if (y > lim2) {
                x = lim2 + d;
                y = lim2;
            }
            if (x + y > forward_best) {
                forward_best = x + y;
                forward_point = {x, y};
            }
        }
        long backward_best = LONG_MAX;
        point backward_point{lim1, lim2};
        for (long d = bmax; d >= bmin; d -= 2) {
            long x = std::max(off1, kb[d]);
            long y = x - d;
            if (y < off2) {
                x = off2 + d;
                y = off2;
            }
            if (x + y < backward_best) {
                backward_best = x + y;
                backward_point = {x, y};
            }
        }
        // Progress is measured from each search's own corner; on a tie the backward point is
        // taken.
        if ((lim1 + lim2) - backward_best < forward_best - (off1 + off2))
            return forward_point;
        return backward_point;
    }

    // Marks everything in the region that is off the common subsequence. Elements left unmarked
    // are kept.
    void compare(long off1, long lim1, long off2, long lim2)
    {
        for (;;) {
            while (off1 < lim1 && off2 < lim2 && a[off1] == b[off2]) {
                off1++;
                off2++;
            }
            while (off1 < lim1 && off2 < lim2 && a[lim1 - 1] == b[lim2 - 1]) {
                lim1--;
                lim2--;
            }
            // One side used up: what remains on the other has no partner, so all of it is marked.
            if (off1 == lim1) {
                memset(marks_b + off2, 1, lim2 - off2);
                return;
            }
            if (off2 == lim2) {
                memset(marks_a + off1, 1, lim1 - off1);
                return;
            }
            point middle = split(off1, lim1, off2, lim2);
            // Recurses into the first part and loops on the second, which saves stack depth.
            compare(off1, middle.x, off2, middle.y);
            off1 = middle.x;
            off2 = middle.y;
        }
    }
};

// Anchors on elements whose class occurs once in each range, in the longest
// run that keeps the order of both; the gaps between anchors are searched
// the same way, and regions without anchors by the middle-snake search.
struct patience_search {
    const int32_t *a;
    const int32_t *b;
    snake_search &fallback;

    // Marks nothing itself. Anchors stay unmarked, which makes them kept lines, and all marking
    // happens in fallback.compare on the regions passed to it.
    void run(long off1, long lim1, long off2, long lim2, int depth)
    {
        while (off1 < lim1 && off2 < lim2 && a[off1] == b[off2]) {
            off1++;
            off2++;
        }
        while (off1 < lim1 && off2 < lim2 && a[lim1 - 1] == b[lim2 - 1]) {
            lim1--;
            lim2--;
        }
        // An empty side also goes to compare, which marks the remainder of the other. The depth
        // bound keeps the recursion from growing with the input.
        if (off1 == lim1 || off2 == lim2 || depth > 64) {
            fallback.compare(off1, lim1, off2, lim2);
            return;
        }
        // The positions hold the last occurrence, so they are meaningful only where the matching
        // count is 1.
        struct seen {
            long count_a = 0, count_b = 0, pos_a = 0, pos_b = 0;
        };
        std::unordered_map<int32_t, seen> table;
        table.reserve(lim1 - off1);
        for (long i = off1; i < lim1; i++) {
            seen &s = table[a[i]];
            s.count_a++;
            s.pos_a = i;
        }
        for (long j = off2; j < lim2; j++) {
            // Classes that occur in b alone cannot become anchors and are not added.
            auto found = table.find(b[j]);
            if (found != table.end()) {
                found->second.count_b++;
                found->second.pos_b = j;
            }
        }
        std::vector<std::pair<long, long>> unique;
        // Walking a in order leaves the pairs sorted by old position, so only the new positions
        // still have to be put in increasing order.
        for (long i = off1; i < lim1; i++) {
            const seen &s = table[a[i]];
            if (s.count_a == 1 && s.count_b == 1)
                unique.emplace_back(i, s.pos_b);
        }
        if (unique.empty()) {
            fallback.compare(off1, lim1, off2, lim2);
            return;
        }
        // Longest increasing run of new positions (patience sorting).
        std::vector<long> tops;        // index into unique of each pile's top
        std::vector<long> previous(unique.size(), -1);
        // Places each position on the leftmost pile whose top is not smaller, and links it to the
        // top of the pile before. New positions 2, 0, 1 give: 2 starts a pile, 0 replaces it, 1
        // starts a second pile linked to 0. The run is 0, 1.
        for (size_t k = 0; k < unique.size(); k++) {
            long key = unique[k].second;
            size_t lo = 0, hi = tops.size();
            while (lo < hi) {
                size_t mid = (lo + hi) / 2;
                if (unique[tops[mid]].second < key)
                    lo = mid + 1;
                else
                    hi = mid;
            }
            if (lo)
                previous[k] = tops[lo - 1];
            if (lo == tops.size())
                tops.push_back(static_cast<long>(k));
            else
                tops[lo] = static_cast<long>(k);
        }
        std::vector<std::pair<long, long>> anchors;
        // The links lead from the end of the run to its start, hence the reversal afterwards.
        for (long k = tops.back(); k >= 0; k = previous[k])
            anchors.push_back(unique[k]);
        std::reverse(anchors.begin(), anchors.end());
        long from_a = off1, from_b = off2;
        // Searches the gap before each anchor and steps over the anchor itself; the call after the
        // loop covers what follows the last one.
        for (const auto &anchor : anchors) {
            run(from_a, anchor.first, from_b, anchor.second, depth + 1);
            from_a = anchor.first + 1;
            from_b = anchor.second + 1;
        }
        run(from_a, lim1, from_b, lim2, depth + 1);
    }
};

// Slides each group of changed lines of one text as far as it goes and
// settles it: aligned with a change of the other text when it can be,
// otherwise followed by a blank line that stays outside it, otherwise at
// the end of its run.
// Lines of the common prefix and suffix have positional classes (at least
// table_size), so they are compared by content.
void settle_groups(const int32_t *cls, char *changed, long n, const ldiff_line *lines,
                   const char *other_changed, long m, int32_t table_size, unsigned flags)
{
    auto same = [&](long x, long y) {
        if (cls[x] == cls[y])
            return true;
        // Two numbers from the table are final: different means unequal. Positional numbers say
        // nothing of the sort, since two identical lines of the prefix have different ones.
        if (cls[x] < table_size && cls[y] < table_size)
            return false;
        return ldiff_lines_equal(lines[x], lines[y], flags);
    };
    // The k-th unchanged line of one text is the partner of the k-th of the other. Sliding a group
    // keeps the number of unchanged lines, so this pairing stays usable throughout.
    std::vector<long> other_kept;
    for (long j = 0; j < m; j++)
        if (!other_changed[j])
            other_kept.push_back(j);
    const long kept = static_cast<long>(other_kept.size());
    // Whether the other text has changes between the partners of the
    // k-th and (k+1)-th unchanged lines.
    auto other_gap = [&](long k) {
        long lo = k > 0 ? other_kept[k - 1] : -1;
        long hi = k < kept ? other_kept[k] : m;
        return hi - lo > 1;
    };

    // k counts the unchanged lines above the group and has to follow every slide, because
    // other_gap depends on it.
    long i = 0, k = 0;
    while (i < n) {
        if (!changed[i]) {
            i++;
            k++;
            continue;
        }
        long s = i, e = i;
        while (e < n && changed[e])
            e++;
        long top;
        // Slides up as far as possible, then down. A slide may run into a neighbouring group and
        // swallow it, and the larger group may be able to move further, so this repeats until the
        // size holds.
        for (;;) {
            long size = e - s;
            // When the line above equals the group's last line, moving up by one describes the
            // same edit: in "a b a b" a group on the last two lines can move to the middle two.
            while (s > 0 && same(s - 1, e - 1)) {
                changed[--s] = 1;
                changed[--e] = 0;
                k--;
                while (s > 0 && changed[s - 1])
                    s--;
            }
            // The highest start in this pass; the settling below chooses between it and the final
            // s.
            top = s;
            while (e < n && same(s, e)) {
                changed[s++] = 0;
                changed[e++] = 1;
                k++;
                while (e < n && changed[e])
                    e++;
            }
            if (e - s == size)
                break;
        }
        long size = e - s;
        long best = -1;
        if (top < s) {
            // Tries the places from the lowest upward. At start p there are s - p fewer unchanged
            // lines above the group, which is what k is corrected by.
            for (long p = s; p >= top; p--) {
                if (other_gap(k - (s - p))) {
                    best = p;
                    break;
                }
            }
            // Otherwise the lowest place where a blank line follows the
            // group and does not end it.
            for (long p = s; best < 0 && p >= top; p--) {
                // Index of the line just after the group; the end of the text counts as blank.
                long after = p + size;
                if (!is_blank(lines[after - 1]) && (after == n || is_blank(lines[after])))
                    best = p;
            }
        }
        if (best >= 0 && best != s) {
            // Old and new places may overlap, so the marks are cleared before they are set again.
            memset(changed + s, 0, size);
            memset(changed + best, 1, size);
            k -= s - best;
            s = best;
        }
        i = s + size;
    }
}

} // namespace

void ldiff_lines_split(const mem_file *text, ldiff_lines *out)
{
    // Guesses 32 bytes per line and doubles when that is too few. An empty text gives a count of 0
    // with an allocated array, which still has to be freed.
    size_t capacity = text->size / 32 + 16;
    ldiff_line *lines = static_cast<ldiff_line *>(mem_alloc(capacity * sizeof(ldiff_line)));
    long count = 0;
    const char *at = text->data;
    const char *end = text->data + text->size;
    while (at < end) {
        const char *newline = static_cast<const char *>(memchr(at, '\n', end - at));
        // A line keeps its newline; a last line without one runs to the end. "a\nb" gives lengths
        // 2 and 1.
        const char *next = newline ? newline + 1 : end;
        if (static_cast<size_t>(count) == capacity) {
            capacity = capacity * 2;
            lines = static_cast<ldiff_line *>(mem_resize(lines, capacity * sizeof(ldiff_line)));
        }
        lines[count].start = at;
        lines[count].length = next - at;
        count++;
        at = next;
    }
    out->lines = lines;
    out->count = count;
}

void ldiff_lines_free(ldiff_lines *lines)
{
    // Clearing the fields afterwards makes a second call harmless, since free accepts a null
    // pointer.
    free(lines->lines);
    lines->lines = nullptr;
    lines->count = 0;
}

bool ldiff_lines_equal(const ldiff_line &a, const ldiff_line &b, unsigned flags)
{
    if (!(flags & ldiff_ws_flags))
        return a.length == b.length && !memcmp(a.start, b.start, a.length);
    return equal_canonical(a, b, flags);
}

// Twice the rounded-up square root of the total, but at least 256: up to 16384 lines together the
// floor applies, and 40000 lines give 400.
long ldiff_cost_limit(long old_count, long new_count)
{
    long total = old_count + new_count;
    long root = 1;
    while (root * root < total)
        root++;
    return std::max(256L, 2 * root);
}

// Returns the changes in ascending order, or null when the texts are equal under the flags. Null
// params means no flags.
ldiff_change *ldiff_compute(const ldiff_lines *old_lines, const ldiff_lines *new_lines,
                            const ldiff_params *params)
{
    const long n = old_lines->count, m = new_lines->count;
    const unsigned flags = params ? params->flags : 0;

    // Common prefix and suffix by bytes first: cheap, and most of a large
    // pair of similar texts.
    long prefix = 0;
    while (prefix < n && prefix < m &&
           ldiff_lines_equal(old_lines->lines[prefix], new_lines->lines[prefix], flags))
        prefix++;
    long suffix = 0;
    // Bounded by what the prefix left over, so no line is counted twice: "a a" against "a" has
    // prefix 1 and suffix 0.
    while (suffix < n - prefix && suffix < m - prefix &&
           ldiff_lines_equal(old_lines->lines[n - 1 - suffix], new_lines->lines[m - 1 - suffix],
                             flags))
        suffix++;

    std::vector<char> changed_old(n + 1, 0), changed_new(m + 1, 0);
    std::vector<int32_t> cls_old(n), cls_new(m);
    int32_t table_size;
    std::vector<int32_t> reduced_old, reduced_new;
    std::vector<uint32_t> index_old, index_new; // files under 4 GiB: fewer lines than that
    {
        class_table classes(static_cast<size_t>(std::max(n, m) - (prefix + suffix)) + 2, flags);
        // Lines of the prefix and suffix get classes of their own without
        // entering the table: equal positions share one.
        classes.classify_run(old_lines->lines, prefix, n - suffix, cls_old.data(), true);
        classes.classify_run(new_lines->lines, prefix, m - suffix, cls_new.data(), false);
        // Taken before the positional numbers are handed out, so settle_groups can tell the two
        // kinds apart.
        table_size = static_cast<int32_t>(classes.representative.size());
        // With a table of 5 classes and a prefix of 2, the prefix lines get 5 and 6 and the suffix
        // starts at 7.
        int32_t next_class = table_size;
        for (long i = 0; i < prefix; i++)
            cls_old[i] = cls_new[i] = next_class++;
        for (long t = 0; t < suffix; t++)
            cls_old[n - 1 - t] = cls_new[m - 1 - t] = next_class++;

        // Lines that the other text lacks are changes; the rest is searched
        // once the table is gone.
        for (long i = prefix; i < n - suffix; i++) {
            if (!classes.count_new[cls_old[i]]) {
                changed_old[i] = 1;
            } else {
                // The search sees shortened arrays; the index arrays lead from a place in them
                // back to the line number.
                reduced_old.push_back(cls_old[i]);
                index_old.push_back(i);
            }
        }
        for (long j = prefix; j < m - suffix; j++) {
            if (!classes.count_old[cls_new[j]]) {
                changed_new[j] = 1;
            } else {
                reduced_new.push_back(cls_new[j]);
                index_new.push_back(j);
            }
        }
    }
    {
        const long rn = static_cast<long>(reduced_old.size());
        const long rm = static_cast<long>(reduced_new.size());
        if (rn || rm) {
            std::vector<char> marks_old(rn + 1, 0), marks_new(rm + 1, 0);
            snake_search search(reduced_old.data(), rn, reduced_new.data(), rm, marks_old.data(),
                                marks_new.data());
            // Both ways end in the same search object, so the marks land in the same two arrays.
            if (flags & ldiff_patience) {
                patience_search patience{reduced_old.data(), reduced_new.data(), search};
                patience.run(0, rn, 0, rm, 0);
            } else {
                search.compare(0, rn, 0, rm);
            }
            for (long r = 0; r < rn; r++)
                if (marks_old[r])
                    changed_old[index_old[r]] = 1;
            for (long r = 0; r < rm; r++)
                if (marks_new[r])
                    changed_new[index_new[r]] = 1;
        }
    }

    // The old text is settled first, against the new text's unsettled marks; the new text is then
    // settled against the result. Swapping the calls could change where groups end up.
    settle_groups(cls_old.data(), changed_old.data(), n, old_lines->lines, changed_new.data(), m,
                  table_size, flags);
    settle_groups(cls_new.data(), changed_new.data(), m, new_lines->lines, changed_old.data(), n,
                  table_size, flags);

    ldiff_change *head = nullptr;
    ldiff_change **tail = &head;
    long i = 0, j = 0;
    while (i < n || j < m) {
        // Unchanged lines pair up in order, so both sides advance together.
        if (i < n && j < m && !changed_old[i] && !changed_new[j]) {
            i++;
            j++;
            continue;
        }
        // Gathers the run of removed lines and the run of added lines at this point into one
        // change; either may be empty, but not both.
        long si = i, sj = j;
        while (i < n && changed_old[i])
            i++;
        while (j < m && changed_new[j])
            j++;
        if (i == si && j == sj) {
            // Only one text has lines left; they are all changes.
            if (i < n)
                i = n;
            else
                j = m;
        }
        ldiff_change *change = static_cast<ldiff_change *>(mem_alloc(sizeof(ldiff_change)));
        *change = {nullptr, si, sj, i - si, j - sj};
        *tail = change;
        tail = &change->next;
    }
    return head;
}

void ldiff_free_script(ldiff_change *script)
{
    while (script) {
        // Read before the node is freed, as it cannot be read after.
        ldiff_change *next = script->next;
        free(script);
        script = next;
    }
}
