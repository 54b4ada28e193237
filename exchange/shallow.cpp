/*
 * Reads and replaces the repository's shallow file, which holds one object id per line. Loading
 * passes the ids to a callback and remembers in shallow_state whether the file was there, so later
 * loads answer from that state. A writer passes in the modification time it noted earlier, and the
 * replacement goes ahead only if the file still has that time.
 */
#include "exchange/shallow.h"

#include <cerrno>
#include <cstring>

#include "base/hex.h"
#include "base/io.h"
#include "base/lock_file.h"
#include "base/path_buffers.h"
#include "base/report.h"
#include "platform/platform.h"

const char shallow_word[] = "shallow";

// -1 until the first load, then 0 for no file or 1 for a file that was opened.
int shallow_state = -1;

int shallow_read_stream(FILE *stream, shallow_id_fn visit, void *data)
{
    char line[1024];
    int count = 0;
    while (fgets(line, sizeof(line), stream)) {
        content_id id;
        if (hex_to_content_id(line, id.hash) < 0) {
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
    // A repeated load returns here without calling visit, so only the first caller receives the
    // ids.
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
    // A missing file reads as time 0, so a file that appears after 0 was noted also counts as
    // changed.
    if (win_stat_follow(path_in_repo("%s", shallow_word), &st))
        return 0;
    return st.modification_time;
}

int shallow_write_file(const text_buf *lines, int64_t noted_mtime)
{
    // Lock records stay on the program-wide list for the rest of the run.
    static lock_record lock;
    const char *path = path_in_repo("%s", shallow_word);
    char target[path_max_length + 1];
    snprintf(target, sizeof(target), "%s", path);
    // Taken before the time is compared, so that another writer using the same lock cannot slip in
    // between the check and the replacement.
    int fd = lock_take(&lock, target, lock_die_on_error);
    if (shallow_file_mtime() != noted_mtime) {
        lock_rollback(&lock);
        fatal_exit("the shallow file was changed during the fetch");
    }
    // No lines means the repository is no longer shallow: the file is removed while the lock is
    // still held, and the unused lock file is then dropped.
    if (!lines->length) {
        io_unlink_reporting(target);
        lock_rollback(&lock);
        return 0;
    }
    if (io_write_full(fd, lines->data, lines->length) != static_cast<long>(lines->length)) {
        // Saved first because the rollback may overwrite errno before the message is made.
        int error = errno;
        lock_rollback(&lock);
        return report_error("cannot write the new shallow file: %s", strerror(error));
    }
    if (lock_commit(&lock) < 0) {
        int error = errno;
        lock_rollback(&lock);
        return report_error("cannot replace the shallow file: %s", strerror(error));
    }
    return 0;
}
