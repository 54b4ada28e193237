// History export as a stream of records with marks.
#include "history/commands/fast_export.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/config/config.h"
#include "base/config/settings.h"
#include "base/files/io.h"
#include "base/files/lock_file.h"
#include "base/options/options.h"
#include "base/output/output.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/quote.h"
#include "base/text/text_buf.h"
#include "base/text/utf8.h"
#include "diff/queue/diff_queue.h"
#include "diff/settings/diff_settings.h"
#include "diff/tree/tree_diff.h"
#include "history/log_output/log_output.h"
#include "history/walk/walk.h"
#include "objects/commit/commit.h"
#include "objects/hash/content_id.h"
#include "objects/records/object_table.h"
#include "objects/store/blob_stream.h"
#include "objects/records/tag.h"
#include "objects/store/object_store.h"
#include "platform/platform.h"
#include "refs/revision/revision.h"

namespace {

const char *const export_usage[] = {"vok fast-export [<walk options>] [<revision>...] [-- <path>...]", nullptr};

// How emit_tag treats a tag whose message holds a signature; the default stops the export.
constexpr int signed_abort = 0;
constexpr int signed_verbatim = 1;
constexpr int signed_warn = 2;
constexpr int signed_strip = 3;

// How emit_tag treats a tag whose target has no mark, for instance because path limits left the
// commit out.
constexpr int filtered_abort = 0;
constexpr int filtered_drop = 1;
constexpr int filtered_rewrite = 2;

const char word_abort[] = "abort";
const char word_verbatim[] = "verbatim";
const char word_ignore[] = "ignore";
const char word_warn[] = "warn";
const char word_strip[] = "strip";
const char word_drop[] = "drop";
const char word_rewrite[] = "rewrite";

// Each keyword starts with the newline before it, so it matches only at the start of a header line
// and not inside another value.
const char author_keyword[] = "\nauthor ";
const char committer_keyword[] = "\ncommitter ";
const char encoding_keyword[] = "\nencoding ";
const char tagger_keyword[] = "\ntagger ";
// Has the form find_line returns, keyword included and line end left out, so emit_tag can print
// either one the same way.
const char fake_tagger[] = "tagger Unknown Tagger <unknown@tagger.invalid> 0 +0000";
// The newline in front is part of the match; stripping keeps it as the end of the message.
const char signature_marker[] = "\n-----BEGIN PGP SIGNATURE-----\n";
const char utf8_name[] = "UTF-8";
const char tag_namespace[] = "refs/tags/";

static_assert(sizeof(fake_tagger) - 1 == 54, "the stand-in tagger line has 54 characters");

// The state that the option callbacks, the record writers and the marks files share for the whole
// run.
struct export_state {
    // Maps an object to its mark, with the number itself stored in the pointer value.
    object_map marks{};
    // The highest mark in use. Importing marks raises it, so new numbers do not collide with
    // imported ones.
    uint32_t last_mark = 0;
    int progress = 0;
    int progress_counter = 0;
    int signed_tags = signed_abort;
    int filtered_tags = filtered_abort;
    int fake_missing_tagger = 0;
    int full_tree = 0;
    int no_data = 0;
    // References named on the command line whose commit has a source
    // name already, and tags: {full name, object}, in the order met.
    std::vector<std::pair<std::string, repo_object *>> extra_refs;
    // Commits that arrived before their parents, used as a stack by handle_tail.
    std::vector<commit_rec *> deferred;
};

// Created at the first call and kept until the process ends.
export_state *state()
{
    static auto *s = new export_state;
    return s;
}

// An object missing from the map gives a null pointer and so 0, which is read everywhere as "not
// exported".
uint32_t mark_of(const repo_object *object)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(obj_map_get(&state()->marks, object)));
}

void set_mark(const repo_object *object, uint32_t mark)
{
    obj_map_put(&state()->marks, object, reinterpret_cast<void *>(static_cast<uintptr_t>(mark)));
}

// Counts up before use, so the first mark is 1 and 0 stays free to mean none.
void give_next_mark(const repo_object *object)
{
    set_mark(object, ++state()->last_mark);
}

