// Reading the packed-references file: header, reference and peeled lines.
#include <cstring>
#include <string_view>

#include "base/text/text.h"
#include "base/text/text_buf.h"
#include "refs/store/ref_store.h"

const char ref_packed_file_name[] = "packed-refs";
const char ref_packed_header_prefix[] = "# vok packed refs";
const char ref_packed_peeled_trait[] = " peeled ";

namespace {

constexpr size_t hex_length = content_id_hex_size;

} // namespace

ref_node *ref_packed_parse(FILE *stream)
{
    ref_node *list = nullptr;
    ref_node *last = nullptr;
    unsigned char flags = ref_flag_packed;
    const size_t header_length = strlen(ref_packed_header_prefix);
    // The file is read whole and its lines taken in place.
    constexpr size_t read_run = 64 * 1024;
    text_buf all;
    tbuf_setup(&all, 0);
    while (tbuf_read_stream(&all, read_run, stream) == read_run)
        ;
    const char *end = all.data + all.length;
    for (const char *text = all.data, *next; text < end; text = next) {
        // The last line may lack its newline; it is read all the same.
        const char *newline = static_cast<const char *>(memchr(text, '\n', end - text));
        size_t length = static_cast<size_t>((newline ? newline : end) - text);
        next = newline ? newline + 1 : end;
        // Lines of any length are read whole; one holding a NUL is not
        // recognised at all.
        if (memchr(text, '\0', length))
            continue;
        if (length >= header_length && !memcmp(text, ref_packed_header_prefix, header_length)) {
            std::string_view traits(text + header_length, length - header_length);
            if (traits.find(ref_packed_peeled_trait) != std::string_view::npos)
                flags = ref_flag_packed | ref_flag_peeled;
            continue;
        }
        if (length == hex_length + 1 && text[0] == '^') {
            content_id peeled;
            if (last && !hex_to_content_id(text + 1, peeled.hash))
                last->peeled = peeled;
            continue;
        }
        content_id id;
        if (length < hex_length + 2 ||
            !byte_is_space(static_cast<unsigned char>(text[hex_length])) ||
            byte_is_space(static_cast<unsigned char>(text[hex_length + 1])) ||
            hex_to_content_id(text, id.hash))
            continue;
        const char *name = text + hex_length + 1;
        ref_node *node = ref_node_make(name, length - hex_length - 1);
        node->id = id;
        node->flags = flags;
        node->next = list;
        list = node;
        last = node;
    }
    tbuf_free_data(&all);
    return ref_list_sort(list);
}
