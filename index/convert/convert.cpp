// The conversion steps in order, the attributes that choose them, and
// line-ending conversion.
#include "index/convert/convert.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/config/settings.h"
#include "base/files/io.h"
#include "base/locations/repo_locations.h"
#include "base/report/report.h"
#include "base/text/text_buf.h"
#include "index/attributes/attributes.h"
#include "index/convert/convert_steps.h"
#include "index/file/staging_index.h"
#include "objects/store/object_store.h"

namespace {

// The attributes asked for every path, in this order.
enum { check_text, check_crlf, check_ident, check_filter, check_eol, check_count };
// Indexed by the check_* constants, so the two orders must agree. The "crlf" entry also serves as
// the value looked for in the eol attribute.
const char *const attribute_names[check_count] = {"text", "crlf", "ident", "filter", "eol"};

const char input_word[] = "input";
const char auto_word[] = "auto";
const char lf_word[] = "lf";

// The set and unset values are marker pointers compared by address, so they are ruled out before
// strcmp reads the value as a string. An unspecified attribute (null) and an unknown word both
// give conv_text_guess.
int text_state_of(const char *value)
{
    if (value == attr_value_set)
        return conv_text_on;
    if (value == attr_value_unset)
        return conv_text_binary;
    if (!value)
        return conv_text_guess;
    if (!strcmp(value, input_word))
        return conv_text_input;
    if (!strcmp(value, auto_word))
        return conv_text_auto;
    return conv_text_guess;
}

} // namespace

conv_rules conv_rules_for(const char *path)
{
    // The names are interned on the first call only. Later calls reuse the array and overwrite its
    // values, so what matters is copied into rules before returning.
    static attr_check checks[check_count];
    if (!checks[0].attr)
        for (int i = 0; i < check_count; i++)
            checks[i].attr = attr_intern(attribute_names[i]);
    conv_rules rules{conv_text_guess, conv_eol_none, false, nullptr};
    // A failed lookup yields the defaults: guess the text state, no fixed line ending, no keywords
    // and no driver.
    if (attr_lookup_path(path, check_count, checks))
        return rules;
    rules.text_state = text_state_of(checks[check_text].value);
    // crlf is the fallback for text, through the same mapping: with text unspecified, "-crlf"
    // gives conv_text_binary. If text decides the state itself, crlf is ignored.
    if (rules.text_state == conv_text_guess)
        rules.text_state = text_state_of(checks[check_crlf].value);
    const char *eol = checks[check_eol].value;
    if (eol && eol != attr_value_set && eol != attr_value_unset) {
        if (!strcmp(eol, lf_word))
            rules.eol_style = conv_eol_lf;
        else if (!strcmp(eol, attribute_names[check_crlf]))
            rules.eol_style = conv_eol_crlf;
    }
    // Only a plain "ident" turns keywords on; a string value such as "ident=yes" does not.
    rules.keywords = checks[check_ident].value == attr_value_set;
    const char *filter = checks[check_filter].value;
    // A filter counts only when it names a driver. The users of rules.driver test it for null
    // before reading its commands.
    if (filter && filter != attr_value_set && filter != attr_value_unset)
        rules.driver = conv_find_driver(filter);
    return rules;
}

// Merges the text state and the eol attribute into one state. Binary wins over eol, and eol wins
// over the rest: auto with eol=crlf becomes conv_text_crlf, so the content is no longer guessed
// at.
int conv_state_with_eol(const conv_rules &rules)
{
    if (rules.text_state == conv_text_binary)
        return conv_text_binary;
    if (rules.eol_style == conv_eol_lf)
        return conv_text_input;
    if (rules.eol_style == conv_eol_crlf)
        return conv_text_crlf;
    return rules.text_state;
}

