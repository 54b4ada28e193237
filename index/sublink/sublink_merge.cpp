// Nested-repository object stores and link merging.
#include "index/sublink/sublink_merge.h"

#include <cstring>
#include <string>

#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/files/path.h"
#include "base/repo/setup.h"
#include "objects/commit/commit.h"
#include "objects/store/object_store.h"
#include "platform/platform.h"

int sublink_add_object_store(const char *path)
{
    std::string repo = std::string(path) + "/.vok";
    file_status st;
    if (!win_stat_nofollow(repo.c_str(), &st) &&
        (st.mode & file_type_mask) == file_type_regular) {
        char *target = repo_read_link_file(repo.c_str());
        if (!target)
            return -1;
        repo = target;
        free(target);
    }
    std::string objects = repo + "/objects";
    if (win_stat_follow(objects.c_str(), &st) ||
        (st.mode & file_type_mask) != file_type_directory)
        return -1;
    std::string absolute = path_make_absolute(objects.c_str());
    odb_load_alternates();
    odb_parse_alternate_list(absolute.data(), absolute.data() + absolute.size(), '\n', nullptr,
                             0);
    return 0;
}

namespace {

bool id_is_zero(const content_id &id)
{
    static const content_id zero{};
    return !memcmp(id.hash, zero.hash, content_id_size);
}

void warn_not_merged(const char *path, const char *reason)
{
    report_warning("failed to merge the nested repository %s (%s)", path, reason);
}

} // namespace

int sublink_try_merge(content_id *result, const char *path, const content_id &base,
                      const content_id &ours, const content_id &theirs)
{
    *result = ours;
    if (id_is_zero(base) || id_is_zero(ours) || id_is_zero(theirs))
        return 0;
    if (sublink_add_object_store(path)) {
        warn_not_merged(path, "not checked out");
        return 0;
    }
    commit_rec *base_commit = commit_from_id_peeled(base, 1);
    commit_rec *our_commit = commit_from_id_peeled(ours, 1);
    commit_rec *their_commit = commit_from_id_peeled(theirs, 1);
    if (!base_commit || !our_commit || !their_commit) {
        warn_not_merged(path, "commits not present");
        return 0;
    }
    if (!commit_is_ancestor_of(base_commit, &our_commit, 1) ||
        !commit_is_ancestor_of(base_commit, &their_commit, 1)) {
        warn_not_merged(path, "commits do not follow the merge base");
        return 0;
    }
    if (commit_is_ancestor_of(our_commit, &their_commit, 1)) {
        *result = theirs;
        return 1;
    }
    if (commit_is_ancestor_of(their_commit, &our_commit, 1))
        return 1;
    warn_not_merged(path, "neither side contains the other");
    return 0;
}
