/*
 * Holds the fixed texts of the front door and prints the common commands as an aligned list. The
 * usage text and the hint are constants whose lengths are checked while compiling. The list is
 * made in two passes over one table: the first finds the longest name, the second pads the names
 * to that width. Nothing here changes at run time.
 */
#include <cstring>

#include "cli/usage.h"
#include "base/output/output.h"
#include "platform/platform.h"

const char main_usage_text[] =
    "vok [--version] [--exec-path[=DIR]] [--html-path] [-p|--paginate|--no-pager] "
    "[--no-replace-objects] [--bare] [--vok-dir=DIR] [--work-tree=DIR] [-c NAME=VALUE] "
    "[--help] COMMAND [ARGS]";

const char main_closing_hint[] = "See 'vok help COMMAND' for more information on a specific command.";

// The size of the array counts the terminator, hence the subtraction. A text that grows past its
// limit stops the build.
static_assert(sizeof(main_usage_text) - 1 <= 255, "the main usage text fits its 255 characters");
static_assert(sizeof(main_closing_hint) - 1 <= 66, "the closing hint fits its 66 characters");

namespace {

struct common_command {
    // Room for 15 characters and the terminator; a longer literal does not compile.
    char name[16];
    char description[80];
};

// The size is written out, so a removed row would leave an empty one at the end that is still
// printed. Change the number along with the rows.
const common_command common_commands[21] = {
    {"add", "Add file contents to the index"},
    {"branch", "List, create, or delete branches"},
    {"checkout", "Switch branches or restore working tree files"},
    {"clone", "Copy a repository into a new directory"},
    {"commit", "Record changes to the repository"},
    {"config", "Get and set repository or global options"},
    {"diff", "Show changes between commits, the index and the working tree"},
    {"fetch", "Download objects and references from another repository"},
    {"grep", "Print lines matching a pattern"},
    {"init", "Create an empty repository or reinitialize an existing one"},
    {"log", "Show commit logs"},
    {"merge", "Join two or more development histories together"},
    {"mv", "Move or rename a file, a directory, or a link"},
    {"push", "Update remote references along with associated objects"},
    {"remote", "Manage the set of tracked repositories"},
    {"reset", "Reset the current head to the specified state"},
    {"revert", "Revert an existing commit"},
    {"rm", "Remove files from the working tree and from the index"},
    {"show", "Show various types of objects"},
    {"status", "Show the working tree status"},
    {"tag", "Create, list, delete or verify a tag object"},
};

} // namespace

void help_list_common()
{
    // The longest name is "checkout" with 8 characters, so "add" is padded with 5 spaces before
    // the fixed gap of 3.
    size_t longest = 0;
    for (const common_command &row : common_commands)
        longest = strlen(row.name) > longest ? strlen(row.name) : longest;

    out_printf("The most commonly used vok commands are:\n");
    for (const common_command &row : common_commands)
        out_printf("   %-*s   %s\n", static_cast<int>(longest), row.name, row.description);
}
