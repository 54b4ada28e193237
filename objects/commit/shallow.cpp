/*
 * Keeps the list of commits at which history is cut and computes such a cut. Loading runs from the
 * file through the line reader to a callback that puts parentless markers into the graft table,
 * and shallow_state makes this happen once per process. Writing takes the lock first, then
 * compares the modification time, then replaces or removes the file. The boundary walk does not
 * use the file: it goes through the parents of the given heads and keeps its distances on the
 * commit records themselves.
 */
#include "objects/commit/shallow.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/files/io.h"
#include "base/files/lock_file.h"
#include "base/files/temp_file.h"
#include "base/locations/path_buffers.h"
#include "base/locations/repo_locations.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/hex.h"
#include "objects/commit/commit.h"
#include "objects/records/tag.h"
#include "objects/store/object_store.h"
#include "platform/platform.h"

const char shallow_word[] = "shallow";

int shallow_state = -1;

int shallow_read_stream(FILE *stream, shallow_id_fn visit, void *data)
{
    char line[1024];
    int count = 0;
    while (fgets(line, sizeof(line), stream)) {
        content_id id;
        if (hex_to_content_id(line, id.hash) < 0) {
            // Cuts the newline that fgets keeps, so the message stays on one line.
            line[strcspn(line, "\n")] = '\0';
            fatal_exit("bad line in the shallow file: %s", line);
        }
        visit(id, data);
        count++;
    }
    return count;
}

int shallow_load_file_using(shallow_id_fn visit, void *data)
{
    // A later caller gets the state alone: its visit is not called, even if it differs from the
    // first one.
    if (shallow_state >= 0)
        return shallow_state;
    FILE *stream = win_open_stream(path_in_repo("%s", shallow_word), "r");
    if (!stream) {
        shallow_state = 0;
        return 0;
    }
    // Set before reading so that registration may ask whether the
    // repository is shallow without reading the file again.
    shallow_state = 1;
    shallow_read_stream(stream, visit, data);
    fclose(stream);
    return 1;
}

int64_t shallow_file_mtime()
{
    file_status st;
    // The 0 for a missing file can be passed on as noted_mtime, so a file that appears later
    // counts as changed.
    if (win_stat_follow(path_in_repo("%s", shallow_word), &st))
        return 0;
    return st.modification_time;
}

int shallow_write_file(const text_buf *lines, int64_t noted_mtime)
{
    // Lock records stay on the program-wide list for the rest of the run.
    static lock_record lock;
    const char *path = path_in_repo("%s", shallow_word);
    // A private copy, because shallow_file_mtime calls path_in_repo again while this path is still
    // needed.
    char target[path_max_length + 1];
    snprintf(target, sizeof(target), "%s", path);
    int fd = lock_take(&lock, target, lock_die_on_error);
    lock_scope rollback(lock);
    // Compared while the lock is held, so a writer that respects the lock cannot slip in between
    // this check and the replacement.
    if (shallow_file_mtime() != noted_mtime) {
        // Given back by hand, since the destructor of the scope does not run when the process
        // exits.
        lock_rollback(&lock);
        fatal_exit("the shallow file was changed during the fetch");
    }
    // The file is removed under the lock, and the unused lock file goes away with the scope.
    if (!lines->length) {
        io_unlink_reporting(target);
        return 0;
    }
    if (io_write_full(fd, lines->data, lines->length) != static_cast<long>(lines->length))
        return report_error("cannot write the new shallow file: %s", strerror(errno));
    if (lock_commit(&lock) < 0)
        return report_error("cannot replace the shallow file: %s", strerror(errno));
    return 0;
}

namespace {

void register_visit(const content_id &id, void *)
{
    shallow_register(id);
}

// The distance counter that a commit carries in its extra pointer, made
// when asked for and absent.
int32_t *distance_counter(commit_rec *commit, bool make)
{
    // A new counter starts at 0, so the caller stores the real distance at once. Counters outlive
    // the walk: unless they are cleared, a second walk over the same records meets the old
    // distances and skips parents.
    if (!commit->extra && make)
        commit->extra = mem_alloc_zeroed(1, sizeof(int32_t));
    return static_cast<int32_t *>(commit->extra);
}

} // namespace

