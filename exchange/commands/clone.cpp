// Copying a repository: from a local repository (objects hard-linked or
// copied), from a bundle, or from a URL through a transport channel.
#include "exchange/commands/clone.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/config/config.h"
#include "base/config/settings.h"
#include "base/env/env_var.h"
#include "base/files/lock_file.h"
#include "base/files/path.h"
#include "base/locations/repo_locations.h"
#include "base/options/options.h"
#include "base/process/hooks.h"
#include "base/process/run_command.h"
#include "base/repo/repo_undo.h"
#include "base/repo/setup.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/hex.h"
#include "exchange/clone/clone_names.h"
#include "exchange/clone/object_copy.h"
#include "exchange/remote/ref_mapping.h"
#include "exchange/remote/remote.h"
#include "exchange/transport/transport.h"
#include "index/file/cached_tree.h"
#include "index/file/index_lock.h"
#include "index/file/staging_index.h"
#include "index/unpack/unpack.h"
#include "index/unpack/unpack_rules.h"
#include "objects/commit/commit.h"
#include "objects/store/object_store.h"
#include "objects/tree/tree.h"
#include "platform/platform.h"
#include "refs/branches/branch_create.h"
#include "refs/init/repo_create.h"
#include "refs/store/ref_store.h"
#include "refs/store/ref_symbolic.h"
#include "refs/update/ref_pack.h"
#include "refs/update/ref_update.h"

