// Merge-state files, merge strategies, fast-forward checkout, hard reset.
#include "diff/merge_run/merge_run.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/env/exec_path.h"
#include "base/files/lock_file.h"
#include "base/files/path.h"
#include "base/output/output.h"
#include "base/process/command_names.h"
#include "base/process/run_command.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/hex.h"
#include "index/entry/entry_refresh.h"
#include "index/file/cached_tree.h"
#include "index/file/index_lock.h"
#include "index/file/resolve_undo.h"
#include "index/file/staging_index.h"
#include "index/unpack/unpack.h"
#include "index/unpack/unpack_rules.h"
#include "index/worktree/dir_scan.h"
#include "objects/tree/tree.h"
#include "platform/platform.h"
#include "refs/revision/revision.h"

const char merge_keep_all_word[] = "no-ff";
// Followed by a full hex id, this makes the name of the environment variable that
// merge_name_from_env reads.
const char merge_head_name_prefix[] = "VOK_HEAD_";

namespace {

// Start of a strategy program's file name. Names from the scan are kept without it, and it is put
// back when the path is built.
const char strategy_prefix[] = "vok-merge-";

// The built-in rows: the octopus and resolve strategies are the helper
// programs vok-merge-octopus and vok-merge-resolve of the exec directory,
// run as commands of this program.
const merge_strategy builtin_strategies[] = {
    {"recursive", merge_strategy_default_one, nullptr, nullptr},
    {"octopus", merge_strategy_default_many, "merge-octopus", nullptr},
    {"resolve", 0, "merge-resolve", nullptr},
    {"ours", merge_strategy_no_fast_forward | merge_strategy_no_trivial, "merge-ours", nullptr},
    {"subtree", merge_strategy_no_fast_forward | merge_strategy_no_trivial, nullptr, nullptr},
};

// While this is null, no program is left out for being a command of this program.
merge_command_word_fn own_command_filter = nullptr;

struct found_program {
    std::string name;
    std::string path;
};

// Adds the strategy programs of one directory to found, leaving out names already there, names of
// built-in rows, and names that the filter claims.
void scan_directory(const char *directory, std::vector<found_program> *found)
{
    cmdname_list names;
    help_cmdlist_scan_dir(&names, directory, strategy_prefix);
    for (int i = 0; i < names.count; i++) {
        std::string name(names.entries[i]->name, static_cast<size_t>(names.entries[i]->length));
        bool known = false;
        for (const auto &program : *found)
            known = known || program.name == name;
        for (const auto &row : builtin_strategies)
            known = known || name == row.name;
        // The filter is asked about the command word and not the bare name: for a strategy abc it
        // gets "merge-abc".
        if (own_command_filter && own_command_filter(("merge-" + name).c_str()))
            known = true;
        if (known)
            continue;
        std::string path = std::string(directory) + "/" + strategy_prefix + name;
        file_status st;
        // The scanned name may lack the file's suffix. When the bare path does not exist, the one
        // with .exe is tried; if that is missing too, the bare path is kept.
        if (win_stat_follow(path.c_str(), &st)) {
            std::string with_suffix = path + ".exe";
            if (!win_stat_follow(with_suffix.c_str(), &st))
                path = with_suffix;
        }
        found->push_back({name, path});
    }
    help_cmdlist_free(&names);
}

// Strategy programs of the exec directory and of the absolute directories
// of the search path, once per process.
void collect_programs(std::vector<found_program> *main_list, std::vector<found_program> *others)
{
    const char *exec_dir = exec_dir_path();
    // Relative directories are skipped here and below, so the strategies found do not depend on
    // the current directory.
    if (exec_dir && path_is_absolute(exec_dir))
        scan_directory(exec_dir, main_list);
    const char *search_path = win_env_get(exec_search_path_variable);
    if (!search_path)
        return;
    std::string list = search_path;
    size_t start = 0;
    for (;;) {
        size_t end = list.find(compat_path_list_separator, start);
        // The last entry has no separator after it, so it takes the rest of the list. With two
        // entries of five characters, the first ends at 5 and the second starts at 6.
        std::string entry = list.substr(start, end == std::string::npos ? end : end - start);
        if (!entry.empty() && path_is_absolute(entry.c_str()) &&
            (!exec_dir || entry != exec_dir)) {
            // Scanned into a list of its own, so each name can be checked against both lists. The
            // first directory that has a name wins, and the exec directory comes before them all.
            std::vector<found_program> here;
            scan_directory(entry.c_str(), &here);
            for (auto &program : here) {
                bool known = false;
                for (const auto &seen : *main_list)
                    known = known || seen.name == program.name;
                for (const auto &seen : *others)
                    known = known || seen.name == program.name;
                if (!known)
                    others->push_back(program);
            }
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
}

} // namespace

// Has to be called before the first lookup of a name that is not built in, because the programs
// are collected then and the lists are not made again.
void merge_strategy_set_command_filter(merge_command_word_fn is_own_command)
{
    own_command_filter = is_own_command;
}

// Looks in the built-in rows first, and only a name not found there costs a directory scan. A null
// name gives null; an unknown one prints the strategies there are and ends the process with 129,
// so callers get no null for it.
const merge_strategy *merge_strategy_find(const char *name)
{
    if (!name)
        return nullptr;
    for (const auto &row : builtin_strategies)
        if (!strcmp(row.name, name))
            return &row;

    static auto *main_list = new std::vector<found_program>;
    static auto *other_list = new std::vector<found_program>;
    // A flag of its own, since both lists may rightly be empty after a scan.
    static bool collected = false;
    if (!collected) {
        collect_programs(main_list, other_list);
        collected = true;
    }
    for (auto *list : {main_list, other_list})
        for (const auto &program : *list)
            if (program.name == name) {
                // Kept for the whole run: the records are handed out.
                static auto *found = new std::vector<merge_strategy *>;
                // A name asked for again gives the same record, so the pointers can be compared.
                for (const merge_strategy *record : *found)
                    if (program.name == record->name)
                        return record;
                // A null command and a set program path make merge_run_strategy_command run the
                // file itself.
                found->push_back(new merge_strategy{mem_dup_text(program.name.c_str()),
                                                    merge_strategy_no_trivial, nullptr,
                                                    mem_dup_text(program.path.c_str())});
                return found->back();
            }

    con_print_stream(stderr, "Could not find merge strategy '%s'.\n", name);
    con_print_stream(stderr, "Available strategies are:");
    for (const auto &row : builtin_strategies)
        con_print_stream(stderr, " %s", row.name);
    for (const auto &program : *main_list)
        con_print_stream(stderr, " %s", program.name.c_str());
    con_print_stream(stderr, ".\n");
    if (!other_list->empty()) {
        con_print_stream(stderr, "Available custom strategies are:");
        for (const auto &program : *other_list)
            con_print_stream(stderr, " %s", program.name.c_str());
        con_print_stream(stderr, ".\n");
    }
    exit(129);
}

// Rows with neither a command nor a program, such as recursive and subtree, count as internal.
int merge_strategy_is_internal(const merge_strategy *strategy)
{
    return !strategy->command && !strategy->program;
}

// Builds the argument list in the order that merge_strategy_call_parse reads: command, options,
// base ids, "--", head, remote ids. The status of the run is returned as it came, after the index
// has been read again.
int merge_run_strategy_command(const merge_strategy *strategy, const char *const *options,
                               commit_chain *bases, const char *head_argument,
                               commit_chain *remotes)
{
    std::vector<std::string> words;
    if (strategy->program)
        words.push_back(strategy->program);
    else if (strategy->command)
        words.push_back(strategy->command);
    else
        words.push_back(std::string("merge-") + strategy->name);
    // The list ends at a null pointer and may itself be null. Options are given without their
    // dashes, so "ours" becomes "--ours".
    for (const char *const *option = options; option && *option; option++)
        words.push_back(std::string("--") + *option);
    for (commit_chain *base = bases; base; base = base->next)
        words.push_back(hex_from_content_id(base->item->object.id));
    words.push_back("--");
    words.push_back(head_argument);
    for (commit_chain *remote = remotes; remote; remote = remote->next)
        words.push_back(hex_from_content_id(remote->item->object.id));

    // Pointers are taken only once words is complete, because adding a word can move the strings
    // and leave earlier pointers dangling.
    std::vector<const char *> argv;
    for (const auto &word : words)
        argv.push_back(word.c_str());
    argv.push_back(nullptr);
    // What the merge said so far comes before what the strategy says.
    out_flush();
    int status = proc_run_argv(argv.data(), strategy->program ? 0 : run_own_command);

    // The strategy may have rewritten the index file, so the copy in memory is dropped and read
    // anew; otherwise a later write would undo the strategy's work.
    idx_discard(&default_staging_index);
    if (idx_load(&default_staging_index) < 0)
        fatal_exit("failed to read the cache");
    undo_forget_all(&default_staging_index);
    return status;
}

// Splits a strategy's arguments. From "merge-x --ours B -- H R" come the option "ours", the base
// B, the head H and the remote R. Without "--", the loop uses up every argument and leaves head
// and remotes as they were.
void merge_strategy_call_parse(int argc, const char **argv, int base_limit,
                               merge_strategy_call *call)
{
    int i = 1;
    for (; i < argc; i++) {
        const char *argument = argv[i];
        if (!strncmp(argument, "--", 2)) {
            if (!argument[2]) {
                call->separated = true;
                // Steps past the separator, because break skips the loop's own increment and the
                // head is read from i.
                i++;
                break;
            }
            call->options.push_back(argument + 2);
            continue;
        }
        // A limit of 0 or less means no limit. Bases over it are skipped with a warning and are
        // not even resolved, while parsing goes on.
        if (base_limit > 0 && static_cast<int>(call->bases.size()) >= base_limit) {
            report_warning("cannot handle more than %d bases; ignoring %s", base_limit,
                           argument);
            continue;
        }
        content_id id;
        // Only bases are resolved to ids here; the head and the remotes stay as the words given.
        if (revname_to_id(argument, &id))
            fatal_exit("could not parse object '%s'", argument);
        call->bases.push_back(id);
    }
    if (i < argc)
        call->head = argv[i++];
    for (; i < argc; i++)
        call->remotes.push_back(argv[i]);
}

const char *merge_name_from_env(const char *argument)
{
    // Only the length is tested, not the digits. Another word of that length just finds no
    // variable and comes back unchanged.
    if (strlen(argument) != content_id_hex_size)
        return argument;
    std::string variable = std::string(merge_head_name_prefix) + argument;
    const char *name = win_env_get(variable.c_str());
    return name ? name : argument;
}

// Moves the index and the working tree from head to target by the two-tree rule. Returns 0 when
// done, or -1 with the lock given back when a tree cannot be read or the unpack refuses; an index
// that cannot be read or written ends the process.
int merge_fast_forward_checkout(const content_id &head, const content_id &target)
{
    static lock_record lock;
    // Taken before the index is read, so no other process that honours the lock can change the
    // file between this read and the write below.
    int fd = lock_take_index(&lock, 1);
    staging_index *index = &default_staging_index;
    if (idx_load(index) < 0)
        fatal_exit("index file corrupt");
    // Refreshed before the unpack, so that files whose recorded times are merely out of date are
    // not taken for local changes.
    idx_refresh_all(index, idx_refresh_all_quiet, nullptr, nullptr, nullptr);

    // The order matters: the two-tree rule goes from the first tree to the second.
    tree_rec *trees[2] = {tree_peel_from_id(head), tree_peel_from_id(target)};
    tree_reader readers[2];
    for (int i = 0; i < 2; i++) {
        if (!trees[i] || tree_load(trees[i])) {
            lock_rollback(&lock);
            return -1;
        }
        treerd_init(&readers[i], trees[i]->buffer, trees[i]->size);
    }

    unpack_settings settings;
    unpack_settings_init(&settings);
    // Source and destination are the same index, so the result takes the place of the entries just
    // loaded.
    settings.src_index = index;
    settings.dst_index = index;
    settings.head_index = 1;
    settings.merge = 1;
    settings.update = 1;
    settings.verbose_update = 1;
    settings.merge_fn = unpack_merge_two_trees;
    static dir_scan untracked;
    // The record is static, so what an earlier call left in it has to be cleared.
    untracked = dir_scan{};
    untracked.flags = scan_only_ignored;
    ign_add_standard_sources(&untracked);
    settings.untracked_scan = &untracked;
    int result = unpack_into_index(2, readers, &settings);
    // Released before the result is looked at, which covers both ways out.
    unpack_settings_release(&settings);
    if (result == -1) {
        lock_rollback(&lock);
        return -1;
    }
    // The old index file stands until the lock is committed. The working tree may have changed by
    // now, so a failure here is fatal and not a plain -1.
    if (idx_write_fd(index, fd) || lock_commit_index(&lock))
        fatal_exit("unable to write new index file");
    return 0;
}

// Runs read-tree with --reset and -u on the id. It does not reload default_staging_index, so a
// caller that goes on using the index in memory has to read it again.
void merge_reset_hard(const content_id &id, int verbose)
{
    // Kept in a named string because argv points into it until the command has run.
    std::string hex = hex_from_content_id(id);
    // Room for the longest case: five words with -v, and the closing null.
    const char *argv[6];
    int count = 0;
    argv[count++] = "read-tree";
    if (verbose)
        argv[count++] = "-v";
    argv[count++] = "--reset";
    argv[count++] = "-u";
    argv[count++] = hex.c_str();
    argv[count] = nullptr;
    out_flush();
    if (proc_run_argv(argv, run_own_command))
        fatal_exit("read-tree failed");
}

// Brings the index's cached tree up to date and hands out the id of its root. The index must
// already be loaded; on -1, out is left untouched.
int merge_write_index_tree(content_id *out)
{
    staging_index *index = &default_staging_index;
    // An index may come without a cached tree, so an empty node is made for the rebuild to fill.
    if (!index->cache_tree)
        index->cache_tree = ctree_node_new();
    if (ctree_rebuild(index->cache_tree, index->entries, static_cast<int>(index->count), 0, 0) < 0)
        return -1;
    *out = index->cache_tree->id;
    return 0;
}
