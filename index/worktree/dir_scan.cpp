// The working-tree scan: walking directories, classifying each path, and
// the kinds of working-tree paths.

#include "index/worktree/dir_scan.h"

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "base/config/settings.h"
#include "base/files/path.h"
#include "base/locations/repo_locations.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/text.h"
#include "index/file/staging_index.h"
#include "index/worktree/leading_path.h"
#include "platform/platform.h"
#include "refs/store/ref_store.h"

namespace {

// Walks the working tree and gathers paths for a command, leaving out those the index tracks.
// ign_scan_worktree picks a start directory from the patterns, and wt_scan_read_tree checks the
// way there before it starts the recursive wt_scan_dir. That function puts the names of one
// directory to wt_scan_classify_path, which consults the ignore rules, the default index and the
// disk, and may call wt_scan_dir back in check-only mode to see whether a directory holds
// anything. Results gather in the caller's dir_scan, which owns them until dir_scan_release. The
// index must not change during a walk, because tables of index positions are kept while a
// directory is listed.
constexpr uint32_t nested_link_mode = 0160000;

// What the index holds at or below the directory path (length bytes, no
// trailing '/'): 2 tracked content below it, 1 a nested repository link
// at it, else 0. With uptodate_only, only up-to-date entries count.
int index_dir_state(const char *path, size_t length, bool uptodate_only)
{
    const staging_index *index = &default_staging_index;
    int position = idx_find_pos(index, path, idx_make_flags(length, 0));
    // A negative result encodes the insertion point as -position - 1, so -4 means the search
    // continues at index 3. Entries below the directory sort after its bare name and are found
    // from there on.
    size_t i = position < 0 ? static_cast<size_t>(-position - 1) : static_cast<size_t>(position);
    for (; i < index->count; i++) {
        const staged_entry *entry = index->entries[i];
        size_t entry_length = idx_entry_path_length(entry);
        if (entry_length < length || memcmp(entry->path, path, length))
            break;
        if (uptodate_only && !(entry->flags & idx_flag_uptodate))
            continue;
        if (entry_length == length) {
            if (entry->mode == nested_link_mode)
                return 1;
            // A tracked file now stands where the directory is. It says nothing about content
            // below, so the search goes on.
            continue;
        }
        unsigned char next = static_cast<unsigned char>(entry->path[length]);
        if (next == '/')
            return 2;
        // Entries are sorted by bytes, so for "lib" the names "lib-x" and "lib.c" come before
        // "lib/a" and have to be stepped over. A following byte above '/' means that "lib/" has
        // already been passed.
        if (next > '/')
            break;
    }
    return 0;
}

// ignored must be exactly 0 or 1, since it is compared with the wanted value: with
// scan_only_ignored a 1 is listed, without it a 0.
int as_listed(const dir_scan *scan, int ignored)
{
    return ignored == ((scan->flags & scan_only_ignored) ? 1 : 0);
}

// A pruning test, not a full match. Only the bytes both sides have are compared, so the pattern
// "src/extra.c" admits the directory "src", which the walk must pass through, and also
// "src/extra.cpp". A pattern that opens with a wildcard has literal length 0 and admits every
// path. A list holding no patterns admits nothing, unlike a null list.
bool agrees_with_patterns(const char *path, size_t length, const scan_pattern *patterns)
{
    if (!patterns)
        return true;
    for (const scan_pattern *p = patterns; p->text; p++) {
        size_t shorter = length < p->literal_length ? length : p->literal_length;
        if (!memcmp(path, p->text, shorter))
            return true;
    }
    return false;
}

// The array, count and capacity come by reference because growing may move the array; the same
// code serves both the listed and the ignored paths. The new entry belongs to the array and is
// freed in dir_scan_release.
void add_entry(scan_entry **&items, size_t &count, size_t &capacity, const char *path,
               size_t length)
{
    mem_grow_array(items, count + 1, capacity);
    items[count++] = wt_scan_entry_new(path, length);
}

// The index entries of the directory being listed, by name: where case
// counts, the files of each directory are looked up in a small table of
// its own entries (neighbours in the sorted array) rather than in the
// name hash, which the scan would otherwise build for its lookups alone.
struct listed_names {
    // False until names_below has run; find_listed must not be called before that, as it would
    // compute its mask from an empty table.
    bool known = false;
    size_t base_length = 0;
    std::vector<uint32_t> slots; // position + 1 of an entry, 0 for none
};

uint32_t name_hash(const char *name, size_t length)
{
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < length; i++) {
        // The cast keeps bytes above 127 from being sign-extended, so the hash does not depend on
        // whether char is signed.
        hash ^= static_cast<unsigned char>(name[i]);
        hash *= 16777619u;
    }
    return hash;
}

