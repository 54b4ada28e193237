// The for-each-ref command.
#include "refs/commands/for_each_ref.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/config/config.h"
#include "base/options/options.h"
#include "base/report/report.h"
#include "platform/fnmatch.h"
#include "refs/format/ref_atoms.h"
#include "refs/format/ref_format.h"
#include "refs/format/ref_values.h"
#include "refs/store/ref_store.h"

namespace {

// Collects references into a list, then sorts, cuts and prints it. The command checks its options
// first, because a bad count, quoting style or format must end it before the store is visited. The
// visit calls take_ref, which filters by pattern and stores entries in a listing_state.
// reflist_atoms_need_object takes no arguments and answers from state kept by the listing formats,
// so the format and the sort field are read before the visit starts.
const char *const for_each_ref_usage[] = {
    "vok for-each-ref [--count=<n>] [--shell | --perl | --python | --tcl] "
    "[--sort=<field>] [--format=<format>] [<pattern>...]",
    nullptr,
};

const char default_format[] = "%(objectname) %(objecttype)\t%(refname)";
const char default_sort_atom[] = "refname";

// The patterns are the words left after option parsing, ended by a null pointer; an empty list
// selects everything.
struct listing_state {
    const char **patterns;
    std::vector<reflist_entry *> entries;
};

// Filled by sort_option, which is registered without a target pointer, and cleared at the start of
// a run so that an earlier --sort does not carry over.
const char *sort_text;
int sort_given;

int sort_option(const opt_desc *, const char *argument, int unset)
{
    if (unset || !argument)
        return -1;
    // The last key given is the one used.
    sort_text = argument;
    sort_given = 1;
    return 0;
}

// Whether a pattern selects the name: a leading part of it that ends at a
// component boundary (or itself ends with '/'), or a shell pattern whose
// wildcards stay within components.
bool pattern_selects(const char *pattern, const char *name)
{
    // "refs/heads" selects "refs/heads/main" because '/' follows the match, but not
    // "refs/headsman". An empty pattern fails this test, since a name does not start with '/'.
    size_t length = strlen(pattern);
    if (!strncmp(name, pattern, length) &&
        (!name[length] || name[length] == '/' || (length && pattern[length - 1] == '/')))
        return true;
    return !fnmatch(pattern, name, FNM_PATHNAME);
}

int take_ref(const char *name, const content_id &id, unsigned flags, void *data)
{
    auto *state = static_cast<listing_state *>(data);
    if (state->patterns && *state->patterns) {
        bool selected = false;
        for (const char **pattern = state->patterns; *pattern && !selected; pattern++)
            selected = pattern_selects(*pattern, name);
        if (!selected)
            return 0;
    }
    // A symbolic reference whose chain leads nowhere (or goes round) has
    // no object: it is listed only when no field of the object is asked.
    if ((flags & ref_flag_symbolic) && (flags & ref_flag_broken) && reflist_atoms_need_object()) {
        report_warning("ignoring dangling symbolic reference %s", name);
        return 0;
    }
    state->entries.push_back(reflist_entry_new(name, id, flags));
    return 0;
}

} // namespace

int ref_listing_command(int argc, const char **argv, const char *prefix)
{
    int quote_style = 0;
    int count = 0;
    const char *format = default_format;
    sort_text = nullptr;
    sort_given = 0;
    reflist_atoms_reset();
    const opt_desc options[] = {
        opt_entry_bit('s', "shell", &quote_style, "quote values for the shell",
                      reflist_quote_shell),
        opt_entry_bit('p', "perl", &quote_style, "quote values for perl", reflist_quote_perl),
        opt_entry_bit(0, "python", &quote_style, "quote values for python",
                      reflist_quote_python),
        opt_entry_bit(0, "tcl", &quote_style, "quote values for tcl", reflist_quote_tcl),
        opt_entry_group(""),
        opt_entry_integer(0, "count", &count, "n", "show at most <n> references"),
        opt_entry_text(0, "format", &format, "format", "the format of each line"),
        opt_entry_callback(0, "sort", nullptr, "field", "the field to sort by ('-' reverses)",
                           sort_option),
        opt_entry_end(),
    };
    argc = opt_parse_args(argc, argv, prefix, options, for_each_ref_usage, 0);
    if (count < 0) {
        report_error("invalid --count argument: '%d'", count);
        opt_usage_exit(for_each_ref_usage, options);
    }
    // Clearing the lowest set bit leaves something only if two or more were set: styles 1 and 2
    // give 3, and 3 & 2 is 2, while one style or none gives 0.
    if (quote_style & (quote_style - 1)) {
        report_error("more than one quoting style?");
        opt_usage_exit(for_each_ref_usage, options);
    }
    if (reflist_check_format(format))
        opt_usage_exit(for_each_ref_usage, options);

    reflist_sort_key key{0, 0};
    const char *sort_atom = sort_given ? sort_text : default_sort_atom;
    // "-refname" sets reverse and leaves "refname" to be parsed as the field.
    if (*sort_atom == '-') {
        key.reverse = 1;
        sort_atom++;
    }
    key.atom = reflist_parse_atom(sort_atom, sort_atom + strlen(sort_atom));

    cfg_read_all(cfg_default_handler, nullptr);

    listing_state state{argv, {}};
    // Broken references are visited too, so that take_ref can decide about a dangling symbolic
    // one.
    ref_visit_all_with_broken(take_ref, &state);
    reflist_sort(state.entries.data(), state.entries.size(), key);

    size_t shown = state.entries.size();
    // A count of 0 means no limit, and one above the number of entries changes nothing. The cut
    // comes after sorting, so --count=3 shows the first three in sort order.
    if (count && size_t(count) < shown)
        shown = size_t(count);
    for (size_t i = 0; i < shown; i++)
        reflist_show(stdout, state.entries[i], format, quote_style);
    // Runs over the whole list, since entries beyond the count were not printed but still need
    // freeing.
    for (reflist_entry *entry : state.entries)
        reflist_entry_free(entry);
    reflist_atoms_reset();
    return 0;
}
