// The move command.
#include "index/commands/mv.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/config/config.h"
#include "base/config/settings.h"
#include "base/files/lock_file.h"
#include "base/options/options.h"
#include "base/output/output.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "index/file/index_lock.h"
#include "index/file/staging_index.h"
#include "index/worktree/leading_path.h"
#include "index/worktree/path_args.h"
#include "platform/platform.h"

namespace {

// Moves paths in three passes over one list of rows, each a source and destination pair. The first
// pass runs check_row, which may append rows for the index entries below a directory source, and
// those are checked in their turn. The second renames in the working tree and notes in moved what
// succeeded; the third gives the index entries of those rows their new paths. The index lock is
// taken before the index is loaded, and a dry run returns before the third pass.
const char *const mv_usage[] = {
    "vok mv [options] <source>... <destination>",
    nullptr,
};

// Row kinds.
constexpr int row_file = 0;      // a file in the index
constexpr int row_directory = 1; // a working-tree directory
// The rename of the directory carries such a path along on disk, so its row serves the checks and
// the index update.
constexpr int row_in_dir = 2;    // an index entry below a moved directory

// Rows from the command line start as row_file with parent -1. Rows for a directory's entries are
// appended behind it, so a parent's position is lower than that of its entries; the rename pass
// relies on this.
struct move_row {
    std::string source;
    std::string destination;
    int kind;
    int parent; // for row_in_dir: the row of its directory
};

// The words with trailing separators removed (a word made only of them is
// kept), optionally cut to their last component, joined to prefix and
// checked.
std::vector<std::string> copy_paths(const char *prefix, const char **words, int count,
                                    bool last_part)
{
    std::vector<char *> copies;
    for (int i = 0; i < count; i++) {
        std::string word = words[i];
        size_t end = word.size();
        // Both separator kinds are cut, so "a/b//" becomes "a/b". For "//" the count reaches 0 and
        // the word stays whole, since an empty word would mean something else.
        while (end && (word[end - 1] == '/' || word[end - 1] == '\\'))
            end--;
        if (end)
            word.resize(end);
        const char *text = last_part ? compat_path_last_part(word.c_str()) : word.c_str();
        copies.push_back(mem_dup_text(text));
    }
    copies.push_back(nullptr);
    // The call below overwrites the slots of copies, so the first pointers are kept here.
    // Comparing the two lists afterwards shows which texts were replaced and keeps an unchanged
    // one from being freed twice.
    std::vector<char *> originals(copies);
    // The joined texts replace the copies in place; both are ours to free.
    const char **joined = wt_checked_path_args(prefix, const_cast<const char **>(copies.data()));
    std::vector<std::string> paths;
    for (int i = 0; i < count; i++) {
        paths.push_back(joined[i]);
        if (joined[i] != originals[size_t(i)])
            free(const_cast<char *>(joined[i]));
        free(originals[size_t(i)]);
    }
    return paths;
}

// The status is that of the path itself, so a symbolic link counts as a link and not as the file
// or directory it points to.
bool lstat_ok(const std::string &path, file_status *st)
{
    return !win_stat_nofollow(path.c_str(), st);
}

bool crosses_link(const std::string &path)
{
    return wt_path_crosses_symlink(path.c_str(), path.size()) != 0;
}

// Folds the ASCII letters alone. The sizes are compared first because std::equal reads as many
// characters from b as a has.
bool equal_ignoring_case(const std::string &a, const std::string &b)
{
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 'a' - 'A') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return fold(x) == fold(y); });
}

// Whether destination is the source itself in other letter case on a file
// system that folds case (core.ignorecase): the names match ignoring case,
// and where their last components differ, the destination's directory
// lists no entry spelled exactly so (a file system that keeps both
// spellings apart has two files); where those agree, the same holds for
// the leading directories.
bool renames_case_only(const std::string &source, const std::string &destination)
{
    if (!path_case_folding || source == destination || !equal_ignoring_case(source, destination))
        return false;
    size_t slash = destination.rfind('/');
    std::string name = slash == std::string::npos ? destination : destination.substr(slash + 1);
    // For "Dir/file" to "dir/file" the last parts agree, so the question moves up to "Dir" and
    // "dir". Both names have the same length and slash positions here, which makes the
    // destination's slash valid for the source too.
    if (slash != std::string::npos && !source.compare(slash + 1, std::string::npos, name))
        return renames_case_only(source.substr(0, slash), destination.substr(0, slash));
    std::string directory = slash == std::string::npos ? "." : destination.substr(0, slash);
    dir_stream *listing = win_dir_open(directory.c_str());
    // A directory that cannot be listed gives no proof of a case-only rename, so the two names are
    // treated as different paths.
    if (!listing)
        return false;
    bool listed = false;
    while (dir_entry *entry = win_dir_next_entry(listing))
        if (name == entry->name) {
            listed = true;
            break;
        }
    win_dir_close(listing);
    return !listed;
}

