#include "diff/settings/link_ignore.h"

#include <cstring>

#include "base/report/report.h"
#include "diff/settings/diff_settings.h"

void diff_link_ignore_parse(unsigned *flags, const char *word)
{
    *flags &= ~(diff_flag_ignore_links | diff_flag_ignore_link_untracked |
                diff_flag_ignore_link_dirty);
    if (!strcmp(word, "all"))
        *flags |= diff_flag_ignore_links;
    else if (!strcmp(word, "untracked"))
        *flags |= diff_flag_ignore_link_untracked;
    else if (!strcmp(word, "dirty"))
        *flags |= diff_flag_ignore_link_dirty;
    else if (strcmp(word, "none"))
        report_warning("unknown nested-link ignore mode '%s'", word);
}
