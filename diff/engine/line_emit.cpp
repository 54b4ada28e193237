/*
 * Turns a linked list of line changes into unified-diff text. ldiff_engine_run cuts both texts
 * into lines, computes the script and passes it to ldiff_emit_script, which either gives it whole
 * to an installed hunk function or walks it group by group: ldiff_next_group finds where a hunk
 * ends and emitter::hunk writes it through the callback. One emitter serves the whole script, so
 * its function-name cache carries over between hunks and relies on changes coming in ascending
 * order. A negative callback result ends the walk and is returned unchanged.
 */
#include "diff/engine/line_emit.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "diff/output/patch_words.h"

namespace {

constexpr size_t function_name_capacity = 80;

// Without patterns, a line that begins with a letter, '_' or '$' is a
// function line; the name is the line without trailing white space.
long default_function(const char *line, size_t length, char *out, size_t capacity, void *)
{
    if (!length)
        return -1;
    unsigned char first = static_cast<unsigned char>(line[0]);
    if (!(isalpha(first) || first == '_' || first == '$'))
        return -1;
    while (length && isspace(static_cast<unsigned char>(line[length - 1])))
        length--;
    if (length > capacity)
        length = capacity;
    memcpy(out, line, length);
    return static_cast<long>(length);
}

struct emitter {
    const ldiff_lines *old_lines;
    const ldiff_lines *new_lines;
    const ldiff_emit_config *config;
    ldiff_emit_callback *callback;
    // Function lines: lines before scanned_to were searched already and
    // gave cached_name.
    long scanned_to = 0;
    char cached_name[function_name_capacity] = {};
    // -1 until a function line is found; 0 is a valid, empty name. The name has no NUL behind it,
    // so this length must go with it.
    long cached_length = -1;

    int line(char kind, const ldiff_line &text, bool last_of_text)
    {
        ldiff_chunk chunks[2] = {{&kind, 1}, {text.start, text.length}};
        int status = callback->output(callback->data, chunks, 2);
        if (status < 0)
            return status;
        // text.length counts the newline, so a missing one shows in the last byte. The marker is a
        // line of its own and gets its own call.
        if (last_of_text && (!text.length || text.start[text.length - 1] != '\n')) {
            ldiff_chunk marker = {patch_no_newline_line, sizeof(patch_no_newline_line) - 1};
            status = callback->output(callback->data, &marker, 1);
        }
        return status;
    }

    void find_function(long before)
    {
        ldiff_find_function_fn finder =
            config->find_function ? config->find_function : default_function;
        // Searches backwards, so the first hit is the nearest. Lines before scanned_to need no
        // second look: with hunks starting at 10 and 50, the second search covers 49 down to 10,
        // and if it finds nothing the earlier name still holds.
        for (long i = before - 1; i >= scanned_to; i--) {
            const ldiff_line &l = old_lines->lines[i];
            char name[function_name_capacity];
            long length = finder(l.start, l.length, name, sizeof(name),
                                 config->find_function_data);
            if (length >= 0) {
                memcpy(cached_name, name, length);
                cached_length = length;
                break;
            }
        }
        if (before > scanned_to)
            scanned_to = before;
    }

    static int range(char *out, size_t size, long start, long count)
    {
        // Lines are 0-based inside and 1-based in the text. Start 4 with count 1 gives "5" and
        // with count 3 "5,3"; with count 0 it gives "4,0", the line before the gap.
        if (count == 1)
            return snprintf(out, size, "%ld", start + 1);
        return snprintf(out, size, "%ld,%ld", count ? start + 1 : start, count);
    }