// The problem of the row, or null; appends the rows of a directory's
// entries.
const char *check_row(std::vector<move_row> &rows, size_t i, staging_index *index, int force,
                      std::vector<std::string> &claimed)
{
    // These are copies, not references: the push_back further down can reallocate rows and would
    // leave a reference dangling.
    const std::string source = rows[i].source;
    const std::string destination = rows[i].destination;
    file_status st;
    if (crosses_link(source) || crosses_link(destination))
        return "a leading directory is a symbolic link";
    if (!lstat_ok(source, &st))
        return "bad source";
    // The separator test keeps similar names apart: "a" to "a/b" is refused, while "a" to "ab"
    // passes.
    if (destination == source ||
        (destination.size() > source.size() && !destination.compare(0, source.size(), source) &&
         destination[source.size()] == '/'))
        return "cannot move a directory into itself";
    // In a case-only rename, looking up the destination finds the source itself. The existence
    // tests below are skipped then, or "File" to "file" would be refused as already existing.
    const bool case_only = renames_case_only(source, destination);
    if ((st.mode & file_type_mask) == file_type_directory) {
        file_status target;
        // Anything present at the destination stops a directory move, and force is not consulted
        // here.
        if (!case_only && lstat_ok(destination, &target))
            return "cannot move a directory over a file";
        std::string below = source + "/";
        // A negative result encodes the place where the name would be inserted, as -place - 1.
        // With -4 the scan starts at entry 3, the first that can begin with "dir/", and stops at
        // the first path without that prefix.
        int first = idx_find_pos(index, below.c_str(), idx_make_flags(below.size(), 0));
        if (first >= 0)
            fatal_exit("the index holds an entry named '%s'", below.c_str());
        size_t added = 0;
        for (uint32_t at = uint32_t(-first - 1); at < index->count; at++) {
            const staged_entry *entry = index->entries[at];
            if (strncmp(entry->path, below.c_str(), below.size()))
                break;
            // Several stages of one path stand next to each other in the index and yield one row.
            // The first entry of the range has no predecessor inside it, hence the position test.
            if (at > uint32_t(-first - 1) && !strcmp(entry->path, index->entries[at - 1]->path))
                continue;
            // The part after "source/" is put behind the destination: moving "a" to "b" turns
            // "a/x/y" into "b/x/y".
            rows.push_back({entry->path, destination + "/" + (entry->path + below.size()),
                            row_in_dir, static_cast<int>(i)});
            added++;
        }
        if (!added)
            return "source directory is empty";
        rows[i].kind = row_directory;
        return nullptr;
    }
    if (idx_find_pos(index, source.c_str(), idx_make_flags(source.size(), 0)) < 0)
        return "not under version control";
    file_status target;
    if (!case_only && lstat_ok(destination, &target)) {
        if (!force)
            return "destination exists";
        // Even with force, a directory or another special file at the destination is not replaced.
        unsigned type = target.mode & file_type_mask;
        if (type != file_type_regular && type != file_type_symlink)
            return "cannot overwrite";
        report_warning("overwriting '%s'", destination.c_str());
        return nullptr;
    }
    // Nothing has moved yet, so the disk cannot show that two sources such as "x/f" and "y/f"
    // would both land on "d/f". The list of destinations accepted so far reveals it.
    if (std::find(claimed.begin(), claimed.end(), destination) != claimed.end())
        return "multiple sources for the same target";
    claimed.push_back(destination);
    return nullptr;
}

void write_index(staging_index *index, lock_record *lock, int fd)
{
    if (idx_write_fd(index, fd) || lock_commit_index(lock))
        fatal_exit("the new index file cannot be written");
}

} // namespace