// With --progress=100 a line appears at 100, 200 and so on. Blobs, commits and extra commit
// references are counted; tags are not.
void count_progress()
{
    export_state *s = state();
    if (s->progress <= 0)
        return;
    s->progress_counter++;
    if (s->progress_counter % s->progress == 0)
        out_printf("progress %d objects\n", s->progress_counter);
}

// The negated option returns to abort. Testing unset first matters, as the argument is then not
// looked at. "ignore" is another word for verbatim.
int option_signed_tags(const opt_desc *option, const char *argument, int unset)
{
    int *mode = static_cast<int *>(option->value);
    if (unset || !strcmp(argument, word_abort))
        *mode = signed_abort;
    else if (!strcmp(argument, word_verbatim) || !strcmp(argument, word_ignore))
        *mode = signed_verbatim;
    else if (!strcmp(argument, word_warn))
        *mode = signed_warn;
    else if (!strcmp(argument, word_strip))
        *mode = signed_strip;
    else
        return report_error("unknown signed-tags mode: %s", argument);
    return 0;
}

// Follows the pattern of option_signed_tags, with the negated option again going back to abort.
int option_filtered_tags(const opt_desc *option, const char *argument, int unset)
{
    int *mode = static_cast<int *>(option->value);
    if (unset || !strcmp(argument, word_abort))
        *mode = filtered_abort;
    else if (!strcmp(argument, word_drop))
        *mode = filtered_drop;
    else if (!strcmp(argument, word_rewrite))
        *mode = filtered_rewrite;
    else
        return report_error("unknown tag-of-filtered mode: %s", argument);
    return 0;
}

// A path as the stream carries it: C-quoted when it holds a blank, a quote,
// a backslash or a control character (a newline would end the record),
// else as it is.
std::string stream_path(const char *path)
{
    text_buf quoted;
    tbuf_scope release(quoted);
    // Control characters, quotes and backslashes are dealt with here. A path whose only oddity is
    // a blank passes unquoted and is wrapped below, so a b.txt becomes "a b.txt".
    if (quote_c_name(path, &quoted, nullptr, 0))
        return std::string(quoted.data, quoted.length);
    if (strpbrk(path, " \t"))
        return std::string("\"") + path + "\"";
    return path;
}

// The inside of a quoted path (the quotes are the record's own).
std::string quoted_inside(const char *path)
{
    text_buf quoted;
    tbuf_scope release(quoted);
    if (quote_c_name(path, &quoted, nullptr, 1))
        return std::string(quoted.data, quoted.length);
    return path;
}

// ---------------------------------------------------------------------------
// Records.

void emit_blob(const content_id &id)
{
    export_state *s = state();
    // With --no-data the file lines carry the id itself, so no blob record is needed.
    if (s->no_data || content_id_is_null(id))
        return;
    repo_object *object = obj_load_by_id(id);
    if (!object)
        fatal_exit("could not read blob %s", hex_from_content_id(id));
    // Set at the end of this method and by import_marks, so a blob shared by several commits, or
    // known from an earlier run, is not written again.
    if (object->marks & obj_mark_shown)
        return;
    int type = 0;
    unsigned long size = 0;
    // A large blob is written a piece at a time, never held whole; damage
    // found on the way ends the stream.
    odb_stream *stream = nullptr;
    void *data = nullptr;
    if (odb_is_large_blob(id, &size))
        stream = odb_stream_open(id, &type, &size);
    else
        data = odb_read_object(id, &type, &size, nullptr);
    if (!stream && !data)
        fatal_exit("could not read blob %s", hex_from_content_id(id));
    give_next_mark(object);
    out_printf("blob\nmark :%u\ndata %lu\n", mark_of(object), size);
    if (stream && odb_stream_write_out(stream))
        fatal_exit("could not read blob %s", hex_from_content_id(id));
    // An empty blob is skipped because fwrite returns 0 for items of size 0, which would look like
    // a failed write.
    if (data && size && out_fwrite(data, size, 1, stdout) != 1)
        fatal_errno_exit("could not write blob '%s'", hex_from_content_id(id));
    free(data);
    out_byte('\n');
    count_progress();
    object->marks |= obj_mark_shown;
}

