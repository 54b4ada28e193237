/*
 * Finds the commands closest to a mistyped word and either returns one to run or prints
 * suggestions and exits. Candidates come from the configured aliases, the programs found on disk
 * and the built-in table; they are merged, stripped of duplicates, given an edit distance and
 * sorted by it. The help.autocorrect setting, read in the same configuration pass as the aliases,
 * decides whether a single nearest candidate is run.
 */
#include "cli/corrector.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "base/config/config.h"
#include "base/process/alias.h"
#include "base/process/command_names.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/text.h"
#include "cli/command_table.h"
#include "platform/platform.h"

namespace {

const char autocorrect_key[] = "help.autocorrect";
// Candidates farther than this are never proposed.
constexpr int farthest_candidate = 5;

// aliases has no default and must point to a list before the configuration is read.
struct corrector_settings {
    int autocorrect = 0;
    cmdname_list *aliases;
};

int cli_corrector_config(const char *key, const char *value, void *data)
{
    auto *settings = static_cast<corrector_settings *>(data);
    if (!strcmp(key, autocorrect_key))
        settings->autocorrect = cfg_parse_int(key, value);
    // text_cmp_prefix gives 0 when the key begins with the section prefix; the rest of the key is
    // the alias name.
    if (!text_cmp_prefix(key, alias_section_prefix)) {
        const char *alias = key + strlen(alias_section_prefix);
        help_cmdlist_add(settings->aliases, alias, static_cast<int>(strlen(alias)));
    }
    return cfg_default_handler(key, value, data);
}

// A count of 0 prints the first message alone, with no suggestions.
[[noreturn]] void not_a_command_exit(const char *word, const cmdname_list *nearest, int count)
{
    con_print_stream(stderr, "vok: '%s' is not a vok command. See 'vok help'.\n", word);
    if (count) {
        con_print_stream(stderr, "\n%s\n",
                         count == 1 ? "The nearest command is:" : "The nearest commands are:");
        for (int i = 0; i < count; i++)
            con_print_stream(stderr, "\t%s\n", nearest->entries[i]->name);
    }
    exit(1);
}

} // namespace

// Computes the cheapest way to turn text into candidate, row by row over the characters of text.
// With the costs used below (swap 0, substitute 2, insert 1, delete 4), "lgo" to "log" costs 0,
// "comit" to "commit" 1 and "statuss" to "status" 4.
int text_edit_distance(const char *text, const char *candidate, int swap_cost,
                       int substitute_cost, int insert_cost, int delete_cost)
{
    size_t from_length = strlen(text), to_length = strlen(candidate);
    // Three rows of the table: two rows back (for transpositions), the
    // previous one and the current one.
    std::vector<int> before(to_length + 1), previous(to_length + 1), current(to_length + 1);

    // Row 0 builds the candidate from nothing by insertions; it is also the answer for an empty
    // text.
    for (size_t j = 0; j <= to_length; j++)
        previous[j] = static_cast<int>(j) * insert_cost;
    for (size_t i = 1; i <= from_length; i++) {
        current[0] = static_cast<int>(i) * delete_cost;
        for (size_t j = 1; j <= to_length; j++) {
            int best = previous[j - 1] + (text[i - 1] == candidate[j - 1] ? 0 : substitute_cost);
            if (previous[j] + delete_cost < best)
                best = previous[j] + delete_cost;
            if (current[j - 1] + insert_cost < best)
                best = current[j - 1] + insert_cost;
            // A swap consumes two characters on each side, so it continues from two rows and two
            // columns back; both indexes must exceed 1 for that cell to exist.
            if (i > 1 && j > 1 && text[i - 1] == candidate[j - 2] &&
                text[i - 2] == candidate[j - 1] && before[j - 2] + swap_cost < best)
                best = before[j - 2] + swap_cost;
            current[j] = best;
        }
        // Rotates the rows without copying. The oldest row becomes the next current one and is
        // fully overwritten, and the finished row ends up in previous, where the result is read.
        std::swap(before, previous);
        std::swap(previous, current);
    }
    return previous[to_length];
}

const char *cli_correct_command(const char *word)
{
    cmdname_list candidates, others, aliases;
    corrector_settings settings;
    settings.aliases = &aliases;
    cfg_read_all(cli_corrector_config, &settings);

    help_collect_commands(cmdname_program_prefix, &candidates, &others);
    help_cmdlist_merge_into(&candidates, &aliases);
    help_cmdlist_merge_into(&candidates, &others);
    // The built-in commands are candidates whether or not dashed copies of
    // the program are installed.
    for (size_t i = 0; i < command_table_size; i++)
        help_cmdlist_add(&candidates, command_table[i].name,
                         static_cast<int>(strlen(command_table[i].name)));
    help_cmdlist_sort(&candidates, help_cmdlist_cmp_name);
    // A built-in that is also installed on disk would otherwise appear twice at the same distance,
    // count as a tie and prevent autocorrection.
    help_cmdlist_dedup(&candidates);

    // From here on length holds the distance, which is what the next sort compares.
    for (int i = 0; i < candidates.count; i++)
        candidates.entries[i]->length =
            text_edit_distance(word, candidates.entries[i]->name, 0, 2, 1, 4);
    help_cmdlist_sort(&candidates, help_cmdlist_cmp_distance);

    if (!candidates.count)
        fatal_exit("no vok commands were found to guess from");

    // The list is sorted, so the candidates tied for the best distance are the first ones.
    int best = candidates.entries[0]->length;
    int nearest = 1;
    while (nearest < candidates.count && candidates.entries[nearest]->length == best)
        nearest++;

    // A tie is never resolved by guessing; the tied names are suggested instead.
    if (settings.autocorrect && nearest == 1) {
        if (best > farthest_candidate)
            not_a_command_exit(word, &candidates, 0);
        // Copied before the list that owns the name is freed, because the caller receives it.
        const char *assumed = mem_dup_text(candidates.entries[0]->name);
        help_cmdlist_free(&candidates);
        report_warning("'%s' is not a vok command; assuming you meant '%s'.", word, assumed);
        // The setting counts tenths of a second: 15 announces 1.5 seconds and waits 1500
        // milliseconds. A negative value runs the command at once.
        if (settings.autocorrect > 0) {
            con_print_stream(stderr, "Running '%s' in %0.1f seconds...\n", assumed,
                             settings.autocorrect / 10.0);
            // The product is formed in long long and capped, since a large setting times 100 would
            // overflow an int.
            long long delay = settings.autocorrect * 100LL;
            win_poll_pipes(nullptr, 0, delay > INT_MAX ? INT_MAX : static_cast<int>(delay));
        }
        return assumed;
    }
    not_a_command_exit(word, &candidates, best <= farthest_candidate ? nearest : 0);
}
