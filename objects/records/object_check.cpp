/*
 * Checks loaded objects for malformed content and lists the objects they point to.
 * objchk_check_object picks the check by the object's type and passes each finding to the caller's
 * report function, whose return values make up the result, zero meaning no complaint. Tree checks
 * look at all entries before reporting, while commit checks walk the text front to back with one
 * cursor and return the first nonzero report of an identity or the first other failure.
 * objchk_for_each_link works apart from these checks: it loads the object itself and calls back
 * for its direct links, without descending. objchk_print_problem is a ready-made report function
 * that prints.
 */
#include "objects/records/object_check.h"

#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "base/report/report.h"
#include "base/text/text_buf.h"
#include "objects/commit/commit.h"
#include "objects/records/tag.h"
#include "objects/store/object_store.h"
#include "objects/tree/tree.h"

// Optional extra test of entry names: null means no rule, and a zero return refuses the name. It
// is asked only in strict checks and never for an empty name.
int (*objchk_entry_name_rule)(const char *name, size_t length) = nullptr;

namespace {

// A plain range test, so a negative char needs no cast first, as it would with the C library's
// isdigit.
bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Whether the tree's content is at hand, reading it first when the record
// has none; false after a message when it cannot be read.
bool tree_ready(tree_rec *tree)
{
    return tree->object.parsed || tree_load(tree) == 0;
}

// Mode 100664 passes only when strict is zero; the other accepted modes pass either way.
bool mode_allowed(uint32_t mode, int strict)
{
    switch (mode) {
    case tree_mode_dir:
    case tree_mode_file:
    case tree_mode_executable:
    case tree_mode_symlink:
    case tree_mode_nested:
        return true;
    case 0100664:
        return !strict;
    default:
        return false;
    }
}

// Collects findings as flags over the whole tree and reports afterwards, so a kind of problem is
// reported once however many entries show it. The result is the sum of what report returned: with
// a function returning 1 each time, a tree with a slash in a name and a duplicate gives 2.
// Warnings count in the sum like errors.
int check_tree(tree_rec *tree, int strict, objchk_report_fn report)
{
    bool unusable_name = false;
    repo_object *object = &tree->object;
    if (!tree_ready(tree))
        return report(object, objchk_error, "cannot read the tree");
    // The reader dies on entries it cannot decode; hostile data is reported
    // here instead.
    if (treerd_check_buffer(tree->buffer, tree->size) < 0)
        return report(object, objchk_error, "corrupt tree entries");

    bool full_path = false, empty_name = false, zero_padded = false, bad_mode = false;
    bool duplicate = false, unordered = false;
    tree_reader reader;
    treerd_init(&reader, tree->buffer, tree->size);
    tree_item previous{};
    size_t previous_length = 0;
    tree_item item;
    // The loop tests the bytes left rather than the result of treerd_next, because the raw first
    // byte of an entry has to be read before the reader moves past it.
    while (reader.size) {
        // A leading zero is lost once the mode is a number: "040000" and "40000" give the same
        // value, so only the text can tell them apart.
        bool padded = reader.position[0] == '0';
        treerd_next(&reader, &item);
        size_t length = tree_item_name_length(item);
        if (memchr(item.path, '/', length))
            full_path = true;
        if (!length)
            empty_name = true;
        if (padded)
            zero_padded = true;
        if (!mode_allowed(item.mode, strict))
            bad_mode = true;
        if (strict && length && objchk_entry_name_rule && !objchk_entry_name_rule(item.path, length))
            unusable_name = true;
        // The first entry has no predecessor, which the null path of the zeroed item shows. Equal
        // names are caught first, whatever their modes, so such a pair counts as a duplicate and
        // not also as out of order.
        if (previous.path) {
            if (previous_length == length && !memcmp(previous.path, item.path, length))
                duplicate = true;
            else if (idx_cmp_tree_order(previous.path, previous_length, previous.mode,
                                        item.path, length, item.mode) >= 0)
                unordered = true;
        }
        previous = item;
        previous_length = length;
    }

    int result = 0;
    if (full_path)
        result += report(object, objchk_warning, "has an entry name holding a slash");
    if (empty_name)
        result += report(object, objchk_warning, "has an entry with an empty name");
    if (zero_padded)
        result += report(object, objchk_warning, "has a mode written with a leading zero");
    if (bad_mode)
        result += report(object, objchk_warning, "has an entry with an unusable mode");
    if (duplicate)
        result += report(object, objchk_error, "has two entries of the same name");
    if (unordered)
        result += report(object, objchk_error, "has entries out of order");
    if (unusable_name)
        result += report(object, objchk_error, "has an entry name that may not be checked out");
    return result;
}

// Needs a commit that was read before with its text kept, since nothing is loaded here. The text
// is checked against the record built from it, so both must belong to the same reading.
int check_commit(commit_rec *commit, objchk_report_fn report)
{
    repo_object *object = &commit->object;
    const char *at = commit->text;
    if (!at)
        return report(object, objchk_error, "the commit text was not kept");
    if (commit->date == UINT32_MAX)
        return report(object, objchk_error, "has a committer date beyond range");

    content_id tree_id;
    // The keyword with its space takes 5 characters and the id 40 hex digits, so the newline
    // stands at index 45 and the next line starts at 46. For a parent line the keyword takes 7,
    // which gives 47 and 48.
    if (strncmp(at, commit_tree_keyword, 5) || hex_to_content_id(at + 5, tree_id.hash) < 0 ||
        at[45] != '\n')
        return report(object, objchk_error, "does not start with a well-formed tree line");
    at += 46;

    unsigned lines = 0;
    while (!strncmp(at, commit_parent_keyword, 7)) {
        content_id parent_id;
        if (hex_to_content_id(at + 7, parent_id.hash) < 0 || at[47] != '\n')
            return report(object, objchk_error, "has a malformed parent line");
        at += 48;
        lines++;
    }

    // A graft replaces the parents written in the text, so the recorded list is then measured
    // against the graft and the number of parent lines is ignored. A negative parent_count stands
    // for no parents here. Without a graft, two parent lines with only one recorded parent are an
    // error.
    unsigned parents = commit_chain_length(commit->parents);
    if (graft_entry *graft = commit_graft_lookup(object->id)) {
        unsigned expected =
            graft->parent_count < 0 ? 0 : static_cast<unsigned>(graft->parent_count);
        if (parents != expected)
            return report(object, objchk_error, "has parents that do not match its graft");
    } else if (parents != lines) {
        return report(object, objchk_error, "has parents that could not be recorded");
    }

    if (strncmp(at, commit_author_keyword, 7))
        return report(object, objchk_error, "lacks the author line");
    at += 7;
    if (int problem = objchk_check_identity(&at, object, report))
        return problem;
    if (strncmp(at, commit_committer_keyword, 10))
        return report(object, objchk_error, "lacks the committer line");
    at += 10;
    if (int problem = objchk_check_identity(&at, object, report))
        return problem;

    // The tree line was well formed, yet the record got no tree; the id parsed from the text is
    // kept for this message.
    if (!commit->tree)
        return report(object, objchk_error, "names the tree %s, which is not usable as a tree",
                      hex_from_content_id(tree_id));
    return 0;
}

} // namespace

