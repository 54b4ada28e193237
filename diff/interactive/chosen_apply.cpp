// Applying a patch text of chosen changes to the index and the work tree.
#include "diff/interactive/chosen_apply.h"

#include <memory>

#include "base/files/lock_file.h"
#include "base/report/report.h"
#include "diff/apply/apply_check.h"
#include "diff/apply/apply_write.h"
#include "diff/apply/patch_parse.h"
#include "index/file/index_lock.h"
#include "index/file/staging_index.h"

namespace {

// Room the patch reader may read past the end of its buffer.
constexpr size_t parse_padding = 16;
const char patch_display_name[] = "<chosen changes>";

// One target's run over its own copy of the text.
struct target_run {
    // The parsed hunks point into this text, so it must live as long as patches and must not be
    // changed in size once reading has begun.
    std::string text;
    apply_run run;
    patch_list patches;
};

void read_patches(target_run *target, const std::string &patch, bool to_index, bool reverse,
                  bool check_only)
{
    target->text = patch;
    target->text.append(parse_padding, '\0');
    apply_run &run = target->run;
    run.in_repo = true;
    run.index = to_index;
    run.index_only = to_index;
    run.reverse = reverse;
    run.check = check_only;
    run.apply = !check_only;
    run.ws_action = ws_act_nowarn;
    run.display_name = patch_display_name;
    // The zeros appended above are not counted in the length handed to the reader, so they are
    // never taken for patch text. A negative result ends the loop and keeps the patches read so
    // far.
    size_t offset = 0;
    while (offset < patch.size()) {
        auto parsed = std::make_unique<file_patch>();
        long used = patch_parse_next(&run, target->text.data() + offset, patch.size() - offset,
                                     parsed.get());
        if (used < 0)
            break;
        // Reversing takes two steps: the run carries the flag, and each patch has its sides
        // swapped before it joins the list.
        if (reverse)
            patch_swap_sides(parsed.get());
        target->patches.push_back(std::move(parsed));
        offset += static_cast<size_t>(used);
    }
}

} // namespace

int chosen_apply(const std::string &patch, unsigned targets, bool reverse, bool check_only)
{
    static lock_record lock;
    lock_scope rollback(lock);
    int fd = -1;
    if (targets & chosen_to_index) {
        // The lock comes before the load, so that the index written at the end grows from the one
        // that was locked. A check alone takes no lock and leaves fd at -1.
        if (!check_only)
            fd = lock_take_index(&lock, 1);
        idx_discard(&default_staging_index);
        if (idx_load(&default_staging_index) < 0)
            fatal_exit("could not read the index");
    }

    target_run index_target, worktree_target;
    unsigned fitting = 0;
    if (targets & chosen_to_worktree) {
        read_patches(&worktree_target, patch, false, reverse, check_only);
        if (apply_check_all(&worktree_target.run, worktree_target.patches) < 0)
            return -1;
        fitting |= chosen_to_worktree;
    }
    if (targets & chosen_to_index) {
        read_patches(&index_target, patch, true, reverse, check_only);
        // A misfit here is an error only when the index is the sole target. With both targets (3)
        // and a patch that fits the work tree alone, fitting stays 2 and the index is not written.
        if (apply_check_all(&index_target.run, index_target.patches) < 0) {
            if (!fitting)
                return -1;
        } else {
            fitting |= chosen_to_index;
        }
    }
    if (check_only)
        return static_cast<int>(fitting);

    if ((fitting & chosen_to_worktree) &&
        apply_write_results(&worktree_target.run, worktree_target.patches, 0, false))
        return -1;
    if (fitting & chosen_to_index) {
        if (apply_write_results(&index_target.run, index_target.patches, 0, true))
            return -1;
        // The new index goes to the lock's descriptor and is then committed; a failed write skips
        // the commit.
        if (idx_write_fd(&default_staging_index, fd) || lock_commit_index(&lock))
            fatal_exit("could not write the new index");
    }
    return static_cast<int>(fitting);
}
