// Conversion toward the repository of a file read in pieces: the clean
// command fed from the file and spooled to a temporary file, then
// line-ending conversion, counted in one pass and applied while the result
// is read, and keyword collapsing, whose result is counted in a pass of its
// own. The bytes are the same as conv_for_repository makes of the
// whole content.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/files/path.h"
#include "base/files/temp_file.h"
#include "base/report/report.h"
#include "index/convert/convert.h"
#include "index/convert/convert_steps.h"
#include "objects/store/object_store.h"
#include "platform/platform.h"

namespace {

constexpr size_t stream_piece = size_t(1) << 17;

// A file, or the first length bytes of one, read in pieces by position and
// passed through line-ending conversion (plan 0: as it is) and keyword
// collapsing.
struct converted_file {
    int fd = -1;
    size_t length = 0;
    int plan = 0;
    bool keywords = false;
    std::string temp_path; // the spooled output of a clean command, or empty
    size_t offset = 0;
    bool held_cr = false;
    bool ended = false;
    conv_collapse_state collapse;
    std::vector<char> in = std::vector<char>(stream_piece);
    std::vector<char> out = std::vector<char>(stream_piece + 1);
    std::string ready; // converted bytes not yet handed out
    size_t ready_at = 0;
};

// Reads up to size bytes at offset: the count, 0 at the end of the file,
// -1 after an error was reported.
long read_piece(int fd, char *buffer, size_t size, size_t offset, const char *path)
{
    long got = win_read_at_offset(fd, buffer, size, offset);
    if (got < 0)
        return report_error("read error while converting %s: %s", path, strerror(errno));
    return got;
}

int restart_file(void *data)
{
    auto *file = static_cast<converted_file *>(data);
    file->offset = 0;
    file->held_cr = false;
    file->ended = false;
    file->collapse = conv_collapse_state{};
    file->ready.clear();
    file->ready_at = 0;
    return 0;
}

// The last step: line-ending conversion's output into the bytes ready.
void collapse_step(converted_file *file, const char *data, size_t length)
{
    if (file->keywords)
        conv_collapse_add(&file->collapse, data, length, &file->ready);
    else
        file->ready.append(data, length);
}

long read_file(void *data, char *buffer, size_t size)
{
    auto *file = static_cast<converted_file *>(data);
    while (file->ready_at == file->ready.size()) {
        if (file->ended)
            return 0;
        file->ready.clear();
        file->ready_at = 0;
        if (file->offset == file->length) {
            // A CR that ends the content stays.
            file->ended = true;
            if (file->held_cr)
                collapse_step(file, "\r", 1);
            file->held_cr = false;
            if (file->keywords)
                conv_collapse_end(&file->collapse, &file->ready);
            continue;
        }
        size_t step = file->length - file->offset;
        if (step > stream_piece)
            step = stream_piece;
        long got = read_piece(file->fd, file->in.data(), step, file->offset, "a working-tree file");
        if (got < 0)
            return -1;
        if (!got)
            return report_error("the file is shorter than it was while being converted");
        file->offset += size_t(got);
        if (file->plan)
            collapse_step(file, file->out.data(),
                          conv_drop_crs(file->in.data(), size_t(got), file->out.data(),
                                        file->plan == 2, &file->held_cr));
        else
            collapse_step(file, file->in.data(), size_t(got));
    }
    size_t step = file->ready.size() - file->ready_at;
    if (step > size)
        step = size;
    memcpy(buffer, file->ready.data() + file->ready_at, step);
    file->ready_at += step;
    return long(step);
}

// The bytes the reader produces in all: 0, or -1 after an error was
// reported.
int count_produced(odb_piece_reader *reader, size_t *count)
{
    std::vector<char> piece(stream_piece);
    *count = 0;
    for (;;) {
        long got = reader->read(reader->data, piece.data(), piece.size());
        if (got < 0)
            return -1;
        if (!got)
            return reader->restart(reader->data);
        *count += size_t(got);
    }
}

// The spooled output of a clean command while it is in use, removed at
// exit too when a fatal error ends the process first.
struct spool_record {
    int fd = -1;
    std::string path;
};
spool_record active_spool;

void drop_spool(int fd, const std::string &path)
{
    if (path.empty())
        return;
    compat_close_descriptor(fd);
    win_remove_file(path.c_str());
    active_spool = spool_record{};
}

void drop_spool_at_exit()
{
    drop_spool(active_spool.fd, active_spool.path);
}

void release_file(void *data)
{
    auto *file = static_cast<converted_file *>(data);
    drop_spool(file->fd, file->temp_path);
    delete file;
}

// The counts over length bytes of fd: 0, or -1 after an error was reported.
int gather_file_stats(int fd, size_t length, conv_stats *stats, const char *path)
{
    *stats = conv_stats{};
    std::vector<char> piece(stream_piece);
    bool after_cr = false;
    unsigned char last = 0;
    for (size_t done = 0; done < length;) {
        size_t step = length - done < stream_piece ? length - done : stream_piece;
        long got = read_piece(fd, piece.data(), step, done, path);
        if (got < 0)
            return -1;
        if (!got)
            return report_error("read error while converting %s: the file is shorter than it was",
                                path);
        conv_stats_add(stats, piece.data(), size_t(got), &after_cr);
        last = static_cast<unsigned char>(piece[size_t(got) - 1]);
        done += size_t(got);
    }
    conv_stats_end(stats, length, last);
    return 0;
}

} // namespace

int conv_stream_for_repository(const char *path, int fd, size_t length, int safety,
                               odb_piece_reader *reader)
{
    conv_rules rules = conv_rules_for(path);
    int source = fd;
    size_t source_length = length;
    std::string spool;
    const char *clean = rules.driver ? rules.driver->clean : nullptr;
    if (clean) {
        char name[path_max_length + 1];
        int out = temp_make_in_tmpdir(name, sizeof name, "vok-clean-XXXXXX");
        if (out < 0)
            return odb_stream_whole;
        size_t written = 0;
        if (conv_filter_fd_with_driver(path, fd, length, out, &written, clean,
                                       rules.driver->name)) {
            source = out;
            source_length = written;
            spool = name;
            static bool exit_handler_set = false;
            if (!exit_handler_set && !std::atexit(drop_spool_at_exit))
                exit_handler_set = true;
            active_spool = spool_record{out, spool};
        } else {
            compat_close_descriptor(out);
            win_remove_file(name);
        }
    }

    int plan = 0;
    size_t result_length = source_length;
    if (source_length && conv_crlf_considered_for_repository(rules)) {
        conv_stats stats;
        if (gather_file_stats(source, source_length, &stats, path)) {
            drop_spool(source, spool);
            return -1;
        }
        plan = conv_crlf_plan_for_repository(path, stats, rules, safety);
        if (plan)
            result_length -= plan == 2 ? stats.cr : stats.crlf;
    }
    if (!plan && spool.empty() && !rules.keywords)
        return odb_stream_unchanged;

    reader->length = result_length;
    auto *file = new converted_file{};
    file->fd = source;
    file->length = source_length;
    file->plan = plan;
    file->keywords = rules.keywords;
    file->temp_path = spool;
    reader->data = file;
    reader->restart = restart_file;
    reader->read = read_file;
    reader->release = release_file;
    if (rules.keywords) {
        // Collapsing only ever shortens the content: how much shows once
        // it has all passed.
        if (count_produced(reader, &reader->length)) {
            reader->release(reader->data);
            return -1;
        }
        if (!plan && spool.empty() && reader->length == result_length) {
            reader->release(reader->data);
            return odb_stream_unchanged;
        }
    }
    return odb_stream_converted;
}