// Checks one identity up to and including its newline. In "Ann <a@x> 12 +0000" the name stops at
// index 4 with a space before it, the e-mail runs to '>', then come one space, the date, one space
// and the zone. The cursor moves only on success, to the start of the next line; after a problem
// it stays where it was.
int objchk_check_identity(const char **cursor, repo_object *object, objchk_report_fn report)
{
    // The name and the e-mail each end at the first of these.
    static const char stops[] = "<>\n";
    static const char no_space[] = "identity: no space between the name and the e-mail";
    const char *at = *cursor;
    if (*at == '<' || *at == '\n')
        return report(object, objchk_error, no_space);
    // An empty name (a line starting with '>') has no space before its end.
    size_t name = strcspn(at, stops);
    if (!name || at[name - 1] != ' ')
        return report(object, objchk_error, no_space);
    at += name;
    if (*at != '<')
        return report(object, objchk_error, "identity: no e-mail address");
    at++;
    at += strcspn(at, stops);
    if (*at != '>')
        return report(object, objchk_error, "identity: unterminated e-mail address");
    at++;
    if (*at != ' ')
        return report(object, objchk_error, "identity: no space before the date");
    at++;
    // A lone 0 is a valid date, while 012 is refused.
    if (at[0] == '0' && at[1] != ' ')
        return report(object, objchk_error, "identity: date with a leading zero");
    while (is_digit(*at))
        at++;
    if (*at != ' ')
        return report(object, objchk_error, "identity: malformed date");
    at++;
    // The tests run left to right and each stops at a NUL, so a text that ends early is not read
    // past its end. Sign, four digits and newline make the 6 characters skipped below.
    if ((at[0] != '+' && at[0] != '-') || !is_digit(at[1]) || !is_digit(at[2]) ||
        !is_digit(at[3]) || !is_digit(at[4]) || at[5] != '\n')
        return report(object, objchk_error, "identity: malformed time zone");
    *cursor = at + 6;
    return 0;
}

