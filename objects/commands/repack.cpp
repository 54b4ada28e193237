// Repacking: packs what the repository reaches and retires what the new
// packs make redundant.
#include "objects/commands/repack.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/config/config.h"
#include "base/files/io.h"
#include "base/locations/repo_locations.h"
#include "base/options/options.h"
#include "base/process/run_command.h"
#include "base/report/report.h"
#include "base/text/hex.h"
#include "index/file/cached_tree.h"
#include "index/file/staging_index.h"
#include "objects/pack/pack_read.h"
#include "objects/tree/tree.h"
#include "platform/platform.h"

namespace {

// Drives pack-objects to write new packs and then deletes what they replace. The command lists the
// replaceable packs first, builds the child's argument list from the options, and feeds it the ids
// the staging index holds on to. The child answers with the ids of the packs it wrote, and a
// failure there ends the command before any deletion. Old packs go only when everything was
// repacked and deletion was asked for, and prune-packed runs last.
const char *const repack_usage[] = {
    "vok repack [-a | -A] [-d] [-f] [-F] [-l] [-q] [--window=<n>] [--depth=<n>]\n"
    "           [--window-memory=<n>] [--max-pack-size=<n>]",
    nullptr,
};

struct repack_options {
    int all = 0;            // 1: -a, 2: -A
    int delete_old = 0;
    int local = 0;
    int no_reuse_delta = 0;
    int no_reuse_object = 0;
    int quiet = 0;
    // This value and the three below stay null when not given, and are otherwise passed to
    // pack-objects as text without being checked here.
    const char *window = nullptr;
    const char *depth = nullptr;
    const char *window_memory = nullptr;
    const char *size_limit = nullptr;
};

// The staged blobs and the valid cached trees, as revisions: what the
// index holds on to belongs in the new pack as much as what the
// references reach.
void index_revisions(std::string *out, const cached_tree_node *node)
{
    // The index may have no cached tree at all.
    if (!node)
        return;
    // A negative count marks a node whose id is no longer valid. Its children are still visited,
    // because a subtree can be valid under an invalid parent.
    if (node->entry_count >= 0)
        out->append(hex_from_content_id(node->id)).append("\n");
    for (int i = 0; i < node->child_count; i++)
        index_revisions(out, node->children[i]->node);
}

std::string staged_revisions()
{
    std::string out;
    staging_index *index = &default_staging_index;
    idx_load(index);
    for (uint32_t i = 0; i < index->count; i++) {
        const staged_entry *entry = index->entries[i];
        // Entries of this mode are not blobs, so their ids are not fed to the child.
        if ((entry->mode & tree_mode_type_mask) != tree_mode_nested)
            out.append(hex_from_content_id(entry->id)).append("\n");
    }
    index_revisions(&out, index->cache_tree);
    return out;
}

// Runs pack-objects with the words, feeding it the revisions: the ids of
// the packs it wrote.
std::set<std::string> run_pack_objects(const std::vector<const char *> &words,
                                       const std::string &revisions)
{
    child_spec child;
    proc_spec_from_argv(&child, const_cast<const char **>(words.data()), run_own_command);
    // Asks for pipes; after the start, in and out hold this side's ends.
    child.in = -1;
    child.out = -1;
    if (proc_start(&child))
        fatal_exit("could not run pack-objects");
    // The revisions are few lines; the child reads them all before it
    // writes anything.
    if (io_write_full(child.in, revisions.data(), revisions.size()) < 0)
        fatal_errno_exit("could not feed pack-objects");
    // The child reads its revisions up to end of file. Left open, the pipe would keep it waiting,
    // and the read loop below would wait for it in turn.
    close(child.in);
    std::string reply;
    char buffer[4096];
    long got;
    // The output is drained before waiting for the child, which could otherwise block on a full
    // pipe and never exit.
    while ((got = io_read_retry(child.out, buffer, sizeof buffer)) > 0)
        reply.append(buffer, static_cast<size_t>(got));
    close(child.out);
    // The exit status is checked before the reply is used, so ids from a failed run never lead to
    // a deletion.
    if (proc_wait(&child))
        fatal_exit("pack-objects failed");
    std::set<std::string> ids;
    size_t start = 0;
    while (start < reply.size()) {
        size_t end = reply.find('\n', start);
        // A last line without a newline still counts as a line.
        if (end == std::string::npos)
            end = reply.size();
        std::string line = reply.substr(start, end - start);
        content_id id;
        // Each line must be exactly one full hex id. Any other text, even an empty line, is fatal,
        // since the ids decide which old packs are deleted.
        if (line.size() != content_id_hex_size || hex_to_content_id(line.c_str(), id.hash))
            fatal_exit("pack-objects gave an unexpected reply: %s", line.c_str());
        ids.insert(line);
        start = end + 1;
    }
    return ids;
}

// The local packs without a keep marker, by pack id: what the new packs
// may make redundant.
std::vector<std::pair<std::string, std::string>> replaceable_packs()
{
    std::vector<std::pair<std::string, std::string>> packs;
    pack_prepare_list();
    for (pack_handle *pack = pack_list_head; pack; pack = pack->next) {
        // Packs of alternates belong to another store, and packs with a keep marker are to stay,
        // so neither may be retired.
        if (!(pack->flags & pack_flag_local) || (pack->flags & pack_flag_keep))
            continue;
        std::string name = pack->name;
        size_t slash = name.rfind('/');
        // Without a slash the whole name is the file name.
        std::string base = name.substr(slash == std::string::npos ? 0 : slash + 1);
        // Only packs named by their id are retired.
        if (base.size() != 5 + content_id_hex_size + 5 || base.compare(0, 5, "pack-"))
            continue;
        // A matching name has 5 + 40 + 5 characters: "pack-", the id and ".pack". The id is cut
        // out from offset 5, and the full path is kept for the removal.
        packs.push_back({base.substr(5, content_id_hex_size), name});
    }
    return packs;
}

} // namespace

