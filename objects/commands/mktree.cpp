// Tree creation from listing lines.
#include "objects/commands/mktree.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/config/config.h"
#include "base/options/options.h"
#include "base/output/output.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/quote.h"
#include "base/text/text_buf.h"
#include "objects/records/object_table.h"
#include "objects/store/object_store.h"
#include "objects/tree/tree.h"
#include "platform/platform.h"

namespace {

// Reads listing lines from standard input and stores the trees they describe. The command loop
// hands each record to add_record, which parses it, checks it against the object store and appends
// an entry to one shared list. At an empty line in batch mode, or at the end of input, write_tree
// refuses duplicate names, sorts the list, serializes and stores it, prints the id and empties the
// list for the next tree. A failed check ends the process, so a tree is stored only after its last
// record has passed.
const char *const mktree_usage[] = {
    "vok mktree [-z] [--missing] [--batch]",
    nullptr,
};

// The entries of the tree being read.
struct tree_create_list {
    // The array outlives a single tree: slots at and above count are stale and get overwritten by
    // later records.
    tree_create_entry *entries = nullptr;
    size_t count = 0;
    size_t capacity = 0;
};

// Frees the names but keeps the array and its capacity, so the next tree of a batch fills the same
// slots. The command frees the array itself at the end.
void release_entries(tree_create_list *list)
{
    for (size_t i = 0; i < list->count; i++)
        free(list->entries[i].path);
    list->count = 0;
}

// Plain byte order of names, whatever the modes: two entries of one name
// end up side by side.
int name_order_cmp(const void *a, const void *b)
{
    // The array being sorted holds pointers to entries, so the sort passes pointers to those
    // pointers.
    const auto *one = *static_cast<const tree_create_entry *const *>(a);
    const auto *two = *static_cast<const tree_create_entry *const *>(b);
    size_t shorter = one->path_length < two->path_length ? one->path_length : two->path_length;
    int order = memcmp(one->path, two->path, shorter);
    if (order)
        return order;
    // On a common prefix the shorter name goes first: "ab" and "abc" agree in two bytes, then 2 <
    // 3 gives -1. Zero therefore means equal length and equal bytes, which the duplicate check
    // relies on.
    return one->path_length < two->path_length ? -1 : one->path_length > two->path_length;
}

// A tree may hold a name once only. Tree order alone does not bring equal
// names together (a directory sorts as if its name ended in '/'), so the
// names are compared in plain order.
void refuse_duplicate_names(const tree_create_list *list)
{
    if (list->count < 2)
        return;
    // Pointers are sorted, so the entries stay where they are. Tree order would give file "a",
    // file "a.b", directory "a", with the two equal names apart; here they become neighbours.
    auto **by_name =
        static_cast<tree_create_entry **>(mem_alloc(list->count * sizeof(tree_create_entry *)));
    for (size_t i = 0; i < list->count; i++)
        by_name[i] = &list->entries[i];
    compat_sort(by_name, list->count, sizeof(tree_create_entry *), name_order_cmp);
    // Equal names are adjacent by now, so comparing each one with its predecessor finds every
    // duplicate.
    for (size_t i = 1; i < list->count; i++)
        if (!name_order_cmp(&by_name[i - 1], &by_name[i]))
            fatal_exit("input error: the name '%s' is given more than once", by_name[i]->path);
    free(by_name);
}

void write_tree(tree_create_list *list)
{
    // Must come before anything is stored, since a duplicate is fatal and may leave no tree
    // behind.
    refuse_duplicate_names(list);
    compat_sort(list->entries, list->count, sizeof(tree_create_entry), tree_entry_order_cmp);

    size_t room = 0;
    // The 32 is an allowance per entry for the mode, the space, the NUL and the raw id. The length
    // that gets stored comes from the appends below, not from this estimate.
    for (size_t i = 0; i < list->count; i++)
        room += list->entries[i].path_length + 32;
    text_buf text;
    tbuf_scope release(text);
    tbuf_setup(&text, room);
    for (size_t i = 0; i < list->count; i++) {
        const tree_create_entry &entry = list->entries[i];
        // The mode is printed anew from its number, so leading zeros in the input vanish: 0100644
        // and 100644 give the same bytes.
        tbuf_printf(&text, "%o ", entry.mode);
        // The extra byte is the name's own NUL, which separates it from the raw id that follows.
        tbuf_append(&text, entry.path, entry.path_length + 1);
        tbuf_append(&text, entry.id.hash, content_id_size);
    }
    content_id id;
    if (odb_write_object(text.data, text.length, obj_type_name(obj_type_tree), &id) < 0)
        fatal_exit("unable to write the tree object");
    out_printf("%s\n", hex_from_content_id(id));
    out_end_record();
    release_entries(list);
}

// The type a mode calls for.
int type_for_mode(unsigned mode)
{
    // Only the type bits count here, so whatever is neither a directory nor nested falls through
    // to blob. add_record has refused non-canonical modes before it asks.
    if ((mode & tree_mode_type_mask) == tree_mode_dir)
        return obj_type_tree;
    if ((mode & tree_mode_type_mask) == tree_mode_nested)
        return obj_type_commit;
    return obj_type_blob;
}

// The modes a tree entry is written with: any other makes a tree that the
// object checks find bad.
bool mode_is_canonical(unsigned mode)
{
    // Whole values are compared, not just the type bits: a file mode with unusual permission bits
    // is refused too.
    switch (mode) {
    case tree_mode_dir:
    case tree_mode_file:
    case tree_mode_executable:
    case tree_mode_symlink:
    case tree_mode_nested:
        return true;
    default:
        return false;
    }
}

// Never returns, so add_record can use what it has just tested without another branch.
VOK_NORETURN void format_error(const char *record)
{
    fatal_exit("input format error: %s", record);
}

// Checks that the name is one path component a tree can hold.
void check_name(const char *path, size_t length)
{
    if (!length)
        fatal_exit("input error: an entry has an empty name");
    if (memchr(path, '\0', length))
        fatal_exit("input error: the name '%s' holds a NUL byte", path);
    if (memchr(path, '/', length))
        fatal_exit("input error: the name '%s' holds a '/'", path);
    // strcmp sees the whole name only because the test above has ruled out a NUL inside it.
    if (!strcmp(path, ".") || !strcmp(path, ".."))
        fatal_exit("input error: '%s' cannot be the name of an entry", path);
}

// Parses one record (length bytes, NUL after them) and appends its entry.
void add_record(tree_create_list *list, const char *record, size_t length, int unquote,
                int allow_missing)
{
    const char *end = record + length;
    const char *scan = record;
    unsigned mode = 0;
    while (scan < end && *scan >= '0' && *scan <= '7') {
        // Tested before multiplying, so the result is at most 07777777 * 8 + 7 = 16777215 and
        // cannot overflow. For "100644" the value runs 1, 8, 64, 518, 4148, 33188.
        if (mode > 07777777)
            format_error(record);
        mode = mode * 8 + static_cast<unsigned>(*scan - '0');
        scan++;
    }
    if (scan == record || scan == end || *scan != ' ')
        format_error(record);
    // The type word is only marked out here. It is compared later, once the mode is known to be
    // valid and says which word to expect.
    const char *type_word = ++scan;
    const char *type_end = static_cast<const char *>(memchr(scan, ' ', size_t(end - scan)));
    if (!type_end)
        format_error(record);
    scan = type_end + 1;
    content_id id;
    // The length test comes first so that reading the id and the tab stays inside the record. A
    // record that ends right after the tab passes here with an empty name, which check_name
    // refuses.
    if (end - scan < static_cast<long>(content_id_hex_size) + 1 ||
        hex_to_content_id(scan, id.hash) || scan[content_id_hex_size] != '\t')
        format_error(record);
    const char *path = scan + content_id_hex_size + 1;
    size_t path_length = size_t(end - path);

    text_buf unquoted;
    tbuf_scope release(unquoted);
    // With -z no unquoting takes place and a leading '"' is part of the name. Otherwise the
    // closing quote must be the last byte of the record, or the name is refused.
    if (unquote && path_length && *path == '"') {
        const char *after;
        if (quote_c_parse(&unquoted, path, &after) || after != end)
            fatal_exit("invalid quoting of the name in: %s", record);
        path = unquoted.data;
        path_length = unquoted.length;
    }
    check_name(path, path_length);
    if (!mode_is_canonical(mode))
        fatal_exit("input error: entry '%s' has the mode %o, which is not a tree entry mode",
                   path, mode);

    int expected = type_for_mode(mode);
    const char *expected_word = obj_type_name(expected);
    size_t type_length = size_t(type_end - type_word);
    // The lengths are compared first, so neither "tre" nor "trees" passes for "tree".
    if (type_length != strlen(expected_word) || memcmp(type_word, expected_word, type_length))
        fatal_exit("entry '%s' has the type '%.*s' where its mode calls for '%s'", path,
                   static_cast<int>(type_length), type_word, expected_word);

    // An absent object is accepted with --missing, and for a nested commit even without it. An
    // object that is present must have the type its mode calls for, whatever the options.
    if (!odb_has_object(id)) {
        if (!allow_missing && expected != obj_type_commit)
            fatal_exit("entry '%s': object %s is not in the store", path, hex_from_content_id(id));
    } else {
        int found = odb_object_type(id, nullptr);
        if (found < 0)
            fatal_exit("entry '%s': cannot read the type of object %s", path,
                       hex_from_content_id(id));
        if (found != expected)
            fatal_exit("entry '%s': object %s is a %s, not a %s", path, hex_from_content_id(id),
                       obj_type_name(found), expected_word);
    }

    mem_grow_array(list->entries, list->count + 1, list->capacity);
    // Taken only after the growth above, which may move the array.
    tree_create_entry &entry = list->entries[list->count++];
    entry.mode = mode;
    entry.id = id;
    entry.path_length = path_length;
    // The list needs its own copy: path points into the record buffer, which the next line
    // overwrites, or into the unquoted text, which is released on return.
    entry.path = mem_dup_bytes(path, path_length);
}

} // namespace