// The table of the entries right below base (base_length bytes, ending in
// '/' unless empty); for a path of several stages, its first. The entries
// of each subdirectory are passed over in one step.
listed_names names_below(const char *base, size_t base_length)
{
    listed_names names;
    const staging_index *index = &default_staging_index;
    uint32_t low = 0;
    uint32_t high = 0;
    idx_prefix_range(index, base, base_length, &low, &high);
    std::vector<uint32_t> children;
    const staged_entry *previous = nullptr;
    for (uint32_t i = low; i < high; i++) {
        const staged_entry *entry = index->entries[i];
        const char *name = entry->path + base_length;
        size_t length = idx_entry_path_length(entry) - base_length;
        if (const void *slash = memchr(name, '/', length)) {
            // Includes the slash, so the range covers "src/b/" without taking in a neighbour such
            // as "src/b.c".
            size_t below = static_cast<size_t>(static_cast<const char *>(slash) - entry->path) + 1;
            uint32_t first = 0;
            uint32_t end = 0;
            idx_prefix_range(index, entry->path, below, &first, &end);
            // The loop's own i++ then lands on end, the first entry after the subdirectory.
            i = end - 1;
            continue;
        }
        // Stages of one path are neighbours in the index, so comparing with the previous entry is
        // enough to keep only the first.
        if (!previous || !idx_entries_same_path(previous, entry))
            children.push_back(i);
        previous = entry;
    }
    size_t size = 16;
    // The size stays a power of two, so that size - 1 works as a mask, and at least twice the
    // number of names. Nine names, for example, give 32 slots. At least half the slots therefore
    // stay empty, which is what ends the probing here and in find_listed.
    while (size < 2 * children.size())
        size *= 2;
    names.slots.assign(size, 0);
    names.base_length = base_length;
    names.known = true;
    for (uint32_t position : children) {
        const staged_entry *entry = index->entries[position];
        size_t slot = name_hash(entry->path + base_length,
                                idx_entry_path_length(entry) - base_length) & (size - 1);
        while (names.slots[slot])
            slot = (slot + 1) & (size - 1);
        // Stored one higher, because position 0 is a real entry while 0 marks an empty slot.
        names.slots[slot] = position + 1;
    }
    return names;
}

// The first position of the entry at path (length bytes, below the listed
// directory), or -1.
int64_t find_listed(const listed_names &names, const char *path, size_t length)
{
    const staging_index *index = &default_staging_index;
    const char *name = path + names.base_length;
    size_t name_length = length - names.base_length;
    size_t mask = names.slots.size() - 1;
    for (size_t slot = name_hash(name, name_length) & mask; names.slots[slot];
         slot = (slot + 1) & mask) {
        uint32_t position = names.slots[slot] - 1;
        // Different names can share a run of slots, so the full path is compared before a position
        // is accepted.
        if (!idx_entry_name_differs(index->entries[position], path, length))
            return position;
    }
    return -1;
}

// Whether the index tracks a path the scan would list: the path itself,
// or for a directory (ending in '/') a nested repository link at its name.
bool is_tracked(const char *path, size_t length, const listed_names &names)
{
    staging_index *index = &default_staging_index;
    if (names.known) {
        bool directory = length && path[length - 1] == '/';
        size_t name_length = directory ? length - 1 : length;
        int64_t found = find_listed(names, path, name_length);
        // For a file, any entry at the path settles it. For a directory an entry alone is not
        // enough: a regular file may be staged under the name that is now a directory.
        if (found < 0 || !directory)
            return found >= 0;
        // A path in conflict has several neighbouring entries, and a later one may be the link, so
        // all entries with this name are looked at.
        for (uint32_t i = static_cast<uint32_t>(found);
             i < index->count && !idx_entry_name_differs(index->entries[i], path, name_length); i++)
            if (index->entries[i]->mode == nested_link_mode)
                return true;
        return false;
    }
    // Reached when no table was built, which in wt_scan_dir means that letter case folds; the
    // table compares exact bytes and could not answer then.
    if (idx_name_hash_find(index, path, length, path_case_folding))
        return true;
    if (!length || path[length - 1] != '/')
        return false;
    const staged_entry *link = idx_name_hash_find(index, path, length - 1, path_case_folding);
    return link && link->mode == nested_link_mode;
}

