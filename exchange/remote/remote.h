// Remotes and branch settings.
//
// A remote_site is a named other repository: its URLs, push URLs, fetch and
// push mappings, tag option and programs, filled from the configuration
// ("remote.NAME.KEY"), from the per-remote file remotes/NAME or the legacy
// one-line file branches/NAME in the repository directory. A
// branch_setting records which remote a local branch follows and which of
// its references it merges ("branch.NAME.remote", "branch.NAME.merge").
// URLs are rewritten by the "url.BASE.insteadOf" and
// "url.BASE.pushInsteadOf" prefixes, the longest prefix winning. The
// configuration is read once per process and the records live until it
// ends. A bad mapping text is fatal. The ahead/behind counts of a branch
// against its upstream come from a commit walk of the symmetric range.
// Requires the configuration reader, the reference store, the commit walk
// and exchange/remote/ref_mapping.h.
#pragma once

#include <cstddef>

struct ref_mapping;
struct text_buf;

constexpr int remote_origin_config = 0;
constexpr int remote_origin_remotes_file = 1;
constexpr int remote_origin_branches_file = 2;

constexpr int remote_tags_default = 0;
constexpr int remote_tags_none = -1;
constexpr int remote_tags_all = 2;
constexpr int remote_tags_legacy = 1;

struct remote_site {
    char *name;
    int origin;
    const char *transport_program; // "remote.NAME.vcs"
    const char **urls;
    size_t url_count, url_capacity;
    const char **push_urls;
    size_t push_url_count, push_url_capacity;
    const char **push_texts;
    size_t push_text_capacity;
    ref_mapping *push_mappings;
    int push_mapping_count;
    const char **fetch_texts;
    size_t fetch_text_capacity;
    ref_mapping *fetch_mappings;
    int fetch_mapping_count;
    int fetch_parsed_count, push_parsed_count; // texts behind the parsed lists
    int tag_option;
    int mirror;
    int skip_default_update;
    const char *receive_program;
    const char *upload_program;
    const char *proxy;
};

struct branch_setting {
    char *name;
    char *full_name;
    const char *remote_name;
    remote_site *remote;
    const char **merge_texts;
    ref_mapping **merge_mappings;
    int merge_count;
    size_t merge_capacity;
};

// The name that stands for the local repository as a branch's remote.
extern const char remote_local_marker[];

void remote_config_load();
int remote_config_callback(const char *key, const char *value, void *data);
remote_site *remote_site_lookup_or_add(const char *name, size_t length);
branch_setting *branch_setting_lookup_or_add(const char *name, size_t length);
// The remote of that name (null: the default remote), with its mappings
// parsed; a name that is no configured remote stands for a URL. Null only
// for the default remote when it is not configured.
remote_site *remote_site_get(const char *name);
int remote_site_exists(const char *name);
int remote_lists_url(const remote_site *remote, const char *text);
using remote_visit_fn = int (*)(remote_site *remote, void *data);
int remote_visit_all(remote_visit_fn function, void *data);
// The branch of that name (null, empty or "HEAD": the current branch, which
// may be null), with its remote and merge mappings.
branch_setting *branch_setting_get(const char *name);
int branch_has_upstream(const branch_setting *branch);
int branch_merge_matches(const branch_setting *branch, int index, const char *full_name);

// Commits on the branch and not its upstream (*ahead) and the other way
// (*behind): 1, or 0 when there is no upstream commit to compare with or
// both are the same commit.
int remote_tracking_counts(const branch_setting *branch, int *ahead, int *behind);
// Appends one sentence on how the branch stands against its upstream: 1,
// or 0 when there is nothing to say.
int remote_tracking_sentence(const branch_setting *branch, text_buf *out);

// Takes url (an allocated text), stored as it is or, when rewritten, freed.
void remote_add_url(remote_site *remote, const char *url);
void remote_add_push_url_if_rewritten(remote_site *remote, const char *url);
// The URL rewritten by the fetch-side (push 0) or push-side table: url
// itself when no prefix matches, else a new text.
const char *url_rewrite(const char *url, int push);

// Forgets everything read (for tests).
void remote_registry_reset();
