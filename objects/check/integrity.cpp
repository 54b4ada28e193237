// The integrity check: reading and checking stored objects, following
// links from the roots, and reporting what is missing or left over.
#include "objects/check/integrity.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/files/io.h"
#include "base/files/path.h"
#include "base/output/output.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/text_buf.h"
#include "objects/check/tree_depth.h"
#include "objects/commit/commit.h"
#include "objects/hash/content_id.h"
#include "objects/pack/pack_read.h"
#include "objects/pack/pack_verify.h"
#include "objects/records/object_check.h"
#include "objects/records/tag.h"
#include "objects/store/blob_stream.h"
#include "objects/store/loose_scan.h"
#include "objects/store/object_store.h"
#include "objects/tree/tree.h"
#include "platform/platform.h"

namespace {

// The check in progress, for the report callback of the object checks.
integ_state *current_state;

// Reads the object: from its loose file, or from the store. The content in
// a new buffer with its type and size, or null.
void *read_object(const content_id &id, const char *loose_path, int *type, unsigned long *size)
{
    // Without a loose path the store picks the copy to read. With one, exactly that file is read,
    // so a damaged loose file isn't hidden by a good copy elsewhere.
    if (!loose_path)
        return odb_read_object_raw(id, type, size);
    text_buf file;
    tbuf_scope release(file);
    if (tbuf_read_path(&file, loose_path, 0) < 0)
        return nullptr;
    return loose_unpack_whole(id, file.data, file.length, type, size);
}

// Checks the object in pieces when it is a large blob (from its loose
// file, or from the store), so that its content is never held whole: 1
// with *sound set, or 0 when it is no large blob and nothing was checked.
int check_large_blob(const content_id &id, const char *loose_path, bool *sound)
{
    unsigned long size = 0;
    odb_stream *stream = nullptr;
    if (loose_path) {
        stream = odb_stream_open_large_loose(id, loose_path, &size);
    } else if (odb_is_large_blob(id, &size)) {
        // The store hands back the type on opening; a stream that turns out not to be a blob is
        // closed and treated as if none had been opened, which sends the caller to the
        // whole-object path.
        int type = 0;
        stream = odb_stream_open(id, &type, &size);
        if (stream && type != obj_type_blob) {
            odb_stream_close(stream);
            stream = nullptr;
        }
    }
    if (!stream)
        return 0;
    *sound = !odb_stream_check_rest(stream);
    return 1;
}

// Gives a tree whose buffer was dropped its content again: 0, or -1.
int reload_tree(tree_rec *tree)
{
    // A buffer still in place is used as it is; otherwise the content is read and hashed again,
    // since it comes from the store a second time.
    if (tree->buffer)
        return 0;
    int type = 0;
    unsigned long size = 0;
    void *data = odb_read_object_raw(tree->object.id, &type, &size);
    if (!data)
        return -1;
    // tree_set_buffer takes a 32-bit size, so a larger one is refused before the cast: 4294967296
    // would turn into 0. On this path the tree keeps its null buffer and the data is freed here.
    if (type != obj_type_tree || size > UINT32_MAX ||
        odb_check_hash(tree->object.id, data, size, obj_type_name(type)) < 0) {
        free(data);
        return -1;
    }
    tree->object.parsed = 0;
    tree_set_buffer(tree, data, static_cast<uint32_t>(size));
    return 0;
}

// Frees the content but leaves parsed set, so the object still counts as read. Whoever needs the
// entries again has to call reload_tree first. Objects of other types pass through untouched.
void drop_tree_buffer(repo_object *object)
{
    if (object->type != obj_type_tree)
        return;
    // The cast relies on the repo_object being the first member of tree_rec; the commit and tag
    // casts in integ_check_object rely on the same layout.
    auto *tree = reinterpret_cast<tree_rec *>(object);
    free(tree->buffer);
    tree->buffer = nullptr;
    tree->size = 0;
}

// Callback for objchk_check_object. A warning is printed and returns 0, leaving error_bits alone;
// any other severity sets the object bit and returns 1. The message is formatted here first and
// passed on through "%s", so a percent sign inside it isn't read as a format again. Text beyond
// 4095 bytes is cut.
int report_problem(repo_object *object, int severity, const char *format, ...)
{
    char text[4096];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (severity == objchk_warning) {
        integ_print_object_problem(object, "warning in ", "%s", text);
        return 0;
    }
    // The callback gets no state argument, so it takes the one that integ_check_object sets for
    // the length of the check.
    if (current_state)
        current_state->error_bits |= integ_bit_objects;
    integ_print_object_problem(object, "error in ", "%s", text);
    return 1;
}

// Records that some checked object refers to this one, whether or not the referrer is reachable
// itself. A null object is a link that led to no record; the 1 makes integ_check_object report
// broken links.
int mark_used(repo_object *object, int type, void *data)
{
    (void)type;
    (void)data;
    if (!object)
        return 1;
    object->used = 1;
    return 0;
}

// Unpacks the pair built in integ_follow_links: the state first, then the object whose links are
// being walked, which becomes the referrer in messages.
int mark_reachable_link(repo_object *object, int type, void *data)
{
    auto *pair = static_cast<std::pair<integ_state *, repo_object *> *>(data);
    return integ_mark_reachable(pair->first, object, type, pair->second);
}

// The id is null when the link gave no object at all, and the second line then names the expected
// type alone. The width of 7 fits "unknown", so shorter words line up with it.
void print_broken_link(repo_object *referrer, const char *type_word, const content_id *id)
{
    out_printf("broken link from %7s %s\n", integ_type_word(referrer),
              hex_from_content_id(referrer->id));
    if (id)
        out_printf("              to %7s %s\n", type_word, hex_from_content_id(*id));
    else
        out_printf("              to %7s\n", type_word);
}

// Saves a dangling object below the lost-found directory.
void save_lost(const repo_object *object, const char *repo_dir)
{
    std::string path = std::string(repo_dir) + "/lost-found/" +
                       (object->type == obj_type_commit ? "commit/" : "other/") +
                       hex_from_content_id(object->id);
    // A directory that can't be made costs just this one object: the error is reported and the run
    // goes on. Failures to open, read or write after this point end the program.
    if (path_make_parent_dirs_copy(path.c_str())) {
        report_error("could not create lost-found directory for %s", path.c_str());
        return;
    }
    FILE *out = win_open_stream(path.c_str(), "w");
    if (!out)
        fatal_errno_exit("could not open '%s'", path.c_str());
    // A blob is saved as its content, ready for use; for the other types the file holds the id in
    // hex and a newline.
    if (object->type == obj_type_blob) {
        int type = 0;
        unsigned long size = 0;
        void *data = odb_read_object_raw(object->id, &type, &size);
        if (!data)
            fatal_exit("could not read '%s'", hex_from_content_id(object->id));
        // fwrite returns 0 for an item of size 0, which would look like a failed write, so an
        // empty blob skips the call and leaves an empty file.
        if (size && out_fwrite(data, size, 1, out) != 1)
            fatal_errno_exit("could not write '%s'", path.c_str());
        free(data);
    } else {
        out_fprintf(out, "%s\n", hex_from_content_id(object->id));
    }
    if (ferror(out) | fclose(out))
        fatal_errno_exit("could not finish '%s'", path.c_str());
}

// The path is an own copy because the check runs after scan_entry has returned.
struct collected {
    content_id id;
    std::string path;
};

// Passed through loose_scan as the callback data: scan_entry fills the batch and check_batch
// empties it.
struct scan_context {
    integ_state *state;
    std::vector<collected> batch;
};

// Sorting makes the order within a batch follow the paths and not the order of the directory
// listing. Results of the single checks are dropped here, because integ_check_object has already
// reported them and set the error bits.
void check_batch(scan_context *context)
{
    std::sort(context->batch.begin(), context->batch.end(),
              [](const collected &a, const collected &b) { return a.path < b.path; });
    for (const collected &item : context->batch)
        integ_check_object(context->state, item.id, item.path.c_str());
    context->batch.clear();
}

int scan_entry(const loose_scan_entry &entry, void *data)
{
    auto *context = static_cast<scan_context *>(data);
    content_id id;
    size_t length = strlen(entry.name);
    // The name lacks two of the hex digits; they come from entry.fanout, and loose_entry_id joins
    // the two parts.
    if (length == content_id_hex_size - 2) {
        // A name of the right length that is no id is reported like any
        // other stray name; the objects after it are still checked.
        if (loose_entry_id(entry.fanout, entry.name, &id)) {
            context->batch.push_back({id, entry.path});
            // The limit bounds the memory held for ids and paths. With 2500 objects, two batches
            // of 1024 are checked from here and the remaining 452 by the last call in
            // integ_scan_object_dir.
            if (context->batch.size() >= 1024)
                check_batch(context);
            return 0;
        }
    } else if (loose_is_temp_name(entry.name)) {
        // Temporary files are passed over without a message.
        return 0;
    }
    con_print_stream(stderr, "bad sha1 file: %s\n", entry.path);
    return 0;
}

void directory_done(const char *dir_path, unsigned index, void *data)
{
    (void)index;
    auto *context = static_cast<scan_context *>(data);
    if (context->state->verbose)
        con_print_stream(stderr, "Checking directory %s\n", dir_path);
}

} // namespace