    int hunk(ldiff_change *first, ldiff_change *last)
    {
        const long n = old_lines->count, m = new_lines->count;
        const long context = std::max(config->context, 0L);
        // Leading context has the same length on both sides, so the text with fewer lines before
        // the change limits it: context 3 with a first change at index 1 gives one line. Trailing
        // context is limited likewise below.
        long before = std::min({context, first->old_start, first->new_start});
        long old_end = last->old_start + last->old_count;
        long new_end = last->new_start + last->new_count;
        long after = std::min({context, n - old_end, m - new_end});
        long s1 = first->old_start - before, s2 = first->new_start - before;
        long e1 = old_end + after, e2 = new_end + after;

        char header[256 + function_name_capacity];
        int length = snprintf(header, 64, "%s -", patch_hunk_marker);
        length += range(header + length, 64, s1, e1 - s1);
        length += snprintf(header + length, 8, " +");
        length += range(header + length, 64, s2, e2 - s2);
        length += snprintf(header + length, 8, " %s", patch_hunk_marker);
        if (config->emit_flags & ldiff_emit_function_names) {
            find_function(s1);
            if (cached_length >= 0) {
                header[length++] = ' ';
                memcpy(header + length, cached_name, cached_length);
                length += static_cast<int>(cached_length);
            }
        }
        header[length++] = '\n';
        ldiff_chunk chunk = {header, static_cast<size_t>(length)};
        int status = callback->output(callback->data, &chunk, 1);
        if (status < 0)
            return status;

        // Walks the old text through context and removed lines, so after the removals of a change
        // it stands on the next unchanged line. Added lines have their own index.
        long at = s1;
        for (ldiff_change *c = first;; c = c->next) {
            for (; at < c->old_start; at++)
                if ((status = line(' ', old_lines->lines[at], at == n - 1)) < 0)
                    return status;
            for (long i = 0; i < c->old_count; i++, at++)
                if ((status = line('-', old_lines->lines[at], at == n - 1)) < 0)
                    return status;
            for (long j = c->new_start; j < c->new_start + c->new_count; j++)
                if ((status = line('+', new_lines->lines[j], j == m - 1)) < 0)
                    return status;
            if (c == last)
                break;
        }
        for (; at < e1; at++)
            if ((status = line(' ', old_lines->lines[at], at == n - 1)) < 0)
                return status;
        return 0;
    }
};

} // namespace

ldiff_change *ldiff_next_group(ldiff_change *first, const ldiff_emit_config *config)
{
    // The context after one change and before the next may meet, so a gap of up to 2 x context
    // lines stays in one hunk. With context 3 and inter_hunk 0 a gap of 6 joins and 7 splits; with
    // both 0, changes join when they touch.
    long joining = 2 * std::max(config->context, 0L) + std::max(config->inter_hunk, 0L);
    ldiff_change *last = first;
    while (last->next &&
           last->next->old_start - (last->old_start + last->old_count) <= joining)
        last = last->next;
    return last;
}

int ldiff_emit_script(const ldiff_lines *old_lines, const ldiff_lines *new_lines,
                      ldiff_change *script, const ldiff_emit_config *config,
                      ldiff_emit_callback *callback)
{
    if (config->hunk_function)
        return config->hunk_function(script, callback, config);
    emitter out{old_lines, new_lines, config, callback};
    for (ldiff_change *c = script; c;) {
        ldiff_change *last = ldiff_next_group(c, config);
        int status = out.hunk(c, last);
        if (status < 0)
            return status;
        c = last->next;
    }
    return 0;
}

int ldiff_engine_run(const mem_file *old_text, const mem_file *new_text,
                     const ldiff_params *params, const ldiff_emit_config *config,
                     ldiff_emit_callback *callback)
{
    ldiff_lines old_lines, new_lines;
    ldiff_lines_split(old_text, &old_lines);
    ldiff_lines_split(new_text, &new_lines);
    ldiff_change *script = ldiff_compute(&old_lines, &new_lines, params);
    int status = ldiff_emit_script(&old_lines, &new_lines, script, config, callback);
    ldiff_free_script(script);
    ldiff_lines_free(&old_lines);
    ldiff_lines_free(&new_lines);
    return status;
}