// Tells whether the staged content of path holds any CR, alone or before LF. No repository, no
// entry, an unreadable object or one that is not a blob all answer false.
bool conv_index_blob_has_cr(const char *path)
{
    if (!repo_dir_known())
        return false;
    staging_index *index = &default_staging_index;
    idx_load(index);
    size_t length = strlen(path);
    const staged_entry *entry = idx_find_entry(index, path, length, 0);
    // A path in conflict has no stage 0 entry, so stage 2 stands in for it.
    if (!entry)
        entry = idx_find_entry(index, path, length, 2);
    if (!entry)
        return false;
    int type;
    unsigned long size;
    void *blob = odb_read_object(entry->id, &type, &size, nullptr);
    if (!blob)
        return false;
    bool has_cr = type == obj_type_blob && memchr(blob, '\r', size);
    free(blob);
    return has_cr;
}

// Answers from the rules alone, so callers can skip counting bytes. With no attributes and
// eol_conversion_mode 0 it is false; a set text attribute makes it true.
bool conv_crlf_considered_for_repository(const conv_rules &rules)
{
    int state = conv_state_with_eol(rules);
    if (state == conv_text_binary)
        return false;
    return !(rules.eol_style == conv_eol_none && state == conv_text_guess && !eol_conversion_mode);
}

// Returns 0 for no change, 1 to drop only CRs that precede LF, or 2 to drop every CR. Guessed
// states refuse binary-looking content or a lone CR: "a\rb\r\n" has cr 2 and crlf 1, so it gives 0
// under auto, but 1 under text, leaving "a\rb\n".
int conv_crlf_plan_for_repository(const char *path, const conv_stats &stats,
                                  const conv_rules &rules, int safety)
{
    int state = conv_state_with_eol(rules);
    bool guessing = state == conv_text_auto || state == conv_text_guess;
    if (guessing && (stats.cr != stats.crlf || conv_looks_binary(stats)))
        return 0;
    // Content committed with CRs keeps them.
    if (state == conv_text_guess && conv_index_blob_has_cr(path))
        return 0;

    // Must come before the test for no CRs: a file with only LF needs no change here, yet a
    // checkout that produces CRLF would alter it. Safety 2 warns and goes on; any other nonzero
    // value is fatal.
    if (safety) {
        int produced = conv_output_eol(state);
        const char *problem = nullptr;
        if (produced == conv_eol_lf && stats.crlf)
            problem = "CRLF would be replaced by LF";
        else if (produced == conv_eol_crlf && stats.lf != stats.crlf)
            problem = "LF would be replaced by CRLF";
        if (problem) {
            if (safety == 2)
                report_warning("%s in %s", problem, path);
            else
                fatal_exit("%s in %s", problem, path);
        }
    }
    if (!stats.cr)
        return 0;
    // Guessed states reach this point only when cr equals crlf, so each CR precedes an LF and all
    // can go without looking ahead.
    return guessing ? 2 : 1;
}

// Works on content given in pieces. Unless every_cr is set, a CR is held until the next byte shows
// whether it belongs to a CRLF: "a\r" then "\nb" gives "a" and "\nb". A CR held from the previous
// piece may be emitted here, so out needs room for length + 1 bytes. After the last piece the
// caller must write a CR still held.
size_t conv_drop_crs(const char *data, size_t length, char *out, bool every_cr, bool *held_cr)
{
    size_t used = 0;
    bool held = *held_cr;
    for (size_t i = 0; i < length; i++) {
        char c = data[i];
        if (held) {
            held = false;
            if (c != '\n')
                out[used++] = '\r';
        }
        if (c == '\r') {
            if (!every_cr)
                held = true;
            continue;
        }
        out[used++] = c;
    }
    *held_cr = held;
    return used;
}

// Counts the LFs that lack a CR; the caller has already established that the output wants CRLF.
// For "a\nb\r\n" (lf 2, crlf 1, cr 1) auto gives 1, while guess gives 0 because a single CR is
// enough to leave the content alone.
size_t conv_crlf_additions_from_stats(const conv_stats &stats, const conv_rules &rules)
{
    int state = conv_state_with_eol(rules);
    if (!stats.lf || stats.lf == stats.crlf)
        return 0;
    if (state == conv_text_auto && (stats.cr != stats.crlf || conv_looks_binary(stats)))
        return 0;
    if (state == conv_text_guess && (stats.cr || conv_looks_binary(stats)))
        return 0;
    return stats.lf - stats.crlf;
}

