// The names and program-wide state of repository set-up, and the format
// check that reads the repository's configuration.
#include "base/repo/setup.h"

#include <cstdlib>
#include <cstring>

#include "base/config/config.h"
#include "base/config/settings.h"
#include "base/files/path.h"
#include "base/report/memory.h"
#include "base/report/report.h"

const char work_tree_variable[] = "VOK_WORK_TREE";
const char ceiling_dirs_variable[] = "VOK_CEILING_DIRECTORIES";
const char across_fs_variable[] = "VOK_DISCOVERY_ACROSS_FILESYSTEM";

char *work_tree_path;
int inside_work_tree_state = -1;
int inside_repo_dir_state = -1;
int repo_format_ver;
startup_record *startup_record_ptr;

namespace {

const char format_version_key[] = "core.repositoryformatversion";
const char shared_key[] = "core.sharedrepository";
const char bare_key[] = "core.bare";
const char work_tree_key[] = "core.worktree";

// The only format version this build reads and writes.
constexpr int supported_format_version = 0;

// Modes of the shared-repository setting.
constexpr int shared_group_mode = 0660;
// The group may write, everybody else may only read.
constexpr int shared_everybody_mode = 0664;

struct shared_word {
    const char *word;
    int mode;
};

const shared_word shared_words[] = {
    {"umask", 0},
    {"group", shared_group_mode},
    {"all", shared_everybody_mode},
    {"world", shared_everybody_mode},
    {"everybody", shared_everybody_mode},
};

// 1 with *number set when text is a non-empty run of octal digits.
int parse_octal(const char *text, int *number)
{
    if (!*text)
        return 0;
    long value = 0;
    for (const char *at = text; *at; at++) {
        if (*at < '0' || *at > '7')
            return 0;
        // Once above 07777 the value is put back to 010000 at every further digit, so a text of
        // any length cannot overflow it. "0660" runs through 0, 6, 54 and 432.
        value = value * 8 + (*at - '0');
        if (value > 07777)
            value = 010000; // too large to be a mode; kept out of range
    }
    *number = static_cast<int>(value);
    return 1;
}

} // namespace

// The result is 0 for no sharing, a positive mode for a named level, or a negated mode when the
// setting gives exact permission bits. Words are tried first, then octal numbers, then booleans.
int repo_parse_shared_setting(const char *key, const char *value)
{
    if (!value)
        return shared_group_mode;
    for (const shared_word &entry : shared_words)
        if (!strcmp(value, entry.word))
            return entry.mode;
    int number;
    // Text that is not octal, such as "true" or the empty text, is read as a boolean; true means
    // group sharing.
    if (!parse_octal(value, &number))
        return cfg_parse_bool(key, value) ? shared_group_mode : 0;
    // The parsed value counts, not the spelling, so "01" is the same level as "1".
    switch (number) {
    case 0:
        return 0;
    case 1:
        return shared_group_mode;
    case 2:
        return shared_everybody_mode;
    }
    // An exact mode must leave the owner able to read and write.
    if ((number & 0600) == 0600 && number <= 07777)
        return -(number & 0666);
    // Reached by 3 and 0460, which lack owner bits, and by the out-of-range 010000. In contrast,
    // 0777 has returned -0666, without its execute bits.
    fatal_exit("bad shared repository mode '%s' for %s", value, key);
}

// Called once per configuration entry, so a later entry for a key replaces an earlier one; other
// keys are ignored.
int repo_format_handler(const char *key, const char *value, void *data)
{
    (void)data;
    if (!strcmp(key, format_version_key)) {
        repo_format_ver = cfg_parse_int(key, value);
    } else if (!strcmp(key, shared_key)) {
        shared_repo_mode = repo_parse_shared_setting(key, value);
    } else if (!strcmp(key, bare_key)) {
        bare_repo_setting = cfg_parse_bool(key, value);
        if (bare_repo_setting == 1)
            inside_work_tree_state = -1;
    } else if (!strcmp(key, work_tree_key)) {
        // Tested before the free, so an entry without a value leaves the earlier path in place.
        if (!value)
            return cfg_error_missing_value(key);
        free(work_tree_path);
        work_tree_path = mem_dup_text(value);
        inside_work_tree_state = -1;
    }
    return 0;
}

// When the version is supported *not_ok is not written, so the caller must give it a value
// beforehand.
int repo_check_format(int *not_ok)
{
    // Without a version entry repo_format_ver keeps its value, which is 0 in a fresh run.
    cfg_read_all(repo_format_handler, nullptr);
    if (repo_format_ver <= supported_format_version)
        return 0;
    if (!not_ok)
        fatal_exit("expected repository format version %d, found %d", supported_format_version,
                   repo_format_ver);
    report_warning("expected repository format version <= %d, found %d",
                   supported_format_version, repo_format_ver);
    report_warning("please upgrade vok");
    *not_ok = -1;
    return -1;
}

void repo_check_format_strict()
{
    repo_check_format(nullptr);
}
