// The compatible annotation command.
#include "history/commands/annotate.h"

#include <vector>

#include "history/commands/blame.h"

int line_origin_compat_command(int argc, const char **argv, const char *prefix)
{
    std::vector<const char *> words;
    // This word selects the compatible layout, because line_origin_command compares argv[0] with
    // it.
    words.push_back("annotate");
    words.push_back("-c");
    for (int i = 1; i < argc; i++)
        words.push_back(argv[i]);
    // Ends the list as in argv but is not counted.
    words.push_back(nullptr);
    return line_origin_command(argc + 1, words.data(), prefix);
}