// The common leading directory of the patterns: its length (0: the top).
size_t common_prefix(const char *const *patterns)
{
    if (!patterns || !patterns[0])
        return 0;
    const char *first = patterns[0];
    const char *slash = strrchr(first, '/');
    if (!slash)
        return 0;
    // Starts with the first pattern's whole directory part and only shrinks from there. With
    // "a/bc/x" and "a/bd/y" it begins at 5 ("a/bc/"), the comparison stops after 3 equal bytes
    // ("a/b"), and stepping back to the last slash leaves 2 ("a/").
    size_t length = static_cast<size_t>(slash - first) + 1;
    for (size_t i = 1; patterns[i] && length; i++) {
        size_t same = 0;
        while (same < length && first[same] == patterns[i][same])
            same++;
        if (same == length)
            continue;
        while (same && first[same - 1] != '/')
            same--;
        length = same;
    }
    return length;
}

// Says once per process that the path will not be tracked: a command can
// scan the same directory more than once.
void refuse_once(const std::string &path)
{
    static std::set<std::string> refused;
    // insert reports whether the path was new, so a repeated path stays silent.
    if (refused.insert(path).second)
        report_warning("refusing to track '%s': the name is not allowed in a repository", path.c_str());
}

} // namespace

// Header and text share one block, so a single free releases both. The path need not be terminated
// at length, as only length bytes are copied and the terminator is added here.
scan_entry *wt_scan_entry_new(const char *path, size_t length)
{
    scan_entry *entry = static_cast<scan_entry *>(mem_alloc(sizeof(scan_entry) + length + 1));
    entry->length = length;
    memcpy(entry->path, path, length);
    entry->path[length] = '\0';
    return entry;
}

// A sort callback for an array of pointers, so each argument is the address of a scan_entry
// pointer, not of an entry.
int wt_scan_entry_cmp(const void *a, const void *b)
{
    const scan_entry *x = *static_cast<const scan_entry *const *>(a);
    const scan_entry *y = *static_cast<const scan_entry *const *>(b);
    size_t shorter = x->length < y->length ? x->length : y->length;
    int order = memcmp(x->path, y->path, shorter);
    if (order)
        return order;
    return x->length < y->length ? -1 : x->length > y->length ? 1 : 0;
}

void wt_scan_add_ignored(dir_scan *scan, const char *path, size_t length)
{
    if (!idx_path_is_untracked(&default_staging_index, path, length))
        return;
    add_entry(scan->ignored, scan->ignored_count, scan->ignored_capacity, path, length);
}

int wt_path_kind(const dir_entry *entry, const char *path, size_t length)
{
    // A listing that tells the type spares the lookups and the lstat; links
    // count with files, as the scan lists both alike.
    if (entry && entry->type == dir_type_directory)
        return wt_kind_directory;
    if (entry && (entry->type == dir_type_other || entry->type == dir_type_regular))
        return wt_kind_file;
    // The lookup ignores case folding, and only an up-to-date entry is believed; a stale one falls
    // through to the disk.
    staged_entry *staged = idx_name_hash_find(&default_staging_index, path, length, 0);
    if (staged && (staged->flags & idx_flag_uptodate))
        return staged->mode == nested_link_mode ? wt_kind_directory : wt_kind_file;
    // Directories have no entries of their own in the index, so an up-to-date entry below the path
    // shows that it is one.
    if (index_dir_state(path, length, true) == 2)
        return wt_kind_directory;
    file_status st{};
    if (win_stat_nofollow(path, &st) < 0)
        return wt_kind_none;
    switch (st.mode & file_type_mask) {
    case file_type_regular:
        return wt_kind_file;
    case file_type_directory:
        return wt_kind_directory;
    case file_type_symlink:
        return wt_kind_symlink;
    default:
        return wt_kind_none;
    }
}

