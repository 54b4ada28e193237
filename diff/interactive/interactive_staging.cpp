// The interactive staging program: its arguments, then the menu or a patch
// session.
#include "diff/interactive/interactive_staging.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/config/config.h"
#include "base/output/color.h"
#include "base/output/output.h"
#include "base/repo/setup.h"
#include "base/report/report.h"
#include "diff/interactive/change_source.h"
#include "diff/interactive/hunk_model.h"
#include "diff/interactive/patch_session.h"
#include "diff/interactive/staging_menu.h"
#include "diff/settings/diff_settings.h"
#include "objects/hash/content_id.h"
#include "refs/revision/revision.h"

// The program that starts this one passes these words as its first argument, and the parser below
// compares whole words, so "--patch=reset" is never taken for "--patch".
const char interactive_stage_word[] = "--patch";
const char interactive_reset_word[] = "--patch=reset";
const char interactive_checkout_word[] = "--patch=checkout";

namespace {

const char usage_text[] =
    "vok interactive-staging [--patch[=reset|=checkout] [<revision>]] -- [<path>...]";
const char separator_word[] = "--";

enum class program_mode { menu, stage, reset, checkout };

// The session kind of the reset and checkout modes: by whether there is a
// revision and whether it is the head.
patch_kind kind_for(program_mode mode, const char *revision, const content_id &id)
{
    // The ids are compared, not the names, so another name of the head's commit counts as the head
    // too. When HEAD cannot be resolved, is_head is false. For example "--patch=reset HEAD"
    // becomes unstage, while a reset to an older commit becomes index_from_tree.
    content_id head;
    bool is_head = revision && !revname_to_id("HEAD", &head) && !content_id_compare(head, id);
    if (mode == program_mode::stage)
        return patch_kind::stage;
    if (mode == program_mode::reset)
        return is_head ? patch_kind::unstage : patch_kind::index_from_tree;
    // Only checkout gets here. Without a revision its hunks come from the index comparison, so the
    // index itself is not a target.
    if (!revision)
        return patch_kind::discard;
    return is_head ? patch_kind::discard_with_index : patch_kind::worktree_from_tree;
}

} // namespace

int interactive_staging_command(int argc, const char **argv, const char *prefix)
{
    // The configuration is read first; the default colour mode fills in only where the setting is
    // still -1 after that.
    cfg_read_all(diff_config_user_keys, nullptr);
    if (diff_colour_mode == -1)
        diff_colour_mode = default_colour_mode;
    bool colour = diff_colour_mode > 0;

    int at = 1;
    program_mode mode = program_mode::menu;
    if (at < argc && !strcmp(argv[at], interactive_stage_word))
        mode = program_mode::stage;
    else if (at < argc && !strcmp(argv[at], interactive_reset_word))
        mode = program_mode::reset;
    else if (at < argc && !strcmp(argv[at], interactive_checkout_word))
        mode = program_mode::checkout;
    if (mode != program_mode::menu)
        at++;
    const char *revision = nullptr;
    // The separator is not taken as a revision, so "--patch=checkout -- a.c" leaves revision null.
    // The stage mode takes no revision at all.
    if ((mode == program_mode::reset || mode == program_mode::checkout) && at < argc &&
        strcmp(argv[at], separator_word))
        revision = argv[at++];
    // The separator is required in every mode, even with no paths after it, and reset also needs
    // its revision.
    if (at >= argc || strcmp(argv[at], separator_word) ||
        (mode == program_mode::reset && !revision))
        usage_exit(usage_text);
    at++;
    const char **limits = repo_prefix_args(prefix, argv + at);

    if (mode == program_mode::menu)
        return staging_menu_run(limits, colour);

    // The id stays zeroed without a revision. The kind is then stage or discard, which both
    // compare the work tree with the index.
    content_id id{};
    if (revision && revname_to_id(revision, &id))
        fatal_exit("'%s' is not a revision", revision);
    patch_kind kind = kind_for(mode, revision, id);
    patch_source source = patch_kind_source(kind);
    std::vector<change_file> files =
        changes_read(changes_patch_text(source.what, id, limits, source.reversed));
    if (files.empty()) {
        out_printf("No changes.\n");
        return 0;
    }
    return patch_session_run(kind, files, colour);
}