// Type 0 means that the type isn't known yet. The result is non-null in every case, so callers can
// print it with "%s" directly.
const char *integ_type_word(const repo_object *object)
{
    const char *word = obj_type_name(object->type);
    return word && object->type ? word : "unknown";
}

// The object may be null; then the prefix and the text are printed without a type and an id.
void integ_print_object_problem(repo_object *object, const char *prefix, const char *format, ...)
{
    char text[4096];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (object)
        con_print_stream(stderr, "%s%s %s: %s\n", prefix, integ_type_word(object),
                         hex_from_content_id(object->id), text);
    else
        con_print_stream(stderr, "%s%s\n", prefix, text);
}

// Sets the object bit, which the warning path of report_problem doesn't do. The fixed -1 lets a
// caller pass the failure on in one statement.
int integ_object_error(integ_state *state, repo_object *object, const char *format, ...)
{
    char text[4096];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    state->error_bits |= integ_bit_objects;
    integ_print_object_problem(object, "error in ", "%s", text);
    return -1;
}

repo_object *integ_load_object(const content_id &id)
{
    // Being in the table isn't enough: a record can exist merely because another object links to
    // it, so it has to be parsed before it is returned without reading.
    repo_object *known = obj_table_find(id);
    if (known && known->parsed)
        return known;
    int type = 0;
    unsigned long size = 0;
    void *data = odb_read_object_raw(id, &type, &size);
    if (!data)
        return nullptr;
    const char *word = obj_type_name(type);
    repo_object *object = nullptr;
    // obj_build_from_data sets this when the object has taken over the buffer. Freeing it then
    // would leave the object with a dead pointer; not freeing it otherwise would leak.
    int kept = 0;
    // The hash is compared before the data is parsed, so content that doesn't match its id builds
    // no object and the caller gets null.
    if (type > 0 && word && odb_check_hash(id, data, size, word) >= 0)
        object = obj_build_from_data(id, type, size, data, &kept);
    if (!kept)
        free(data);
    return object;
}

