// Filter drivers: their commands from the configuration, run as child
// processes fed from a background job while the caller reads their output.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "base/config/config.h"
#include "base/files/io.h"
#include "base/output/output.h"
#include "base/process/bg_job.h"
#include "base/process/run_command.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/text_buf.h"
#include "index/convert/convert.h"
#include "index/convert/convert_steps.h"
#include "platform/platform.h"

namespace {

// Keeps the configured filter drivers in one linked list and runs their commands on content.
// conv_find_driver fills the list through conv_filter_config when first called, and
// conv_forget_drivers empties it so that the next lookup reads the configuration again. Content in
// memory, in an open file or from a producer is described by a filter_feed, and all three kinds
// meet in run_filter_command. There a background job writes the filter's input while the caller
// reads its output into a text_buf or a file. A failed run returns 0, which lets the caller go on
// with the unfiltered content.
const char section_prefix[] = "filter.";
const char smudge_word[] = "smudge";
const char clean_word[] = "clean";

// The list owns its nodes, their names and both command strings. The flag is separate because an
// empty list may also mean that the configuration was read and named no driver.
conv_driver *drivers;
bool drivers_read;

// What the feeding job writes into the filter: bytes in memory, the first
// length bytes of the file open at fd, read by position in pieces, or what
// a producer writes.
struct filter_feed {
    // The source is chosen in a fixed order: produce when it is set, else data when fd is
    // negative, else the file at fd.
    const char *data;
    int fd;
    size_t length;
    int (*produce)(void *source, int out);
    void *source;
};

constexpr size_t filter_piece = size_t(1) << 17;

int feed_filter(int, int out, void *data)
{
    const auto *feed = static_cast<const filter_feed *>(data);
    bool failed = false;
    if (feed->produce) {
        failed = feed->produce(feed->source, out) < 0;
    } else if (feed->fd < 0) {
        long written = io_write_full(out, feed->data, feed->length);
        failed = written < 0 || static_cast<size_t>(written) != feed->length;
    } else {
        std::vector<char> piece(filter_piece);
        for (size_t done = 0; done < feed->length && !failed;) {
            size_t step = feed->length - done < filter_piece ? feed->length - done : filter_piece;
            long got = win_read_at_offset(feed->fd, piece.data(), step, done);
            long written = got > 0 ? io_write_full(out, piece.data(), size_t(got)) : -1;
            // A read of 0 bytes before length is reached means that the file is now shorter than
            // expected, and that fails the feed rather than passing on truncated content. A short
            // read above 0 just goes round again.
            failed = got <= 0 || written != got;
            done += got > 0 ? size_t(got) : 0;
        }
    }
    // The filter sees the end of its input only once this end is closed, so the close happens
    // after a failure too.
    if (close(out))
        failed = 1;
    return failed ? -1 : 0;
}

// Copies the filter's output from in to the file open at out: the bytes
// copied, or -1.
long copy_output(int in, int out)
{
    std::vector<char> piece(filter_piece);
    size_t copied = 0;
    for (;;) {
        long got = io_read_full(in, piece.data(), piece.size());
        if (got < 0)
            return -1;
        if (got && io_write_full(out, piece.data(), size_t(got)) != got)
            return -1;
        copied += size_t(got);
        // Less than a full piece marks the end of the output. 300000 bytes arrive as 131072,
        // 131072 and 37856; exactly 131072 bytes need a second pass that reads 0.
        if (size_t(got) < piece.size())
            return long(copied);
    }
}

// Runs the command on the fed content. Its output goes into *result, or
// with out_fd not negative to that file (its length in *written): 1, or 0
// after an error naming the command.
int run_filter_command(const char *path, const filter_feed &feed, text_buf *result, int out_fd,
                       size_t *written, const char *command)
{
    out_fflush(nullptr);
    // The command text goes to the shell as it was configured; the path is
    // only ever a positional parameter.
    const char *argv[] = {shell_program, shell_command_option, command, command, path, nullptr};
    child_spec child{};
    child.argv = argv;
    // After a successful start these two hold the caller's ends of the pipes: child.in is written
    // by the job, child.out is read here.
    child.in = -1;
    child.out = -1;
    if (proc_start(&child))
        return report_error("cannot run the filter '%s'", command);

    // The job works on this local copy through a pointer, so job_finish must come before the
    // function returns.
    filter_feed job_feed = feed;
    bg_job job{};
    job.function = feed_filter;
    job.data = &job_feed;
    job.in = 0;
    job.out = child.in;
    bool failed = false;
    // Feeding must overlap with reading. A filter that writes before it has read everything would
    // otherwise fill its output pipe and stop, while the caller was stuck filling the input pipe.
    bool fed = !job_start(&job);
    if (!fed)
        failed = true; // the failed start closed the child's input

    long got = out_fd < 0 ? tbuf_read_fd(result, child.out, feed.length)
                          : copy_output(child.out, out_fd);
    if (got < 0) {
        report_error("cannot read the output of the filter '%s': %s", command, strerror(errno));
        failed = true;
    } else if (written) {
        *written = size_t(got);
    }
    // Closing before job_finish matters when reading stopped early: a filter blocked on a full
    // output pipe gets a write error instead of waiting forever, and the job feeding it can end.
    if (close(child.out)) {
        report_error("cannot close the output of the filter '%s': %s", command, strerror(errno));
        failed = true;
    }
    // A write that fails because the filter stopped reading makes the whole run fail, even when
    // the filter then exits with status 0.
    if (fed && job_finish(&job)) {
        report_error("cannot feed the input of the filter '%s'", command);
        failed = true;
    }
    // The child is waited for on the failure paths as well, so that it doesn't stay behind as a
    // zombie.
    int status = proc_wait(&child);
    if (status) {
        if (status > 0)
            report_error("the filter '%s' exited with status %d", command, status);
        else
            report_error("the filter '%s' could not be run", command);
        failed = true;
    }
    return failed ? 0 : 1;
}

// run_filter_command on bytes in memory, the output replacing out's.
int filter_in_memory(const char *path, const char *data, size_t length, text_buf *out,
                     const char *command)
{
    text_buf result;
    tbuf_setup(&result, length);
    filter_feed feed{data, -1, length, nullptr, nullptr};
    if (!run_filter_command(path, feed, &result, -1, nullptr, command)) {
        tbuf_free_data(&result);
        return 0;
    }
    conv_take_result(out, &result);
    return 1;
}

void warn_unfiltered(const char *driver, const char *path)
{
    report_warning("the filter '%s' failed on '%s': its content is used unfiltered", driver,
                   path);
}

} // namespace