namespace {

const char *const copy_usage[] = {
    "vok clone [<options>] [--] <repo> [<dir>]",
    nullptr,
};

const char default_origin[] = "origin";
const char branch_namespace[] = "refs/heads/";
const char tracking_namespace[] = "refs/remotes/";
const char tag_mapping_text[] = "refs/tags/*:refs/tags/*";
const char head_name[] = "HEAD";
// Tried in this order, and the first directory found decides: "proj" is looked for as "proj/.vok",
// then "proj.vok", then "proj" itself.
const char *const repo_suffixes[] = {"/.vok", ".vok", ""};
// "x" finds "x.bundle" before a plain file "x".
const char *const bundle_suffixes[] = {".bundle", ""};
// What --recursive runs in the new work tree once it is checked out.
const char *const nested_update_argv[] = {"submodule", "update", "--init", "--recursive", nullptr};

// The option parser fills this in, and repo_copy_command then adjusts it: mirror turns on bare,
// and bare turns on no_checkout. no_checkout is also set later, when the source offers nothing to
// check out, so it must be read after the references are handled.
struct copy_settings {
    int verbosity = 0;
    int progress = 0;
    int bare = 0;
    int mirror = 0;
    int no_checkout = 0;
    int shared = 0;
    int require_links = 0;
    int recursive = 0;
    const char *origin = nullptr;
    const char *branch = nullptr;
    const char *reference = nullptr;
    const char *depth = nullptr;
    const char *upload_program = nullptr;
    const char *template_dir = nullptr;
};

copy_settings settings;

// Links are followed, so a link to a directory counts as one; a path that cannot be examined
// counts as no directory.
bool names_directory(const std::string &path)
{
    file_status st;
    return !win_stat_follow(path.c_str(), &st) && (st.mode & file_type_mask) == file_type_directory;
}

bool names_regular_file(const std::string &path)
{
    file_status st;
    return !win_stat_follow(path.c_str(), &st) && (st.mode & file_type_mask) == file_type_regular;
}

// The source as it is recorded, and what kind it is.
struct copy_source {
    std::string url;      // recorded as the remote's URL
    std::string repo_dir; // a local repository's repository directory
    // When both flags stay false, the source is a URL or a path at which nothing suitable was
    // found. It goes through a transport channel, as a bundle does.
    bool local = false;
    bool bundle = false;
};

// Repository directories are looked for before bundle files, so a directory wins over a bundle
// that the same argument could name.
copy_source find_source(const char *argument)
{
    copy_source source;
    for (const char *suffix : repo_suffixes) {
        std::string candidate = std::string(argument) + suffix;
        if (!names_directory(candidate))
            continue;
        source.local = true;
        // The user's spelling without "/.vok", made absolute.
        std::string shown = *suffix == '/' ? argument : candidate;
        source.url = path_make_absolute(shown.c_str());
        std::string nested = source.url + "/.vok";
        // For "/srv/proj" holding "/srv/proj/.vok", url is "/srv/proj" and repo_dir is the nested
        // directory. A bare "/srv/proj.vok" has nothing nested, so both are the same path.
        source.repo_dir = names_directory(nested) ? nested : source.url;
        // The first directory that matches is final: if it is no repository the command ends here,
        // and neither the remaining suffixes nor a bundle of that name is tried.
        if (!repo_is_repo_dir(source.repo_dir.c_str()))
            fatal_exit("repository '%s' does not exist", argument);
        return source;
    }
    for (const char *suffix : bundle_suffixes) {
        std::string candidate = std::string(argument) + suffix;
        if (!names_regular_file(candidate))
            continue;
        source.bundle = true;
        source.url = path_make_absolute(candidate.c_str());
        return source;
    }
    if (strchr(argument, ':'))
        source.url = argument;
    else
        source.url = path_make_absolute(argument);
    return source;
}

// A path that cannot be opened as a directory gives false, so the caller also refuses a regular
// file as the destination.
bool is_empty_dir(const char *path)
{
    dir_stream *dir = win_dir_open(path);
    if (!dir)
        return false;
    bool empty = true;
    while (dir_entry *entry = win_dir_next_entry(dir))
        if (strcmp(entry->name, ".") && strcmp(entry->name, "..")) {
            empty = false;
            break;
        }
    win_dir_close(dir);
    return empty;
}

// The directories this run made, outermost first.
std::vector<std::string> &made_dirs()
{
    // Allocated once and not destroyed at exit, so the list outlives the destruction of static
    // objects.
    static auto *list = new std::vector<std::string>;
    return *list;
}

// Notes again what this run made: the repository creation ends the notes
// it takes part in, and the copy is not finished then.
void renote_made_dirs()
{
    repo_undo_begin();
    for (const std::string &path : made_dirs())
        repo_undo_note(path.c_str());
}

// Makes path and its leading directories, noting for removal on failure
// what did not exist before.
void make_dirs_noted(const std::string &path)
{
    std::string at;
    // Starting after the root prefix keeps the root itself out of the walk. With a prefix length
    // of 1, "/a/b" is cut at the second slash to give "/a", and the pass where i equals the size
    // gives "/a/b".
    size_t start = static_cast<size_t>(win_root_prefix_length(path.c_str()));
    for (size_t i = start; i <= path.size(); i++) {
        if (i < path.size() && path[i] != '/')
            continue;
        at = path.substr(0, i);
        if (at.empty() || names_directory(at))
            continue;
        // Noted before it is made, so there is no moment when the directory exists without a note.
        // Directories that were already there were passed over above and are not noted, so they
        // are not among what a failure takes back.
        repo_undo_note(at.c_str());
        made_dirs().push_back(at);
        if (win_make_dir(at.c_str(), 0777) && errno != EEXIST)
            fatal_errno_exit("could not create work tree dir '%s'", at.c_str());
    }
}

int collect_source_ref(const char *name, const content_id &id, unsigned flags, void *data)
{
    (void)flags;
    // data is the address of the caller's own tail pointer. Each call moves that one tail on, so
    // entries are appended in the order they are visited, after the head if there is one.
    remote_ref ***tail = static_cast<remote_ref ***>(data);
    remote_ref *ref = remote_ref_make(name);
    ref->old_id = id;
    **tail = ref;
    *tail = &ref->next;
    return 0;
}

// The references of a local repository, its head first (with its target
// when it is symbolic).
remote_ref *list_local_source(const copy_source &source)
{
    std::string nested = source.repo_dir + "/";
    remote_ref *list = nullptr;
    remote_ref **tail = &list;
    content_id head_id;
    // A head that does not resolve, as in a repository without commits, gets no entry; a later
    // find_ref for "HEAD" then returns null.
    if (!ref_resolve_nested_at(const_cast<char *>(nested.c_str()), head_name, &head_id, 0)) {
        remote_ref *head = remote_ref_make(head_name);
        head->old_id = head_id;
        text_buf text;
        tbuf_setup(&text, 0);
        std::string head_path = source.repo_dir + "/" + head_name;
        // "ref: refs/heads/main" followed by a newline gives the target "refs/heads/main", the 5
        // being the length of "ref: ". A head file with other contents, such as a plain id, leaves
        // symbolic_target unset.
        if (tbuf_read_path(&text, head_path.c_str(), 0) >= 0 && !strncmp(text.data, "ref: ", 5)) {
            tbuf_trim_end(&text);
            head->symbolic_target = mem_dup_text(text.data + 5);
        }
        tbuf_free_data(&text);
        *tail = head;
        tail = &head->next;
    }
    ref_visit_core(nested.c_str(), "refs/", 0, 0, collect_source_ref, &tail);
    return list;
}

// The name must match in full. The result points into the list and is valid only as long as the
// list is; an empty list gives null.
const remote_ref *find_ref(const remote_ref *list, const char *name)
{
    for (; list; list = list->next)
        if (!strcmp(list->name, name))
            return list;
    return nullptr;
}

remote_ref *map_wanted(const remote_ref *advertised, const ref_mapping *mapping)
{
    remote_ref *wanted = nullptr;
    remote_ref **tail = &wanted;
    refmap_fetch_map(advertised, mapping, &tail, 0);
    if (!settings.mirror) {
        static const char *const tag_texts[] = {tag_mapping_text};
        // Parsed on the first call and kept for the life of the process, so it is not freed with
        // the caller's mapping.
        static ref_mapping *tags = refmap_parse(1, tag_texts, 1, 0);
        refmap_fetch_map(advertised, tags, &tail, 0);
    }
    return wanted;
}

// Returns the command's exit status: 0 when all went well or HEAD names nothing, 128 when
// unpacking failed, 1 when the hook failed. An unreadable tree or an index that cannot be written
// ends the program instead.
int check_out(const char *hook_id)
{
    content_id id;
    if (ref_read_id(head_name, &id)) {
        report_warning("remote HEAD refers to nonexistent ref, unable to checkout");
        return 0;
    }
    tree_rec *tree = tree_peel_from_id(id);
    if (!tree || tree_load(tree))
        fatal_exit("unable to read the tree of %s", hex_from_content_id(id));
    static lock_record lock;
    int fd = lock_take_index(&lock, 1);
    staging_index *index = &default_staging_index;
    unpack_settings unpack;
    unpack_settings_init(&unpack);
    // Source and destination are the same index, so the tree is merged into it in place; update
    // makes the merge write the work tree files too.
    unpack.src_index = index;
    unpack.dst_index = index;
    unpack.merge_fn = unpack_merge_one_tree;
    unpack.merge = 1;
    unpack.update = 1;
    unpack.reset = 1;
    unpack.verbose_update = settings.verbosity >= 0 && settings.progress;
    tree_reader reader;
    treerd_init(&reader, tree->buffer, tree->size);
    int result = unpack_into_index(1, &reader, &unpack);
    // There are three outcomes. -1 leaves before the index is written; another negative value
    // still writes the index and then reports 128; 0 goes on to the hook.
    if (result == -1)
        return 128;
    // The cached tree is recorded only after a clean unpack, when the index is known to match the
    // tree.
    if (!result)
        ctree_prime_from_tree(&index->cache_tree, tree);
    if (idx_write_fd(index, fd) || lock_commit_index(&lock))
        fatal_exit("unable to write new index file");
    if (result < 0) {
        report_error("some files could not be written to the working tree");
        return 128;
    }
    // A new copy has no earlier checkout, so the hook gets 40 zeros as the old id, then the new id
    // and "1".
    std::string zero(40, '0');
    return proc_run_hook(nullptr, "post-checkout", zero.c_str(), hook_id, "1", nullptr) ? 1 : 0;
}

} // namespace