// The old path where there is one, so a rename or copy sorts by its source; an added file sorts by
// its new path.
const char *pair_path(const diff_pair *pair)
{
    return diff_side_exists(pair->one) ? pair->one->path : pair->two->path;
}

// Deeper paths first where one path leads to another; renames after the
// other changes of the same path.
int compare_changes(const void *a, const void *b)
{
    const diff_pair *one = *static_cast<diff_pair *const *>(a);
    const diff_pair *two = *static_cast<diff_pair *const *>(b);
    const char *name_one = pair_path(one);
    const char *name_two = pair_path(two);
    size_t length_one = strlen(name_one), length_two = strlen(name_two);
    // Only the common length is compared first, so a path and a longer one that starts with it
    // come out equal here.
    int compared = memcmp(name_one, name_two, std::min(length_one, length_two));
    if (compared)
        return compared;
    // The longer path goes first: "dir/file" is handled before "dir", so the files of a directory
    // are removed before a file takes over its name.
    if (length_one != length_two)
        return length_one > length_two ? -1 : 1;
    // A rename takes its source away. If the same file is both copied and renamed, the copy must
    // come first, while the source is still there.
    return (one->status == 'R') - (two->status == 'R');
}

void emit_modify(const diff_side *side)
{
    std::string path = stream_path(side->path);
    // Links are named by id even when data is written, because emit_commit exports no blob for
    // them.
    if (state()->no_data || (side->mode & diff_mode_type_mask) == diff_mode_link) {
        out_printf("M %06o %s %s\n", side->mode, hex_from_content_id(side->id), path.c_str());
        return;
    }
    // Otherwise the blob is expected in the object table with the mark that emit_blob or
    // import_marks gave it.
    repo_object *blob = obj_table_find(side->id);
    out_printf("M %06o :%u %s\n", side->mode, blob ? mark_of(blob) : 0, path.c_str());
}

// The callback through which the diff output prints the file lines of a commit. It is installed by
// history_export_command and runs while emit_commit has the callback format switched on.
void emit_changes(diff_queue *queue, diff_settings *, void *)
{
    compat_sort(queue->items, static_cast<size_t>(queue->count), sizeof(queue->items[0]),
                compare_changes);
    for (int i = 0; i < queue->count; i++) {
        diff_pair *pair = queue->items[i];
        switch (pair->status) {
        case 'C':
        case 'R': {
            // Both paths are always quoted here, as a bare first path with a blank in it could not
            // be told from the second.
            std::string from = quoted_inside(pair->one->path);
            std::string to = quoted_inside(pair->two->path);
            out_printf("%c \"%s\" \"%s\"\n", pair->status, from.c_str(), to.c_str());
            // The line above carries the old content and mode to the new path. If either changed,
            // a modify line follows to set the new state.
            if (content_id_compare(pair->one->id, pair->two->id) ||
                pair->one->mode != pair->two->mode)
                emit_modify(pair->two);
            break;
        }
        case 'A':
        case 'M':
        case 'T':
            emit_modify(pair->two);
            break;
        case 'D':
            out_printf("D %s\n", stream_path(pair->one->path).c_str());
            break;
        default:
            fatal_exit("unexpected change status '%c' for '%s' and '%s'", pair->status,
                       diff_side_exists(pair->one) ? pair->one->path : "",
                       diff_side_exists(pair->two) ? pair->two->path : "");
        }
    }
}

// The line that starts after keyword's newline, up to its end: start and
// length, or null.
const char *find_line(const char *text, const char *end, const char *keyword, size_t *length)
{
    size_t keyword_length = strlen(keyword);
    const char *found = nullptr;
    // The bound makes sure that the whole keyword fits before the end, so the comparison does not
    // read past it.
    for (const char *at = text; at + keyword_length <= end; at++) {
        if (!memcmp(at, keyword, keyword_length)) {
            // Skips the keyword's leading newline. The returned line still begins with the keyword
            // word itself, as the stream wants it for author, committer and tagger.
            found = at + 1;
            break;
        }
    }
    if (!found)
        return nullptr;
    const char *line_end = static_cast<const char *>(memchr(found, '\n', end - found));
    *length = (line_end ? line_end : end) - found;
    return found;
}

