// Writing the packed-references file and pruning the loose references it
// holds.
#include "refs/update/ref_pack.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/files/io.h"
#include "base/files/lock_file.h"
#include "base/locations/path_buffers.h"
#include "base/output/output.h"
#include "base/report/report.h"
#include "base/text/hex.h"
#include "objects/hash/content_id.h"
#include "objects/records/object_table.h"
#include "objects/store/object_store.h"
#include "objects/records/tag.h"
#include "platform/platform.h"
#include "refs/names/ref_names.h"
#include "refs/store/ref_store.h"
#include "refs/update/ref_update.h"

namespace {

lock_record packed_refs_lock;

struct ref_pack_entry {
    content_id id;
    std::string name;
};

struct ref_pack_context {
    int flags;
    std::vector<ref_pack_entry> prune; // in the order written
    FILE *out;
};

void write_peeled(FILE *out, const char *name, const content_id &id)
{
    // Most tags name commits: the type from the object's header rules them
    // out without reading and parsing the whole object.
    if (!obj_table_find(id)) {
        int type = odb_object_type(id, nullptr);
        if (type > 0 && type != obj_type_tag)
            return;
    }
    repo_object *object = obj_load_by_id(id);
    if (!object || object->type != obj_type_tag)
        return;
    repo_object *peeled = tag_peel_object(object, name, 0);
    if (peeled)
        out_fprintf(out, "^%s\n", hex_from_content_id(peeled->id));
}

int write_ref(const char *name, const content_id &id, unsigned flags, void *data)
{
    auto *context = static_cast<ref_pack_context *>(data);
    if (flags & ref_flag_symbolic)
        return 0;
    bool is_tag = !strncmp(name, ref_tag_prefix, strlen(ref_tag_prefix));
    bool packed = flags & ref_flag_packed;
    if (!(context->flags & ref_pack_all) && !is_tag && !packed)
        return 0;
    out_fprintf(context->out, "%s %s\n", hex_from_content_id(id), name);
    if (is_tag)
        write_peeled(context->out, name, id);
    if ((context->flags & ref_pack_prune) && !packed)
        context->prune.push_back({id, name});
    return 0;
}

// Removes the directories of name's last components that are left empty,
// walking up to but never touching the first two components.
void remove_empty_parents(const std::string &name)
{
    size_t protected_end = name.find('/');
    if (protected_end == std::string::npos)
        return;
    protected_end = name.find('/', protected_end + 1);
    if (protected_end == std::string::npos)
        return;
    std::string dir = name;
    for (;;) {
        size_t cut = dir.find_last_of('/');
        while (cut != std::string::npos && cut > 0 && dir[cut - 1] == '/')
            cut--;
        if (cut == std::string::npos || cut <= protected_end)
            return;
        dir.resize(cut);
        const char *path = path_in_repo("%s", dir.c_str());
        if (!strcmp(path, path_bad_text) || win_remove_dir(path))
            return;
    }
}

void prune_loose(const ref_pack_context &context)
{
    // Only references the new file holds with the value written lose
    // their loose file.
    // Taking a guard drops the caches: the file's contents are copied.
    ref_caches_invalidate();
    std::map<std::string, content_id> packed;
    for (const ref_node *node = ref_packed_list(nullptr); node; node = node->next)
        packed[node->name] = node->id;
    if (ref_packed_unreadable())
        return;
    size_t top_length = strlen(ref_top_prefix);
    for (size_t i = context.prune.size(); i-- > 0;) {
        const ref_pack_entry &entry = context.prune[i];
        auto found = packed.find(entry.name);
        if (found == packed.end() || content_id_compare(found->second, entry.id))
            continue;
        if (entry.name.compare(0, top_length, ref_top_prefix))
            continue;
        // A reference another process holds keeps its loose file, which
        // says what the packed one says, or newer.
        ref_guard *guard = ref_guard_take_under_top(entry.name.c_str() + top_length, &entry.id,
                                                    ref_lock_reported | ref_lock_busy_quiet);
        if (!guard) {
            if (errno == EEXIST)
                report_warning("'%s' is locked by another process; its loose file stays",
                               entry.name.c_str());
            continue;
        }
        const char *path = path_in_repo("%s", entry.name.c_str());
        if (strcmp(path, path_bad_text) && win_remove_file(path) && errno != ENOENT)
            report_warning("unable to remove '%s': %s", path, strerror(errno));
        ref_guard_release(guard);
        remove_empty_parents(entry.name);
    }
    ref_caches_invalidate();
}

} // namespace

int ref_write_packed_file(int flags)
{
    char path[path_max_length + 1];
    snprintf(path, sizeof path, "%s", path_in_repo("%s", ref_packed_file_name));
    int fd = lock_take(&packed_refs_lock, path, lock_die_on_error);

    // What is read now, under the lock, is what gets written.
    ref_caches_invalidate();
    ref_packed_list(nullptr);
    if (ref_packed_unreadable())
        fatal_exit("cannot read '%s'; not rewriting it", path);

    ref_pack_context context{flags, {}, fdopen(fd, "w")};
    if (!context.out)
        fatal_errno_exit("unable to write ref-pack file");
    out_fprintf(context.out, "%s%s\n", ref_packed_header_prefix, ref_packed_peeled_trait);
    ref_visit_all(write_ref, &context);
    if (ferror(context.out))
        fatal_exit("failed to write ref-pack file");
    if (out_fflush(context.out) || compat_sync_descriptor(fd))
        fatal_errno_exit("failed to write ref-pack file");
    packed_refs_lock.descriptor = -1;
    if (fclose(context.out))
        fatal_errno_exit("failed to write ref-pack file");
    if (lock_commit(&packed_refs_lock))
        fatal_errno_exit("unable to overwrite old ref-pack file");
    if (flags & ref_pack_prune)
        prune_loose(context);
    else
        ref_caches_invalidate();
    return 0;
}