// Works in a fixed order: settle the options, identify the source, choose and create the
// destination, write the remote's configuration, bring in objects, write references, then check
// out. The destination is made only after the checks on the options, the source and the target
// directory, so those mistakes leave nothing on disk. Later fatal exits rely on the undo notes,
// which stay open until the checkout has returned.
int repo_copy_command(int argc, const char **argv, const char *prefix)
{
    int quiet = 0, verbose = 0;
    const opt_desc options[] = {
        opt_entry_bool('q', "quiet", &quiet, "be quiet"),
        opt_entry_count('v', "verbose", &verbose, "be more verbose"),
        opt_entry_bool(0, "progress", &settings.progress, "force progress reporting"),
        opt_entry_bool('n', "no-checkout", &settings.no_checkout, "don't create a checkout"),
        opt_entry_bool(0, "bare", &settings.bare, "create a bare repository"),
        opt_entry_bool(0, "mirror", &settings.mirror, "create a mirror repository (implies bare)"),
        opt_entry_bool('s', "shared", &settings.shared, "setup as shared repository"),
        opt_entry_bool(0, "require-hardlinks", &settings.require_links,
                       "fail when the objects cannot be hard-linked"),
        opt_entry_text(0, "template", &settings.template_dir, "template-directory",
                       "directory from which templates will be used"),
        opt_entry_text(0, "reference", &settings.reference, "repo", "reference repository"),
        opt_entry_text('o', "origin", &settings.origin, "name",
                       "use <name> instead of 'origin' to track upstream"),
        opt_entry_text('b', "branch", &settings.branch, "branch",
                       "checkout <branch> instead of the remote's HEAD"),
        opt_entry_text('u', "upload-pack", &settings.upload_program, "path",
                       "path to the upload program on the remote"),
        opt_entry_text(0, "depth", &settings.depth, "depth",
                       "create a shallow clone of that depth"),
        opt_entry_bool(0, "recursive", &settings.recursive,
                       "copy and check out the nested repositories too"),
        opt_entry_end(),
    };
    cfg_read_all(cfg_default_handler, nullptr);
    argc = opt_parse_args(argc, argv, prefix, options, copy_usage, 0);
    if (argc == 0 || argc > 2)
        opt_usage_exit(copy_usage, options);
    // quiet wins over verbose: "-q -v -v" gives -1, while "-v -v" alone gives 2.
    settings.verbosity = quiet ? -1 : verbose;
    if (settings.mirror)
        settings.bare = 1;
    if (settings.bare) {
        // Mirror has already turned on bare by now, so --mirror with --origin is refused here too.
        if (settings.origin)
            fatal_exit("--bare and --origin %s options are incompatible", settings.origin);
        settings.no_checkout = 1;
    }
    const char *origin = settings.origin ? settings.origin : default_origin;
    {
        std::string probe = std::string("+refs/heads/*:") + tracking_namespace + origin + "/*";
        if (!refmap_is_valid_fetch(probe.c_str()))
            fatal_exit("'%s' is not a valid remote name", origin);
    }

    copy_source source = find_source(argv[0]);
    // The objects of a local source are linked, copied or shared as whole files, without a channel
    // that could be told a depth.
    if (source.local && settings.depth)
        report_warning("--depth is ignored in local clones; use file:// instead.");

    // A password never goes into the configuration.
    int dropped = 0;
    // This text also stands in for the URL in later messages, and channel->url may point into it,
    // so it must live until the channel is closed.
    mem_owned_text recorded(repocopy_drop_password(source.url.c_str(), &dropped));
    if (dropped)
        report_warning("the password in the URL is not stored in the configuration");

    mem_owned_text guessed(argc == 2 ? mem_dup_text(argv[1])
                                     : repocopy_guess_dir_name(source.url.c_str(),
                                                               source.bundle, settings.bare));
    std::string dir = guessed.text;
    if (dir.empty())
        fatal_exit("no directory name could be guessed; please specify a directory on the "
                   "command line");
    file_status st;
    // An existing but empty directory is accepted. make_dirs_noted will not note it, since this
    // run did not make it.
    bool dir_exists = !win_stat_follow(dir.c_str(), &st);
    if (dir_exists && !is_empty_dir(dir.c_str()))
        fatal_exit("destination path '%s' already exists and is not an empty directory.",
                   dir.c_str());
    // Made absolute before the change of directory below, after which a relative path would mean
    // another place.
    dir = path_make_absolute(dir.c_str());

    // From here on a failure takes back whatever this run made.
    repo_undo_begin();
    std::string repo_dir, work_tree;
    if (settings.bare) {
        repo_dir = dir;
    } else {
        // With the variable set, the directory argument becomes the repository directory itself
        // and the variable names the work tree. Otherwise the argument is the work tree and the
        // repository goes into its ".vok".
        const char *named_tree = win_env_get(work_tree_variable);
        if (named_tree) {
            // Stricter than the check on the destination: a work tree named this way must not
            // exist at all, not even as an empty directory.
            if (!win_stat_follow(named_tree, &st))
                fatal_exit("working tree '%s' already exists.", named_tree);
            work_tree = path_make_absolute(named_tree);
            repo_dir = dir;
        } else {
            work_tree = dir;
            repo_dir = dir + "/.vok";
        }
        make_dirs_noted(work_tree);
        if (compat_change_dir(work_tree.c_str()))
            fatal_errno_exit("cannot chdir to %s", work_tree.c_str());
        // The old text is owned by this global and is freed before the new copy replaces it.
        free(work_tree_path);
        work_tree_path = mem_dup_text(work_tree.c_str());
    }
    // For a bare copy this is the first directory made; otherwise the work tree already exists and
    // only what is missing below it is added.
    make_dirs_noted(repo_dir);
    if (settings.verbosity >= 0)
        con_print_stream(stderr, settings.bare ? "Cloning into bare repository '%s'...\n"
                                      : "Cloning into '%s'...\n",
                argc == 2 ? argv[1] : guessed.text);
    bare_repo_setting = settings.bare;
    env_set_var(repo_dir_variable, repo_dir.c_str(), 1);
    repo_set_dir(repo_dir.c_str());
    // The line naming the destination was the message: a summary of the
    // new repository would outlive a clone that fails and takes it back.
    repo_create_or_reinit(settings.template_dir, repo_create_quiet);
    renote_made_dirs();
    // Read a second time because the repository directory has changed since the first read, which
    // came before the options.
    cfg_read_all(cfg_default_handler, nullptr);

    // The remote's configuration.
    std::string destination_prefix;
    if (settings.bare)
        destination_prefix = settings.mirror ? "refs/" : branch_namespace;
    else
        destination_prefix = std::string(tracking_namespace) + origin + "/";
    std::string source_side = settings.mirror ? "refs/" : branch_namespace;
    std::string mapping_text = "+" + source_side + "*:" + destination_prefix + "*";
    std::string key_base = std::string("remote.") + origin + ".";
    std::string fetch_key = key_base + "fetch", mirror_key = key_base + "mirror",
                url_key = key_base + "url";
    // Written in one go, in this order.
    std::vector<cfg_setting> remote_settings;
    if (settings.bare)
        remote_settings.push_back({"core.bare", "true"});
    // A plain bare copy records no fetch mapping, only the URL. The mapping is still parsed below,
    // because this run needs it to choose and name the references.
    if (settings.mirror || !settings.bare) {
        remote_settings.push_back({fetch_key.c_str(), mapping_text.c_str()});
        if (settings.mirror)
            remote_settings.push_back({mirror_key.c_str(), "true"});
    }
    remote_settings.push_back({url_key.c_str(), recorded.text});
    cfg_write_values(remote_settings.data(), remote_settings.size());
    const char *const mapping_texts[] = {mapping_text.c_str()};
    ref_mapping *mapping = refmap_parse(1, mapping_texts, 1, 0);

    if (settings.reference) {
        std::string ref_dir = settings.reference;
        // The reference may be given as a work tree or as the repository directory itself; either
        // way its "objects" directory must exist.
        if (names_directory(ref_dir + "/.vok"))
            ref_dir += "/.vok";
        std::string objects = ref_dir + "/objects";
        if (!names_directory(objects))
            fatal_exit("reference repository '%s' is not a local directory.", settings.reference);
        odb_add_alternate_path(path_make_absolute(objects.c_str()));
    }

    // The objects and the advertised references.
    remote_site *remote = remote_site_get(origin);
    // Stays null for a local source; the fetch and the cleanup further down test it to tell the
    // two paths apart.
    xfer_channel *channel = nullptr;
    remote_ref *advertised = nullptr;
    if (source.local) {
        std::string source_objects = source.repo_dir + "/objects";
        // Nothing is copied when sharing: the new repository reads the source's object directory
        // in place and depends on it staying there.
        if (settings.shared) {
            odb_add_alternate_path(path_make_absolute(source_objects.c_str()));
        } else {
            repocopy_stats stats{};
            repocopy_link_or_copy_tree(source_objects.c_str(), repo_object_dir_path(),
                                       settings.require_links, &stats);
            // One copied file is enough to have all the indexes hashed, because the counts do not
            // say which files were linked.
            if (repocopy_verify_packs(repo_object_dir_path(), stats.copied > 0))
                fatal_exit("the copied packs are damaged");
            if (settings.verbosity > 0)
                con_print_stream(stderr, "linked %lu, copied %lu, skipped %lu files\n", stats.linked,
                        stats.copied, stats.skipped);
        }
        advertised = list_local_source(source);
    } else {
        channel = xfer_channel_make(remote, source.url.c_str());
        // No native connection uses a password: it is not handed on, so
        // that no message of the connection can show it.
        if (channel->native)
            channel->url = recorded.text;
        if (!channel->get_refs || !channel->fetch)
            fatal_exit("don't know how to clone %s", recorded.text);
        xfer_set_option(channel, "keep", "yes");
        if (settings.depth)
            xfer_set_option(channel, "depth", settings.depth);
        if (settings.upload_program)
            xfer_set_option(channel, "uploadpack", settings.upload_program);
        xfer_set_verbosity(channel, settings.verbosity, settings.progress);
        // A null list means that the source has no references; that leads to the empty repository
        // case below.
        advertised = xfer_advertised_refs(channel);
    }
    remote_ref *wanted = advertised ? map_wanted(advertised, mapping) : nullptr;
    if (channel && wanted && xfer_fetch(channel, wanted))
        fatal_exit("could not fetch the objects of %s", recorded.text);

    const remote_ref *head_ref = nullptr;
    const char *checkout_branch = nullptr;
    std::string branch_full;
    if (advertised) {
        // The references are first gathered in memory under their local names, those of the peers,
        // and then written to the packed file in one go. An entry without a peer has no local name
        // and is left out.
        for (const remote_ref *ref = wanted; ref; ref = ref->next)
            if (ref->peer)
                ref_extra_add(ref->peer->name, ref->old_id, 0);
        if (ref_write_packed_file(ref_pack_all))
            fatal_exit("unable to write the references");
        // The gathered entries and the caches are dropped together, so the lookups and updates
        // that follow see what is now in the packed file.
        ref_extra_clear();
        ref_caches_invalidate();

        const remote_ref *remote_head = find_ref(advertised, head_name);
        remote_ref *guess = remote_guess_head_refs(remote_head, advertised, 0);
        // Only a guess below "refs/heads/" can be checked out as a branch. Its name is copied,
        // since the guess list is freed before branch_full is used.
        if (guess && !strncmp(guess->name, branch_namespace, strlen(branch_namespace)))
            branch_full = guess->name;
        if (settings.branch) {
            branch_full = std::string(branch_namespace) + settings.branch;
            if (!find_ref(advertised, branch_full.c_str())) {
                report_warning("remote branch %s not found in upstream %s", settings.branch,
                               origin);
                // A missing branch is not fatal: with the name cleared, the code below falls back
                // to the source's head as a detached HEAD or, without one, to no checkout.
                branch_full.clear();
            }
        }
        remote_ref_free_list(guess);
        if (!branch_full.empty()) {
            head_ref = find_ref(advertised, branch_full.c_str());
            // Points into branch_full, which must not be changed from here on.
            checkout_branch = branch_full.c_str();
            if (!settings.bare) {
                // For a source on "main" this makes "refs/remotes/origin/HEAD" point to
                // "refs/remotes/origin/main".
                std::string head_link = destination_prefix + head_name;
                std::string target = destination_prefix + (branch_full.c_str() + strlen(branch_namespace));
                if (ref_write_symbolic(head_link.c_str(), target.c_str(), "clone"))
                    fatal_exit("unable to write %s", head_link.c_str());
            }
            if (ref_write_symbolic(head_name, checkout_branch, "clone"))
                fatal_exit("unable to update HEAD");
            // In a bare copy the mapping has already written the branch itself under
            // "refs/heads/". With a work tree only the tracking reference exists, so the local
            // branch that HEAD now names is created here, at the commit the source advertised.
            if (!settings.bare) {
                if (ref_update_or_report("clone: from remote", checkout_branch, head_ref->old_id,
                                         nullptr, 0, 0))
                    fatal_exit("unable to write %s", checkout_branch);
                branch_write_upstream_config(0, checkout_branch + strlen(branch_namespace), origin,
                                             checkout_branch);
            }
        } else if (remote_head) {
            head_ref = remote_head;
            // ref_no_deref makes the id go into HEAD itself and not into the branch HEAD may point
            // to.
            if (!settings.bare &&
                ref_update_or_report("clone: from remote", head_name, remote_head->old_id, nullptr,
                                     ref_no_deref, 0))
                fatal_exit("unable to detach HEAD");
        } else {
            report_warning("remote HEAD refers to nonexistent ref, unable to checkout.");
            // This also keeps the nested repositories from being copied at the end.
            settings.no_checkout = 1;
        }
    } else {
        report_warning("You appear to have cloned an empty repository.");
        settings.no_checkout = 1;
        // No branch was advertised that could give a name, so the upstream settings are written
        // for "master".
        if (!settings.bare)
            branch_write_upstream_config(0, "master", origin, "refs/heads/master");
    }

    // head_ref points into the advertised list, so the id is turned into text before the lists are
    // released.
    std::string head_hex = head_ref ? hex_from_content_id(head_ref->old_id) : "";
    remote_ref_free_list(wanted);
    if (channel) {
        xfer_release_pack_lock(channel);
        xfer_close(channel);
    } else {
        // Only the list that list_local_source built is freed here; with a channel, the cleanup is
        // left to xfer_close.
        remote_ref_free_list(advertised);
    }
    refmap_free_array(mapping, 1);

    int result = 0;
    if (!settings.no_checkout)
        result = check_out(head_hex.c_str());
    // Reached even when check_out returned an error, so a failed checkout keeps the new
    // repository, while a fatal exit before this point takes it back.
    repo_undo_finish();
    // The copy is whole now: a nested repository that cannot be copied
    // fails the command but takes nothing of it back.
    if (!result && settings.recursive && !settings.no_checkout) {
        child_spec child{};
        child.argv = const_cast<const char **>(nested_update_argv);
        // The argument list starts with "submodule" and names no program, so this flag is needed
        // to run it as one of the program's own commands.
        child.flags = child_own_command;
        int status = proc_run(&child);
        // A positive status is passed on as it is; a negative one becomes 1, so the command still
        // ends with a failure.
        if (status)
            result = status > 0 ? status : 1;
    }
    return result;
}