// Text of the commit's encoding in UTF-8: converted unless the encoding
// is UTF-8 already; a text that cannot be converted stays as it is.
std::string in_utf8(const char *text, size_t length, const char *encoding)
{
    // The fallback result: the bytes as stored, used when no encoding is known, when it is UTF-8
    // already, or when conversion fails.
    std::string kept(text, length);
    if (!encoding || utf8_encoding_is_utf8(encoding))
        return kept;
    char *converted = utf8_convert_charset(kept.c_str(), utf8_name, encoding);
    if (!converted)
        return kept;
    std::string result = converted;
    free(converted);
    return result;
}

// Writes one commit: its header lines are cut from the stored text, its tree is compared, new
// blobs go out, then the commit record and its file lines. Parents have to be written earlier,
// which history_export_command ensures by deferring.
void emit_commit(commit_rec *commit, walk_state *walk)
{
    export_state *s = state();
    // The format is switched so that the changes reach emit_changes, and is put back at the end.
    unsigned saved_format = walk->diff_options.output_format;
    walk->diff_options.output_format = diff_output_callback;
    if (commit_load(commit) || !commit->text)
        fatal_exit("could not read commit %s", hex_from_content_id(commit->object.id));

    const char *text = commit->text;
    const char *end = text + strlen(text);
    size_t author_length = 0, committer_length = 0;
    const char *author = find_line(text, end, author_keyword, &author_length);
    if (!author)
        fatal_exit("could not find the author in commit %s",
                   hex_from_content_id(commit->object.id));
    // The search starts at the end of the author line, which is the very newline that the keyword
    // begins with.
    const char *committer =
        find_line(author + author_length, end, committer_keyword, &committer_length);
    if (!committer)
        fatal_exit("could not find the committer in commit %s",
                   hex_from_content_id(commit->object.id));
    // The first blank line ends the header. Without one the message is taken as empty.
    const char *header_end = strstr(committer + committer_length, "\n\n");
    std::string encoding;
    if (header_end) {
        size_t length = 0;
        // The limit includes the newline that ends the last header line but nothing of the
        // message, so a message line that starts with "encoding " is not taken for the header.
        const char *line = find_line(committer + committer_length, header_end + 1,
                                     encoding_keyword, &length);
        // The keyword without its newline has 9 characters. For "encoding ISO-8859-1", a line of
        // 19, the name is the remaining 10.
        if (line)
            encoding.assign(line + strlen(encoding_keyword) - 1, length - (strlen(encoding_keyword) - 1));
    }
    const char *message = header_end ? header_end + 2 : end;

    commit_rec *first_parent = commit->parents ? commit->parents->item : nullptr;
    // A difference makes sense to the reader only if the first parent is in the stream or in the
    // imported marks. A root, an unexported parent or --full-tree lists the whole tree instead.
    if (first_parent && mark_of(&first_parent->object) && !s->full_tree) {
        commit_load(first_parent);
        tdiff_trees(first_parent->tree->object.id, commit->tree->object.id, "",
                    &walk->diff_options);
    } else {
        tdiff_against_empty_tree(commit->tree->object.id, "", &walk->diff_options);
    }
    // A blob record cannot stand inside a commit record, so the blobs behind the queued changes go
    // out first. The queue is only read here; the file lines are printed from it further down.
    for (int i = 0; i < pending_diff_queue.count; i++) {
        const diff_side *side = pending_diff_queue.items[i]->two;
        if (diff_side_exists(side) && (side->mode & diff_mode_type_mask) != diff_mode_link)
            emit_blob(side->id);
    }

    // Taken after the blobs: if a first commit brings two new blobs, they get 1 and 2 and the
    // commit gets 3.
    give_next_mark(&commit->object);
    // A commit that names no encoding of its own falls back to the configured one.
    const char *source_encoding = !encoding.empty() ? encoding.c_str() : commit_encoding_cfg;
    std::string author_line = in_utf8(author, author_length, source_encoding);
    std::string committer_line = in_utf8(committer, committer_length, source_encoding);
    std::string message_text = in_utf8(message, strlen(message), source_encoding);

    // The reference name that take_commit_ref stored or the walk passed on; HEAD serves commits
    // without one.
    const char *source = commit->extra ? static_cast<const char *>(commit->extra) : "HEAD";
    // A root must start its branch anew. Without the reset an importer would put it on top of
    // whatever the branch already holds.
    if (!commit->parents)
        out_printf("reset %s\n", source);
    // The length is that of the converted message, which may differ in bytes from the stored one.
    out_printf("commit %s\nmark :%u\n%s\n%s\ndata %zu\n", source, mark_of(&commit->object),
           author_line.c_str(), committer_line.c_str(), message_text.size());
    out_write(message_text.data(), message_text.size());

    bool first = true;
    // The first parent with a mark becomes "from" and later ones "merge"; parents without a mark
    // are left out. Marks 5 and 7 give "from :5" and "merge :7".
    for (commit_chain *parent = commit->parents; parent; parent = parent->next) {
        uint32_t mark = mark_of(&parent->item->object);
        if (!mark)
            continue;
        out_printf(first ? "from :%u\n" : "merge :%u\n", mark);
        first = false;
    }
    // The whole tree follows, so the files inherited from the parent are cleared first; otherwise
    // deleted files would live on.
    if (s->full_tree)
        out_printf("deleteall\n");
    logout_emit_commit_diff(walk);
    walk->diff_options.output_format = saved_format;
    out_byte('\n');
    count_progress();
}