int move_command(int argc, const char **argv, const char *prefix)
{
    int dry_run = 0, force = 0, keep_going = 0;
    const opt_desc options[] = {
        opt_entry_bool('n', "dry-run", &dry_run, "only say what would be moved"),
        opt_entry_bool('f', "force", &force, "overwrite an existing destination file"),
        opt_entry_bool('k', nullptr, &keep_going, "skip what cannot be moved"),
        opt_entry_end(),
    };
    cfg_read_all(cfg_default_handler, nullptr);
    argc = opt_parse_args(argc, argv, prefix, options, mv_usage, 0);
    if (argc < 2)
        opt_usage_exit(mv_usage, options);

    static lock_record lock;
    // Locking comes before loading, so that no other process using the lock can change the index
    // between the read and the write.
    int lock_fd = lock_take_index(&lock, lock_die_on_error);
    staging_index *index = &default_staging_index;
    if (idx_load(index) < 0)
        fatal_exit("the index file is corrupt");

    int count = argc - 1;
    std::vector<std::string> sources = copy_paths(prefix, argv, count, false);
    std::string destination = copy_paths(prefix, argv + count, 1, false)[0];
    std::vector<std::string> destinations;
    file_status st;
    // A directory renamed in other letter case is not moved into itself.
    const bool into_directory =
        destination.empty() ||
        (lstat_ok(destination, &st) && (st.mode & file_type_mask) == file_type_directory &&
         !(count == 1 && renames_case_only(sources[0], destination)));
    // With "lib" as the directory, "src/a.txt" becomes "lib/a.txt". An empty destination is the
    // top of the work tree and adds no prefix.
    if (into_directory) {
        std::string into = destination.empty() ? std::string() : destination + "/";
        // The directory's own leading path is checked like every destination.
        destinations = copy_paths(into.empty() ? nullptr : into.c_str(), argv, count, true);
    } else {
        if (count != 1)
            opt_usage_exit(mv_usage, options);
        destinations.push_back(destination);
    }

    std::vector<move_row> rows;
    for (int i = 0; i < count; i++)
        rows.push_back({sources[i], destinations[i], row_file, -1});
    std::vector<std::string> claimed;
    // The loop has no step of its own: check_row can lengthen the list, and after an erase the
    // next row already stands at i.
    for (size_t i = 0; i < rows.size();) {
        if (dry_run)
            out_printf("Checking rename of '%s' to '%s'\n", rows[i].source.c_str(),
                      rows[i].destination.c_str());
        const char *problem = check_row(rows, i, index, force, claimed);
        if (!problem) {
            i++;
            continue;
        }
        // Without -k the first problem ends the command here, before any rename has been done.
        if (!keep_going)
            fatal_exit("%s, source=%s, destination=%s", problem, rows[i].source.c_str(),
                       rows[i].destination.c_str());
        // Erasing shifts the rows behind i alone. Parents recorded so far are rows that already
        // passed, with positions below i, so their numbers stay right.
        rows.erase(rows.begin() + long(i));
        if (rows.empty()) {
            if (index->changed)
                write_index(index, &lock, lock_fd);
            return 0;
        }
    }

    // The working tree first; a row whose rename failed keeps its index
    // entries.
    std::vector<bool> moved(rows.size(), false);
    for (size_t i = 0; i < rows.size(); i++) {
        const move_row &row = rows[i];
        if (dry_run) {
            out_printf("Renaming %s to %s\n", row.source.c_str(), row.destination.c_str());
            continue;
        }
        if (row.kind == row_in_dir) {
            // The parent stands earlier in the list, so its outcome is already known.
            moved[i] = moved[size_t(row.parent)];
            continue;
        }
        if (!win_rename_path(row.source.c_str(), row.destination.c_str())) {
            // The rename changes what lies at both paths, so what is remembered about either as a
            // leading directory must not be used for later rows.
            wt_leading_path_forget(row.source.c_str(), row.source.size());
            wt_leading_path_forget(row.destination.c_str(), row.destination.size());
            moved[i] = true;
            continue;
        }
        // Saved at once, because the index work below can change errno before the message is
        // built.
        int error = errno;
        if (!keep_going) {
            // What moved already is recorded, so that the index matches
            // the working tree.
            for (size_t j = 0; j < rows.size(); j++) {
                // Entries behind the failed row were not reached, so their own flag is still
                // false. With directory d at row 0, failing file f at row 1 and d/x at row 2,
                // moved[2] is false although d/x has moved; its parent's flag tells the truth.
                bool done = rows[j].kind == row_in_dir ? moved[size_t(rows[j].parent)] : moved[j];
                if (done && rows[j].kind != row_directory) {
                    int position = idx_find_pos(index, rows[j].source.c_str(),
                                                idx_make_flags(rows[j].source.size(), 0));
                    if (position >= 0)
                        idx_rename_at(index, position, rows[j].destination.c_str());
                }
            }
            if (index->changed)
                write_index(index, &lock, lock_fd);
            fatal_exit("renaming '%s' failed: %s", row.source.c_str(), strerror(error));
        }
        report_warning("renaming '%s' failed: %s", row.source.c_str(), strerror(error));
    }
    if (dry_run)
        return 0;
    for (size_t i = 0; i < rows.size(); i++) {
        if (!moved[i] || rows[i].kind == row_directory)
            continue;
        // Looked up afresh for each row, since renaming an entry in the sorted index can shift the
        // positions of others.
        int position = idx_find_pos(index, rows[i].source.c_str(),
                                    idx_make_flags(rows[i].source.size(), 0));
        if (position < 0)
            fatal_exit("'%s' is not in the index", rows[i].source.c_str());
        if (idx_rename_at(index, position, rows[i].destination.c_str()))
            fatal_exit("'%s' cannot be staged as '%s'", rows[i].source.c_str(),
                       rows[i].destination.c_str());
    }
    if (index->changed)
        write_index(index, &lock, lock_fd);
    return 0;
}
