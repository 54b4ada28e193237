/*
 * Measures in bytes how much of a new text was already in an old one. One pass tallies the old
 * pieces in a map and a second uses the tallies up with the new pieces. Both must cut alike to
 * match, so one binary text makes both be cut into chunks.
 */
#include "diff/glue/copy_count.h"

#include <string_view>
#include <unordered_map>

#include "diff/glue/ldiff.h"

namespace {

constexpr size_t binary_chunk = 64;

// Calls fn with each piece of the text: its lines, or fixed chunks of a
// binary text.
template <typename Fn> void for_each_piece(const mem_file *text, bool binary, Fn fn)
{
    size_t at = 0;
    while (at < text->size) {
        size_t end;
        if (binary) {
            end = at + binary_chunk < text->size ? at + binary_chunk : text->size;
        } else {
            end = at;
            while (end < text->size && text->data[end] != '\n')
                end++;
            // The newline belongs to the piece, so a last line without one does not match the same
            // line with one.
            if (end < text->size)
                end++;
        }
        fn(std::string_view(text->data + at, end - at));
        at = end;
    }
}

} // namespace

void diff_count_copied_added(const mem_file *old_text, const mem_file *new_text,
                             uint64_t *copied, uint64_t *added)
{
    bool binary = ldiff_is_binary(old_text->data, old_text->size) ||
                  ldiff_is_binary(new_text->data, new_text->size);
    // The keys point into old_text, which must stay unchanged until the end.
    std::unordered_map<std::string_view, size_t> old_pieces;
    for_each_piece(old_text, binary, [&](std::string_view piece) { old_pieces[piece]++; });
    *copied = 0;
    *added = 0;
    for_each_piece(new_text, binary, [&](std::string_view piece) {
        auto found = old_pieces.find(piece);
        // An old piece is spent once: two old copies against three new ones give two copied, one
        // added.
        if (found != old_pieces.end() && found->second) {
            found->second--;
            *copied += piece.size();
        } else {
            *added += piece.size();
        }
    });
}
