/*
 * Writes two text listings of a repository, one of its references and one of its local packs. Each
 * listing is built completely in memory and then handed to replace_file, which swaps it in under a
 * lock. The reference listing is made afresh on each run, while the pack listing first reads its
 * previous version so that packs already listed keep their order. A failure in one listing does
 * not stop the other from being attempted.
 */
#include "exchange/server_info/server_info.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/files/io.h"
#include "base/files/lock_file.h"
#include "base/files/path.h"
#include "base/locations/repo_locations.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "objects/pack/pack_read.h"
#include "objects/records/object_table.h"
#include "objects/records/tag.h"
#include "refs/store/ref_store.h"

namespace {

const char refs_info_path[] = "info/refs";
// Begins with a slash because it is appended straight to the object directory; the two paths
// without one get theirs where they are joined.
const char packs_info_path[] = "/info/packs";
const char obsolete_path[] = "info/rev-cache";
const char peeled_suffix[] = "^{}";

// Writes text to path through its lock file: 0, or -1 with the old file
// kept.
int replace_file(const std::string &path, const std::string &text)
{
    std::string target = path;
    path_make_parent_dirs_copy(target.c_str());
    // Allocated for each call and not freed, since lock records stay on a program-wide list for
    // the rest of the run.
    lock_record *lock = static_cast<lock_record *>(mem_alloc_zeroed(1, sizeof(lock_record)));
    int fd = lock_take(lock, target.c_str(), 0);
    if (fd < 0) {
        report_error("unable to update %s: %s", target.c_str(), strerror(errno));
        return -1;
    }
    // The order matters: the text is written and the descriptor closed, then the mode is set on
    // the lock file, so the new file has its final permissions before it takes the target's name.
    // The first step that fails skips the rest and drops the lock file.
    if (!io_write_all_or_report(fd, text.data(), text.size(), lock->name) ||
        lock_close_fd(lock) || path_apply_shared_mode(lock->name, 0) < 0) {
        lock_rollback(lock);
        return -1;
    }
    if (lock_commit(lock)) {
        // Reported before the rollback, which could change errno.
        report_error("unable to update %s: %s", target.c_str(), strerror(errno));
        lock_rollback(lock);
        return -1;
    }
    return 0;
}

struct refs_text {
    std::string text;
};

// Appends "<id>, tab, name" to the text. An object that cannot be loaded gives -1, so that an
// incomplete listing does not replace the old file.
int add_ref_line(const char *name, const content_id &id, unsigned flags, void *data)
{
    (void)flags;
    refs_text *out = static_cast<refs_text *>(data);
    repo_object *object = obj_load_by_id(id);
    if (!object) {
        report_error("cannot read the object %s of %s", hex_from_content_id(id), name);
        return -1;
    }
    out->text += hex_from_content_id(id);
    out->text += '\t';
    out->text += name;
    out->text += '\n';
    // A tag refs/tags/v1 gives a second line with the peeled object's id and the name
    // "refs/tags/v1^{}". If peeling yields nothing, the first line stands alone.
    if (object->type == 4) {
        repo_object *peeled = tag_peel_object(object, nullptr, 0);
        if (peeled) {
            out->text += hex_from_content_id(peeled->id);
            out->text += '\t';
            out->text += name;
            out->text += peeled_suffix;
            out->text += '\n';
        }
    }
    return 0;
}

int update_refs_info()
{
    refs_text out;
    if (ref_visit_all(add_ref_line, &out))
        return -1;
    return replace_file(std::string(repo_dir_path()) + "/" + refs_info_path, out.text);
}

struct pack_record {
    const pack_handle *pack;
    // Place among the old file's pack lines, counted from 0; -1 for a pack it did not list.
    long old_position;
};

// The result points into path and lives only as long as it does.
const char *base_name(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// The positions the old file gives the local packs; false asks for a
// rewrite from scratch.
bool read_old_positions(const std::string &path, std::vector<pack_record> *records)
{
    if (records->empty())
        return false;
    FILE *stream = fopen(path.c_str(), "r");
    if (!stream)
        return false;
    char line[4096];
    // Advances only on a matched pack line, so blank and unrecognised lines leave no gaps in the
    // numbering.
    long next = 0;
    bool usable = true;
    while (usable && fgets(line, sizeof(line), stream)) {
        size_t length = strlen(line);
        if (length && line[length - 1] == '\n')
            line[--length] = 0;
        if (!length)
            continue;
        if (line[0] == 'P' && line[1] == ' ') {
            bool found = false;
            for (pack_record &record : *records)
                if (!strcmp(base_name(record.pack->name), line + 2)) {
                    record.old_position = next++;
                    found = true;
                    break;
                }
            // A listed pack that is no longer among the local ones discards the whole old order.
            // Positions already stored by then are reset by the caller.
            if (!found)
                usable = false;
        } else if (line[0] == 'D' || line[0] == 'T') {
            usable = false;
        } else {
            report_error("unrecognised line in %s: %s", path.c_str(), line);
        }
    }
    fclose(stream);
    return usable;
}

int update_packs_info(int forced)
{
    std::string path = std::string(repo_object_dir_path()) + packs_info_path;
    pack_prepare_list();
    std::vector<pack_record> records;
    for (const pack_handle *pack = pack_list_head; pack; pack = pack->next)
        if (pack->flags & pack_flag_local)
            records.push_back({pack, -1});
    // With forced set the old file is not even opened.
    if (forced || !read_old_positions(path, &records))
        for (pack_record &record : records)
            record.old_position = -1;
    // Packs with an old position come first in that order, and the rest follow. For A at -1, B at
    // 1 and C at 0 the result is C, B, A. The sort must be stable because two packs at -1 compare
    // as equal and should keep the pack list's order.
    std::stable_sort(records.begin(), records.end(),
                     [](const pack_record &a, const pack_record &b) {
                         if (a.old_position < 0 || b.old_position < 0)
                             return a.old_position >= 0 && b.old_position < 0;
                         return a.old_position < b.old_position;
                     });
    std::string text;
    for (const pack_record &record : records) {
        text += "P ";
        text += base_name(record.pack->name);
        text += '\n';
    }
    text += '\n';
    return replace_file(path, text);
}

} // namespace

int srvinfo_update(int forced)
{
    int result = update_refs_info();
    // Combined with |= so that this call runs even when the references failed.
    result |= update_packs_info(forced);
    std::string obsolete = std::string(repo_dir_path()) + "/" + obsolete_path;
    io_unlink_reporting(obsolete.c_str());
    return result ? -1 : 0;
}