int integ_check_object(integ_state *state, const content_id &id, const char *loose_path)
{
    repo_object *known = obj_table_find(id);
    // An object met again, for example in a pack after its loose file, is not read a second time.
    if (known && (known->marks & integ_mark_checked))
        return 0;
    int type = 0;
    unsigned long size = 0;
    repo_object *object = nullptr;
    bool sound = false;
    void *data = nullptr;
    // A large blob is hashed in pieces and leaves data null, which skips the block for whole
    // objects below. An unsound one leaves object null as well and ends in the common error path.
    if (check_large_blob(id, loose_path, &sound)) {
        blob_rec *blob = sound ? blob_find_or_make(id) : nullptr;
        if (blob && !blob_mark_parsed(blob))
            object = &blob->object;
    } else {
        data = read_object(id, loose_path, &type, &size);
    }
    if (data) {
        const char *word = obj_type_name(type);
        if (type > 0 && word && odb_check_hash(id, data, size, word) >= 0) {
            int kept = 0;
            object = obj_build_from_data(id, type, size, data, &kept);
            if (!kept)
                free(data);
        } else {
            free(data);
        }
    }
    // Unreadable data, a wrong hash and content that can't be parsed all arrive here with a null
    // object and share one message; the path is added when a loose file was named.
    if (!object) {
        state->error_bits |= integ_bit_objects;
        report_error("%s: object corrupt or missing%s%s", hex_from_content_id(id),
                     loose_path ? ": " : "", loose_path ? loose_path : "");
        return -1;
    }
    if (object->marks & integ_mark_checked)
        return 0;
    object->marks |= integ_mark_checked;
    if (state->verbose)
        con_print_stream(stderr, "Checking %s %s\n", integ_type_word(object),
                         hex_from_content_id(object->id));

    // Has to run while a tree still has its buffer, which is dropped further down. The used flags
    // set here later keep linked objects out of the dangling list.
    if (objchk_for_each_link(object, mark_used, nullptr))
        integ_object_error(state, object, "broken links");
    current_state = state;
    int problems = objchk_check_object(object, state->strict, report_problem);
    current_state = nullptr;

    if (object->type == obj_type_tree) {
        // The directories are noted before the buffer goes. Dropping it keeps memory use from
        // growing with the content of all trees; integ_follow_links loads each one again when
        // needed.
        integ_note_tree_dirs(reinterpret_cast<tree_rec *>(object));
        drop_tree_buffer(object);
    } else if (object->type == obj_type_commit) {
        auto *commit = reinterpret_cast<commit_rec *>(object);
        // The text is no longer needed after the check, while the parsed parents stay for the root
        // test here and for following links later.
        free(commit->text);
        commit->text = nullptr;
        if (state->show_roots && !commit->parents)
            out_printf("root %s\n", hex_from_content_id(object->id));
    } else if (object->type == obj_type_tag) {
        auto *tag = reinterpret_cast<tag_rec *>(object);
        if (state->show_tags && tag->tagged)
            out_printf("tagged %s %s (%s) in %s\n", integ_type_word(tag->tagged),
                      hex_from_content_id(tag->tagged->id), tag->name ? tag->name : "",
                      hex_from_content_id(object->id));
    }
    return problems ? -1 : 0;
}

