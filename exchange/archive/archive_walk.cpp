// The walk that feeds a format's entry writer.
#include "exchange/archive/archive.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "base/files/io.h"
#include "base/files/path.h"
#include "base/files/temp_file.h"
#include "base/files/unfinished_file.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/text_buf.h"
#include "exchange/archive/archive_content.h"
#include "exchange/archive/archive_placeholders.h"
#include "objects/store/blob_prefetch.h"
#include "objects/store/blob_stream.h"
#include "index/attributes/attributes.h"
#include "index/convert/convert.h"
#include "index/file/path_rule.h"
#include "index/file/staging_index.h"
#include "objects/store/object_store.h"
#include "objects/tree/tree.h"
#include "platform/platform.h"

namespace {

// The attribute that leaves a path out, and the one that asks for the
// placeholders of files to be expanded.
const char ignore_attribute[] = "export-ignore";
const char substitute_attribute[] = "export-subst";
// The pieces that file content streams in.
constexpr size_t piece_size = 256 * 1024;

// Entries the walk has met but not yet written: this many, so that the
// small files among them are read ahead on other threads.
constexpr size_t entries_ahead = 128;

// An entry waiting for its turn.
struct pending_entry {
    content_id id;
    std::string path;      // archive prefix, base, name ('/' after a directory)
    std::string attr_path; // the same below the top of the commit's tree
    uint32_t mode;
    bool substitute; // placeholders are expanded
    bool as_is;      // a file that no conversion touches
    blob_fetch *job; // its content being read ahead, or null
};

struct walk_context {
    archive_args *args;
    archive_entry_fn writer;
    int writer_result;
    std::string attr_path; // the entry's path below the top of the commit's tree
    attr_check checks[2];
    staging_index *attr_index;
    std::vector<char> piece; // the buffer streamed content passes through
    std::deque<pending_entry> pending;
};

void set_attr_path(walk_context *context, const char *base, size_t base_length, const char *name,
                   size_t name_length)
{
    const archive_args *args = context->args;
    context->attr_path.assign(args->tree_path, args->tree_path_length);
    context->attr_path.append(base, base_length);
    context->attr_path.append(name, name_length);
}

void stage_attr_file(walk_context *context, const content_id &id, const std::string &path)
{
    staged_entry *entry = idx_entry_alloc(path.size());
    memcpy(entry->path, path.c_str(), path.size() + 1);
    entry->mode = tree_mode_file;
    entry->flags = idx_make_flags(path.size(), 0);
    entry->id = id;
    if (idx_insert_entry(context->attr_index, entry,
                         idx_insert_may_add | idx_insert_may_replace | idx_insert_skip_dir_check))
        free(entry);
}

// The first pass: every name must make a usable path, and the attribute
// files of the tree are gathered into the attribute index (when there is
// one). Tree entries come from anywhere; nothing is written before all of
// them passed.
int check_entry(const content_id &id, const char *base, size_t base_length, const char *name,
                uint32_t mode, int, void *data)
{
    auto *context = static_cast<walk_context *>(data);
    size_t name_length = strlen(name);
    if (memchr(name, '/', name_length) || !idx_path_component_is_valid(name, name_length)) {
        report_error("tree entry '%.*s%s' is not a valid path", int(base_length), base, name);
        return -1;
    }
    uint32_t type = mode & tree_mode_type_mask;
    if (context->attr_index && type == tree_mode_regular && !strcmp(name, attr_file_name)) {
        set_attr_path(context, base, base_length, name, name_length);
        stage_attr_file(context, id, context->attr_path);
    }
    return type == tree_mode_dir ? 1 : 0;
}

// The attribute files of the directories above the archived one (its own
// is met by the walk).
void stage_outer_attr_files(walk_context *context)
{
    const archive_args *args = context->args;
    std::string directory;
    for (size_t i = 0; i < args->tree_path_length; i++) {
        if (args->tree_path[i] != '/')
            continue;
        std::string file = directory + attr_file_name;
        content_id id;
        uint32_t mode = 0;
        if (!tree_find_path_entry(args->root_tree->object.id, file.c_str(), &id, &mode) &&
            (mode & tree_mode_type_mask) == tree_mode_regular)
            stage_attr_file(context, id, file);
        directory.assign(args->tree_path, i + 1);
    }
}

// A temporary file that the walk writes content into and reads it back
// from, removed again on every path (an exit or a signal included).
struct spool_file {
    unfinished_file *watch; // a static record, one for each file open at once
    char name[path_max_length + 1];
    int fd;
};

// Makes the spool for the entry at path: 0, or -1 after an error was
// reported.
int spool_open(spool_file *spool, unfinished_file *watch, const char *path)
{
    spool->watch = watch;
    spool->fd = temp_make_in_tmpdir(spool->name, sizeof spool->name, "vok-archive-XXXXXX");
    if (spool->fd < 0)
        return report_error("cannot make a temporary file for '%s': %s", path, strerror(errno));
    unfinished_watch(watch, spool->name, spool->fd);
    return 0;
}

void spool_remove(spool_file *spool)
{
    compat_close_descriptor(spool->fd);
    unfinished_closed(spool->watch);
    win_remove_file(spool->name);
    unfinished_done(spool->watch);
}

// The content of a spool, read from its start in pieces.
struct spool_source {
    int fd;
    uint64_t offset;
};

long read_spool(void *data, char *buffer, size_t size)
{
    auto *source = static_cast<spool_source *>(data);
    long got = win_read_at_offset(source->fd, buffer, size, source->offset);
    if (got < 0)
        return report_error("cannot read the converted content back: %s", strerror(errno));
    source->offset += static_cast<uint64_t>(got);
    return got;
}

// Expands the placeholders of what the reader produces into the file open
// at fd, a piece at a time: 0, or -1 after an error was reported.
int expand_into(walk_context *context, const char *path, odb_piece_reader *reader, int fd)
{
    archive_placeholder_stream stream;
    archive_placeholders_start(&stream, context->args->commit, path);
    text_buf out;
    tbuf_scope release(out);
    char *piece = context->piece.data();
    for (long got = 1; got;) {
        got = reader->read(reader->data, piece, context->piece.size());
        if (got < 0)
            return -1;
        if (got)
            archive_placeholders_feed(&stream, piece, static_cast<size_t>(got), &out);
        else
            archive_placeholders_end(&stream, &out);
        if (out.length && io_write_full(fd, out.data, out.length) < 0)
            return report_error("cannot write the expanded '%s': %s", path, strerror(errno));
        tbuf_clear(&out);
    }
    return 0;
}

// The working-tree form of what the reader produces with its placeholders
// expanded, into the file open at fd: a conversion that applies writes a
// spool of its own first, which the expansion then reads. 0, or -1 after an
// error was reported.
int write_substituted(walk_context *context, pending_entry *entry, odb_piece_reader *reader,
                      int fd)
{
    const char *path = entry->path.c_str();
    if (!conv_may_change_for_worktree(entry->attr_path.c_str()))
        return expand_into(context, path, reader, fd);
    static unfinished_file watch;
    spool_file converted;
    if (spool_open(&converted, &watch, path))
        return -1;
    int result = conv_stream_for_worktree(entry->attr_path.c_str(),
                                          odb_lookup_replacement(entry->id), reader, converted.fd);
    if (!result) {
        spool_source source{converted.fd, 0};
        odb_piece_reader from_spool{};
        from_spool.data = &source;
        from_spool.read = read_spool;
        result = expand_into(context, path, &from_spool, fd);
    }
    spool_remove(&converted);
    return result;
}

// Hands a large file that a conversion or placeholder expansion may change
// to the writer: its blob read in pieces, converted to working-tree form
// and expanded into a temporary file, which the writer then reads in
// pieces. 0, or the writer's result (-1 after an error was reported).
int write_converted_large(walk_context *context, pending_entry *entry)
{
    const char *path = entry->path.c_str();
    const char *hex = hex_from_content_id(entry->id);
    odb_piece_reader reader{};
    int object_type = 0;
    if (odb_stream_reader_open(entry->id, &object_type, &reader))
        return report_error("cannot read %s", hex);
    if (object_type != obj_type_blob) {
        reader.release(reader.data);
        return report_error("%s is not a blob", hex);
    }
    static unfinished_file watch;
    spool_file spool;
    if (spool_open(&spool, &watch, path)) {
        reader.release(reader.data);
        return -1;
    }
    int result = entry->substitute
                     ? write_substituted(context, entry, &reader, spool.fd)
                     : conv_stream_for_worktree(entry->attr_path.c_str(),
                                                odb_lookup_replacement(entry->id), &reader,
                                                spool.fd);
    reader.release(reader.data);
    file_status st;
    if (result)
        result = report_error("cannot convert '%s'", path);
    else if (win_stat_descriptor(spool.fd, &st))
        result = report_error("cannot read the converted '%s' back: %s", path, strerror(errno));
    else if (st.size < 0 || uint64_t(st.size) > ULONG_MAX)
        result = report_error("'%s' is too large once converted", path);
    if (!result) {
        archive_content content;
        archive_content_from_file(&content, spool.fd, static_cast<unsigned long>(st.size),
                                  context->piece.data(), context->piece.size());
        result = context->writer(context->args, entry->id, path, entry->path.size(), entry->mode,
                                 &content);
    }
    spool_remove(&spool);
    return result;
}

// Hands the entry to the writer: 0, or the writer's result (-1 after a
// read error).
int write_pending(walk_context *context, pending_entry *entry)
{
    archive_args *args = context->args;
    if (args->flags & archive_flag_verbose)
        con_print_stream(stderr, "%s\n", entry->path.c_str());
    const char *path = entry->path.c_str();
    uint32_t type = entry->mode & tree_mode_type_mask;
    if (type == tree_mode_dir || type == tree_mode_nested)
        return context->writer(args, entry->id, path, entry->path.size(), entry->mode, nullptr);

    archive_content content;
    if (entry->job) {
        char *data = nullptr;
        unsigned long size = 0;
        int found = blob_prefetch_take(entry->job, &data, &size);
        entry->job = nullptr;
        if (found) {
            mem_owned_text owned(data);
            archive_content_from_memory(&content, data, size);
            return context->writer(args, entry->id, path, entry->path.size(), entry->mode,
                                   &content);
        }
    }
    if (entry->as_is) {
        // Nothing touches the content: it goes to the writer in pieces.
        if (archive_content_open_blob(&content, entry->id, context->piece.data(),
                                      context->piece.size()))
            return -1;
        int result =
            context->writer(args, entry->id, path, entry->path.size(), entry->mode, &content);
        archive_content_release(&content);
        return result;
    }

    unsigned long size = 0;
    if (type == tree_mode_regular && odb_is_large_blob(entry->id, &size))
        return write_converted_large(context, entry);
    int object_type = 0;
    void *whole = odb_read_object(entry->id, &object_type, &size, nullptr);
    if (!whole)
        return report_error("cannot read %s", hex_from_content_id(entry->id));
    mem_owned_text owned(static_cast<char *>(whole));
    if (object_type != obj_type_blob)
        return report_error("%s is not a blob", hex_from_content_id(entry->id));
    text_buf converted;
    tbuf_scope release(converted);
    const char *bytes = owned.text;
    if (type == tree_mode_regular) {
        if (conv_for_worktree(entry->attr_path.c_str(), bytes, size, &converted)) {
            bytes = converted.data;
            size = converted.length;
        }
        if (entry->substitute) {
            text_buf expanded;
            tbuf_scope release_expanded(expanded);
            archive_expand_placeholders(args->commit, path, bytes, size, &expanded);
            tbuf_free_data(&converted);
            size_t length = 0;
            char *taken = tbuf_take_data(&expanded, &length);
            tbuf_adopt(&converted, taken, length, length + 1);
            bytes = converted.data;
            size = converted.length;
        }
    }
    archive_content_from_memory(&content, bytes, size);
    return context->writer(args, entry->id, path, entry->path.size(), entry->mode, &content);
}

// Writes the entries waiting beyond keep: false after a failure (its
// result kept in the context).
bool write_waiting(walk_context *context, size_t keep)
{
    while (context->pending.size() > keep) {
        int result = write_pending(context, &context->pending.front());
        context->pending.pop_front();
        if (result) {
            context->writer_result = result;
            return false;
        }
    }
    return true;
}

// Ends the jobs of entries that will not be written.
void drop_waiting(walk_context *context)
{
    for (pending_entry &entry : context->pending) {
        if (!entry.job)
            continue;
        char *data = nullptr;
        unsigned long size = 0;
        blob_prefetch_take(entry.job, &data, &size);
        free(data);
    }
    context->pending.clear();
}

int write_entry(const content_id &id, const char *base, size_t base_length, const char *name,
                uint32_t mode, int, void *data)
{
    auto *context = static_cast<walk_context *>(data);
    archive_args *args = context->args;
    size_t name_length = strlen(name);
    set_attr_path(context, base, base_length, name, name_length);
    bool substitute = false;
    if (!attr_lookup_path(context->attr_path.c_str(), 2, context->checks)) {
        if (context->checks[0].value == attr_value_set)
            return 0;
        substitute = context->checks[1].value == attr_value_set && args->commit;
    }

    pending_entry entry;
    entry.id = id;
    entry.path.assign(args->base, args->base_length);
    entry.path.append(base, base_length);
    entry.path.append(name, name_length);
    entry.mode = mode;
    entry.substitute = substitute;
    entry.as_is = false;
    entry.job = nullptr;
    uint32_t type = mode & tree_mode_type_mask;
    if (type == tree_mode_dir || type == tree_mode_nested) {
        entry.path.push_back('/');
    } else if (type == tree_mode_regular) {
        entry.attr_path = context->attr_path;
        entry.as_is = !substitute && !conv_may_change_for_worktree(entry.attr_path.c_str());
        if (entry.as_is)
            entry.job = blob_prefetch_queue(id);
    }
    context->pending.push_back(std::move(entry));
    if (!write_waiting(context, entries_ahead))
        return -1;
    return type == tree_mode_dir ? 1 : 0;
}

} // namespace