int wt_scan_classify_path(dir_scan *scan, char *buffer, size_t *length, int *kind,
                          const scan_pattern *patterns)
{
    int ignored = ign_path_is_excluded(scan, buffer, kind);
    if (ignored && (scan->flags & scan_collect_ignored) && patterns) {
        for (const scan_pattern *p = patterns; p->text; p++) {
            // The pattern must name this path or something below it: "build/out.bin" collects the
            // ignored directory "build", but "builder" does not. Stopping at the first hit records
            // the path once even if several patterns name it.
            if (!strncmp(p->text, buffer, *length) &&
                (p->text[*length] == '\0' || p->text[*length] == '/')) {
                wt_scan_add_ignored(scan, buffer, *length);
                break;
            }
        }
    }
    // Ignored paths leave here, before their kind is looked up, which can save an lstat.
    if (ignored && !(scan->flags & scan_only_ignored))
        return 0;
    if (*kind == wt_kind_none)
        *kind = wt_path_kind(nullptr, buffer, *length);
    // A directory that is not ignored itself may still hold ignored files, so only other kinds are
    // dropped here.
    if ((scan->flags & scan_only_ignored) && !ignored && *kind != wt_kind_directory)
        return 0;
    if (*kind == wt_kind_file || *kind == wt_kind_symlink)
        return 1;
    if (*kind != wt_kind_directory)
        return 0;

    // Has to be asked before the '/' is added, since the lookup expects the bare directory name.
    int state = index_dir_state(buffer, *length, false);
    buffer[(*length)++] = '/';
    buffer[*length] = '\0';
    if (state == 2)
        return 2;
    if (state == 1)
        return (scan->flags & scan_dirs_as_entries) ? 0 : as_listed(scan, ignored);

    if (scan->flags & scan_dirs_as_entries) {
        // The check-only walk stops at the first path it would list, so a full directory costs
        // little, while one holding nothing to list is walked to the end.
        if ((scan->flags & scan_skip_empty_dirs) && !wt_scan_dir(scan, buffer, *length, 1, patterns))
            return 0;
        return as_listed(scan, ignored);
    }
    if (scan->flags & scan_enter_repos)
        return 2;
    content_id head{};
    // A result of 0 means that HEAD was resolved, so the directory is a repository of its own and
    // stands as one entry. A repository directory without a usable HEAD does not count, and the
    // scan goes in.
    if (!ref_resolve_nested(buffer, "HEAD", &head))
        return as_listed(scan, ignored);
    return 2;
}

size_t wt_scan_dir(dir_scan *scan, const char *base, size_t base_length, int check_only,
                   const scan_pattern *patterns)
{
    dir_stream *dir = win_dir_open(base_length ? base : ".");
    if (!dir)
        return 0;
    // The path of each entry: the base, the name, and room for the '/' that
    // classification adds to a directory.
    std::string buffer(base, base_length);
    size_t contents = 0;
    listed_names names;
    while (dir_entry *listed = win_dir_next_entry(dir)) {
        const char *name = listed->name;
        size_t name_length = strlen(name);
        if (!strcmp(name, ".") || !strcmp(name, "..") || !strcmp(name, repo_dir_default_name))
            continue;
        // Cuts off the previous name together with any '/' that classification wrote after it.
        buffer.resize(base_length);
        buffer.append(name, name_length);
        // A name the index would refuse (another spelling of the repository
        // directory, or one the host reads as another name) is never listed.
        if (!idx_path_component_is_valid(name, name_length)) {
            refuse_once(buffer);
            continue;
        }
        buffer.append(2, '\0');
        // Taken only after the appends, which may move the string's storage.
        char *path = buffer.data();
        size_t length = base_length + name_length;
        if (!agrees_with_patterns(path, length, patterns))
            continue;
        // When the listing gives no type, the kind is left open, so the index lookups and lstat
        // happen only if classification needs them.
        int kind = listed->type != dir_type_unknown ? wt_path_kind(listed, path, length) : wt_kind_none;
        switch (wt_scan_classify_path(scan, path, &length, &kind, patterns)) {
        case 2:
            contents += wt_scan_dir(scan, path, length, check_only, patterns);
            break;
        case 1:
            contents++;
            if (check_only)
                break;
            // Built at the first path to be checked, so directories with nothing to list do not
            // pay for it, and reused for the rest of this directory.
            if (!names.known && !path_case_folding)
                names = names_below(base, base_length);
            if (!is_tracked(path, length, names))
                add_entry(scan->entries, scan->count, scan->capacity, path, length);
            break;
        default:
            break;
        }
        if (check_only && contents)
            break;
    }
    win_dir_close(dir);
    return contents;
}