int objchk_check_object(repo_object *object, int strict, objchk_report_fn report)
{
    // The report function gets a null object here, so it must cope with one.
    if (!object)
        return report(nullptr, objchk_error, "no object to check");
    switch (object->type) {
    case obj_type_blob:
        return 0;
    case obj_type_tree:
        // The casts rely on each record type starting with its repo_object.
        return check_tree(reinterpret_cast<tree_rec *>(object), strict, report);
    case obj_type_commit:
        return check_commit(reinterpret_cast<commit_rec *>(object), report);
    case obj_type_tag:
        if (!reinterpret_cast<tag_rec *>(object)->tagged)
            return report(object, objchk_error, "names no usable tagged object");
        return 0;
    default:
        return report(object, objchk_error, "has the unknown type %u",
                      static_cast<unsigned>(object->type));
    }
}

// Calls link for each direct link. A negative return stops the walk and is passed on; otherwise
// the first nonzero return is kept while the remaining links are still visited, so returns of 0, 2
// and 5 give 2.
int objchk_for_each_link(repo_object *object, objchk_link_fn link, void *data)
{
    if (!object)
        return -1;
    switch (object->type) {
    case obj_type_commit: {
        auto *commit = reinterpret_cast<commit_rec *>(object);
        if (commit_load(commit) < 0)
            return -1;
        if (!commit->tree)
            return report_error("commit %s names no usable tree", hex_from_content_id(object->id));
        int result = link(&commit->tree->object, obj_type_tree, data);
        if (result < 0)
            return result;
        for (commit_chain *parent = commit->parents; parent; parent = parent->next) {
            int step = link(&parent->item->object, obj_type_commit, data);
            if (step < 0)
                return step;
            if (!result)
                result = step;
        }
        return result;
    }
    case obj_type_tree: {
        auto *tree = reinterpret_cast<tree_rec *>(object);
        if (tree_load(tree) < 0)
            return -1;
        // Checked before reading, since the reader ends the program on entries it cannot decode,
        // while here the caller gets a failure back.
        if (treerd_check_buffer(tree->buffer, tree->size) < 0)
            return report_error("tree %s is corrupt", hex_from_content_id(object->id));
        tree_reader reader;
        treerd_init(&reader, tree->buffer, tree->size);
        tree_item item;
        int result = 0;
        while (treerd_next(&reader, &item)) {
            repo_object *target = nullptr;
            int type = 0;
            // Only the type bits choose the kind, so permission bits, even unusual ones, do not
            // matter here.
            uint32_t kind = item.mode & tree_mode_type_mask;
            if (kind == tree_mode_dir) {
                // Casting the record pointer keeps a null result null, which the test for a
                // missing target below depends on.
                target = reinterpret_cast<repo_object *>(tree_find_or_make(*item.id));
                type = obj_type_tree;
            } else if (kind == tree_mode_regular || kind == tree_mode_symlink) {
                target = reinterpret_cast<repo_object *>(blob_find_or_make(*item.id));
                type = obj_type_blob;
            } else if (kind == tree_mode_nested) {
                continue;
            } else {
                report_error("tree %s has the entry '%s' with the unknown mode %o",
                             hex_from_content_id(object->id), item.path, item.mode);
                // A bad entry makes the whole result -1 but does not end the walk, so the links
                // after it are still reported. Later returns cannot replace the -1, as only a zero
                // result is overwritten.
                result = -1;
                continue;
            }
            if (!target) {
                // The id is known as another kind; find-or-make said so.
                result = -1;
                continue;
            }
            int step = link(target, type, data);
            if (step < 0)
                return step;
            if (!result)
                result = step;
        }
        return result;
    }
    case obj_type_blob:
        return 0;
    case obj_type_tag: {
        auto *tag = reinterpret_cast<tag_rec *>(object);
        if (tag_load(tag) < 0)
            return -1;
        if (!tag->tagged)
            return report_error("tag %s names no usable object", hex_from_content_id(object->id));
        // A tag may point to an object of any kind, so no fixed type is passed as with the links
        // of commits and trees.
        return link(tag->tagged, obj_link_any_type, data);
    }
    default:
        return report_error("object %s has an unknown type", hex_from_content_id(object->id));
    }
}

// Returns 1 for each problem, so that the sum in a tree check is the number of problems printed. A
// null object gets a general prefix instead of an id.
int objchk_print_problem(repo_object *object, int severity, const char *format, ...)
{
    text_buf message;
    tbuf_scope release(message);
    tbuf_setup(&message, 256);
    if (object)
        tbuf_printf(&message, "object %s: ", hex_from_content_id(object->id));
    else
        tbuf_append_text(&message, "object check: ");
    va_list args;
    va_start(args, format);
    tbuf_vprintf(&message, format, args);
    va_end(args);
    // The finished text goes through "%s", because a percent sign in it, say from an entry name,
    // would otherwise be read as a format.
    report_error("%s", message.data);
    return 1;
}