int archive_write_entries(archive_args *args, archive_entry_fn writer)
{
    walk_context context;
    context.args = args;
    context.writer = writer;
    context.writer_result = 0;
    context.piece.resize(piece_size);
    context.checks[0].attr = attr_intern(ignore_attribute);
    context.checks[1].attr = attr_intern(substitute_attribute);
    context.checks[0].value = context.checks[1].value = nullptr;

    // The attributes of the archived tree, unless the work tree's are asked
    // for, come from an index that holds its attribute files.
    static staging_index attr_index;
    context.attr_index = nullptr;
    if (!(args->flags & archive_flag_worktree_attributes)) {
        idx_discard(&attr_index);
        context.attr_index = &attr_index;
        stage_outer_attr_files(&context);
    }
    if (tree_visit_entries(args->tree, "", 0, 0, args->patterns, check_entry, &context))
        return -1;
    if (context.attr_index)
        attr_set_source_order(attr_source_index_only, context.attr_index);

    if (args->base_length && args->base[args->base_length - 1] == '/') {
        std::string base(args->base, args->base_length);
        while (base.size() > 1 && base[base.size() - 2] == '/')
            base.pop_back();
        if (args->flags & archive_flag_verbose)
            con_print_stream(stderr, "%s\n", base.c_str());
        int result = writer(args, args->tree->object.id, base.c_str(), base.size(), 040777,
                            nullptr);
        if (result)
            return result;
    }

    if (!(args->flags & archive_flag_no_read_ahead))
        blob_prefetch_start();
    int failed = tree_visit_entries(args->tree, "", 0, 0, args->patterns, write_entry, &context);
    if (!failed && !context.writer_result)
        write_waiting(&context, 0);
    drop_waiting(&context);
    blob_prefetch_stop();
    if (context.writer_result)
        return context.writer_result;
    return failed ? -1 : 0;
}
