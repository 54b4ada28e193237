// Writing new commit objects.
#include <cstdlib>

#include "base/config/settings.h"
#include "base/ident/ident.h"
#include "base/report/report.h"
#include "base/text/text_buf.h"
#include "base/text/utf8.h"
#include "objects/commit/commit.h"
#include "objects/store/object_store.h"

namespace {

constexpr size_t commit_text_reserve = 8192;

void append_id_line(text_buf *text, const char *keyword, const content_id &id)
{
    tbuf_append_text(text, keyword);
    tbuf_append_text(text, hex_from_content_id(id));
    tbuf_append_byte(text, '\n');
}

void append_ident_line(text_buf *text, const char *keyword, const char *line)
{
    tbuf_append_text(text, keyword);
    tbuf_append_text(text, line);
    tbuf_append_byte(text, '\n');
}

} // namespace

int commit_create_object(const char *message, const content_id &tree, commit_chain *parents,
                         content_id *out, const char *author)
{
    // The tree is checked before any parent node is freed or any text is built.
    odb_require_type(tree, obj_type_tree);

    text_buf text;
    tbuf_scope release(text);
    tbuf_setup(&text, commit_text_reserve);
    append_id_line(&text, commit_tree_keyword, tree);
    // Writes one parent line per node in list order, without dropping duplicates, and frees the
    // nodes as it goes. The list is gone even when the write below fails, so the caller must not
    // use it again; the commit records stay.
    while (parents) {
        commit_chain *next = parents->next;
        append_id_line(&text, commit_parent_keyword, parents->item->object.id);
        free(parents);
        parents = next;
    }
    // Each identity is appended at once: both share one result buffer.
    append_ident_line(&text, commit_author_keyword,
                      author ? author : ident_author_line(ident_flag_strict));
    append_ident_line(&text, commit_committer_keyword, ident_committer_line(ident_flag_strict));
    bool utf8 = utf8_encoding_is_utf8(commit_encoding_cfg);
    // The encoding line appears only for a commit encoding other than UTF-8, so a commit without
    // it is read as UTF-8.
    if (!utf8)
        append_ident_line(&text, commit_encoding_keyword, commit_encoding_cfg);
    // The empty line ends the header; readers look for it to find the message.
    tbuf_append_byte(&text, '\n');
    tbuf_append_text(&text, message);

    // The check covers the whole text, identity lines included, and only warns: the commit is
    // written all the same.
    if (utf8 && !utf8_is_valid(text.data))
        report_warning("the commit message is not valid UTF-8; you may want to amend the "
                       "commit once the message is fixed, or set the commit encoding that "
                       "your project uses in the configuration");
    return odb_write_object(text.data, text.length, obj_type_name(obj_type_commit), out);
}