void integ_scan_object_dir(integ_state *state, const char *object_dir)
{
    if (state->verbose)
        con_print_stream(stderr, "Checking object directory %s\n", object_dir);
    scan_context context{state, {}};
    loose_scan(object_dir, scan_entry, directory_done, &context);
    // Checks what is left below the batch limit; without it, the last objects of the directory
    // would be skipped.
    check_batch(&context);
}

void integ_check_packs(integ_state *state)
{
    // The list has to be built before pack_list_head is walked.
    pack_prepare_list();
    for (pack_handle *pack = pack_list_head; pack; pack = pack->next) {
        // A pack that fails as a whole sets the error bit, but its objects are still checked one
        // by one in the second loop.
        if (pack_check_integrity(pack))
            state->error_bits |= integ_bit_objects;
    }
    for (pack_handle *pack = pack_list_head; pack; pack = pack->next) {
        if (packidx_load(pack))
            continue;
        for (uint32_t i = 0; i < pack->object_count; i++) {
            content_id id;
            memcpy(id.hash, packidx_entry_id(pack, i), content_id_size);
            // The null path makes the check read through the store. An object held by several
            // packs is checked once, thanks to its mark.
            integ_check_object(state, id, nullptr);
        }
    }
}

// Returns 0 when the object was queued or had been reached before, and 1 when the link leads to
// nothing parsed. Parsed objects alone are queued, so objects have to be checked or loaded before
// the roots are marked.
int integ_mark_reachable(integ_state *state, repo_object *object, int expected_type,
                         repo_object *referrer)
{
    if (!object) {
        if (referrer)
            print_broken_link(referrer,
                              expected_type == obj_link_any_type ? "unknown"
                                                                 : obj_type_name(expected_type),
                              nullptr);
        state->error_bits |= integ_bit_links;
        return 1;
    }
    // Comes before the test of the mark, so each referrer with a wrong expectation is reported,
    // even if the object was reached earlier by a correct link. The walk then goes on with the
    // object's real type.
    if (expected_type != obj_link_any_type && object->type && object->type != expected_type &&
        referrer)
        integ_object_error(state, referrer, "object %s is a %s, not a %s",
                           hex_from_content_id(object->id), integ_type_word(object),
                           obj_type_name(expected_type));
    // Setting the mark before queueing means that an object enters the pending list at most once,
    // however many links lead to it.
    if (object->marks & integ_mark_reached)
        return 0;
    object->marks |= integ_mark_reached;
    if (object->parsed) {
        obj_vector_append(object, nullptr, &state->pending);
        return 0;
    }
    // An unparsed object that the store does have is no broken link, so nothing is printed here;
    // integ_report_objects looks at it again.
    if (!referrer || odb_has_object(object->id))
        return 1;
    print_broken_link(referrer, integ_type_word(object), &object->id);
    state->error_bits |= integ_bit_links;
    return 1;
}

