// The tree listing command.
#include "objects/commands/ls_tree.h"

#include <cstdio>
#include <cstring>

#include "base/config/config.h"
#include "base/options/options.h"
#include "base/output/output.h"
#include "base/repo/setup.h"
#include "base/report/report.h"
#include "base/text/quote.h"
#include "index/file/path_rule.h"
#include "objects/records/object_table.h"
#include "objects/store/object_store.h"
#include "objects/tree/tree.h"
#include "refs/revision/revision.h"

namespace {

// Lists the entries of one tree, printing while it walks. The command turns options, prefix and
// path patterns into one tree_list_state, which the tree visit hands back to tree_list_entry for
// each entry. That callback decides separately whether to descend, by its return value, and
// whether to print, so a directory can be passed through unseen. The state is only read during the
// walk, so it must be complete before the visit starts.
const char *const ls_tree_usage[] = {
    "vok ls-tree [<options>] <tree-ish> [<path>...]",
    nullptr,
};

// Listing switches.
constexpr int list_recurse = 0x01;
// Drops every entry that is not a directory; it does not by itself stop or start descent.
constexpr int list_dirs_only = 0x02;
// Matters only for directories that are descended into, since one that is not entered is printed
// anyway.
constexpr int list_show_dirs = 0x04;
// Suppresses mode, type, id and size together, so it wins over list_long.
constexpr int list_names_only = 0x08;
constexpr int list_long = 0x10;

// Shown in the size column of a blob whose size cannot be found.
const char unknown_size_text[] = "unknown";

// Lives on the command's stack for the length of the walk; the callback receives it as an untyped
// pointer and must cast it to exactly this type.
struct tree_list_state {
    int switches;
    // The byte written after each path: newline, or 0 when NUL termination is asked for.
    int terminator;
    int abbrev;
    const char *prefix;   // the listing prefix, or null
    size_t prefix_length; // 0: full paths are shown and nothing is left out
    // Null-terminated array of full paths, compared with base + name from the root of the listed
    // tree; may be null, which means no pattern forces descent.
    const char *const *patterns;
};

// Whether some pattern names a path below the directory base + name.
bool pattern_reaches_below(const tree_list_state *state, const char *base, size_t base_length,
                           const char *name, size_t name_length)
{
    // Without patterns only the recurse switch can open a directory.
    if (!state->patterns)
        return false;
    size_t length = base_length + name_length;
    for (const char *const *pattern = state->patterns; *pattern; pattern++) {
        const char *text = *pattern;
        // A pattern must be longer than the directory's path to reach below it; this also
        // guarantees that the two memcmp calls and text[length] stay inside the pattern.
        if (strlen(text) <= length)
            continue;
        if (memcmp(text, base, base_length) || memcmp(text + base_length, name, name_length))
            continue;
        // The slash keeps siblings apart. For base "a/" and name "b", length is 3: "a/b/c" has '/'
        // at 3 and matches, "a/bc" has 'c' there and does not. "a/b/" matches too, so a trailing
        // slash opens the directory.
        if (text[length] == '/')
            return true;
    }
    return false;
}

// Whether base + name starts with the listing prefix.
bool inside_prefix(const tree_list_state *state, const char *base, size_t base_length,
                   const char *name, size_t name_length)
{
    size_t wanted = state->prefix_length;
    // The base alone covers the prefix, so the name cannot change the answer.
    if (base_length >= wanted)
        return !memcmp(base, state->prefix, wanted);
    // A path shorter than the prefix is at best one of its parents. With prefix "sub/dir/" (8
    // bytes), base "sub/" and name "dir" give 7, so the directory itself is not listed.
    if (base_length + name_length < wanted)
        return false;
    return !memcmp(base, state->prefix, base_length) &&
           !memcmp(name, state->prefix + base_length, wanted - base_length);
}

// Expects an entry that already passed inside_prefix when a prefix length is set, because the cut
// below removes that many bytes without comparing them.
void print_entry(const tree_list_state *state, const content_id &id, const char *base,
                 size_t base_length, const char *name, uint32_t mode, int type)
{
    if (!(state->switches & list_names_only)) {
        const char *id_text = revname_shortest_abbrev(id, state->abbrev);
        if (state->switches & list_long) {
            char size_text[24];
            unsigned long size;
            // Only blobs have their size looked up; a tree or nested commit gets a dash. A failed
            // lookup yields a word instead of ending the listing.
            if (type != obj_type_blob)
                snprintf(size_text, sizeof size_text, "-");
            else if (odb_object_type(id, &size) == obj_type_blob)
                snprintf(size_text, sizeof size_text, "%lu", size);
            else
                snprintf(size_text, sizeof size_text, "%s", unknown_size_text);
            out_printf("%06o %s %s %7s\t", mode, obj_type_name(type), id_text, size_text);
        } else {
            out_printf("%06o %s %s\t", mode, obj_type_name(type), id_text);
        }
    }
    // The path with the prefix cut off.
    size_t cut = state->prefix_length;
    // The cut can reach into the name when base is shorter than the prefix. Otherwise it falls in
    // base: with prefix "sub/" and base "sub/dir/", the path starts at "dir/".
    if (cut > base_length)
        quote_write_prefixed_name("", 0, name + (cut - base_length), stdout, state->terminator);
    else
        quote_write_prefixed_name(base + cut, base_length - cut, name, stdout, state->terminator);
}

// Returns 1 to have the visit enter a directory and 0 to go on without entering it.
int tree_list_entry(const content_id &id, const char *base, size_t base_length, const char *name,
                    uint32_t mode, int stage, void *data)
{
    const auto *state = static_cast<const tree_list_state *>(data);
    size_t name_length = strlen(name);
    int type = obj_type_blob;
    int result = 0;
    bool print = true;
    if ((mode & tree_mode_type_mask) == tree_mode_nested)
        type = obj_type_commit;
    if (tree_mode_is_dir(mode)) {
        type = obj_type_tree;
        if ((state->switches & list_recurse) ||
            pattern_reaches_below(state, base, base_length, name, name_length)) {
            // Set before the prefix test, and not undone by it: a parent of the prefix is not
            // printed but must still be entered to reach the entries inside.
            result = 1;
            print = (state->switches & list_show_dirs) != 0;
        }
    } else if (state->switches & list_dirs_only) {
        return 0;
    }
    if (print && state->prefix_length &&
        !inside_prefix(state, base, base_length, name, name_length))
        print = false;
    if (print)
        print_entry(state, id, base, base_length, name, mode, type);
    return result;
}

} // namespace

