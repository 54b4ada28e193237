// Conversion toward the working tree of content read in pieces: keyword
// expansion holding back only the marker it is in the middle of, line
// endings with one byte carried from piece to piece (counted first in a
// pass of their own where the decision depends on the whole content), and
// a smudge command fed from a background job while its output is copied
// to the file. The bytes written are those conv_for_worktree makes of the
// whole content.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/files/io.h"
#include "base/report/report.h"
#include "index/convert/convert.h"
#include "index/convert/convert_steps.h"
#include "objects/store/blob_stream.h"
#include "objects/store/object_store.h"
#include "platform/platform.h"

namespace {

constexpr size_t write_piece = size_t(1) << 17;
const char keyword[] = "Id";

// Where a keyword marker stands in the bytes seen so far.
enum marker_state {
    marker_none,     // outside any marker
    marker_dollar,   // a '$' and at most the keyword after it, held
    marker_value,    // "$Id:" and its value so far, held
    marker_verbatim, // a "$Id:" marker that stays as written, up to its '$'
};

struct worktree_chain {
    // Keyword expansion.
    bool keywords = false;
    char expanded[64] = "";
    marker_state marker = marker_none;
    std::string held;
    bool blank_last = false;   // the last byte held is a blank inside the value
    bool blank_inside = false; // a blank inside the value has a byte after it
    // Line endings.
    bool crlf = false;
    bool previous_cr = false;
    // Where the bytes go: written to fd, or counted into stats.
    int fd = -1;
    std::vector<char> out;
    conv_stats *stats = nullptr;
    bool after_cr = false;
    unsigned char last = 0;
    size_t counted = 0;
    int text_state = conv_text_guess;
    bool settled = false; // counting can stop: line endings stay as they are
    bool source_failed = false;
};

int flush(worktree_chain *chain)
{
    if (chain->out.empty())
        return 0;
    long written = io_write_full(chain->fd, chain->out.data(), chain->out.size());
    if (written < 0 || size_t(written) != chain->out.size()) {
        if (written >= 0)
            errno = ENOSPC;
        return -1;
    }
    chain->out.clear();
    return 0;
}

// The last step: bytes to the file, or into the counts.
int emit(worktree_chain *chain, const char *data, size_t length)
{
    if (!length)
        return 0;
    if (chain->stats) {
        conv_stats_add(chain->stats, data, length, &chain->after_cr);
        chain->counted += length;
        chain->last = static_cast<unsigned char>(data[length - 1]);
        const conv_stats &s = *chain->stats;
        // A CR not followed by LF, once the next byte has been seen.
        unsigned lone_cr = s.cr - s.crlf - (chain->after_cr ? 1 : 0);
        if (s.nul || (chain->text_state == conv_text_guess && s.cr) ||
            (chain->text_state == conv_text_auto && lone_cr))
            chain->settled = true;
        return 0;
    }
    if (chain->out.size() + length > write_piece && flush(chain))
        return -1;
    if (length >= write_piece)
        return flush(chain) || io_write_full(chain->fd, data, length) != long(length) ? -1 : 0;
    chain->out.insert(chain->out.end(), data, data + length);
    return 0;
}

// Line endings: each LF without a CR before it gets one.
int crlf_step(worktree_chain *chain, const char *data, size_t length)
{
    if (!chain->crlf || !length)
        return emit(chain, data, length);
    size_t at = 0;
    while (at < length) {
        const char *lf = static_cast<const char *>(memchr(data + at, '\n', length - at));
        if (!lf)
            break;
        size_t position = size_t(lf - data);
        bool cr_before = position ? data[position - 1] == '\r' : chain->previous_cr;
        if (emit(chain, data + at, position - at) || (!cr_before && emit(chain, "\r", 1)) ||
            emit(chain, "\n", 1))
            return -1;
        at = position + 1;
    }
    chain->previous_cr = data[length - 1] == '\r';
    return emit(chain, data + at, length - at);
}

int pass_held(worktree_chain *chain)
{
    int result = crlf_step(chain, chain->held.data(), chain->held.size());
    chain->held.clear();
    return result;
}

// Keyword expansion of the next bytes: a marker that may still be expanded
// is held until its fate is known; everything else passes on at once.
int keyword_step(worktree_chain *chain, const char *data, size_t length)
{
    if (!chain->keywords)
        return crlf_step(chain, data, length);
    size_t at = 0;
    while (at < length) {
        switch (chain->marker) {
        case marker_none:
        case marker_verbatim: {
            const char *stop = nullptr;
            if (chain->marker == marker_none)
                stop = static_cast<const char *>(memchr(data + at, '$', length - at));
            else
                for (const char *p = data + at; !stop && p < data + length; p++)
                    if (*p == '$' || *p == '\n')
                        stop = p;
            size_t end = stop ? size_t(stop - data) : length;
            if (crlf_step(chain, data + at, end - at))
                return -1;
            at = end;
            if (!stop)
                break;
            if (*stop == '\n') {
                // A line end before its '$': that '$' may start a marker.
                chain->marker = marker_none;
            } else if (chain->marker == marker_verbatim) {
                // The '$' that ends the marker left as written.
                if (crlf_step(chain, "$", 1))
                    return -1;
                chain->marker = marker_none;
                at++;
            } else {
                chain->held.clear();
                chain->held.push_back('$');
                chain->marker = marker_dollar;
                at++;
            }
            break;
        }
        case marker_dollar: {
            char byte = data[at++];
            size_t index = chain->held.size();
            chain->held.push_back(byte);
            if (index <= 2 && byte == keyword[index - 1])
                break;
            if (index == 3 && byte == '$') {
                chain->held.clear();
                chain->marker = marker_none;
                if (crlf_step(chain, chain->expanded, strlen(chain->expanded)))
                    return -1;
                break;
            }
            if (index == 3 && byte == ':') {
                chain->marker = marker_value;
                chain->blank_last = chain->blank_inside = false;
                break;
            }
            // No marker: the '$' stands alone and what followed it is read
            // again (it may hold the next '$').
            std::string rest = chain->held.substr(1);
            chain->held.clear();
            chain->marker = marker_none;
            if (crlf_step(chain, "$", 1) || keyword_step(chain, rest.data(), rest.size()))
                return -1;
            break;
        }
        case marker_value: {
            while (at < length && !chain->blank_inside && data[at] != '$' && data[at] != '\n') {
                char byte = data[at++];
                if (chain->blank_last)
                    chain->blank_inside = true;
                chain->blank_last = chain->held.size() >= 5 && (byte == ' ' || byte == '\t');
                chain->held.push_back(byte);
            }
            if (chain->blank_inside) {
                // Someone else's marker: it stays as written.
                chain->marker = marker_verbatim;
                if (pass_held(chain))
                    return -1;
            } else if (at < length && data[at] == '\n') {
                chain->marker = marker_none;
                if (pass_held(chain))
                    return -1;
            } else if (at < length) {
                at++;
                chain->held.clear();
                chain->marker = marker_none;
                if (crlf_step(chain, chain->expanded, strlen(chain->expanded)))
                    return -1;
            }
            break;
        }
        }
    }
    return 0;
}

// After the last byte: a marker still held stays as written.
int finish_chain(worktree_chain *chain)
{
    if (chain->marker == marker_dollar || chain->marker == marker_value)
        if (pass_held(chain))
            return -1;
    chain->marker = marker_none;
    return chain->stats ? 0 : flush(chain);
}

// Starts the chain over, toward fd (or the counts).
void reset_chain(worktree_chain *chain, int fd, conv_stats *stats)
{
    chain->marker = marker_none;
    chain->held.clear();
    chain->previous_cr = false;
    chain->fd = fd;
    chain->out.clear();
    chain->out.reserve(write_piece);
    chain->stats = stats;
    if (stats)
        *stats = conv_stats{};
    chain->after_cr = false;
    chain->counted = 0;
    chain->settled = false;
}

// Runs the content of the reader (from where it stands) through the
// chain: 0, or -1 (the reader reported its error; a write error leaves
// errno set).
int run_chain(worktree_chain *chain, odb_piece_reader *reader)
{
    std::vector<char> in(odb_stream_piece_size);
    for (;;) {
        long got = reader->read(reader->data, in.data(), in.size());
        if (got < 0) {
            chain->source_failed = true;
            return -1;
        }
        if (!got)
            break;
        if (keyword_step(chain, in.data(), size_t(got)))
            return -1;
        if (chain->settled)
            return 0;
    }
    return finish_chain(chain);
}

struct chain_feed {
    worktree_chain *chain;
    odb_piece_reader *reader;
};

int produce_into(void *source, int out)
{
    auto *feed = static_cast<chain_feed *>(source);
    reset_chain(feed->chain, out, nullptr);
    return run_chain(feed->chain, feed->reader);
}

int write_error(const char *path)
{
    return report_error("cannot write the converted content of %s: %s", path, strerror(errno));
}

// The chain into fd from the reader's first byte: 0, or -1 after an error
// was reported.
int write_through_chain(const char *path, worktree_chain *chain, odb_piece_reader *reader, int fd,
                        bool restart)
{
    if (restart && reader->restart(reader->data))
        return -1;
    reset_chain(chain, fd, nullptr);
    if (!run_chain(chain, reader))
        return 0;
    return chain->source_failed ? -1 : write_error(path);
}

} // namespace

