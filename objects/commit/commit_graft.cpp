// The graft table: entries from the graft file and shallow markers from the
// shallow file, kept in one array sorted by commit id.
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/locations/repo_locations.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "objects/commit/commit.h"
#include "objects/commit/shallow.h"
#include "objects/hash/content_id.h"
#include "platform/platform.h"

namespace {

// Ascending by content_id_compare with no id twice; the binary search depends on both. An inserted
// entry belongs to the table until it is replaced or removed.
graft_entry **grafts;
int graft_count;
int graft_capacity;
// Consulted by commit_graft_lookup alone. Finding, inserting and removing work on the table as it
// stands and do not start the load.
bool grafts_loaded;

constexpr size_t graft_line_buffer = 1024;

} // namespace

// A count of 0 is a graft without parents and a negative count marks a shallow commit. Both still
// get room for one parent id. The parent ids start zeroed, and the caller fills them in.
graft_entry *commit_graft_new(const content_id &id, int count)
{
    size_t room = count > 0 ? static_cast<size_t>(count) : 1;
    auto *graft = static_cast<graft_entry *>(
        mem_alloc_zeroed(1, offsetof(graft_entry, parents) + room * sizeof(content_id)));
    graft->id = id;
    graft->parent_count = count;
    return graft;
}

// Returns the index of id, or -low - 1 when it is absent, low being where it would go. The extra 1
// keeps a miss at the front apart from a hit: a miss at slot 0 gives -1, at slot 2 gives -3.
int commit_graft_find_pos(const content_id &id)
{
    int low = 0;
    int high = graft_count;
    while (low < high) {
        int middle = low + (high - low) / 2;
        int cmp = content_id_compare(grafts[middle]->id, id);
        if (!cmp)
            return middle;
        if (cmp < 0)
            low = middle + 1;
        else
            high = middle;
    }
    return -low - 1;
}

// Takes ownership of graft in every case. When the id is already present it returns 1, and keep
// decides which entry is freed: the new one if set, otherwise the stored one, after which pointers
// from earlier lookups to that entry are dead. A new id returns 0.
int commit_graft_insert(graft_entry *graft, int keep)
{
    int position = commit_graft_find_pos(graft->id);
    if (position >= 0) {
        if (keep) {
            free(graft);
        } else {
            free(grafts[position]);
            grafts[position] = graft;
        }
        return 1;
    }
    // Undoes the encoding of a miss: -3 becomes slot 2.
    position = -position - 1;
    // Grows ahead of the memmove below, which needs one slot past the current end. Capacity goes
    // from 0 to 24, then to 60 once 23 entries are held.
    if (graft_count + 1 >= graft_capacity) {
        graft_capacity = (graft_capacity * 3 + 48) / 2;
        grafts = static_cast<graft_entry **>(
            mem_resize(grafts, static_cast<size_t>(graft_capacity) * sizeof(graft_entry *)));
    }
    memmove(grafts + position + 1, grafts + position,
            static_cast<size_t>(graft_count - position) * sizeof(graft_entry *));
    grafts[position] = graft;
    graft_count++;
    return 0;
}

// Takes the pointer out of the array without freeing the entry, so a caller that wants to release
// it must fetch it first. Returns -1 if the id is absent.
int commit_graft_remove(const content_id &id)
{
    int position = commit_graft_find_pos(id);
    if (position < 0)
        return -1;
    graft_count--;
    memmove(grafts + position, grafts + position + 1,
            static_cast<size_t>(graft_count - position) * sizeof(graft_entry *));
    return 0;
}

graft_entry *commit_graft_lookup(const content_id &id)
{
    if (!grafts_loaded) {
        // Set before the files are read, so a lookup made during the load does not start it again.
        // The results of the load are not checked here: a graft file that cannot be opened simply
        // adds no entries.
        grafts_loaded = true;
        commit_graft_read_file(repo_graft_file_path());
        shallow_load_file();
    }
    int position = commit_graft_find_pos(id);
    return position >= 0 ? grafts[position] : nullptr;
}

// Trims the line in place, so the caller's buffer must be writable. Blank lines and # comments
// give null silently, while malformed lines give null with an error. The caller owns a returned
// entry.
graft_entry *commit_graft_parse_line(char *line, size_t length)
{
    while (length && isspace(static_cast<unsigned char>(line[length - 1])))
        line[--length] = '\0';
    if (!length || line[0] == '#')
        return nullptr;
    content_id id;
    // n ids of 40 digits with single separators take 41n - 1 characters, so length + 1 must divide
    // by 41. Three ids take 122 characters: 123 / 41 - 1 gives two parents.
    if ((length + 1) % 41 || hex_to_content_id(line, id.hash) < 0) {
        report_error("bad graft data: %s", line);
        return nullptr;
    }
    int count = static_cast<int>((length + 1) / 41 - 1);
    graft_entry *graft = commit_graft_new(id, count);
    for (int k = 1; k <= count; k++) {
        const char *at = line + 41 * k;
        // The length test cannot tell a tab from a space, so the separator before each parent is
        // checked here.
        if (at[-1] != ' ' || hex_to_content_id(at, graft->parents[k - 1].hash) < 0) {
            free(graft);
            report_error("bad graft data: %s", line);
            return nullptr;
        }
    }
    return graft;
}

int commit_graft_read_file(const char *path)
{
    FILE *stream = win_open_stream(path, "r");
    if (!stream)
        return -1;
    char line[graft_line_buffer];
    while (fgets(line, sizeof(line), stream)) {
        graft_entry *graft = commit_graft_parse_line(line, strlen(line));
        // With keep set, the first entry for an id wins and later ones are freed and reported. The
        // parser has already trimmed line, so the message carries no line ending of its own.
        if (graft && commit_graft_insert(graft, 1))
            report_error("duplicate graft data: %s", line);
    }
    fclose(stream);
    return 0;
}

// Visits in ascending id order and returns the number of markers. The visitor must not insert or
// remove entries, since the loop walks the live array by index.
int commit_each_shallow_id(void (*visit)(const content_id &id, void *data), void *data)
{
    int count = 0;
    for (int i = 0; i < graft_count; i++) {
        if (grafts[i]->parent_count >= 0)
            continue;
        visit(grafts[i]->id, data);
        count++;
    }
    return count;
}

// Appends id as a line of the shallow file to the text_buf at data.
static void append_shallow_line(const content_id &id, void *data)
{
    auto *lines = static_cast<text_buf *>(data);
    tbuf_append(lines, hex_from_content_id(id), content_id_hex_size);
    tbuf_append_byte(lines, '\n');
}

// Adds 41 bytes per marker to whatever the buffer already holds and returns the number of lines
// added.
int commit_emit_shallow_ids(text_buf *buffer)
{
    return commit_each_shallow_id(append_shallow_line, buffer);
}
