// vok submodule: registering and updating nested repositories, and the
// dispatch of the sub-commands.
#include "exchange/commands/submodule.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/config/config.h"
#include "base/files/real_path.h"
#include "base/locations/repo_locations.h"
#include "base/options/options.h"
#include "base/output/output.h"
#include "base/process/run_command.h"
#include "base/repo/setup.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/hex.h"
#include "base/text/text_buf.h"
#include "diff/settings/sublink_config.h"
#include "exchange/clone/nested_url.h"
#include "exchange/commands/submodule_summary.h"
#include "exchange/remote/remote.h"
#include "index/file/path_rule.h"
#include "index/sublink/sublink_links.h"
#include "index/worktree/leading_path.h"
#include "index/worktree/path_args.h"
#include "index/worktree/worktree_ops.h"
#include "objects/hash/content_id.h"
#include "objects/store/local_env.h"
#include "platform/platform.h"
#include "refs/store/ref_store.h"

namespace {

const char *const nested_usage[] = {
    "vok submodule init [--] [<path>...]",
    "vok submodule update [--init] [--recursive] [--] [<path>...]",
    "vok submodule summary [--cached | --files] [--for-status] [--summary-limit <n>] "
    "[<commit>] [--] [<path>...]",
    nullptr,
};
const char *const init_usage[] = {"vok submodule init [--] [<path>...]", nullptr};
const char *const update_usage[] = {
    "vok submodule update [--init] [--recursive] [--] [<path>...]", nullptr};

const char path_key[] = "path";
const char url_key[] = "url";
const char head_name[] = "HEAD";
const char every_branch_mapping[] = "+refs/heads/*:refs/remotes/origin/*";

// What the link configuration file says of one nested repository.
struct configured_link {
    std::string name;
    std::string path;
    std::string url;
};

struct registered_url {
    std::string name;
    std::string url;
};

struct link_registry {
    std::vector<configured_link> configured; // the link configuration file
    std::vector<registered_url> registered;  // the repository's configuration
};

// Splits "<prefix>NAME.KEY" at its last dot: false for other keys.
bool split_key(const char *key, std::string *name, std::string *variable)
{
    size_t prefix_length = strlen(sublink_section_prefix);
    if (strncmp(key, sublink_section_prefix, prefix_length))
        return false;
    const char *rest = key + prefix_length;
    const char *dot = strrchr(rest, '.');
    if (!dot || dot == rest)
        return false;
    name->assign(rest, static_cast<size_t>(dot - rest));
    variable->assign(dot + 1);
    return true;
}

int read_configured(const char *key, const char *value, void *data)
{
    std::string name, variable;
    if (!value || !split_key(key, &name, &variable))
        return 0;
    if (variable != path_key && variable != url_key)
        return 0;
    auto *configured = static_cast<std::vector<configured_link> *>(data);
    configured_link *entry = nullptr;
    for (configured_link &candidate : *configured)
        if (candidate.name == name)
            entry = &candidate;
    if (!entry) {
        configured->push_back({name, "", ""});
        entry = &configured->back();
    }
    (variable == path_key ? entry->path : entry->url) = value;
    return 0;
}

int read_registered(const char *key, const char *value, void *data)
{
    std::string name, variable;
    if (!split_key(key, &name, &variable) || variable != url_key)
        return 0;
    if (!value)
        return cfg_error_missing_value(key);
    auto *registered = static_cast<std::vector<registered_url> *>(data);
    registered->push_back({name, value});
    return 0;
}

// The link configuration file of the work tree and the URLs registered in
// the configuration. Entries of the file whose path the path rule refuses
// are dropped with a warning: they name no place in the work tree.
link_registry load_registry()
{
    link_registry registry;
    std::string file = std::string(repo_work_tree_path()) + "/" + sublink_config_file_name;
    cfg_parse_present_file(read_configured, file.c_str(), &registry.configured);
    std::vector<configured_link> usable;
    for (configured_link &entry : registry.configured) {
        if (!entry.path.empty() && !idx_path_is_valid(entry.path.c_str())) {
            report_warning("ignoring nested repository '%s' of %s: its path '%s' is not allowed",
                           entry.name.c_str(), sublink_config_file_name, entry.path.c_str());
            continue;
        }
        usable.push_back(entry);
    }
    registry.configured = usable;
    cfg_read_all(read_registered, &registry.registered);
    return registry;
}

// The file's entry for the path (the last one naming it), or null.
const configured_link *named(const link_registry &registry, const std::string &path)
{
    const configured_link *found = nullptr;
    for (const configured_link &entry : registry.configured)
        if (entry.path == path)
            found = &entry;
    return found;
}

// The URL registered for the name (the last one), or null.
const std::string *registered(const link_registry &registry, const std::string &name)
{
    const std::string *found = nullptr;
    for (const registered_url &entry : registry.registered)
        if (entry.name == name)
            found = &entry.url;
    return found;
}

// What relative URLs of the file are relative to: the superproject's
// default remote, else its own directory.
std::string base_url()
{
    remote_site *remote = remote_site_get(nullptr);
    if (remote && remote->url_count)
        return remote->urls[0];
    return repo_work_tree_path();
}

// The links of the index that the path arguments name: false after an
// error for each path that names none.
bool named_links(const char *prefix, const char **words, std::vector<sublink_link> *links)
{
    const char **patterns = wt_checked_path_args(prefix, words);
    size_t count = 0;
    while (*words && patterns[count])
        count++;
    std::vector<unsigned char> seen(count + 1, 0);
    *links = sublink_links_of_index(patterns, seen.data());
    bool matched = true;
    for (size_t i = 0; i < count; i++)
        if (!seen[i]) {
            report_error("no nested repository is recorded at '%s'", patterns[i]);
            matched = false;
        }
    return matched;
}

// Registers the URL of the link's nested repository unless one is
// registered already: false after an error.
bool register_link(const sublink_link &link, link_registry *registry)
{
    const configured_link *entry = named(*registry, link.path);
    if (!entry) {
        report_error("no nested repository is named for path '%s' in %s", link.path.c_str(),
                     sublink_config_file_name);
        return false;
    }
    if (registered(*registry, entry->name))
        return true;
    if (entry->url.empty()) {
        report_error("no URL is given for nested repository '%s' (path '%s') in %s",
                     entry->name.c_str(), link.path.c_str(), sublink_config_file_name);
        return false;
    }
    const char *reason = nullptr;
    mem_owned_text url(nested_url_resolve(entry->url.c_str(), base_url().c_str(), &reason));
    if (!url.text) {
        report_error("refusing the URL '%s' of nested repository '%s': %s", entry->url.c_str(),
                     entry->name.c_str(), reason);
        return false;
    }
    std::string key = std::string(sublink_section_prefix) + entry->name + "." + url_key;
    if (cfg_write_value(key.c_str(), url.text) != cfg_write_done) {
        report_error("could not register the URL of nested repository '%s'", entry->name.c_str());
        return false;
    }
    registry->registered.push_back({entry->name, url.text});
    out_printf("Nested repository '%s' (%s) registered for path '%s'\n", entry->name.c_str(),
               url.text, link.path.c_str());
    return true;
}

// Whether a nested repository may live at the link's path: the path rule
// holds, and every part of the path is a real directory up to the first
// that is missing (which the copy makes); a symbolic link or a file on the
// way would put the repository elsewhere.
bool link_path_usable(const std::string &path)
{
    if (!idx_path_is_valid(path.c_str()))
        return false;
    leading_path_cache cache;
    int kind = wt_leading_path_check(&cache, path.c_str(), path.size(),
                                     lead_track_dirs | lead_check_last, 0);
    wt_leading_path_reset(&cache);
    return kind == lead_directory || kind == (lead_missing | lead_stat_error);
}

bool nested_repo_present(const std::string &path)
{
    std::string repo = path + "/" + repo_dir_default_name;
    file_status st;
    return !win_stat_nofollow(repo.c_str(), &st);
}

// Runs one of vok's own commands for a nested repository, in directory
// (null: here), without the variables that choose our repository, with
// the extra child flags. 0 / -1.
int run_for_nested(std::vector<const char *> argv, const char *directory, unsigned flags = 0)
{
    argv.push_back(nullptr);
    child_spec child{};
    child.argv = argv.data();
    child.directory = directory;
    child.environment_changes = local_env_names;
    child.flags = child_own_command | flags;
    out_fflush(stdout);
    return proc_run(&child) ? -1 : 0;
}

// Takes back a copy of a nested repository made by this run: what is at
// path goes, an empty directory that was there before comes back.
void remove_fresh_copy(const std::string &path, bool had_directory)
{
    text_buf buffer;
    tbuf_scope release(buffer);
    tbuf_append_text(&buffer, path.c_str());
    if (wt_remove_tree(&buffer, 0))
        report_error("could not remove the new copy at '%s'", path.c_str());
    else if (had_directory && win_make_dir(path.c_str(), 0777))
        report_error("could not make the directory '%s' again", path.c_str());
}

// Whether a registered URL may be given to a child command: false after
// an error when it would be read as an option or is otherwise refused.
bool url_allowed(const std::string &url, const std::string &name)
{
    const char *reason = nested_url_refusal(url.c_str());
    if (!reason)
        return true;
    report_error("refusing the URL '%s' of nested repository '%s': %s", url.c_str(), name.c_str(),
                 reason);
    return false;
}

struct update_settings {
    int init = 0;
    int recursive = 0;
};

// Whether the nested repository at path holds the commit: its own
// object store answers, in a process of its own.
bool nested_has_commit(const char *path, const std::string &hex)
{
    std::string commit = hex + "^{commit}";
    return !run_for_nested({"rev-parse", "-q", "--verify", commit.c_str()}, path,
                           child_no_stdout);
}

// Fetches from the registered URL (what its HEAD leads to) into the
// existing nested repository at the link's path when it lacks the recorded
// commit: false after an error naming the repository and the commit.
bool fetch_missing_commit(const sublink_link &link, const std::string &name,
                          const std::string &url, const std::string &hex)
{
    const char *path = link.path.c_str();
    if (nested_has_commit(path, hex))
        return true;
    if (!url_allowed(url, name))
        return false;
    // Every branch of the URL, into the remote-tracking references of the
    // copy's own remote: the recorded commit may be on any of them.
    if (run_for_nested({"fetch", "--", url.c_str(), every_branch_mapping}, path)) {
        report_error("could not fetch %s into nested repository '%s' from '%s'", hex.c_str(),
                     path, url.c_str());
        return false;
    }
    if (!nested_has_commit(path, hex)) {
        report_error("nested repository '%s' still lacks %s after fetching from '%s'", path,
                     hex.c_str(), url.c_str());
        return false;
    }
    return true;
}

// Copies the link's nested repository when it is missing (from the
// registered URL), fetches into an existing one that lacks the recorded
// commit, and checks out that commit: false after an error, with a new
// copy taken back.
bool bring_to_commit(const sublink_link &link, const std::string &name, const std::string &url)
{
    const char *path = link.path.c_str();
    std::string hex = hex_from_content_id(link.id);
    bool fresh = !nested_repo_present(link.path);
    bool had_directory = fresh && path_is_directory(path);
    if (fresh) {
        if (!url_allowed(url, name))
            return false;
        if (run_for_nested({"clone", "-n", "--", url.c_str(), path}, nullptr)) {
            report_error("could not copy nested repository '%s' from '%s'", name.c_str(),
                         url.c_str());
            return false;
        }
    }
    content_id head;
    if (!fresh && !ref_resolve_nested(path, head_name, &head) && !content_id_compare(head, link.id))
        return true;
    if (!fresh && !fetch_missing_commit(link, name, url, hex))
        return false;
    // A new copy has nothing of its own to keep.
    std::vector<const char *> checkout = {"checkout", "-q"};
    if (fresh)
        checkout.push_back("-f");
    checkout.push_back(hex.c_str());
    if (run_for_nested(checkout, path)) {
        report_error("could not check out %s in nested repository '%s'", hex.c_str(), path);
        if (fresh)
            remove_fresh_copy(link.path, had_directory);
        return false;
    }
    out_printf("Nested repository path '%s': checked out '%s'\n", path, hex.c_str());
    return true;
}

// Updates one link, then, recursively, the nested repositories inside it.
// A link without a registered URL is left alone. False after an error.
bool update_link(const sublink_link &link, const link_registry &registry,
                 const update_settings &settings)
{
    const configured_link *entry = named(registry, link.path);
    const std::string *url = entry ? registered(registry, entry->name) : nullptr;
    if (!url)
        return true;
    if (!link_path_usable(link.path)) {
        report_error("refusing nested repository path '%s': it leaves the work tree or is not "
                     "a directory",
                     link.path.c_str());
        return false;
    }
    if (!bring_to_commit(link, entry->name, *url))
        return false;
    if (!settings.recursive)
        return true;
    std::vector<const char *> nested = {"submodule", "update", "--recursive"};
    if (settings.init)
        nested.push_back("--init");
    if (run_for_nested(nested, link.path.c_str())) {
        report_error("could not update the nested repositories in '%s'", link.path.c_str());
        return false;
    }
    return true;
}

int nested_init(int argc, const char **argv, const char *prefix)
{
    const opt_desc options[] = {opt_entry_end()};
    opt_parse_args(argc, argv, prefix, options, init_usage, 0);
    std::vector<sublink_link> links;
    int status = named_links(prefix, argv, &links) ? 0 : 1;
    link_registry registry = load_registry();
    for (const sublink_link &link : links)
        if (!register_link(link, &registry))
            status = 1;
    return status;
}

int nested_update(int argc, const char **argv, const char *prefix)
{
    update_settings settings;
    const opt_desc options[] = {
        opt_entry_bool(0, "init", &settings.init, "register the nested repositories first"),
        opt_entry_bool(0, "recursive", &settings.recursive,
                       "update the nested repositories inside them too"),
        opt_entry_end(),
    };
    opt_parse_args(argc, argv, prefix, options, update_usage, 0);
    std::vector<sublink_link> links;
    int status = named_links(prefix, argv, &links) ? 0 : 1;
    link_registry registry = load_registry();
    for (const sublink_link &link : links) {
        if (settings.init && !register_link(link, &registry))
            status = 1;
        else if (!update_link(link, registry, settings))
            status = 1;
    }
    return status;
}

} // namespace

int nested_repo_command(int argc, const char **argv, const char *prefix)
{
    const opt_desc options[] = {opt_entry_end()};
    argc = opt_parse_args(argc, argv, prefix, options, nested_usage, opt_parse_stop_at_word);
    if (argc < 1)
        opt_usage_exit(nested_usage, options);
    cfg_read_all(cfg_default_handler, nullptr);
    struct sub_command {
        const char *word;
        int (*run)(int, const char **, const char *);
    };
    static const sub_command table[] = {
        {"init", nested_init},
        {"update", nested_update},
        {"summary", nested_summary_command},
    };
    for (const sub_command &entry : table)
        if (!strcmp(argv[0], entry.word))
            return entry.run(argc, argv, prefix);
    report_error("unknown sub-command: %s", argv[0]);
    opt_usage_exit(nested_usage, options);
}