namespace {

// Working-tree line endings to repository ones: 1 with the result in out.
int crlf_to_repository(const char *path, const char *data, size_t length, text_buf *out,
                       const conv_rules &rules, int safety)
{
    if (!length || !conv_crlf_considered_for_repository(rules))
        return 0;
    conv_stats stats;
    conv_gather_stats(data, length, &stats);
    int plan = conv_crlf_plan_for_repository(path, stats, rules, safety);
    if (!plan)
        return 0;

    // Built in a separate buffer because data may point into out, whose old contents are freed
    // only once the result is complete.
    text_buf result;
    tbuf_setup(&result, length);
    bool held_cr = false;
    size_t used = conv_drop_crs(data, length, result.data, plan == 2, &held_cr);
    // A CR as the very last byte has no LF after it, so it is content and is put back. It still
    // fits in length, since its own byte was not written earlier.
    if (held_cr)
        result.data[used++] = '\r';
    tbuf_set_length(&result, used);
    conv_take_result(out, &result);
    return 1;
}

// Whether repository line endings become working-tree ones: the count
// of CRs to add, or 0.
size_t crlf_additions_for_worktree(const char *data, size_t length, const conv_rules &rules)
{
    int state = conv_state_with_eol(rules);
    if (!length || conv_output_eol(state) != conv_eol_crlf)
        return 0;
    conv_stats stats;
    conv_gather_stats(data, length, &stats);
    return conv_crlf_additions_from_stats(stats, rules);
}

// Repository line endings to working-tree ones: 1 with the result in out.
int crlf_to_worktree(const char *data, size_t length, text_buf *out, const conv_rules &rules)
{
    size_t additions = crlf_additions_for_worktree(data, length, rules);
    if (!additions)
        return 0;
    text_buf result;
    tbuf_setup(&result, length + additions);
    for (size_t i = 0; i < length; i++) {
        // Picks out the same LFs that the statistics counted as lf minus crlf, so the size
        // reserved above is exact.
        if (data[i] == '\n' && (!i || data[i - 1] != '\r'))
            tbuf_append_byte(&result, '\r');
        tbuf_append_byte(&result, data[i]);
    }
    conv_take_result(out, &result);
    return 1;
}

// The steps toward the working tree. Renormalising leaves line endings to
// the way back in unless a smudge command runs.
int to_worktree(const char *path, const char *data, size_t length, text_buf *out,
                bool renormalize)
{
    // The order is keywords, line endings, smudge, the reverse of conv_for_repository, so the
    // smudge command sees text with its line endings already converted. Each step that changes
    // something leaves its result in work, and data and length are moved there for the next.
    conv_rules rules = conv_rules_for(path);
    const char *smudge = rules.driver ? rules.driver->smudge : nullptr;
    text_buf work;
    tbuf_scope work_scope(work);
    int changed = 0;
    if (rules.keywords && conv_expand_keywords(data, length, &work)) {
        data = work.data;
        length = work.length;
        changed = 1;
    }
    if ((smudge || !renormalize) && crlf_to_worktree(data, length, &work, rules)) {
        data = work.data;
        length = work.length;
        changed = 1;
    }
    if (smudge && conv_filter_with_driver(path, data, length, &work, smudge, rules.driver->name))
        changed = 1;
    // Ownership of the buffer passes to out and work is left empty, so the scope's cleanup does
    // not touch it. When nothing changed, out is untouched and the caller keeps using its own
    // data.
    if (changed)
        conv_take_result(out, &work);
    return changed;
}

// Writes all of data to fd: 0, or -1 with errno set (ENOSPC for a short
// write).
int write_all(int fd, const char *data, size_t length)
{
    long written = io_write_full(fd, data, length);
    if (written < 0)
        return -1;
    if (size_t(written) != length) {
        errno = ENOSPC;
        return -1;
    }
    return 0;
}

} // namespace