int conv_filter_config(const char *key, const char *value, void *)
{
    size_t prefix_length = sizeof section_prefix - 1;
    if (strncmp(key, section_prefix, prefix_length))
        return 0;
    const char *name = key + prefix_length;
    // The last dot splits the key, so a driver name may contain dots: "filter.a.b.clean" gives the
    // name "a.b" and the word "clean". "filter.clean" has no name and is ignored.
    const char *dot = strrchr(name, '.');
    if (!dot || dot == name)
        return 0;
    const char *word = dot + 1;
    bool is_smudge = !strcmp(word, smudge_word);
    bool is_clean = !strcmp(word, clean_word);
    if (!is_smudge && !is_clean)
        return 0;
    size_t name_length = static_cast<size_t>(dot - name);
    conv_driver *driver = drivers;
    // The name inside key isn't terminated at its end, hence the comparison by length and bytes.
    while (driver && (strlen(driver->name) != name_length ||
                      memcmp(driver->name, name, name_length)))
        driver = driver->next;
    if (!driver) {
        driver = static_cast<conv_driver *>(mem_alloc_zeroed(1, sizeof *driver));
        driver->name = mem_dup_bytes(name, name_length);
        driver->next = drivers;
        drivers = driver;
    }
    const char **slot = is_smudge ? &driver->smudge : &driver->clean;
    // A later setting replaces an earlier one. The old string is freed only after the new one was
    // taken, since after a failure the slot may still refer to it.
    const char *previous = *slot;
    int result = cfg_take_string(slot, key, value);
    if (!result)
        free(const_cast<char *>(previous));
    return result;
}

// Invalidates every conv_driver pointer handed out before, including those kept in a conv_rules.
void conv_forget_drivers()
{
    while (drivers) {
        conv_driver *next = drivers->next;
        free(drivers->name);
        free(const_cast<char *>(drivers->smudge));
        free(const_cast<char *>(drivers->clean));
        free(drivers);
        drivers = next;
    }
    drivers_read = false;
}

const conv_driver *conv_find_driver(const char *name)
{
    if (!drivers_read) {
        // Set before reading and whatever is found, so that lookups of unknown names don't read
        // the configuration again each time.
        drivers_read = true;
        cfg_read_all(conv_filter_config, nullptr);
    }
    for (const conv_driver *driver = drivers; driver; driver = driver->next)
        if (!strcmp(driver->name, name))
            return driver;
    return nullptr;
}

int conv_run_filter(const char *path, const char *data, size_t length, text_buf *out,
                    const char *command)
{
    if (!command)
        return 0;
    return filter_in_memory(path, data, length, out, command);
}

int conv_filter_with_driver(const char *path, const char *data, size_t length, text_buf *out,
                            const char *command, const char *driver)
{
    if (filter_in_memory(path, data, length, out, command))
        return 1;
    warn_unfiltered(driver, path);
    return 0;
}

// *written is set once the output was read to its end, even if the exit status then turns the run
// into a failure; it counts as a result only when 1 is returned.
int conv_filter_fd_with_driver(const char *path, int in, size_t length, int out, size_t *written,
                               const char *command, const char *driver)
{
    filter_feed feed{nullptr, in, length, nullptr, nullptr};
    if (run_filter_command(path, feed, nullptr, out, written, command))
        return 1;
    warn_unfiltered(driver, path);
    return 0;
}

int conv_filter_produced_with_driver(const char *path, int (*produce)(void *source, int out),
                                     void *source, size_t length_hint, int out,
                                     const char *command, const char *driver)
{
    filter_feed feed{nullptr, -1, length_hint, produce, source};
    size_t written = 0;
    if (run_filter_command(path, feed, nullptr, out, &written, command))
        return 1;
    warn_unfiltered(driver, path);
    return 0;
}
