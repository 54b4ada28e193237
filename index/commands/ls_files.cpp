// The index listing command.
#include "index/commands/ls_files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/config/config.h"
#include "base/options/options.h"
#include "base/output/output.h"
#include "base/repo/setup.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/name_list.h"
#include "base/text/quote.h"
#include "index/entry/entry_status.h"
#include "index/file/resolve_undo.h"
#include "index/file/staging_index.h"
#include "index/file/tree_overlay.h"
#include "index/worktree/dir_scan.h"
#include "index/worktree/leading_path.h"
#include "index/worktree/unmatched_patterns.h"
#include "objects/tree/tree.h"
#include "platform/platform.h"
#include "refs/revision/revision.h"

namespace {

const char *const usage_lines[] = {
    "vok ls-files [options] [<file>...]",
    nullptr,
};

// The tags, in this order.
enum { tag_cached, tag_unmerged, tag_removed, tag_modified, tag_other, tag_killed, tag_sparse,
       tag_resolve_undo, tag_count };
const char *const tag_texts[tag_count] = {"H ", "M ", "R ", "C ", "? ", "K ", "S ", "U "};

// Upper bound, in bytes, on the leading part that common_part takes from the patterns.
constexpr size_t common_part_limit = 259;

// The options and derived values of one run, shared by the functions below. The switches are plain
// ints because the option table in index_list_command hands their addresses to the parser.
struct listing_state {
    int show_cached = 0;
    int show_deleted = 0;
    int show_modified = 0;
    int show_others = 0;
    int show_ignored = 0;
    int show_stage = 0;
    int show_killed = 0;
    int show_unmerged = 0;
    int show_resolve_undo = 0;
    int show_tags = 0;
    int lower_case_trusted = 0;
    int full_name = 0;
    int error_unmatch = 0;
    int debug = 0;
    int nul_terminated = 0;
    int abbrev = 0;
    int rules_given = 0;
    // Empty texts until -t or -v is given, so the listing code can print a tag without testing
    // whether tags are wanted.
    const char *tags[tag_count] = {"", "", "", "", "", "", "", ""};
    const char *prefix = nullptr;
    size_t prefix_length = 0;
    // The leading text that the listed paths share, set by common_part; an empty one leaves the
    // index range unrestricted.
    std::string common;
    const char **patterns = nullptr;
    // One mark byte per pattern, handed to the matcher with each path. It stays null unless
    // --error-unmatch comes with arguments.
    unsigned char *seen = nullptr;
    int terminator = '\n';
};

// The state and the scan outlive a call, so index_list_command resets both before the option
// callbacks start adding rules to the scan.
listing_state state;
dir_scan scan;
staging_index *const the_index = &default_staging_index;

// Ends the record: the path is written relative to the prefix and followed by the terminator, a
// newline or, under -z, a NUL byte. Under --full-name the prefix is already null here.
void write_path(const char *path, size_t length)
{
    quote_write_relative_path(path, static_cast<long>(length), state.prefix,
                              static_cast<long>(state.prefix_length), stdout, state.terminator);
}

// The tag as shown for an entry with the trust mark under -v.
std::string trusted_tag(const char *tag)
{
    std::string shown = tag;
    // There is no first letter to change in an empty tag.
    if (shown.empty())
        return shown;
    // Only the first character changes, so the blank after it stays: "H " becomes "h " and "S "
    // becomes "s ".
    char first = shown[0];
    if (first >= 'A' && first <= 'Z')
        shown[0] = static_cast<char>(first - 'A' + 'a');
    else if (first == '?')
        shown[0] = '!';
    else
        shown = std::string("v") + first + " ";
    return shown;
}

// Prints one index entry as tag, optional stage columns and path, provided the patterns accept it.
// A match may also mark its pattern in state.seen, which the --error-unmatch check reads at the
// end.
void show_entry(const char *tag, const staged_entry *entry)
{
    size_t length = idx_entry_path_length(entry);
    // listed_range picks only entries that begin with the common part, so a shorter path means
    // that this rule was broken. The check also keeps the length given to the matcher below within
    // the path.
    if (length < state.common.size())
        fatal_exit("the entry '%s' lies outside the listed directory", entry->path);
    if (!ign_pathlist_best_match(state.patterns, entry->path, length, state.common.size(),
                                 state.seen))
        return;
    std::string shown_tag = tag;
    if (state.lower_case_trusted && (entry->flags & idx_flag_trust))
        shown_tag = trusted_tag(tag);
    out_text(shown_tag.c_str());
    // With -s a regular file reads like "100644 <id> 0", then a tab and the path; the last number
    // is the stage, 0 for a merged entry.
    if (state.show_stage)
        out_printf("%06o %s %d\t", entry->mode, revname_shortest_abbrev(entry->id, state.abbrev),
               idx_entry_stage(entry));
    write_path(entry->path, length);
    // These lines follow the terminator of the path, so under -z they come after the NUL byte.
    if (state.debug) {
        out_printf("  ctime: %u:%u\n", entry->ctime_seconds, entry->ctime_nanoseconds);
        out_printf("  mtime: %u:%u\n", entry->mtime_seconds, entry->mtime_nanoseconds);
        out_printf("  dev: %u\tino: %u\n", entry->device, entry->inode);
        out_printf("  uid: %u\tgid: %u\n", entry->uid, entry->gid);
        out_printf("  size: %u\tflags: %x\n", entry->size, entry->flags);
    }
}

// The counterpart of show_entry for paths found on disk. They have no id or stage, so only the tag
// and the path are printed, even with -s.
void show_scan_entry(const char *tag, const scan_entry *found)
{
    if (found->length < state.common.size())
        fatal_exit("the path '%s' lies outside the listed directory", found->path);
    if (!ign_pathlist_best_match(state.patterns, found->path, found->length,
                                 state.common.size(), state.seen))
        return;
    out_text(tag);
    write_path(found->path, found->length);
}

// Asks the rules collected in the scan about one path; both index listings use it to keep only
// ignored entries under -i.
bool excluded(const char *path)
{
    int kind = 0;
    return ign_path_is_excluded(&scan, path, &kind) != 0;
}

// Looks up the first length bytes of path as a stage 0 entry. A result of 0 or more is its
// position; a negative one encodes the insertion point as -position - 1, which is_killed decodes.
int stage0_position(const char *path, size_t length)
{
    // Callers may pass the leading part of a longer text, such as the "a" of "a/b". From
    // idx_flag_name_mask on, the flags cannot carry the exact length, so the lookup gets a copy of
    // just those bytes.
    char *copy = length >= idx_flag_name_mask ? mem_dup_bytes(path, length) : nullptr;
    int position = idx_find_pos(the_index, copy ? copy : path, idx_make_flags(length, 0));
    free(copy);
    return position;
}

// A scanned path that would be removed to make room for the index: one of
// its leading directories is a file in the index, or it is a file where
// the index holds a directory.
bool is_killed(const scan_entry *found)
{
    size_t length = found->length;
    // The scan may report a directory with a trailing '/', but index paths are compared without
    // it.
    if (length && found->path[length - 1] == '/')
        length--;
    // Tries each leading directory in turn: for "a/b/c" it looks up "a", then "a/b". A stage 0
    // file at one of them cannot exist beside the scanned path.
    for (size_t at = 0; at < length; at++)
        if (found->path[at] == '/' && stage0_position(found->path, at) >= 0)
            return true;
    // No leading directory is a file in the index, so the path itself is looked up. Finding it at
    // stage 0 contradicts a scan that lists untracked paths.
    int position = stage0_position(found->path, length);
    if (position >= 0)
        fatal_exit("the tracked path '%s' was listed as untracked", found->path);
    // Turns the negative result into the insertion point: -1 gives 0, -4 gives 3. Unmerged entries
    // of the same name sort from there on, after the missing stage 0, and the loop steps over
    // them.
    position = -position - 1;
    while (position < static_cast<int>(the_index->count) &&
           !idx_entry_name_differs(the_index->entries[position], found->path, length))
        position++;
    if (position >= static_cast<int>(the_index->count))
        return false;
    // For a scanned file "a" and a next entry "a/b", the length is 3 > 1, the first byte agrees
    // and byte 1 is '/', so the index needs a directory where the file is. The length test comes
    // first and keeps the byte comparison inside the entry's path.
    const staged_entry *next = the_index->entries[position];
    return idx_entry_path_length(next) > length && !memcmp(next->path, found->path, length) &&
           next->path[length] == '/';
}

// Runs one scan of the work tree for both -o and -k. The two tests are independent, so with both
// options a path can be printed twice, once under each tag.
void show_scanned()
{
    ign_scan_worktree(&scan, state.patterns);
    for (size_t i = 0; i < scan.count; i++) {
        const scan_entry *found = scan.entries[i];
        if (state.show_others && idx_path_is_untracked(the_index, found->path, found->length))
            show_scan_entry(state.tags[tag_other], found);
        if (state.show_killed && is_killed(found))
            show_scan_entry(state.tags[tag_killed], found);
    }
}

// The entries whose path begins with the common part: [*first, *last).
void listed_range(uint32_t *first, uint32_t *last)
{
    // Both searches rely on the index being sorted by path. strncmp over the length of the common
    // part yields 0 for every entry that begins with it, so those entries form one run. An empty
    // common part compares equal everywhere and selects the whole index.
    const std::string &common = state.common;
    uint32_t low = 0, high = the_index->count;
    while (low < high) {
        uint32_t middle = low + (high - low) / 2;
        // Finds the first entry not below the common part. With a, d/x, d/y, e and "d/", middle
        // goes 2, 1, 0 and low ends at 1.
        if (strncmp(the_index->entries[middle]->path, common.c_str(), common.size()) < 0)
            low = middle + 1;
        else
            high = middle;
    }
    *first = low;
    // The second search starts at the first match and also steps past equal entries. In the same
    // example middle goes 2, 3 and low ends at 3, so the range is [1, 3).
    high = the_index->count;
    while (low < high) {
        uint32_t middle = low + (high - low) / 2;
        if (strncmp(the_index->entries[middle]->path, common.c_str(), common.size()) <= 0)
            low = middle + 1;
        else
            high = middle;
    }
    *last = low;
}

// Lists the entries of the range straight from the index, without looking at the files. It serves
// -c, -s and -u.
void show_cached_entries(uint32_t first, uint32_t last)
{
    for (uint32_t i = first; i < last; i++) {
        const staged_entry *entry = the_index->entries[i];
        if (entry->flags & idx_flag_update)
            continue;
        if (state.show_ignored && !excluded(entry->path))
            continue;
        // Under -u only entries with a non-zero stage remain.
        if (state.show_unmerged && !idx_entry_stage(entry))
            continue;
        // The stage is tested first, so an unmerged entry gets the unmerged tag even if its sparse
        // flag is set.
        const char *tag = idx_entry_stage(entry)            ? state.tags[tag_unmerged]
                          : (entry->flags & idx_flag_sparse) ? state.tags[tag_sparse]
                                                             : state.tags[tag_cached];
        show_entry(tag, entry);
    }
}

// Compares the entries of the range with the files on disk for -d and -m. Sparse entries are left
// out here, although show_cached_entries lists them.
void show_changed_entries(uint32_t first, uint32_t last)
{
    for (uint32_t i = first; i < last; i++) {
        const staged_entry *entry = the_index->entries[i];
        if (entry->flags & (idx_flag_sparse | idx_flag_update))
            continue;
        if (state.show_ignored && !excluded(entry->path))
            continue;
        file_status st;
        // A file behind a symbolic link is not the entry's file.
        bool missing = wt_path_crosses_symlink(entry->path, idx_entry_path_length(entry)) ||
                       win_stat_nofollow(entry->path, &st) != 0;
        // A missing file counts as deleted and as modified, so with both -d and -m it is printed
        // twice.
        if (missing && state.show_deleted)
            show_entry(state.tags[tag_removed], entry);
        // The order of the test matters: st is filled only if the file was found, and a missing
        // file never reaches idx_entry_modified.
        if (state.show_modified && (missing || idx_entry_modified(the_index, entry, st, 0)))
            show_entry(state.tags[tag_modified], entry);
    }
}

// Lists the recorded versions of conflicts that were resolved. They are kept in a list of their
// own beside the entries, so listed_range does not apply and each path is filtered here.
void show_resolve_undo()
{
    const name_list *list = the_index->resolve_undo;
    if (!list)
        return;
    for (uint32_t i = 0; i < list->count; i++) {
        const char *path = list->items[i].text;
        const auto *record = static_cast<const undo_record *>(list->items[i].extra);
        size_t length = strlen(path);
        // A path shorter than the common part is ordinary here, because the list was not narrowed
        // beforehand; it is skipped instead of ending the program as in show_entry.
        if (!record || length < state.common.size() ||
            !ign_pathlist_best_match(state.patterns, path, length, state.common.size(),
                                     state.seen))
            continue;
        // The arrays count from 0 while stages count from 1. A zero mode means no version was
        // recorded for that stage, so a path gives at most three lines.
        for (int stage = 1; stage <= 3; stage++) {
            if (!record->mode[stage - 1])
                continue;
            out_printf("%s%06o %s %d\t", state.tags[tag_resolve_undo], record->mode[stage - 1],
                   revname_shortest_abbrev(record->id[stage - 1], state.abbrev), stage);
            write_path(path, length);
        }
    }
}

// The longest leading part of all patterns up to and including a '/',
// without wildcards.
std::string common_part()
{
    // Without patterns the listing is limited only by the directory the command was started in.
    if (!state.patterns)
        return state.prefix ? state.prefix : "";
    std::string common;
    bool first = true;
    for (const char **pattern = state.patterns; *pattern; pattern++) {
        std::string text = *pattern;
        // The text from the first wildcard on can match anything, so it says nothing about a
        // shared beginning. A backslash also stops it, as it can escape the next character.
        size_t wildcard = text.find_first_of("*?[\\");
        if (wildcard != std::string::npos)
            text.erase(wildcard);
        if (first) {
            common = text;
            first = false;
        } else {
            // Shortens the common part to what this pattern shares with it: "src/a*.c" gives
            // "src/a", and together with "src/base/x.c" that leaves "src/".
            size_t same = 0;
            while (same < common.size() && same < text.size() && common[same] == text[same])
                same++;
            common.erase(same);
        }
    }
    // Cuts back to a whole directory, as two names may share only some letters: "src/lib" and
    // "src/list" share "src/li", which becomes "src/". Without a '/' nothing is left and the whole
    // index is considered.
    size_t slash = common.rfind('/');
    common.erase(slash == std::string::npos ? 0 : slash + 1);
    // The cut may fall inside a name. What remains is still a beginning of the patterns' paths, so
    // the range only gets wider and the pattern match does the rest.
    if (common.size() > common_part_limit)
        common.erase(common_part_limit);
    return common;
}

// Joins the arguments with the prefix and checks them against the path
// rule; a pattern naming a nested repository entry with a trailing '/'
// loses the '/'.
void build_patterns(int argc, const char **argv)
{
    if (!argc) {
        state.patterns = repo_prefix_args(state.prefix, nullptr);
        return;
    }
    state.patterns = repo_prefix_args(state.prefix, argv);
    for (const char **pattern = state.patterns; *pattern; pattern++) {
        std::string text = *pattern;
        // The slash is taken off the local text in each case, so the path rule below sees "dir"
        // for "dir/". The pattern itself changes only for a nested repository, whose index entry
        // has no slash; for a plain directory it stays.
        if (!text.empty() && text.back() == '/') {
            text.pop_back();
            int position = stage0_position(text.c_str(), text.size());
            if (position >= 0 &&
                (the_index->entries[position]->mode & tree_mode_type_mask) == tree_mode_nested) {
                // The joined text is this array's own.
                free(const_cast<char *>(*pattern));
                *pattern = mem_dup_text(text.c_str());
            }
        }
        // An empty text is let through, since it names no path that could be checked.
        if (!text.empty() && !idx_path_is_valid(text.c_str()))
            fatal_exit("refusing the invalid path '%s'", *pattern);
    }
}

// Adds one pattern from -x. Like the other rule callbacks it sets rules_given, without which -i is
// refused.
int exclude_option(const opt_desc *, const char *argument, int unset)
{
    // The negated form changes nothing, so rules added earlier on the command line stay in force.
    if (unset || !argument)
        return 0;
    state.rules_given = 1;
    ign_add_rule(argument, "", 0, &scan.lists[ign_list_command_line]);
    return 0;
}

int exclude_file_option(const opt_desc *, const char *argument, int unset)
{
    if (unset || !argument)
        return 0;
    state.rules_given = 1;
    ign_add_rules_from_file(&scan, argument);
    return 0;
}

int exclude_standard_option(const opt_desc *, const char *, int unset)
{
    if (unset)
        return 0;
    state.rules_given = 1;
    ign_add_standard_sources(&scan);
    return 0;
}

// Stores one file name rather than adding to a list, so the last use on the command line wins and
// the negated form clears it.
int per_directory_option(const opt_desc *, const char *argument, int unset)
{
    state.rules_given = 1;
    scan.per_dir_file_name = unset ? nullptr : argument;
    return 0;
}

} // namespace