// A parent is settled when it was already shown or lies outside the wanted range. A root commit
// has none to wait for.
bool parents_done(const commit_rec *commit)
{
    for (const commit_chain *parent = commit->parents; parent; parent = parent->next)
        if (!(parent->item->object.marks & (walk_mark_shown | walk_mark_excluded)))
            return false;
    return true;
}

void emit_tag(const char *name, tag_rec *tag)
{
    export_state *s = state();
    const char *tag_hex = hex_from_content_id(tag->object.id);
    std::string tag_id = tag_hex;

    // Follows tags of tags to the object at the end, since a tree there cannot be expressed in the
    // stream however deep it is nested.
    repo_object *target = tag->tagged;
    while (target && target->type == obj_type_tag) {
        auto *inner = reinterpret_cast<tag_rec *>(obj_load_by_id(target->id));
        target = inner ? inner->tagged : nullptr;
    }
    if (target && target->type == obj_type_tree) {
        report_warning("omitting tag %s,\nsince tags of trees (or tags of tags of trees, etc.) "
                       "are not supported.",
                       tag_id.c_str());
        return;
    }

    int type = 0;
    unsigned long size = 0;
    auto *buffer = static_cast<char *>(odb_read_object(tag->object.id, &type, &size, nullptr));
    if (!buffer)
        fatal_exit("could not read tag %s", tag_id.c_str());
    const char *end = buffer + size;
    // The size is passed explicitly, so the search stays within the object's own bytes.
    std::string_view whole(buffer, size);
    size_t blank = whole.find("\n\n");
    const char *header_end = blank == std::string_view::npos ? nullptr : buffer + blank;
    const char *message = header_end ? header_end + 2 : end;
    // Keeps the newline of the last header line and stops before the message, so text there cannot
    // pass for a tagger line.
    const char *header_limit = header_end ? header_end + 1 : end;
    size_t message_length = static_cast<size_t>(end - message);

    size_t tagger_length = 0;
    const char *tagger = find_line(buffer, header_limit, tagger_keyword, &tagger_length);
    // Without the option a tag that lacks a tagger is written with no tagger line at all.
    if (!tagger && s->fake_missing_tagger) {
        tagger = fake_tagger;
        tagger_length = strlen(fake_tagger);
    }

    std::string body(message, message_length);
    size_t signature = body.find(signature_marker);
    if (signature != std::string::npos) {
        switch (s->signed_tags) {
        case signed_abort:
            fatal_exit("encountered signed tag %s; use --signed-tags=<mode> to handle it",
                       tag_id.c_str());
        case signed_warn:
            report_warning("exporting signed tag %s", tag_id.c_str());
            break;
        case signed_strip:
            // Cuts from the marker on but keeps its leading newline: for "msg" followed by a
            // signature the marker is found at 3, and the 4 characters "msg" and newline remain.
            body.resize(signature + 1);
            break;
        default:
            break;
        }
    }

    repo_object *tagged = tag->tagged;
    uint32_t mark = tagged ? mark_of(tagged) : 0;
    // Zero means that the tagged object is not in the stream, and the tag has nothing to point at.
    if (!mark) {
        switch (s->filtered_tags) {
        case filtered_abort:
            fatal_exit("tag %s tags an object that was not exported", tag_id.c_str());
        case filtered_drop:
            free(buffer);
            return;
        default:
            break;
        }
        // Rewriting moves the tag to an ancestor, and only commits have ancestors.
        if (!tagged || tagged->type != obj_type_commit)
            fatal_exit("tag %s tags %s %s, which cannot be rewritten", tag_id.c_str(),
                       tagged ? obj_type_name(tagged->type) : "nothing",
                       tagged ? hex_from_content_id(tagged->id) : "");
        auto *commit = reinterpret_cast<commit_rec *>(tagged);
        // Steps back through commits left out because they changed nothing within the limits, to
        // the nearest one with a mark. If C and B are such commits and their ancestor A has mark
        // 5, a tag on C is written with "from :5".
        while (!mark_of(&commit->object)) {
            commit_load(commit);
            bool single = !commit->parents || !commit->parents->next;
            // A merge offers no single way back, and an excluded commit or one with a change of
            // its own must not be skipped over. The mark is then still zero and the check after
            // the loop stops the export.
            if (!single || (commit->object.marks & walk_mark_excluded) ||
                !(commit->object.marks & walk_mark_same_tree))
                break;
            if (!commit->parents)
                fatal_exit("cannot rewrite tag %s: no exported ancestor", tag_id.c_str());
            commit = commit->parents->item;
        }
        mark = mark_of(&commit->object);
        // A tag must point at something the stream holds.
        if (!mark)
            fatal_exit("cannot rewrite tag %s: %s was not exported", tag_id.c_str(),
                       hex_from_content_id(commit->object.id));
    }

    // A tag record takes the bare name, so "refs/tags/v1" becomes "v1".
    if (!strncmp(name, tag_namespace, strlen(tag_namespace)))
        name += strlen(tag_namespace);
    out_printf("tag %s\nfrom :%u\n%.*s%sdata %zu\n%s\n", name, mark, static_cast<int>(tagger_length),
           tagger ? tagger : "", tagger ? "\n" : "", body.size(), body.c_str());
    free(buffer);
}