int repack_command(int argc, const char **argv, const char *prefix)
{
    repack_options o;
    const opt_desc options[] = {
        opt_entry_set_int('a', nullptr, &o.all, "pack everything in a single pack", 1),
        opt_entry_set_int('A', nullptr, &o.all,
                          "as -a, and turn unreachable objects of old packs loose", 2),
        opt_entry_bool('d', nullptr, &o.delete_old, "remove redundant packs and loose objects"),
        opt_entry_bool('f', nullptr, &o.no_reuse_delta, "compute deltas again"),
        opt_entry_bool('F', nullptr, &o.no_reuse_object, "compress every object again"),
        opt_entry_bool('l', nullptr, &o.local, "leave out objects borrowed from alternates"),
        opt_entry_bool('q', "quiet", &o.quiet, "show no progress"),
        opt_entry_text(0, "window", &o.window, "n", "size of the delta window"),
        opt_entry_text(0, "depth", &o.depth, "n", "longest delta chain"),
        opt_entry_text(0, "window-memory", &o.window_memory, "n",
                       "memory the delta window may take"),
        opt_entry_text(0, "max-pack-size", &o.size_limit, "n", "largest pack to write"),
        opt_entry_end(),
    };
    cfg_read_all(cfg_default_handler, nullptr);
    if (opt_parse_args(argc, argv, prefix, options, repack_usage, 0))
        opt_usage_exit(repack_usage, options);

    // Listed before pack-objects runs, so the list holds only packs that existed beforehand.
    std::vector<std::pair<std::string, std::string>> old_packs = replaceable_packs();
    std::string base = std::string(repo_object_dir_path()) + "/pack/pack";
    // Holds the text of the words built below, because the words vector stores bare pointers.
    std::vector<std::string> owned;
    // A grafted commit's own parents are packed too, and what kept packs
    // hold stays there.
    std::vector<const char *> words{"pack-objects", "--non-empty", "--all", "--reflog",
                                    "--delta-base-offset", "--revs", "--keep-true-parents",
                                    "--honor-pack-keep"};
    // Without -a or -A only objects not yet in a pack are packed, and the old packs remain in use.
    if (!o.all) {
        words.push_back("--unpacked");
        words.push_back("--incremental");
    } else if (o.all == 2 && o.delete_old) {
        // Only needed when the old packs are deleted as well; otherwise their unreachable objects
        // stay available in them.
        words.push_back("--unpack-unreachable");
    }
    if (o.local)
        words.push_back("--local");
    if (o.no_reuse_delta)
        words.push_back("--no-reuse-delta");
    if (o.no_reuse_object)
        words.push_back("--no-reuse-object");
    if (o.quiet)
        words.push_back("-q");
    const std::pair<const char *, const char *> valued[] = {
        {"--window=", o.window},
        {"--depth=", o.depth},
        {"--window-memory=", o.window_memory},
        {"--max-pack-size=", o.size_limit},
    };
    // One slot for each entry of valued. If the vector grew, its strings would move, and pointers
    // to short strings, whose characters can lie inside the string object, would dangle. A fifth
    // valued option needs a larger reserve.
    owned.reserve(4);
    for (const auto &[word, value] : valued) {
        if (!value)
            continue;
        owned.push_back(std::string(word) + value);
        words.push_back(owned.back().c_str());
    }
    // The base name comes after all options, and the null ends the argument array.
    words.push_back(base.c_str());
    words.push_back(nullptr);

    std::set<std::string> written = run_pack_objects(words, staged_revisions());
    if (written.empty() && !o.quiet)
        con_print_stream(stderr, "Nothing new to pack.\n");

    // With -d alone the new pack holds only what was loose, so the old packs are still needed and
    // stay.
    if (o.all && o.delete_old) {
        // The new packs are in place: what they replace can go.
        for (const auto &[id, pack_path] : old_packs) {
            // Packing the same objects again can give a pack the same id. The old path then names
            // the pack just written, and removing it would lose the objects.
            if (written.count(id))
                continue;
            std::string stem = pack_path.substr(0, pack_path.size() - 5);
            // Drops the pack from this process before its files disappear from under it.
            pack_forget_by_name(pack_path.c_str());
            // The index goes first, since readers find a pack through its index.
            for (const char *extension : {".idx", ".pack"}) {
                std::string path = stem + extension;
                // A file that is already gone is what was wanted; any other failure only warns,
                // and the remaining files are still tried.
                if (win_remove_file(path.c_str()) && errno != ENOENT)
                    report_warning("could not remove '%s': %s", path.c_str(), strerror(errno));
            }
        }
    }
    // Runs after the old packs are gone, so loose copies are judged against the packs that remain.
    // It also applies without -a or -A, where the objects just packed still have their loose
    // files.
    if (o.delete_old) {
        const char *prune_packed[] = {"prune-packed", "-q", nullptr};
        if (proc_run_argv(prune_packed, run_own_command))
            return report_error("failed to run prune-packed");
    }
    return 0;
}
