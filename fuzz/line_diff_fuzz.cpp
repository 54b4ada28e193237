// Fuzz target: the line-diff engine on any two texts.
//
// The first byte picks the engine flags, the rest is cut at its first NUL
// into the old and the new text. The script must rebuild the new text from
// the old one (lines it keeps compare equal under the flags, and without
// white-space flags they are byte-identical), and the unified text of it
// must be produced without failing.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "diff/engine/line_diff.h"
#include "diff/engine/line_emit.h"

namespace {

int discard(void *, const ldiff_chunk *, int) { return 0; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!size)
        return 0;
    unsigned flags = (data[0] & 0x0f) << 2 & (ldiff_ws_flags | ldiff_patience);
    const char *text = reinterpret_cast<const char *>(data + 1);
    size--;
    const char *nul = static_cast<const char *>(memchr(text, 0, size));
    size_t old_size = nul ? static_cast<size_t>(nul - text) : size / 2;
    mem_file old_text{text, old_size};
    size_t new_at = nul ? old_size + 1 : old_size;
    mem_file new_text{text + new_at, size - new_at};

    ldiff_lines a, b;
    ldiff_lines_split(&old_text, &a);
    ldiff_lines_split(&new_text, &b);
    ldiff_params params{flags};
    ldiff_change *script = ldiff_compute(&a, &b, &params);
    std::string rebuilt;
    long i = 0, j = 0;
    for (ldiff_change *c = script;; c = c->next) {
        long old_end = c ? c->old_start : a.count;
        for (; i < old_end; i++, j++) {
            if (j >= b.count || !ldiff_lines_equal(a.lines[i], b.lines[j], flags))
                abort();
            rebuilt.append(b.lines[j].start, b.lines[j].length);
        }
        if (!c)
            break;
        if (j != c->new_start || c->old_start + c->old_count > a.count ||
            c->new_start + c->new_count > b.count)
            abort();
        i += c->old_count;
        for (long t = 0; t < c->new_count; t++, j++)
            rebuilt.append(b.lines[j].start, b.lines[j].length);
    }
    if (j != b.count)
        abort();
    if (!(flags & ldiff_ws_flags) &&
        (rebuilt.size() != new_text.size || memcmp(rebuilt.data(), new_text.data, new_text.size)))
        abort();
    ldiff_emit_config config;
    config.context = data[0] >> 6;
    ldiff_emit_callback callback{nullptr, discard};
    if (ldiff_emit_script(&a, &b, script, &config, &callback))
        abort();
    ldiff_free_script(script);
    ldiff_lines_free(&a);
    ldiff_lines_free(&b);
    return 0;
}