// Releases deferred commits once their parents are out. If C, B and A arrive children first, C and
// B are deferred; after A is written, B is on top and goes out, then C.
void handle_tail(walk_state *walk)
{
    std::vector<commit_rec *> &deferred = state()->deferred;
    while (!deferred.empty()) {
        commit_rec *commit = deferred.back();
        // The top of the stack still waits for a parent, so the rest is left until another commit
        // has been written.
        if (!parents_done(commit))
            break;
        emit_commit(commit, walk);
        deferred.pop_back();
    }
}

// Runs after the walk, when the marks of the commits are known.
void emit_extra_refs()
{
    auto &refs = state()->extra_refs;
    // Goes backwards: for a tag of a tag the outer one was added first, so the inner one is
    // written before it.
    for (size_t i = refs.size(); i-- > 0;) {
        const char *name = refs[i].first.c_str();
        repo_object *object = refs[i].second;
        if (object->type == obj_type_commit) {
            out_printf("reset %s\nfrom :%u\n\n", name, mark_of(object));
            count_progress();
        } else if (object->type == obj_type_tag) {
            emit_tag(name, reinterpret_cast<tag_rec *>(object));
        }
    }
}

// The first name becomes the commit's source name, printed in its record. If main and dev name the
// same commit in that order, main labels it and dev is set by a reset at the end.
void take_commit_ref(commit_rec *commit, const std::string &full_name)
{
    if (!commit->extra)
        commit->extra = mem_dup_text(full_name.c_str());
    else
        state()->extra_refs.emplace_back(full_name, &commit->object);
}

