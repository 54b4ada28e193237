/*
 * Fills a new object directory from a local one, then checks the packs that arrived. The mirroring
 * walks the source recursively with one copy_run shared by the whole descent, so a link failure
 * deep in the tree switches the rest of the run to copying. Checking is a separate step for the
 * caller to run afterwards; it works from the index files found in "pack" and returns its
 * failures, where the mirroring ends the program.
 */
#include "exchange/clone/object_copy.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/files/io.h"
#include "base/report/report.h"
#include "objects/pack/pack_read.h"
#include "objects/pack/pack_verify.h"
#include "platform/platform.h"

namespace {

// linking starts true and goes false at the first failed link; nothing sets it back, so later
// files go straight to copying.
struct copy_run {
    int require_links;
    bool linking;
    repocopy_stats *stats;
};

// source and destination are path buffers shared with the caller: they grow by one name per entry
// and are cut back to their old lengths before returning.
void mirror_dir(copy_run *run, std::string &source, std::string &destination)
{
    dir_stream *dir = win_dir_open(source.c_str());
    if (!dir)
        fatal_errno_exit("failed to open '%s'", source.c_str());
    // A directory that is already there is accepted. The stat does not follow links, so a link to
    // a directory at this place is fatal instead of being written through.
    if (win_make_dir(destination.c_str(), 0777)) {
        file_status st;
        if (errno != EEXIST || win_stat_nofollow(destination.c_str(), &st) ||
            (st.mode & file_type_mask) != file_type_directory)
            fatal_errno_exit("failed to create directory '%s'", destination.c_str());
    }
    // The names first: the listing is not kept open across the descent.
    std::vector<std::string> names;
    errno = 0;
    while (dir_entry *entry = win_dir_next_entry(dir)) {
        if (!strcmp(entry->name, ".") || !strcmp(entry->name, ".."))
            continue;
        names.push_back(entry->name);
    }
    win_dir_close(dir);

    const size_t source_length = source.size();
    const size_t destination_length = destination.size();
    for (const std::string &name : names) {
        source.resize(source_length);
        destination.resize(destination_length);
        source += '/';
        source += name;
        destination += '/';
        destination += name;
        file_status st;
        if (win_stat_nofollow(source.c_str(), &st)) {
            report_warning("failed to stat '%s'", source.c_str());
            continue;
        }
        unsigned type = st.mode & file_type_mask;
        if (type == file_type_directory) {
            // A directory passed over for its leading dot gives no warning and is not counted in
            // skipped.
            if (name[0] != '.')
                mirror_dir(run, source, destination);
            continue;
        }
        if (type != file_type_regular) {
            report_warning("skipping '%s': not a regular file", source.c_str());
            run->stats->skipped++;
            continue;
        }
        // A hard link cannot be made over an existing name, so an old file goes first; ENOENT is
        // the ordinary case.
        if (win_remove_file(destination.c_str()) && errno != ENOENT)
            fatal_errno_exit("failed to unlink '%s'", destination.c_str());
        if (run->linking) {
            if (!win_make_hard_link(source.c_str(), destination.c_str())) {
                run->stats->linked++;
                continue;
            }
            if (run->require_links)
                fatal_errno_exit("failed to create link '%s'", destination.c_str());
            // The file whose link failed is not lost: control falls through and copies it.
            run->linking = false;
        }
        if (copy_file_keep_times(destination.c_str(), source.c_str(), 0666))
            fatal_errno_exit("failed to copy file to '%s'", destination.c_str());
        run->stats->copied++;
    }
    source.resize(source_length);
    destination.resize(destination_length);
}

} // namespace

void repocopy_link_or_copy_tree(const char *source, const char *destination, int require_links,
                                repocopy_stats *stats)
{
    repocopy_stats unused{};
    copy_run run{require_links, true, stats ? stats : &unused};
    std::string from = source, to = destination;
    file_status st;
    if (win_stat_nofollow(source, &st) || (st.mode & file_type_mask) != file_type_directory)
        fatal_exit("'%s' is not a directory", source);
    mirror_dir(&run, from, to);
}

int repocopy_verify_pack(const char *index_path, int whole_index)
{
    // Linked whatever the outcome: the pack list owns its handles.
    pack_handle *pack = pack_make_handle(index_path, strlen(index_path), 1);
    if (pack)
        pack_link_handle(pack);
    // The tests run in order and stop at the first failure: the index must load before its
    // checksum is computed, and the pack is opened last.
    if (pack && !packidx_load(pack) && (!whole_index || !pack_check_index_checksum(pack)) &&
        !pack_open_file(pack))
        return 0;
    report_error("copied pack '%s' is damaged", index_path);
    // Nothing of it stays open: the copy is about to be removed, and
    // Windows removes no open file.
    if (pack) {
        pack_close_windows(pack);
        packidx_unmap(pack);
        if (pack->fd >= 0) {
            compat_close_descriptor(pack->fd);
            pack->fd = -1;
        }
    }
    return -1;
}

int repocopy_verify_packs(const char *object_dir, int whole_indexes)
{
    std::string dir_path = std::string(object_dir) + "/pack";
    dir_stream *dir = win_dir_open(dir_path.c_str());
    // A copy without a "pack" directory has no packs to check and counts as a success.
    if (!dir)
        return 0;
    std::vector<std::string> indexes;
    while (dir_entry *entry = win_dir_next_entry(dir)) {
        size_t length = strlen(entry->name);
        // The length test keeps the suffix comparison inside the name and leaves out a file called
        // just ".idx".
        if (length > 4 && !strcmp(entry->name + length - 4, ".idx"))
            indexes.push_back(dir_path + "/" + entry->name);
    }
    win_dir_close(dir);
    int failed = 0;
    for (const std::string &index : indexes)
        if (repocopy_verify_pack(index.c_str(), whole_indexes))
            failed++;
    return failed;
}