// Does the same conversion as conv_for_worktree but writes the result to fd, without building the
// CRLF version in memory when no smudge command is set. Returns 0, or -1 when a write fails.
int conv_write_for_worktree(const char *path, const char *data, size_t length, int fd)
{
    conv_rules rules = conv_rules_for(path);
    text_buf work;
    tbuf_scope work_scope(work);
    if (rules.driver && rules.driver->smudge) {
        // The smudge command is fed from memory.
        if (to_worktree(path, data, length, &work, false))
            return write_all(fd, work.data, work.length);
        return write_all(fd, data, length);
    }
    if (rules.keywords && conv_expand_keywords(data, length, &work)) {
        data = work.data;
        length = work.length;
    }
    if (!crlf_additions_for_worktree(data, length, rules))
        return write_all(fd, data, length);
    // Each LF not preceded by CR gets one, a piece at a time.
    constexpr size_t piece_size = size_t(1) << 17;
    // A round starts with used below piece_size and adds at most two bytes, CR and LF, so the
    // piece never outgrows its two spare bytes.
    std::vector<char> piece(piece_size + 2);
    size_t used = 0;
    for (size_t i = 0; i < length; i++) {
        // The previous byte is taken from the input, not the piece, so a CRLF split by a flush
        // gets no second CR.
        if (data[i] == '\n' && (!i || data[i - 1] != '\r'))
            piece[used++] = '\r';
        piece[used++] = data[i];
        if (used >= piece_size) {
            if (write_all(fd, piece.data(), used))
                return -1;
            used = 0;
        }
    }
    return write_all(fd, piece.data(), used);
}

// Moves result into out, freeing what out held and leaving result empty. Pointers into out's old
// data are invalid afterwards, so call it once the step has finished reading.
void conv_take_result(text_buf *out, text_buf *result)
{
    text_buf taken = *result;
    *result = text_buf{};
    tbuf_free_data(out);
    *out = taken;
}

// Adds one piece to the running counts; after_cr carries a trailing CR over, so a CRLF split
// between pieces is still counted. "a\r\nb\n" gives printable 2, cr 1, lf 2 and crlf 1: lf
// includes the LFs of CRLFs, while CR and LF count as neither printable nor nonprintable.
void conv_stats_add(conv_stats *stats, const char *data, size_t length, bool *after_cr)
{
    // Control bytes that ordinary text holds: backspace, tab, vertical tab,
    // form feed and escape (colour sequences).
    static const bool printable_control[32] = {
        false, false, false, false, false, false, false, false, // 0-7
        true,  true,  false, true,  true,  false, false, false, // 8-15
        false, false, false, false, false, false, false, false, // 16-23
        false, false, false, true,  false, false, false, false, // 24-31
    };
    bool pending_cr = *after_cr;
    for (size_t i = 0; i < length; i++) {
        // Unsigned, so that bytes from 128 up, such as UTF-8 sequences, count as printable instead
        // of turning negative and indexing before the table.
        unsigned char c = static_cast<unsigned char>(data[i]);
        if (pending_cr && c == '\n')
            stats->crlf++;
        pending_cr = false;
        if (c == '\r') {
            stats->cr++;
            pending_cr = true;
            continue;
        }
        if (c == '\n') {
            stats->lf++;
            continue;
        }
        if (c == 127) {
            stats->nonprintable++;
        } else if (c >= 32) {
            stats->printable++;
        } else if (c >= 28) {
            stats->nonprintable++;
        } else {
            // A NUL is counted twice, here and as nonprintable through the table.
            if (!c)
                stats->nul++;
            if (printable_control[c])
                stats->printable++;
            else
                stats->nonprintable++;
        }
    }
    *after_cr = pending_cr;
}

// Call once, after the last piece, with the total length and the final byte. It takes back the
// count that conv_stats_add gave that byte.
void conv_stats_end(conv_stats *stats, size_t length, unsigned char last)
{
    // A DOS end-of-file mark at the very end is no sign of binary content.
    if (length && last == '\032' && stats->nonprintable)
        stats->nonprintable--;
}