// Links the names given on the command line to their objects. It reads the pending entries and so
// comes before walk_start.
void take_reference_arguments(walk_state *walk)
{
    for (uint32_t i = 0; i < walk->pending.count; i++) {
        object_vector_entry *entry = &walk->pending.entries[i];
        if (!entry->name)
            continue;
        content_id id;
        char *full = nullptr;
        // Only a name that matches exactly one reference is used; a plain id or an ambiguous name
        // gives no reference to write.
        if (revname_guess_ref(entry->name, strlen(entry->name), &id, &full) != 1) {
            free(full);
            continue;
        }
        std::string full_name = full;
        free(full);
        repo_object *object = entry->item;
        if (object->type == obj_type_commit) {
            take_commit_ref(reinterpret_cast<commit_rec *>(object), full_name);
        } else if (object->type == obj_type_tag) {
            // Unwraps tags of tags, recording each under the same full name, until something other
            // than a tag is reached.
            while (object && object->type == obj_type_tag) {
                auto *tag = reinterpret_cast<tag_rec *>(object);
                if (!tag->object.parsed)
                    tag_load(tag);
                state()->extra_refs.emplace_back(full_name, object);
                if (!tag->tagged)
                    fatal_exit("tag %s points nowhere", entry->name);
                object = obj_load_by_id(tag->tagged->id);
            }
            if (!object)
                continue;
            // The commit below a tag may take the tag's reference as its source name if it has
            // none yet. A tagged blob is written at once, so that its mark exists when the tag is.
            if (object->type == obj_type_commit)
                take_commit_ref(reinterpret_cast<commit_rec *>(object), full_name);
            else if (object->type == obj_type_blob)
                emit_blob(object->id);
            else
                report_warning("tag points to object of unexpected type %s",
                               obj_type_name(object->type));
        } else {
            report_warning("%s: unexpected object of type %s, skipping.", entry->name,
                           obj_type_name(object->type));
        }
    }
}

// Reads lines of the form ":12 <id>" and gives those objects their old marks, so that the stream
// can refer to them without writing them again.
void import_marks(const char *path)
{
    FILE *stream = win_open_stream(path, "r");
    if (!stream)
        fatal_errno_exit("cannot read '%s'", path);
    export_state *s = state();
    char line[512];
    while (fgets(line, sizeof(line), stream)) {
        char *newline = strchr(line, '\n');
        char *end = nullptr;
        unsigned long mark = line[0] == ':' ? strtoul(line + 1, &end, 10) : 0;
        // Mark 0 is refused because it means "none", and larger values would not fit the 32 bits
        // of a mark. A line without a newline, one too long for the buffer included, is refused as
        // well.
        if (!newline || !mark || !end || *end != ' ' || mark > UINT32_MAX)
            fatal_exit("corrupt mark line: %s", line);
        *newline = '\0';
        content_id id;
        if (revname_to_id(end + 1, &id))
            fatal_exit("corrupt mark line: %s", line);
        repo_object *object = obj_load_by_id(id);
        if (!object)
            fatal_exit("could not read the object %s named in the marks", end + 1);
        // A repeated object is reported but does not stop the import; its later mark replaces the
        // earlier one.
        if (object->marks & obj_mark_shown)
            report_error("object %s already has a mark", hex_from_content_id(id));
        set_mark(object, static_cast<uint32_t>(mark));
        // After importing marks up to 40, the next new object gets 41, whatever order the lines
        // came in.
        if (mark > s->last_mark)
            s->last_mark = static_cast<uint32_t>(mark);
        object->marks |= obj_mark_shown;
    }
    fclose(stream);
}