int conv_stream_for_worktree(const char *path, const content_id &id, odb_piece_reader *reader,
                             int fd)
{
    conv_rules rules = conv_rules_for(path);
    worktree_chain chain;
    chain.keywords = rules.keywords;
    snprintf(chain.expanded, sizeof chain.expanded, "$%s: %s $", keyword, hex_from_content_id(id));
    chain.text_state = conv_state_with_eol(rules);
    bool restart = false;
    if (conv_output_eol(chain.text_state) == conv_eol_crlf) {
        if (chain.text_state == conv_text_auto || chain.text_state == conv_text_guess) {
            // Whether line endings change depends on all the content: it
            // is counted first, as the keywords leave it.
            conv_stats stats;
            reset_chain(&chain, -1, &stats);
            if (run_chain(&chain, reader))
                return -1;
            conv_stats_end(&stats, chain.counted, chain.last);
            chain.crlf = !chain.settled && conv_crlf_additions_from_stats(stats, rules);
            restart = true;
        } else {
            // Where no LF lacks its CR, adding them changes nothing.
            chain.crlf = true;
        }
    }

    const char *smudge = rules.driver ? rules.driver->smudge : nullptr;
    if (!smudge)
        return write_through_chain(path, &chain, reader, fd, restart);
    if (restart && reader->restart(reader->data))
        return -1;
    chain_feed feed{&chain, reader};
    if (conv_filter_produced_with_driver(path, produce_into, &feed, reader->length, fd, smudge,
                                         rules.driver->name))
        return 0;
    if (chain.source_failed)
        return -1;
    // The content goes on unfiltered, into the file from its start.
    if (compat_truncate_descriptor(fd, 0) || lseek(fd, 0, SEEK_SET) != 0)
        return write_error(path);
    return write_through_chain(path, &chain, reader, fd, true);
}
