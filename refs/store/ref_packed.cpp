// Reading the packed-references file: header, reference and peeled lines.
#include <cstring>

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
    text_buf line;
    tbuf_setup(&line, 0);
    while (!tbuf_read_record(&line, stream, '\n')) {
        // The last line may lack its newline; it is read all the same.
        size_t length = line.length;
        if (length && line.data[length - 1] == '\n')
            length--;
        // Lines of any length are read whole; one holding a NUL is not
        // recognised at all.
        if (memchr(line.data, '\0', length))
            continue;
        const char *text = line.data;
        if (!strncmp(text, ref_packed_header_prefix, header_length)) {
            if (strstr(text + header_length, ref_packed_peeled_trait))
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
    tbuf_free_data(&line);
    return ref_list_sort(list);
}