// Writes the commit marks through a lock file: 0, or -1 after an error
// when the file could not be written completely (it is then unchanged).
int export_marks(const char *path)
{
    static lock_record lock;
    if (lock_take(&lock, path, 0) < 0)
        return report_error("cannot write the marks file '%s': %s", path, strerror(errno));
    text_buf text;
    tbuf_scope release(text);
    const object_map &marks = state()->marks;
    // Goes through the map's slots, passing over empty ones and blobs, so the lines come in the
    // map's order and not by number.
    for (unsigned i = 0; i < marks.size; i++) {
        const object_map_entry &entry = marks.entries[i];
        if (!entry.item || entry.item->type != obj_type_commit)
            continue;
        tbuf_printf(&text, ":%u %s\n",
                        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(entry.value)),
                        hex_from_content_id(entry.item->id));
    }
    if (io_write_full(lock.descriptor, text.data, text.length) != static_cast<long>(text.length)) {
        // Saved first, because the rollback may itself change errno before the message is made.
        int error = errno;
        lock_rollback(&lock);
        return report_error("cannot write the marks file '%s': %s", path, strerror(error));
    }
    if (lock_commit(&lock) < 0) {
        int error = errno;
        lock_rollback(&lock);
        return report_error("cannot write the marks file '%s': %s", path, strerror(error));
    }
    return 0;
}

} // namespace

int history_export_command(int argc, const char **argv, const char *prefix)
{
    export_state *s = state();
    const char *export_file = nullptr;
    const char *import_file = nullptr;
    const opt_desc options[] = {
        opt_entry_integer(0, "progress", &s->progress, "n",
                          "show progress after <n> objects"),
        opt_entry_callback(0, "signed-tags", &s->signed_tags, "mode",
                           "select handling of signed tags", option_signed_tags),
        opt_entry_callback(0, "tag-of-filtered-object", &s->filtered_tags, "mode",
                           "select handling of tags that tag filtered objects",
                           option_filtered_tags),
        opt_entry_filename(0, "export-marks", &export_file, "file",
                           "dump marks to this file"),
        opt_entry_filename(0, "import-marks", &import_file, "file",
                           "import marks from this file"),
        opt_entry_bool(0, "fake-missing-tagger", &s->fake_missing_tagger,
                       "fake a tagger when tags lack one"),
        opt_entry_bool(0, "full-tree", &s->full_tree, "output full tree for each commit"),
        {opt_type_negbit, 0, "data", &s->no_data, nullptr, "write blob data (--no-data: name blobs by id)",
         opt_flag_no_arg, nullptr, 1},
        opt_entry_end(),
    };
    // With no arguments at all there is nothing to export, so the usage is shown.
    if (argc == 1)
        opt_usage_exit(export_usage, options);

    cfg_read_all(cfg_default_handler, nullptr);
    static walk_state walk;
    walk_init(&walk, prefix);
    // The order that the deferring below builds on, with no commit mixed in between its relatives
    // by date alone.
    walk.topo_order = 1;
    // Under path limits the parents become the nearest kept commits, which are the ones that
    // receive marks.
    walk.rewrite_parents = 1;
    walk.show_source = 1;
    // The walk takes its options and revisions first and leaves the rest to this command's table;
    // anything still left after that is an error.
    argc = walk_parse_args(argc, argv, &walk, nullptr);
    argc = opt_parse_args(argc, argv, prefix, options, export_usage, 0);
    if (argc > 0)
        opt_usage_exit(export_usage, options);

    // Has to precede the reference arguments, which may write a tagged blob at once and need to
    // know which objects and numbers are already taken.
    if (import_file)
        import_marks(import_file);
    // Each commit then lists its whole tree within the limits instead of its difference from a
    // parent.
    if (import_file && walk.path_limits)
        s->full_tree = 1;

    take_reference_arguments(&walk);
    if (walk_start(&walk))
        fatal_exit("revision walk setup failed");
    // Without recursion a changed directory would show up as one entry, while the stream names
    // files.
    walk.diff_options.flags |= diff_flag_recursive;
    walk.diff_options.format_fn = emit_changes;
    walk.diff_options.format_data = nullptr;

    while (commit_rec *commit = walk_next(&walk)) {
        // A commit whose parents are not out yet waits on the stack; each commit that is written
        // may release some of those waiting.
        if (!parents_done(commit)) {
            s->deferred.push_back(commit);
            continue;
        }
        emit_commit(commit, &walk);
        handle_tail(&walk);
    }
    emit_extra_refs();
    out_end_record();

    // The marks file is written last, after the stream has been ended, so it covers every commit
    // of this run. A failure here turns the exit status to 1.
    if (export_file && export_marks(export_file) < 0)
        return 1;
    return 0;
}