int shallow_register(const content_id &id)
{
    // A parent count of -1 marks a shallow commit, as opposed to a graft that lists 0 or more
    // parents.
    graft_entry *graft = commit_graft_new(id, -1);
    repo_object *object = obj_table_find(id);
    // Only a parsed commit has parents to cut. One parsed later meets the graft at that time.
    if (object && object->type == obj_type_commit && object->parsed) {
        auto *commit = reinterpret_cast<commit_rec *>(object);
        commit_chain_release(commit->parents);
        commit->parents = nullptr;
    }
    return commit_graft_insert(graft, 0);
}

int shallow_load_file()
{
    return shallow_load_file_using(register_visit, nullptr);
}

commit_chain *shallow_boundary(const object_vector *heads, int depth, unsigned shallow_mark,
                               unsigned not_shallow_mark)
{
    commit_chain *result = nullptr;
    object_vector stack{};
    uint32_t next_head = 0;
    commit_rec *commit = nullptr;
    int32_t distance = 0;
    for (;;) {
        // Without a commit to follow, takes a waiting one from the stack, and the next head only
        // when the stack is empty.
        if (!commit) {
            if (stack.count) {
                // The distance comes from the counter and not from the stack, so a shorter way
                // found in the meantime counts.
                commit = reinterpret_cast<commit_rec *>(stack.entries[--stack.count].item);
                distance = *distance_counter(commit, true);
            } else if (next_head < heads->count) {
                repo_object *head =
                    tag_peel_object(heads->entries[next_head++].item, nullptr, 0);
                // Heads that do not lead to a commit, such as a blob, are passed over.
                if (!head || head->type != obj_type_commit)
                    continue;
                commit = reinterpret_cast<commit_rec *>(head);
                *distance_counter(commit, true) = 0;
                // A head starts at 0 even if an earlier head reached it at a greater distance, so
                // its parents are tried again with shorter distances.
                distance = 0;
            } else {
                break;
            }
        }
        if (commit_load(commit) < 0)
            fatal_exit("cannot parse commit %s", hex_from_content_id(commit->object.id));
        commit->object.marks |= not_shallow_mark;
        int32_t reached = distance + 1;
        commit_rec *followed = nullptr;
        for (commit_chain *parent = commit->parents; parent; parent = parent->next) {
            commit_rec *item = parent->item;
            int32_t *counter = distance_counter(item, false);
            // Skips a parent already reached by a way as short. A shorter way goes on and lowers
            // the counters behind it.
            if (counter && *counter <= reached)
                continue;
            *distance_counter(item, true) = reached;
            if (reached < depth) {
                // The last parent is followed directly and the others wait on the stack, so a
                // history without merges needs no stack.
                if (!parent->next)
                    followed = item;
                else
                    obj_vector_append(&item->object, nullptr, &stack);
            } else {
                // An entry stays in the result even if a later head reaches it by a shorter way;
                // it is then walked as well and carries both marks.
                commit_chain_push(item, &result);
                item->object.marks |= shallow_mark;
            }
        }
        commit = followed;
        distance = reached;
    }
    free(stack.entries);
    return result;
}

std::string shallow_write_temp_grafts(const text_buf *extra, const char *name_template)
{
    char path[4096];
    int fd = temp_make_in_tmpdir(path, sizeof(path), name_template);
    if (fd < 0)
        fatal_errno_exit("cannot make a temporary graft file");
    text_buf text;
    tbuf_scope text_scope(text);
    tbuf_read_path(&text, repo_graft_file_path(), 0);
    // Without this newline the first extra id would be joined to the last graft line.
    if (text.length && text.data[text.length - 1] != '\n')
        tbuf_append_byte(&text, '\n');
    tbuf_append(&text, extra->data, extra->length);
    // The close is checked too, because a write error may show up only then.
    if (io_write_full(fd, text.data, text.length) < 0 || compat_close_descriptor(fd))
        fatal_errno_exit("cannot write the temporary graft file");
    return path;
}
