// The comparisons of the interactive staging program, as text or shown.
#include "diff/interactive/change_source.h"

#include <cstdio>

#include "base/files/path.h"
#include "base/files/temp_file.h"
#include "base/files/unfinished_file.h"
#include "base/locations/path_buffers.h"
#include "base/output/output.h"
#include "base/report/report.h"
#include "base/text/text_buf.h"
#include "diff/index_diff/index_diff.h"
#include "diff/settings/diff_settings.h"
#include "index/file/staging_index.h"
#include "platform/platform.h"

namespace {

// The temporary file of a comparison's text, in the repository directory.
const char text_file_name[] = "interactive-%s.diff";
// The length of ".diff", the part of text_file_name after its placeholder; change the two
// together.
constexpr int text_file_suffix_length = 5;
const char old_side_prefix[] = "a/";
const char new_side_prefix[] = "b/";

// One record shared by all calls of changes_patch_text, so it watches one text at a time; a call
// that returns has ended its watch with unfinished_done.
unfinished_file text_file;

// Both callers set their options first, because the settings are finished here, just before the
// comparison runs.
void run_comparison(diff_settings *settings, compared what, const content_id &tree,
                    const char *const *limits)
{
    idx_discard(&default_staging_index);
    if (idx_load(&default_staging_index) < 0)
        fatal_exit("could not read the index");
    diff_settings_finish(settings);
    idiff_choices choices{limits, false, false, 0, false};
    // Only the two comparisons with a tree read tree; they differ in the last argument, which is
    // true for the index.
    int status = what == compared::worktree_to_index
                     ? idiff_worktree_index_run(settings, &choices, idiff_racy_is_dirty)
                     : idiff_walk_tree_run(settings, &choices, tree, what == compared::tree_to_index);
    if (status < 0)
        fatal_exit("%s does not lead to a tree", hex_from_content_id(tree));
}

} // namespace

std::string changes_patch_text(compared what, const content_id &tree, const char *const *limits,
                               bool reversed)
{
    char name[path_max_length + 1];
    path_in_repo_into(name, sizeof name, text_file_name, temp_placeholder);
    int fd = temp_make_file(name, text_file_suffix_length);
    if (fd < 0)
        fatal_errno_exit("could not make a temporary file in '%s'", path_in_repo("%s", ""));
    unfinished_watch(&text_file, name, fd);
    // The file is made through a descriptor but written through a stream opened by name, so the
    // descriptor is closed and the record told of it before the stream opens. The binary mode
    // keeps each '\n' a single byte.
    compat_close_descriptor(fd);
    unfinished_closed(&text_file);
    FILE *out = win_open_stream(name, "wb");
    if (!out)
        fatal_errno_exit("could not open '%s' for writing", name);

    diff_settings settings;
    diff_settings_init(&settings);
    settings.output_format = diff_output_patch;
    // Colour sequences would stand before the mark characters, and the hunk reader goes by the
    // first character of a line.
    settings.flags &= ~diff_flag_colour;
    if (reversed)
        settings.flags |= diff_flag_reverse;
    settings.rename_mode = 0;
    // Swapped sides keep their names in the usual order.
    settings.old_prefix = reversed ? new_side_prefix : old_side_prefix;
    settings.new_prefix = reversed ? old_side_prefix : new_side_prefix;
    settings.out = out;
    settings.close_out = 1;
    run_comparison(&settings, what, tree, limits);
    // The stream must be closed before the file is read back, or text still in its buffer would be
    // lacking from the result.
    diff_settings_close_output(&settings);

    text_buf text;
    tbuf_scope scope(text);
    if (tbuf_read_path(&text, name, 0) < 0)
        fatal_errno_exit("could not read '%s'", name);
    win_remove_file(name);
    unfinished_done(&text_file);
    return std::string(text.data, text.length);
}

void changes_show(compared what, const content_id &tree, const char *const *limits, bool colour)
{
    diff_settings settings;
    diff_settings_init(&settings);
    settings.output_format = diff_output_patch;
    if (colour)
        settings.flags |= diff_flag_colour;
    else
        settings.flags &= ~diff_flag_colour;
    settings.rename_mode = 0;
    run_comparison(&settings, what, tree, limits);
    out_flush();
}
