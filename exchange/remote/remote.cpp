/*
 * Keeps the process-wide registry of remotes, branches and URL rewrite rules, filled from
 * configuration on first use. remote_config_load finds the current branch, has
 * remote_config_callback fill the records, then goes over the URLs with the rewrite rules.
 * remote_site_get adds settings from per-remote files when configuration gave no URL, and parses
 * the mapping texts; branch_setting_get uses that remote to work out upstream names. The tracking
 * functions need those names, so a branch should come from branch_setting_get before its commits
 * are counted.
 */
#include "exchange/remote/remote.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/config/config.h"
#include "base/locations/path_buffers.h"
#include "base/locations/repo_locations.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/text.h"
#include "base/text/text_buf.h"
#include "exchange/remote/ref_mapping.h"
#include "history/walk/walk.h"
#include "objects/commit/commit.h"
#include "refs/store/ref_store.h"

const char remote_local_marker[] = ".";

namespace {

const char default_remote_name[] = "origin";
const char default_branch[] = "master";
const char branch_prefix[] = "refs/heads/";

// One replacement base with the URL beginnings it stands in for.
struct rewrite_entry {
    std::string base;
    std::vector<std::string> prefixes;
};

// The vectors hold pointers to separately allocated records, so a record keeps its address when a
// vector grows. current is one of the branch records, or null.
struct registry {
    std::vector<remote_site *> remotes;
    std::vector<branch_setting *> branches;
    branch_setting *current = nullptr;
    std::string default_remote;
    bool default_explicit = false;
    bool loaded = false;
    std::vector<rewrite_entry> rewrites[2]; // fetch side, push side
};

// Allocated on first call and not destroyed at exit, so it stays usable for code that runs then.
registry *state()
{
    static registry *held = new registry;
    return held;
}

template <typename T>
void append(T *&items, size_t &count, size_t &capacity, T value)
{
    mem_grow_array(items, count + 1, capacity);
    items[count++] = value;
}

// Mapping counts are int while append works on size_t, so the count passes through a local and is
// written back.
void append_text(const char **&items, int &count, size_t &capacity, const char *value)
{
    size_t n = static_cast<size_t>(count);
    append(items, n, capacity, value);
    count = static_cast<int>(n);
}

// The reference points into a vector and holds only until another base is added on that side, so
// use it at once.
rewrite_entry &rewrite_for(int side, const std::string &base)
{
    for (rewrite_entry &entry : state()->rewrites[side])
        if (entry.base == base)
            return entry;
    state()->rewrites[side].push_back({base, {}});
    return state()->rewrites[side].back();
}

void trim_into(std::string *out, const char *text)
{
    const char *start = text;
    while (*start == ' ' || *start == '\t' || *start == '\n' || *start == '\r')
        start++;
    const char *end = start + strlen(start);
    // end stops at start, so a text of blanks alone gives an empty string, which both file readers
    // take as no value.
    while (end > start && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\n' || end[-1] == '\r'))
        end--;
    out->assign(start, static_cast<size_t>(end - start));
}

// Lines without one of the three markers, or without a value after it, are skipped. Each value is
// duplicated and handed over to the remote; mapping texts are only collected here and parsed later
// by parse_mappings.
void read_remotes_file(remote_site *remote)
{
    std::string path = std::string(repo_dir_path()) + "/remotes/" + remote->name;
    FILE *stream = fopen(path.c_str(), "r");
    if (!stream)
        return;
    // Set once the file opens, even if no line in it turns out usable.
    remote->origin = remote_origin_remotes_file;
    char line[2048];
    while (fgets(line, sizeof(line), stream)) {
        std::string value;
        int kind;
        if (!strncmp(line, "URL:", 4)) {
            kind = 0;
            trim_into(&value, line + 4);
        } else if (!strncmp(line, "Push:", 5)) {
            kind = 1;
            trim_into(&value, line + 5);
        } else if (!strncmp(line, "Pull:", 5)) {
            kind = 2;
            trim_into(&value, line + 5);
        } else {
            continue;
        }
        if (value.empty())
            continue;
        char *copy = mem_dup_text(value.c_str());
        if (kind == 0)
            remote_add_url(remote, copy);
        else if (kind == 1)
            append_text(remote->push_texts, remote->push_mapping_count,
                        remote->push_text_capacity, copy);
        else
            append_text(remote->fetch_texts, remote->fetch_mapping_count,
                        remote->fetch_text_capacity, copy);
    }
    fclose(stream);
}

void read_branches_file(remote_site *remote)
{
    std::string path = std::string(repo_dir_path()) + "/branches/" + remote->name;
    if (path.size() > 1000)
        path.resize(1000);
    FILE *stream = fopen(path.c_str(), "r");
    if (!stream)
        return;
    char line[1024];
    std::string value;
    // Only the first line counts. If it is missing or blank, the remote stays as it was, origin
    // included.
    if (fgets(line, sizeof(line), stream))
        trim_into(&value, line);
    fclose(stream);
    if (value.empty())
        return;
    remote->origin = remote_origin_branches_file;
    std::string url = value, branch = default_branch;
    // The first '#' separates the URL from the branch. For a remote x, "repo#dev" gives the URL
    // "repo", the fetch text "refs/heads/dev:refs/heads/x" and the push text
    // "HEAD:refs/heads/dev". Without '#' the branch is master.
    size_t hash = value.find('#');
    if (hash != std::string::npos) {
        url = value.substr(0, hash);
        branch = value.substr(hash + 1);
    }
    remote_add_url(remote, mem_dup_text(url.c_str()));
    std::string fetch = std::string(branch_prefix) + branch + ":" + branch_prefix + remote->name;
    std::string push = std::string("HEAD:") + branch_prefix + branch;
    append_text(remote->fetch_texts, remote->fetch_mapping_count, remote->fetch_text_capacity,
                mem_dup_text(fetch.c_str()));
    append_text(remote->push_texts, remote->push_mapping_count, remote->push_text_capacity,
                mem_dup_text(push.c_str()));
    remote->tag_option = remote_tags_legacy;
}

// Parses the mapping texts once; the texts only grow, so a list is parsed
// again (and the old one freed) only when texts were added since.
void parse_mappings(remote_site *remote)
{
    // The parsed count is kept apart from the text count because the old array must be freed with
    // the size it was made with: after one text was parsed and a second added, one entry is freed
    // and two are parsed. A remote without texts still gets a non-null array, so it is not parsed
    // again. A bad text is fatal here.
    if (!remote->fetch_mappings || remote->fetch_parsed_count != remote->fetch_mapping_count) {
        refmap_free_array(remote->fetch_mappings, remote->fetch_parsed_count);
        remote->fetch_mappings =
            refmap_parse(remote->fetch_mapping_count, remote->fetch_texts, 1, 0);
        remote->fetch_parsed_count = remote->fetch_mapping_count;
    }
    if (!remote->push_mappings || remote->push_parsed_count != remote->push_mapping_count) {
        refmap_free_array(remote->push_mappings, remote->push_parsed_count);
        remote->push_mappings = refmap_parse(remote->push_mapping_count, remote->push_texts, 0, 0);
        remote->push_parsed_count = remote->push_mapping_count;
    }
}

} // namespace

// Empties the registry so that the next remote_config_load reads everything again. Records handed
// out earlier are no longer found by lookups, which make new ones, so do not mix pointers from
// before and after a reset.
void remote_registry_reset()
{
    registry *s = state();
    s->remotes.clear();
    s->branches.clear();
    s->current = nullptr;
    s->default_remote.clear();
    s->default_explicit = false;
    s->loaded = false;
    s->rewrites[0].clear();
    s->rewrites[1].clear();
}

// A length of 0 means that name is NUL-terminated and used whole. The length test comes first so
// that "ori" does not match "origin". A name not found is registered, so this does not return
// null.
remote_site *remote_site_lookup_or_add(const char *name, size_t length)
{
    if (!length)
        length = strlen(name);
    for (remote_site *remote : state()->remotes)
        if (strlen(remote->name) == length && !strncmp(remote->name, name, length))
            return remote;
    remote_site *remote = static_cast<remote_site *>(mem_alloc_zeroed(1, sizeof(remote_site)));
    remote->name = mem_dup_bytes(name, length);
    state()->remotes.push_back(remote);
    return remote;
}

branch_setting *branch_setting_lookup_or_add(const char *name, size_t length)
{
    if (!length)
        length = strlen(name);
    for (branch_setting *branch : state()->branches)
        if (strlen(branch->name) == length && !strncmp(branch->name, name, length))
            return branch;
    branch_setting *branch =
        static_cast<branch_setting *>(mem_alloc_zeroed(1, sizeof(branch_setting)));
    branch->name = mem_dup_bytes(name, length);
    // The full name is built once here, so "dev" carries "refs/heads/dev" for reference lookups.
    std::string full = std::string(branch_prefix) + branch->name;
    branch->full_name = mem_dup_text(full.c_str());
    state()->branches.push_back(branch);
    return branch;
}

int remote_config_callback(const char *key, const char *value, void *data)
{
    (void)data;
    // The first and last dots delimit the parts, so the middle may contain dots:
    // "branch.rel.1.merge" gives "branch", "rel.1" and "merge". A key with fewer than two dots has
    // no middle and is ignored.
    const char *first = strchr(key, '.');
    const char *last = strrchr(key, '.');
    if (!first || first == last)
        return 0;
    std::string section(key, static_cast<size_t>(first - key));
    std::string middle(first + 1, static_cast<size_t>(last - first - 1));
    const char *variable = last + 1;
    if (section == "branch") {
        branch_setting *branch = branch_setting_lookup_or_add(middle.c_str(), middle.size());
        if (!strcmp(variable, "remote")) {
            if (!value)
                return cfg_error_missing_value(key);
            cfg_take_string(&branch->remote_name, key, value);
            // The current branch's remote becomes the default for remote_site_get(nullptr). This
            // works because remote_config_load sets current before the reading starts.
            if (branch == state()->current) {
                state()->default_remote = value;
                state()->default_explicit = true;
            }
        } else if (!strcmp(variable, "merge")) {
            if (!value)
                return cfg_error_missing_value(key);
            const char *text = nullptr;
            cfg_take_string(&text, key, value);
            size_t count = static_cast<size_t>(branch->merge_count);
            // Values add up: each merge line of a branch appends one text.
            append(branch->merge_texts, count, branch->merge_capacity, text);
            branch->merge_count = static_cast<int>(count);
        }
        return 0;
    }
    if (section == "url") {
        int side;
        if (!strcmp(variable, "insteadOf") || !strcmp(variable, "insteadof"))
            side = 0;
        else if (!strcmp(variable, "pushInsteadOf") || !strcmp(variable, "pushinsteadof"))
            side = 1;
        else
            return 0;
        if (!value)
            return cfg_error_missing_value(key);
        // The middle part of the key is the replacement and the value is the prefix it replaces.
        // One base may collect several prefixes.
        rewrite_for(side, middle).prefixes.push_back(value);
        return 0;
    }
    if (section != "remote")
        return 0;
    if (!middle.empty() && middle[0] == '/') {
        report_warning("config remote shorthand cannot begin with '/': %s", middle.c_str());
        return 0;
    }
    // The record is made before the variable is looked at, so even a variable ignored below
    // registers the remote.
    remote_site *remote = remote_site_lookup_or_add(middle.c_str(), middle.size());
    remote->origin = remote_origin_config;
    // Gives 0 when a value is present; otherwise the error is reported and the branches below
    // return -1.
    auto need = [&](void) { return value ? 0 : cfg_error_missing_value(key); };
    if (!strcmp(variable, "mirror")) {
        remote->mirror = cfg_parse_bool(key, value);
    } else if (!strcmp(variable, "skipdefaultupdate") || !strcmp(variable, "skipfetchall")) {
        remote->skip_default_update = cfg_parse_bool(key, value);
    } else if (!strcmp(variable, "url")) {
        if (need())
            return -1;
        remote_add_url(remote, mem_dup_text(value));
    } else if (!strcmp(variable, "pushurl")) {
        if (need())
            return -1;
        append(remote->push_urls, remote->push_url_count, remote->push_url_capacity,
               static_cast<const char *>(mem_dup_text(value)));
    } else if (!strcmp(variable, "push")) {
        if (need())
            return -1;
        append_text(remote->push_texts, remote->push_mapping_count, remote->push_text_capacity,
                    mem_dup_text(value));
    } else if (!strcmp(variable, "fetch")) {
        if (need())
            return -1;
        append_text(remote->fetch_texts, remote->fetch_mapping_count,
                    remote->fetch_text_capacity, mem_dup_text(value));
    } else if (!strcmp(variable, "receivepack")) {
        if (need())
            return -1;
        // The first program given is kept and later ones are reported, unlike URLs and mappings,
        // which accumulate.
        if (remote->receive_program)
            report_error("more than one %s given, using the first", key);
        else
            cfg_take_string(&remote->receive_program, key, value);
    } else if (!strcmp(variable, "uploadpack")) {
        if (need())
            return -1;
        if (remote->upload_program)
            report_error("more than one %s given, using the first", key);
        else
            cfg_take_string(&remote->upload_program, key, value);
    } else if (!strcmp(variable, "tagopt")) {
        if (need())
            return -1;
        // A value other than these two leaves the tag option unchanged.
        if (!strcmp(value, "--no-tags"))
            remote->tag_option = remote_tags_none;
        else if (!strcmp(value, "--tags"))
            remote->tag_option = remote_tags_all;
    } else if (!strcmp(variable, "proxy")) {
        if (need())
            return -1;
        cfg_take_string(&remote->proxy, key, value);
    } else if (!strcmp(variable, "vcs")) {
        if (need())
            return -1;
        cfg_take_string(&remote->transport_program, key, value);
    }
    return 0;
}

// Returns url itself when no rule fits and a newly allocated string otherwise. Callers compare the
// pointers to learn which text they own, so keep that identity.
const char *url_rewrite(const char *url, int push)
{
    const rewrite_entry *best = nullptr;
    // The longest fitting prefix wins across all bases of the side. Starting at 0 with a strict
    // comparison means an empty prefix is not used, and of two equally long ones the first found
    // stays.
    size_t best_length = 0;
    for (const rewrite_entry &entry : state()->rewrites[push ? 1 : 0])
        for (const std::string &prefix : entry.prefixes)
            if (prefix.size() > best_length && !strncmp(url, prefix.c_str(), prefix.size())) {
                best = &entry;
                best_length = prefix.size();
            }
    if (!best)
        return url;
    // With base "mirror/" and prefix "gh:", "gh:a/b" loses its first 3 characters and becomes
    // "mirror/a/b".
    std::string made = best->base + (url + best_length);
    return mem_dup_text(made.c_str());
}

// Takes ownership of url: it is either stored in the remote or freed here, so pass a heap copy and
// do not use it afterwards.
void remote_add_url(remote_site *remote, const char *url)
{
    const char *rewritten = url_rewrite(url, 0);
    append(remote->urls, remote->url_count, remote->url_capacity, rewritten);
    // Must run before the free below, as the push-side rules are tried on the text passed in, not
    // on its fetch-side form.
    remote_add_push_url_if_rewritten(remote, url);
    if (rewritten != url)
        free(const_cast<char *>(url));
}

namespace {

// Replaces an owned URL by its rewritten form, freeing the old text.
void rewrite_in_place(const char **slot)
{
    const char *rewritten = url_rewrite(*slot, 0);
    if (rewritten != *slot)
        free(const_cast<char *>(*slot));
    *slot = rewritten;
}

} // namespace

// Leaves url with the caller. Only a newly made text is added, so a URL that no push rule fits
// adds no push URL.
void remote_add_push_url_if_rewritten(remote_site *remote, const char *url)
{
    const char *rewritten = url_rewrite(url, 1);
    if (rewritten != url)
        append(remote->push_urls, remote->push_url_count, remote->push_url_capacity, rewritten);
}

void remote_config_load()
{
    registry *s = state();
    if (s->loaded)
        return;
    // Set before the reading, so a nested call during it returns at once instead of starting over.
    s->loaded = true;
    // The fallback goes in before the reading, so that a remote configured for the current branch
    // can replace it.
    s->default_remote = default_remote_name;
    content_id id{};
    unsigned flags = 0;
    const char *target = repo_dir_known() ? ref_resolve_chain("HEAD", &id, 0, &flags) : nullptr;
    // A HEAD that is not symbolic, or points outside refs/heads/, leaves current null. The 11 is
    // the length of "refs/heads/".
    if (target && (flags & ref_flag_symbolic) && !strncmp(target, branch_prefix, 11))
        s->current = branch_setting_lookup_or_add(target + 11, 0);
    // Remotes read so far hold raw URLs: collect them while reading.
    cfg_read_all(remote_config_callback, nullptr);
    for (remote_site *remote : s->remotes) {
        bool had_push_urls = remote->push_url_count > 0;
        // Push URLs go through the fetch-side rules here; the push-side rules apply to fetch URLs
        // when push URLs are derived from them.
        for (size_t i = 0; i < remote->push_url_count; i++)
            rewrite_in_place(&remote->push_urls[i]);
        // A remote that already has push URLs gets none derived here. This comes before the next
        // loop because that one replaces, and may free, the URL texts read here.
        if (!had_push_urls)
            for (size_t i = 0; i < remote->url_count; i++)
                remote_add_push_url_if_rewritten(remote, remote->urls[i]);
        for (size_t i = 0; i < remote->url_count; i++)
            rewrite_in_place(&remote->urls[i]);
    }
}

// Settings are tried in order: configuration, the remotes file, the branches file, and finally the
// name itself as a URL. Returns null only when the name came from the built-in default and no URL
// or transport program was found.
remote_site *remote_site_get(const char *name)
{
    remote_config_load();
    bool explicit_name = name != nullptr;
    if (!name) {
        name = state()->default_remote.c_str();
        // A default taken from the branch's configuration counts as if the caller had named it.
        explicit_name = state()->default_explicit;
    }
    remote_site *remote = remote_site_lookup_or_add(name, 0);
    // The name becomes part of a file path, so empty and dot names and names with a slash do not
    // reach the file readers.
    bool plain = *name && strcmp(name, ".") && strcmp(name, "..") && !strchr(name, '/');
    if (plain && !remote->url_count && !remote->transport_program && repo_dir_known()) {
        read_remotes_file(remote);
        if (!remote->url_count && !remote->transport_program)
            read_branches_file(remote);
    }
    if (!remote->url_count && !remote->transport_program) {
        if (!explicit_name)
            return nullptr;
        // A name with no settings is taken as the URL, which lets a caller pass a path or URL
        // directly. The copy is needed because remote_add_url takes ownership.
        remote_add_url(remote, mem_dup_text(remote->name));
    }
    // Comes last because the file readers may have added mapping texts.
    parse_mappings(remote);
    return remote;
}

// Tells whether a record is registered, which includes names that an earlier remote_site_get
// added.
int remote_site_exists(const char *name)
{
    remote_config_load();
    for (remote_site *remote : state()->remotes)
        if (!strcmp(remote->name, name))
            return 1;
    return 0;
}

// Compares with the stored URLs, so after a rewrite text has to be the rewritten form.
int remote_lists_url(const remote_site *remote, const char *text)
{
    for (size_t i = 0; i < remote->url_count; i++)
        if (!strcmp(remote->urls[i], text))
            return 1;
    return 0;
}

int remote_visit_all(remote_visit_fn function, void *data)
{
    remote_config_load();
    // Walks a copy, since a callback that looks up a new name adds to the registry's vector and
    // would invalidate the iteration. Remotes added meanwhile are not visited.
    std::vector<remote_site *> remotes = state()->remotes;
    for (remote_site *remote : remotes) {
        parse_mappings(remote);
        int result = function(remote, data);
        if (result)
            return result;
    }
    return 0;
}

// A null or empty name or "HEAD" means the current branch, and the result is then null if there is
// none. Other names get a record even without any configuration.
branch_setting *branch_setting_get(const char *name)
{
    remote_config_load();
    branch_setting *branch;
    if (!name || !*name || !strcmp(name, "HEAD"))
        branch = state()->current;
    else
        branch = branch_setting_lookup_or_add(name, 0);
    if (branch && branch->remote_name) {
        branch->remote = remote_site_get(branch->remote_name);
        // Built once per branch; later calls reuse the array.
        if (branch->merge_count && !branch->merge_mappings) {
            branch->merge_mappings = static_cast<ref_mapping **>(
                mem_alloc_zeroed(static_cast<size_t>(branch->merge_count), sizeof(ref_mapping *)));
            for (int i = 0; i < branch->merge_count; i++) {
                ref_mapping *mapping =
                    static_cast<ref_mapping *>(mem_alloc_zeroed(1, sizeof(ref_mapping)));
                mapping->source = mem_dup_text(branch->merge_texts[i]);
                // The merge text is the source, and the remote's fetch mappings supply the local
                // tracking name as destination. If none fits and the remote is ".", the upstream
                // is in this repository, so its own name serves as destination. Otherwise
                // destination stays null and remote_tracking_counts returns 0.
                if (refmap_find_tracking(branch->remote, mapping) &&
                    !strcmp(branch->remote_name, remote_local_marker))
                    mapping->destination = mem_dup_text(branch->merge_texts[i]);
                branch->merge_mappings[i] = mapping;
            }
        }
    }
    return branch;
}

// Stays 0 until branch_setting_get has built the merge mappings, even if merge texts were read.
int branch_has_upstream(const branch_setting *branch)
{
    return branch && branch->merge_mappings && branch->merge_count > 0;
}

int branch_merge_matches(const branch_setting *branch, int index, const char *full_name)
{
    if (!branch || index < 0 || index >= branch->merge_count || !branch->merge_mappings)
        return 0;
    // The configured merge name may be short: "main" matches refs/heads/main through the fetch
    // formats.
    return ref_matches_rules(branch->merge_mappings[index]->source, full_name, fetch_rule_formats);
}

// Uses the first merge entry alone. Returns 0 without writing the counts when there is no upstream
// name, a reference or commit cannot be read, or both sides are the same commit.
int remote_tracking_counts(const branch_setting *branch, int *ahead, int *behind)
{
    if (!branch || !branch->merge_mappings || !branch->merge_count ||
        !branch->merge_mappings[0]->destination)
        return 0;
    content_id upstream_id{}, branch_id{};
    if (!ref_resolve_chain(branch->merge_mappings[0]->destination, &upstream_id, 1, nullptr) ||
        !ref_resolve_chain(branch->full_name, &branch_id, 1, nullptr))
        return 0;
    commit_rec *upstream = commit_from_id_or_error(upstream_id);
    commit_rec *ours = commit_from_id_or_error(branch_id);
    if (!upstream || !ours || upstream == ours)
        return 0;
    // The three-dot range holds commits reachable from exactly one side, and the branch stands on
    // the left, so left-marked commits are ahead. With two commits of our own and one upstream,
    // the counts are 2 and 1.
    std::string range = std::string(hex_from_content_id(ours->object.id)) + "..." +
                        hex_from_content_id(upstream->object.id);
    const char *argv[] = {"", "--left-right", range.c_str(), "--", nullptr};
    walk_state walk;
    walk_init(&walk, nullptr);
    walk_parse_args(4, argv, &walk, nullptr);
    if (walk_start(&walk))
        fatal_exit("revision walk setup failed");
    *ahead = *behind = 0;
    while (commit_rec *commit = walk_next(&walk)) {
        if (commit->object.marks & walk_mark_left)
            (*ahead)++;
        else
            (*behind)++;
    }
    walk_release(&walk);
    // The walk leaves its marks on the shared commit records; clearing them from both tips keeps a
    // later walk from seeing them.
    commit_unmark_ancestry(ours, walk_marks_all);
    commit_unmark_ancestry(upstream, walk_marks_all);
    return 1;
}

int remote_tracking_sentence(const branch_setting *branch, text_buf *out)
{
    int ahead = 0, behind = 0;
    if (!remote_tracking_counts(branch, &ahead, &behind))
        return 0;
    char *upstream = ref_abbreviate_name(branch->merge_mappings[0]->destination, 0);
    // Counts are filled in only for two different commits, so at least one is above zero: no
    // commits behind means ahead, and an equal pair has already returned 0 with nothing written to
    // out.
    if (!behind)
        tbuf_printf(out, "Your branch is ahead of '%s' by %d commit%s.\n", upstream, ahead,
                    ahead == 1 ? "" : "s");
    else if (!ahead)
        tbuf_printf(out, "Your branch is behind '%s' by %d commit%s, and can be fast-forwarded.\n",
                    upstream, behind, behind == 1 ? "" : "s");
    else
        tbuf_printf(out, "Your branch and '%s' have diverged,\n"
                         "and have %d and %d different commit(s) each, respectively.\n",
                    upstream, ahead, behind);
    free(upstream);
    return 1;
}