// Works off a list, not by recursion, so a long history doesn't deepen the call stack. The
// callback appends newly reached objects to the same list, and the loop ends when no new ones turn
// up.
void integ_follow_links(integ_state *state)
{
    while (state->pending.count) {
        // The pointer is copied out before the links are walked, because appending may move the
        // entries array.
        repo_object *object = state->pending.entries[--state->pending.count].item;
        std::pair<integ_state *, repo_object *> link{state, object};
        if (object->type == obj_type_tree) {
            auto *tree = reinterpret_cast<tree_rec *>(object);
            if (reload_tree(tree))
                continue;
            objchk_for_each_link(object, mark_reachable_link, &link);
            drop_tree_buffer(object);
            continue;
        }
        objchk_for_each_link(object, mark_reachable_link, &link);
    }
    // The array is released and the vector reset, so later roots can be marked and followed with
    // the same state.
    free(state->pending.entries);
    state->pending = object_vector{};
}

// Gives meaningful results after the marks are complete, that is, after integ_follow_links has
// emptied the pending list.
void integ_report_objects(integ_state *state, const char *repo_dir)
{
    unsigned size = obj_table_size();
    for (unsigned i = 0; i < size; i++) {
        repo_object *object = obj_table_slot(i);
        if (!object)
            continue;
        if (state->verbose)
            con_print_stream(stderr, "Checking %s %s\n", integ_type_word(object),
                             hex_from_content_id(object->id));
        bool reached = object->marks & integ_mark_reached;
        // Reached but unparsed means that a link names the object and its content was not read in
        // this run. That counts as missing unless a pack holds it.
        if (reached && !object->parsed) {
            if (!odb_is_packed(object->id)) {
                out_printf("missing %s %s\n", integ_type_word(object),
                          hex_from_content_id(object->id));
                state->error_bits |= integ_bit_links;
            }
            continue;
        }
        // What is unparsed and unreached is known by name alone and gets no line; what is reached
        // and parsed is in order.
        if (!object->parsed || reached)
            continue;
        // In this mode each unreachable object is listed, and the dangling line and the lost-found
        // copy are left out for it.
        if (state->show_unreachable) {
            out_printf("unreachable %s %s\n", integ_type_word(object),
                      hex_from_content_id(object->id));
            continue;
        }
        // Leaves just the tips: if an unreachable commit points to a tree, the tree is used and
        // stays silent, and the commit alone is called dangling.
        if (object->used)
            continue;
        out_printf("dangling %s %s\n", integ_type_word(object), hex_from_content_id(object->id));
        if (state->lost_found)
            save_lost(object, repo_dir);
    }
}