int wt_scan_prefix_allowed(dir_scan *scan, const char *base, size_t base_length,
                           const scan_pattern *patterns)
{
    std::string copy(base, base_length);
    copy.append(2, '\0');
    char *path = copy.data();
    // Each '/' ends one leading directory: for "src/inner/" the tests run on "src" and then on
    // "src/inner".
    for (size_t end = 0; end < base_length; end++) {
        if (path[end] != '/')
            continue;
        size_t length = end;
        path[length] = '\0';
        file_status st{};
        if (win_stat_nofollow(path, &st) < 0 || (st.mode & file_type_mask) != file_type_directory)
            return 0;
        if (!agrees_with_patterns(path, length, patterns))
            return 0;
        int kind = wt_kind_directory;
        // Any result but 0 lets the walk go on, so a directory that would be listed as a single
        // entry, such as a nested repository, can still be entered when the patterns start inside
        // it.
        if (!wt_scan_classify_path(scan, path, &length, &kind, patterns))
            return 0;
        // Classification ends the buffer with '/' again; the rest follows.
        memcpy(path, base, base_length);
    }
    return 1;
}

size_t wt_scan_read_tree(dir_scan *scan, const char *base, size_t base_length,
                         const char *const *patterns)
{
    // The prefix check writes terminators into the path, so it works on a copy; base may be the
    // caller's own pattern text.
    std::string copy(base, base_length);
    copy.append(2, '\0');
    char *base_copy = copy.data();
    if (wt_path_crosses_symlink(base_copy, base_length))
        return 0;

    scan_pattern *simplified = nullptr;
    if (patterns) {
        size_t count = 0;
        while (patterns[count])
            count++;
        simplified = static_cast<scan_pattern *>(mem_alloc((count + 1) * sizeof(scan_pattern)));
        for (size_t i = 0; i < count; i++) {
            size_t literal = 0;
            // Counts the bytes before the first wildcard: "src/e*" gives 5 and "*.c" gives 0.
            while (patterns[i][literal] &&
                   !byte_is_glob_special(static_cast<unsigned char>(patterns[i][literal])))
                literal++;
            simplified[i] = scan_pattern{literal, patterns[i]};
        }
        simplified[count] = scan_pattern{0, nullptr};
    }

    if (!base_length || wt_scan_prefix_allowed(scan, base_copy, base_length, simplified)) {
        wt_scan_dir(scan, base_copy, base_length, 0, simplified);
        compat_sort(scan->entries, scan->count, sizeof(scan_entry *), wt_scan_entry_cmp);
        compat_sort(scan->ignored, scan->ignored_count, sizeof(scan_entry *), wt_scan_entry_cmp);
    }
    // Only the array is freed; the texts in it are the caller's patterns.
    free(simplified);
    // The lists are not cleared at the start, so the count includes entries from earlier scans
    // into the same dir_scan.
    return scan->count;
}

size_t ign_scan_worktree(dir_scan *scan, const char *const *patterns)
{
    size_t length = common_prefix(patterns);
    // patterns[0] is passed as the base without being cut, so its length alone marks where the
    // shared directory ends.
    wt_scan_read_tree(scan, length ? patterns[0] : "", length, patterns);
    return length;
}

// The final reset also clears the flags and the per-directory file name, so both must be set again
// before the scan is reused.
void dir_scan_release(dir_scan *scan)
{
    for (size_t i = 0; i < scan->count; i++)
        free(scan->entries[i]);
    free(scan->entries);
    for (size_t i = 0; i < scan->ignored_count; i++)
        free(scan->ignored[i]);
    free(scan->ignored);
    ign_release_sources(scan);
    *scan = dir_scan{};
}