int tree_list_command(int argc, const char **argv, const char *prefix)
{
    tree_list_state state{};
    state.terminator = '\n';
    // Taken before parsing because the full-name option overwrites it with 0; the prefix itself
    // stays, so patterns are still resolved against it.
    int prefix_length = prefix ? static_cast<int>(strlen(prefix)) : 0;
    int full_tree = 0;
    const opt_desc options[] = {
        opt_entry_bit('d', nullptr, &state.switches, "only show trees", list_dirs_only),
        opt_entry_bit('r', nullptr, &state.switches, "recurse into subtrees", list_recurse),
        opt_entry_bit('t', nullptr, &state.switches, "show trees when recursing", list_show_dirs),
        opt_entry_set_int('z', nullptr, &state.terminator, "terminate entries with NUL byte", 0),
        opt_entry_bit('l', "long", &state.switches, "include object size", list_long),
        opt_entry_bit(0, "name-only", &state.switches, "list only filenames", list_names_only),
        opt_entry_bit(0, "name-status", &state.switches, "list only filenames", list_names_only),
        opt_entry_set_int(0, "full-name", &prefix_length, "use full path names", 0),
        opt_entry_count(0, "full-tree", &full_tree,
                        "list entire tree; not just current directory (implies --full-name)"),
        {opt_type_callback, 0, "abbrev", &state.abbrev, "n", "use <n> digits to display ids",
         opt_flag_optional_arg, opt_cb_abbrev_length, 0},
        opt_entry_end(),
    };

    cfg_read_all(cfg_default_handler, nullptr);
    if (prefix && !*prefix)
        prefix = nullptr;
    argc = opt_parse_args(argc, argv, prefix, options, ls_tree_usage, 0);
    // Unlike full-name, this also drops the prefix, so that path arguments are taken from the root
    // of the tree.
    if (full_tree) {
        prefix = nullptr;
        prefix_length = 0;
    }
    // With both switches, files are dropped and entered directories are hidden unless shown
    // explicitly, so without this bit nothing would be printed.
    if ((state.switches & list_recurse) && (state.switches & list_dirs_only))
        state.switches |= list_show_dirs;
    if (argc < 1)
        opt_usage_exit(ls_tree_usage, options);

    content_id id;
    if (revname_to_id(argv[0], &id))
        fatal_exit("not a valid object name: %s", argv[0]);
    // Filled in only now, since parsing and the full-tree option can both change prefix and
    // length.
    state.prefix = prefix;
    state.prefix_length = prefix ? static_cast<size_t>(prefix_length) : 0;
    state.patterns = repo_prefix_args(prefix, argv + 1);
    // A path no tree entry may have names nothing worth listing, and on a
    // host that reads names otherwise it would name something else.
    for (int i = 1; i < argc; i++)
        if (!idx_path_arg_is_valid(state.patterns[i - 1]))
            fatal_exit("invalid path '%s'", state.patterns[i - 1]);

    tree_rec *tree = tree_peel_from_id(id);
    if (!tree)
        fatal_exit("not a tree object: %s", argv[0]);
    // A tree below that cannot be read must not pass for a complete listing.
    if (tree_visit_entries(tree, "", 0, 0, state.patterns, tree_list_entry, &state))
        fatal_exit("cannot list all of tree %s", hex_from_content_id(tree->object.id));
    return 0;
}
