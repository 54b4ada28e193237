// The reference caches: the repository's lists, kept until a write drops
// them, the nested repository's lists, rebuilt on every call, and the extra
// references.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/files/file_stamp.h"
#include "base/locations/path_buffers.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "platform/platform.h"
#include "refs/names/ref_names.h"
#include "refs/store/ref_store.h"

namespace {

struct ref_cache {
    unsigned char loose_loaded;
    unsigned char packed_loaded;
    unsigned char packed_unreadable;
    ref_node *loose;
    ref_node *packed;
    file_stamp packed_stamp; // of the packed file the list was read from
};

ref_cache repo_cache;
ref_cache nested_cache;
ref_node *ref_extra_list;
// The packed lists read before the file was read again: walks and callers
// that hold their nodes go on using them until the caches are dropped.
struct retired_list {
    retired_list *next;
    ref_node *list;
};
retired_list *retired_packed;

// The packed references of the file at path, its stamp in *stamp; none when
// there is no file, and none after a report, with *unreadable set, when it
// is there but cannot be read.
ref_node *read_packed_file(const char *path, unsigned char *unreadable, file_stamp *stamp)
{
    *unreadable = 0;
    *stamp = file_stamp{};
    FILE *stream = win_open_stream(path, "rb");
    if (!stream) {
        if (errno != ENOENT && errno != ENOTDIR) {
            report_error("unable to read %s: %s", path, strerror(errno));
            *unreadable = 1;
        }
        return nullptr;
    }
    *stamp = file_stamp_of_descriptor(fileno(stream));
    ref_node *list = ref_packed_parse(stream);
    fclose(stream);
    return list;
}

void read_repo_packed()
{
    repo_cache.packed = read_packed_file(path_in_repo("%s", ref_packed_file_name),
                                         &repo_cache.packed_unreadable, &repo_cache.packed_stamp);
    repo_cache.packed_loaded = 1;
}

} // namespace

void ref_caches_invalidate()
{
    if (repo_cache.loose_loaded)
        ref_list_free(repo_cache.loose);
    if (repo_cache.packed_loaded)
        ref_list_free(repo_cache.packed);
    while (retired_packed) {
        retired_list *retired = retired_packed;
        retired_packed = retired->next;
        ref_list_free(retired->list);
        free(retired);
    }
    repo_cache = ref_cache{};
}

ref_node *ref_packed_list(const char *nested)
{
    if (nested) {
        ref_list_free(nested_cache.packed);
        nested_cache.packed = read_packed_file(path_fmt("%s%s", nested, ref_packed_file_name),
                                               &nested_cache.packed_unreadable,
                                               &nested_cache.packed_stamp);
        nested_cache.packed_loaded = 1;
        return nested_cache.packed;
    }
    if (!repo_cache.packed_loaded)
        read_repo_packed();
    return repo_cache.packed;
}

int ref_packed_cached()
{
    return repo_cache.packed_loaded;
}

int ref_packed_refresh()
{
    if (!repo_cache.packed_loaded ||
        !file_stamp_outdated(path_in_repo("%s", ref_packed_file_name), repo_cache.packed_stamp))
        return 0;
    auto *retired = static_cast<retired_list *>(mem_alloc(sizeof(retired_list)));
    *retired = retired_list{retired_packed, repo_cache.packed};
    retired_packed = retired;
    read_repo_packed();
    return 1;
}

int ref_packed_unreadable()
{
    ref_packed_list(nullptr);
    return repo_cache.packed_unreadable;
}

ref_node *ref_loose_list(const char *nested)
{
    if (nested) {
        ref_list_free(nested_cache.loose);
        nested_cache.loose = ref_loose_scan_dir(nested, ref_top_dir_name, nullptr);
        nested_cache.loose_loaded = 1;
        return nested_cache.loose;
    }
    if (!repo_cache.loose_loaded) {
        repo_cache.loose = ref_loose_scan_dir(nullptr, ref_top_dir_name, nullptr);
        repo_cache.loose_loaded = 1;
    }
    return repo_cache.loose;
}

ref_node *ref_extra_add(const char *name, const content_id &id, unsigned flags)
{
    ref_node *node = ref_node_make(name, strlen(name));
    node->id = id;
    node->flags = static_cast<unsigned char>(flags);
    node->next = ref_extra_list;
    ref_extra_list = node;
    return node;
}

void ref_extra_clear()
{
    ref_list_free(ref_extra_list);
    ref_extra_list = nullptr;
}

const ref_node *ref_extra_first()
{
    return ref_extra_list;
}