void conv_gather_stats(const char *data, size_t length, conv_stats *stats)
{
    *stats = conv_stats{};
    bool after_cr = false;
    conv_stats_add(stats, data, length, &after_cr);
    conv_stats_end(stats, length, length ? static_cast<unsigned char>(data[length - 1]) : 0);
}

int conv_looks_binary(const conv_stats &stats)
{
    // One NUL is enough. Otherwise one nonprintable byte is allowed per full 128 printable ones:
    // 127 printable and 1 nonprintable is binary (0 < 1), 128 and 1 is not.
    return stats.nul > 0 || stats.printable / 128 < stats.nonprintable;
}

// The line ending a checkout should produce. Fixed states decide alone; on, auto and, with a
// nonzero mode, guess follow eol_conversion_mode, and eol_style_default counts only when that mode
// is 0. So a set text attribute with mode 0 and default 1 gives CRLF.
int conv_output_eol(int text_state)
{
    switch (text_state) {
    case conv_text_binary:
        return conv_eol_none;
    case conv_text_crlf:
        return conv_eol_crlf;
    case conv_text_input:
        return conv_eol_lf;
    case conv_text_guess:
        if (!eol_conversion_mode)
            return conv_eol_none;
        [[fallthrough]];
    default:
        if (eol_conversion_mode > 0)
            return conv_eol_crlf;
        if (eol_conversion_mode < 0)
            return conv_eol_lf;
        if (eol_style_default == 1)
            return conv_eol_crlf;
        return conv_eol_lf;
    }
}

int conv_for_worktree(const char *path, const char *data, size_t length, text_buf *out)
{
    return to_worktree(path, data, length, out, false);
}

// Runs clean, line endings, then keyword collapsing, undoing the checkout steps in reverse. data
// may be out's own buffer, as in conv_renormalize, because out is replaced only at the end. A
// clean step that returns 0 lets the original data go on to the next steps.
int conv_for_repository(const char *path, const char *data, size_t length, text_buf *out,
                        int safety)
{
    conv_rules rules = conv_rules_for(path);
    text_buf work;
    tbuf_scope work_scope(work);
    int changed = 0;
    if (rules.driver && rules.driver->clean &&
        conv_filter_with_driver(path, data, length, &work, rules.driver->clean,
                                rules.driver->name)) {
        data = work.data;
        length = work.length;
        changed = 1;
    }
    if (crlf_to_repository(path, data, length, &work, rules, safety)) {
        data = work.data;
        length = work.length;
        changed = 1;
    }
    if (rules.keywords && conv_collapse_keywords(data, length, &work))
        changed = 1;
    if (changed)
        conv_take_result(out, &work);
    return changed;
}

int conv_renormalize(const char *path, const char *data, size_t length, text_buf *out)
{
    int changed = to_worktree(path, data, length, out, true);
    if (changed) {
        data = out->data;
        length = out->length;
    }
    // If the way back changes nothing, out still holds the checkout result, so changed is merged
    // in to report it. Safety 0 keeps line-ending warnings out of this round trip.
    return conv_for_repository(path, data, length, out, 0) | changed;
}

// Looks at the rules, not the content, so 1 means a change is possible: a file without any CR may
// still come through as it was.
int conv_may_change_for_repository(const char *path)
{
    conv_rules rules = conv_rules_for(path);
    if ((rules.driver && rules.driver->clean) || rules.keywords)
        return 1;
    return conv_crlf_considered_for_repository(rules);
}

int conv_may_change_for_worktree(const char *path)
{
    conv_rules rules = conv_rules_for(path);
    if ((rules.driver && rules.driver->smudge) || rules.keywords)
        return 1;
    // Without smudge or keywords, adding CRs is the one change a checkout can make, so an LF or
    // unconverted output means the content can be used as stored.
    return conv_output_eol(conv_state_with_eol(rules)) == conv_eol_crlf;
}