int index_list_command(int argc, const char **argv, const char *prefix)
{
    // Must come before the option table is built and parsed, since parsing writes into this object
    // and into the scan.
    state = listing_state{};
    dir_scan_release(&scan);
    state.prefix = prefix;
    state.prefix_length = prefix ? strlen(prefix) : 0;
    cfg_read_all(cfg_default_handler, nullptr);
    // Loaded before build_patterns, which looks up arguments with a trailing '/' in the index.
    idx_load(the_index);

    int dirs_as_entries = 0;
    int show_empty_dirs = 1;
    const char *with_tree = nullptr;
    opt_desc abbrev_option = opt_entry_callback(0, "abbrev", &state.abbrev, "n",
                                                "use <n> digits to display ids",
                                                opt_cb_abbrev_length);
    // Lets --abbrev stand without a number.
    abbrev_option.flags |= opt_flag_optional_arg;
    const opt_desc options[] = {
        opt_entry_bool('z', nullptr, &state.nul_terminated, "paths are separated with NUL"),
        opt_entry_bool('t', nullptr, &state.show_tags, "identify the file status with tags"),
        opt_entry_bool('v', nullptr, &state.lower_case_trusted,
                       "use lowercase letters for 'assume unchanged' files"),
        opt_entry_bool('c', "cached", &state.show_cached, "show cached files in the output"),
        opt_entry_bool('d', "deleted", &state.show_deleted, "show deleted files in the output"),
        opt_entry_bool('m', "modified", &state.show_modified,
                       "show modified files in the output"),
        opt_entry_bool('o', "others", &state.show_others, "show other files in the output"),
        opt_entry_bool('i', "ignored", &state.show_ignored, "show ignored files in the output"),
        opt_entry_bool('s', "stage", &state.show_stage, "show staged contents' ids"),
        opt_entry_bool('k', "killed", &state.show_killed,
                       "show files on the filesystem that need to be removed"),
        opt_entry_bool('u', "unmerged", &state.show_unmerged, "show unmerged files"),
        opt_entry_callback('x', "exclude", nullptr, "pattern", "skip files matching pattern",
                           exclude_option),
        opt_entry_callback('X', "exclude-from", nullptr, "file",
                           "exclude patterns are read from <file>", exclude_file_option),
        opt_entry_bool(0, "directory", &dirs_as_entries,
                       "show 'other' directories' name only"),
        opt_entry_bool(0, "empty-directory", &show_empty_dirs, "list empty directories"),
        opt_entry_bool(0, "resolve-undo", &state.show_resolve_undo,
                       "show resolve-undo information"),
        opt_entry_callback(0, "exclude-per-directory", nullptr, "file",
                           "read additional per-directory exclude patterns in <file>",
                           per_directory_option),
        {opt_type_callback, 0, "exclude-standard", nullptr, nullptr,
         "add the standard vok exclusions", opt_flag_no_arg, exclude_standard_option, 0},
        opt_entry_bool(0, "full-name", &state.full_name, "make the output relative to the top"),
        opt_entry_bool(0, "error-unmatch", &state.error_unmatch,
                       "if any <file> is not in the index, treat this as an error"),
        opt_entry_text(0, "with-tree", &with_tree, "tree-ish",
                       "pretend that paths removed since <tree-ish> are still present"),
        abbrev_option,
        opt_entry_bool(0, "debug", &state.debug, "show debugging data"),
        opt_entry_end(),
    };
    argc = opt_parse_args(argc, argv, prefix, options, usage_lines, 0);

    state.terminator = state.nul_terminated ? 0 : '\n';
    // -v needs the tags too, because trusted_tag can only change a letter that is there.
    if (state.show_tags || state.lower_case_trusted)
        for (int i = 0; i < tag_count; i++)
            state.tags[i] = tag_texts[i];
    // -u prints the stage columns as well. Setting this early also makes the listing below run and
    // makes --with-tree refuse -u together with -s.
    if (state.show_unmerged)
        state.show_stage = 1;
    scan.flags = (state.show_ignored ? scan_only_ignored : 0) |
                 (dirs_as_entries ? scan_dirs_as_entries : 0) |
                 (show_empty_dirs ? 0 : scan_skip_empty_dirs);
    // These listings read files or ignore rules from the work tree. The others need only the index
    // and can run from outside it.
    if ((state.show_deleted || state.show_modified || state.show_others || state.show_ignored ||
         state.show_killed) &&
        !repo_cwd_in_work_tree())
        repo_enter_work_tree();

    build_patterns(argc, argv);
    // Done only after build_patterns, which needs the prefix to join it with the arguments. From
    // here on the prefix affects only the output.
    if (state.full_name) {
        state.prefix = nullptr;
        state.prefix_length = 0;
    }
    state.common = common_part();
    size_t pattern_count = 0;
    // Counts up to the null that ends the array, so the marks line up with the patterns by
    // position.
    if (argc && state.error_unmatch) {
        while (state.patterns[pattern_count])
            pattern_count++;
        state.seen = static_cast<unsigned char *>(mem_alloc_zeroed(pattern_count + 1, 1));
    }
    if (state.show_ignored && !state.rules_given)
        fatal_exit("ls-files --ignored needs some exclude pattern");
    // A plain call without a listing option shows the cached entries.
    if (!(state.show_cached || state.show_deleted || state.show_modified || state.show_others ||
          state.show_ignored || state.show_stage || state.show_killed || state.show_unmerged ||
          state.show_resolve_undo))
        state.show_cached = 1;

    if (with_tree) {
        if (state.show_stage)
            fatal_exit("ls-files --with-tree is incompatible with -s or -u");
        // Has to precede listed_range, as the overlay can add entries and the range holds
        // positions in the index. It also needs the common part computed above.
        idx_overlay_tree(with_tree, state.common.c_str());
    }
    // The output order is fixed: scanned paths first, then cached, changed and resolved entries,
    // whatever the order of the options.
    if (state.show_others || state.show_killed)
        show_scanned();
    uint32_t first, last;
    listed_range(&first, &last);
    if (state.show_cached || state.show_stage)
        show_cached_entries(first, last);
    if (state.show_deleted || state.show_modified)
        show_changed_entries(first, last);
    if (state.show_resolve_undo)
        show_resolve_undo();

    // Checked last, since the marks are complete only after all listings have run. The matching
    // paths are therefore printed even when the command ends with 1.
    if (state.seen) {
        int unmatched = idx_report_unmatched_patterns(state.seen, state.patterns,
                                                      state.full_name ? 0 : state.prefix_length);
        if (unmatched) {
            con_print_stream(stderr, "Did you forget to 'vok add'?\n");
            return 1;
        }
    }
    return 0;
}