// Takes pointers to the entries themselves, unlike name_order_cmp, so the two comparators cannot
// be exchanged.
int tree_entry_order_cmp(const void *a, const void *b)
{
    const auto *one = static_cast<const tree_create_entry *>(a);
    const auto *two = static_cast<const tree_create_entry *>(b);
    return idx_cmp_tree_order(one->path, one->path_length, one->mode, two->path, two->path_length,
                              two->mode);
}

int tree_create_command(int argc, const char **argv, const char *prefix)
{
    int nul_records = 0;
    int allow_missing = 0;
    int batch = 0;
    const opt_desc options[] = {
        opt_entry_bool('z', nullptr, &nul_records, "input is NUL terminated"),
        opt_entry_bool(0, "missing", &allow_missing, "allow missing objects"),
        opt_entry_bool(0, "batch", &batch, "allow creation of more than one tree"),
        opt_entry_end(),
    };
    cfg_read_all(cfg_default_handler, nullptr);
    argc = opt_parse_args(argc, argv, prefix, options, mktree_usage, 0);
    if (argc)
        opt_usage_exit(mktree_usage, options);
    int terminator = nul_records ? '\0' : '\n';

    tree_create_list list;
    text_buf record;
    tbuf_scope release(record);
    while (tbuf_read_line(&record, stdin, terminator) != EOF) {
        if (!record.length) {
            if (!batch)
                fatal_exit("input format error: an empty line is only allowed in batch mode");
            // In batch mode an empty line ends a tree even if no entry came before it, so two
            // empty lines in a row store an empty tree.
            write_tree(&list);
            continue;
        }
        add_record(&list, record.data, record.length, !nul_records, allow_missing);
    }
    // The loop ends alike on end of input and on a read error. Telling them apart before the last
    // write keeps a cut-off listing from being stored as a tree.
    if (ferror(stdin))
        fatal_errno_exit("cannot read standard input");
    // Without batch mode even empty input yields a tree, the empty one. In batch mode a last tree
    // without its closing empty line is still written, while input that ends in an empty line adds
    // no extra tree.
    if (!batch || list.count)
        write_tree(&list);
    free(list.entries);
    return 0;
}
