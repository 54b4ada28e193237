/*
 * Picks an editor command from the environment, the configuration or a default, and runs it on a
 * file. editor_edit_file makes the choice anew on each call and reads the file back only after the
 * editor has succeeded, so a failed edit leaves the caller's buffer untouched.
 */
#include "base/process/editor.h"

#include <cerrno>
#include <cstring>

#include "base/config/settings.h"
#include "base/process/run_command.h"
#include "base/report/report.h"
#include "platform/platform.h"

const char editor_variable[] = "VOK_EDITOR";
const char editor_noop_word[] = ":";
const char editor_default_program[] = "vi";

namespace {

const char terminal_type_variable[] = "TERM";
// A terminal type that cannot move the cursor about the screen.
const char plain_terminal_type[] = "dumb";
const char visual_editor_variable[] = "VISUAL";
const char general_editor_variable[] = "EDITOR";

// A setting's value, or null when it is unset or empty: an empty editor
// names no program.
const char *set_value(const char *value)
{
    return value && *value ? value : nullptr;
}

} // namespace

const char *editor_choose()
{
    const char *terminal = win_env_get(terminal_type_variable);
    // A missing terminal type counts as no screen control.
    bool screen_control = terminal && strcmp(terminal, plain_terminal_type);
    const char *editor = set_value(win_env_get(editor_variable));
    if (!editor)
        editor = set_value(editor_cmd_cfg);
    if (!editor && screen_control)
        editor = set_value(win_env_get(visual_editor_variable));
    if (!editor)
        editor = set_value(win_env_get(general_editor_variable));
    if (!editor && screen_control)
        editor = editor_default_program;
    return editor;
}

int editor_edit_file(const char *path, text_buf *buffer, const char *const *environment_changes)
{
    const char *editor = editor_choose();
    if (!editor)
        return report_error("the terminal cannot run an editor and none is set; "
                            "set %s or %s", editor_variable, general_editor_variable);
    // The no-op word starts no process, but the file is still read back below.
    if (strcmp(editor, editor_noop_word)) {
        // The editor text may hold several words or shell code, so it goes to the shell whole,
        // with path as a separate argument.
        const char *argv[] = {editor, path, nullptr};
        if (proc_run_argv_env(argv, run_use_shell, nullptr, environment_changes))
            return report_error("there was a problem with the editor '%s'", editor);
    }
    // Without a buffer the edited file is simply left on disk.
    if (buffer && tbuf_read_path(buffer, path, 0) < 0)
        return report_error("cannot read '%s': %s", path, strerror(errno));
    return 0;
}
