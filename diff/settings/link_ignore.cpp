/*
 * Translates a nested-link ignore word into flag bits through one table lookup shared by the three
 * public functions. The lookup clears the old mode first, so a later word replaces an earlier one.
 * The two parsers differ in whether an unknown word warns or ends the program.
 */
#include "diff/settings/link_ignore.h"

#include <cstring>

#include "base/report/report.h"
#include "diff/settings/diff_settings.h"

namespace {

// "none" carries no bit but must be listed, so that it counts as known and simply leaves the flags
// cleared.
const struct {
    const char *word;
    unsigned bit;
} mode_words[] = {
    {"all", diff_flag_ignore_links},
    {"untracked", diff_flag_ignore_link_untracked},
    {"dirty", diff_flag_ignore_link_dirty},
    {"none", 0},
};

// false for an unknown word, which leaves the bits clear.
bool set_mode(unsigned *flags, const char *word)
{
    *flags &= ~(diff_flag_ignore_links | diff_flag_ignore_link_untracked |
                diff_flag_ignore_link_dirty);
    for (const auto &mode : mode_words) {
        if (!strcmp(word, mode.word)) {
            *flags |= mode.bit;
            return true;
        }
    }
    return false;
}

} // namespace

void diff_link_ignore_parse(unsigned *flags, const char *word)
{
    if (!set_mode(flags, word))
        report_warning("unknown nested-link ignore mode '%s'", word);
}

void sublink_parse_ignore_mode(unsigned *flags, const char *word)
{
    if (!set_mode(flags, word))
        fatal_exit("unknown nested-link ignore mode '%s'", word);
}

bool sublink_ignore_word_known(const char *word)
{
    // A scratch value takes the bits, since just the result of the lookup matters.
    unsigned flags = 0;
    return set_mode(&flags, word);
}
