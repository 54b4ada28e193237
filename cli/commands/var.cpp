// The show-variables command and its table of variables.
#include "cli/commands/var.h"

#include <cstring>

#include "base/config/config.h"
#include "base/ident/ident.h"
#include "base/output/output.h"
#include "base/process/editor.h"
#include "base/process/pager.h"
#include "base/report/report.h"
#include "platform/platform.h"

namespace {

const char show_variables_usage[] = "vok var (-l | <variable>)";
const char list_switch[] = "-l";

// One variable that can be asked for; read returns its text, or null when it has no value.
struct show_variable {
    const char *name;
    const char *(*read)(int flags);
};

// Rows are listed by -l in this order, and the row with a null read ends both loops over the
// table.
const show_variable show_variable_table[] = {
    {"VOK_COMMITTER_IDENT", ident_committer_line},
    {"VOK_AUTHOR_IDENT", ident_author_line},
    {"VOK_EDITOR", show_var_editor},
    {"VOK_PAGER", show_var_pager},
    {nullptr, nullptr},
};

} // namespace

const char *show_var_pager(int)
{
    const char *pager = pager_choose_program(1);
    return pager ? pager : pager_default_program;
}

const char *show_var_editor(int flags)
{
    // Without the flag a missing editor comes back as null, which lets the listing skip it.
    const char *editor = editor_choose();
    if (!editor && (flags & show_var_required))
        fatal_exit("the terminal cannot run an editor and none is configured");
    return editor;
}

int show_variables_config(const char *key, const char *value, void *data)
{
    // A key written without a value arrives with a null value, which must not reach %s.
    if (value)
        out_printf("%s=%s\n", key, value);
    else
        out_printf("%s\n", key);
    return cfg_default_handler(key, value, data);
}

int show_variables_command(int argc, const char **argv, const char *)
{
    if (argc != 2)
        usage_exit(show_variables_usage);
    if (!strcmp(argv[1], list_switch)) {
        cfg_read_all(show_variables_config, nullptr);
        // The configuration is read first because the readers depend on it. Flag 0 keeps a missing
        // editor from ending the listing.
        for (const show_variable *row = show_variable_table; row->read; row++) {
            const char *value = row->read(0);
            if (value)
                out_printf("%s=%s\n", row->name, value);
        }
        return 0;
    }
    cfg_read_all(cfg_default_handler, nullptr);
    for (const show_variable *row = show_variable_table; row->read; row++) {
        if (strcmp(row->name, argv[1]))
            continue;
        // The required flag makes a missing editor fatal with its own message; a null from another
        // reader leaves the loop and ends in the usage exit, like an unknown name.
        const char *value = row->read(show_var_required);
        if (!value)
            break;
        out_printf("%s\n", value);
        return 0;
    }
    usage_exit(show_variables_usage);
}
