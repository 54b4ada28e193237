// Rewriting one reference log without its expired entries.
#include "refs/log/ref_log_expire.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/config/config.h"
#include "base/files/io.h"
#include "base/files/lock_file.h"
#include "base/files/path.h"
#include "base/locations/path_buffers.h"
#include "base/output/output.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/text_buf.h"
#include "base/time/date.h"
#include "objects/commit/commit.h"
#include "objects/hash/content_id.h"
#include "platform/fnmatch.h"
#include "platform/platform.h"
#include "refs/log/ref_log.h"
#include "refs/log/ref_log_reach.h"
#include "refs/names/ref_names.h"
#include "refs/store/ref_store.h"
#include "refs/update/ref_update.h"

namespace {

// Rewrites a reference log without the entries that have passed their cut-off times, where a
// cut-off of 0 means never. refhist_expire_defaults must run before the configuration is read,
// since it overwrites the file-wide defaults that refhist_expire_config changes;
// refhist_set_pattern_expiry then picks the times for one name. refhist_expire_one holds the
// reference's lock, passes the log through expire_entry, which gathers the kept lines in memory,
// and puts the new log in place before the reference is updated.
constexpr unsigned long days_all = 90;
constexpr unsigned long days_unreachable = 30;
constexpr unsigned long seconds_per_day = 86400;

const char config_section[] = "gc.";
// Compared exactly, so the last part of a key has to arrive in lower case.
const char key_all[] = "reflogexpire";
const char key_unreachable[] = "reflogexpireunreachable";
// Six bytes just fit five letters and the terminator; a longer word needs a larger bound.
const char never_words[][6] = {"never", "false"};
// A log that never expires unless a setting or an option says so.
const char stash_name[] = "refs/stash";

// A time left at 0 means never. A pattern configured with one of the two keys therefore never
// expires by the other; it does not fall back to the default.
struct expiry_pattern {
    std::string pattern;
    unsigned long expire_all = 0;
    unsigned long expire_unreachable = 0;
};

// Kept in order of first appearance, which matters because the first matching pattern wins.
std::vector<expiry_pattern> patterns;
unsigned long default_all;
unsigned long default_unreachable;

// Finds or adds the entry, so both keys of one pattern fill the same record. The reference is good
// only until the next addition, which may move the vector's elements.
expiry_pattern &pattern_entry(const std::string &text)
{
    for (expiry_pattern &entry : patterns)
        if (entry.pattern == text)
            return entry;
    patterns.push_back(expiry_pattern{text});
    return patterns.back();
}

// How reachability is judged for one log.
enum reach_mode {
    reach_from_tip = 0, // the reference's own tip
    reach_untested = 1, // every old entry counts as unreachable
    reach_from_all = 2, // the tips of all references (the head's log)
};

struct expire_state {
    const refhist_expire_options *options;
    reach_mode mode;
    refhist_reach reach;
    text_buf kept;            // the lines written back
    // The new id of the last kept entry, meaningful only while kept_any is set. It chains the next
    // entry and may become the reference's value.
    content_id last_kept;
    bool kept_any;
    // Entries left to pass the other tests before one is dropped; 0 or less switches this off.
    int countdown;
};

int collect_tip(const char *, const content_id &id, unsigned flags, void *data)
{
    if (flags & ref_flag_symbolic)
        return 0;
    if (commit_rec *commit = commit_from_id_peeled(id, 1))
        commit_chain_push(commit, static_cast<commit_chain **>(data));
    return 0;
}

void print_message(const char *word, const char *message)
{
    out_printf("%s %s", word, message);
    size_t length = strlen(message);
    if (!length || message[length - 1] != '\n')
        out_byte('\n');
}

// Decides on one entry and returns 0 either way, so that the walk goes on to the end of the log.
// The first test that drops an entry settles it.
int expire_entry(const content_id &old_id_given, const content_id &new_id, const char *identity,
                 int64_t time, int zone, const char *message, void *data)
{
    auto *state = static_cast<expire_state *>(data);
    const refhist_expire_options *options = state->options;
    content_id old_id = old_id_given;
    bool drop = false;

    // Entries are read with a positive time.
    uint64_t when = static_cast<uint64_t>(time);
    // The cut-off itself is kept: with expire_all at 1000, an entry of time 999 goes and one of
    // time 1000 stays.
    if (options->expire_all && when < options->expire_all)
        drop = true;
    // Chained to the entry kept before; the first kept entry keeps its own
    // old value.
    if (!drop && options->rewrite && state->kept_any)
        old_id = state->last_kept;
    // This comes after the chaining, so the old id checked is the one that would be written, not
    // necessarily the one read.
    if (!drop && options->fix_broken &&
        (!refhist_commit_is_complete(old_id) || !refhist_commit_is_complete(new_id)))
        drop = true;
    // The age is compared first, so reachability is looked up only for entries old enough for it
    // to matter.
    if (!drop && options->expire_unreachable && when < options->expire_unreachable &&
        (state->mode == reach_untested ||
         refhist_reach_is_unreachable(&state->reach, old_id) ||
         refhist_reach_is_unreachable(&state->reach, new_id)))
        drop = true;
    // Only entries that survived the tests above are counted. Starting from 2, the first survivor
    // lowers it to 1 and stays, the second reaches 0 and is dropped, and later ones are
    // unaffected.
    if (!drop && state->countdown > 0 && --state->countdown == 0)
        drop = true;

    if (drop) {
        if (options->dry_run)
            print_message("would prune", message);
        else if (options->verbose)
            print_message("prune", message);
        // A dropped entry leaves last_kept alone, which closes the gap when rewriting: of A to B,
        // B to C and C to D, dropping the middle one turns the last into B to D.
        return 0;
    }
    int magnitude = zone < 0 ? -zone : zone;
    tbuf_printf(&state->kept, "%s ", hex_from_content_id(old_id));
    // The sign is written apart from the digits so that the zone keeps four of them: -130 becomes
    // -0130. The message brings its own newline.
    tbuf_printf(&state->kept, "%s %s %lld %c%04d\t%s", hex_from_content_id(new_id), identity,
                static_cast<long long>(time), zone < 0 ? '-' : '+', magnitude, message);
    state->last_kept = new_id;
    state->kept_any = true;
    if (options->verbose)
        print_message("keep", message);
    return 0;
}

} // namespace

void refhist_expire_reset()
{
    patterns.clear();
    default_all = 0;
    default_unreachable = 0;
}

void refhist_expire_defaults(refhist_expire_options *options, unsigned long now)
{
    // The comparison keeps the unsigned subtraction from wrapping. Ninety days are 7776000
    // seconds, so a now of 10000000 gives 2224000, while a now of 5000000 gives 0, which expires
    // nothing.
    default_all = now > days_all * seconds_per_day ? now - days_all * seconds_per_day : 0;
    default_unreachable =
        now > days_unreachable * seconds_per_day ? now - days_unreachable * seconds_per_day : 0;
    options->expire_all = default_all;
    options->expire_unreachable = default_unreachable;
}

// The words for never give 0. On failure *time is not set.
int refhist_parse_expiry(const char *text, unsigned long *time)
{
    for (const char *word : never_words)
        if (!strcmp(text, word)) {
            *time = 0;
            return 0;
        }
    int error = 0;
    unsigned long parsed = date_parse_approx(text, &error);
    if (error)
        return -1;
    *time = parsed;
    return 0;
}

int refhist_expire_config(const char *key, const char *value, void *data)
{
    size_t section_length = strlen(config_section);
    // The last dot is used because a pattern may itself contain dots.
    const char *last_dot = strrchr(key, '.');
    if (strncmp(key, config_section, section_length) || !last_dot ||
        (strcmp(last_dot + 1, key_all) && strcmp(last_dot + 1, key_unreachable)))
        return cfg_default_handler(key, value, data);
    if (!value)
        return report_error("missing value for '%s'", key);
    unsigned long time;
    if (refhist_parse_expiry(value, &time))
        return report_error("'%s' of %s is not a date", value, key);
    bool all = !strcmp(last_dot + 1, key_all);
    // The last dot is also the section's own dot, so the key names no pattern and sets a default.
    if (last_dot == key + section_length - 1) {
        (all ? default_all : default_unreachable) = time;
        return 0;
    }
    std::string pattern(key + section_length, size_t(last_dot - key - section_length));
    expiry_pattern &entry = pattern_entry(pattern);
    (all ? entry.expire_all : entry.expire_unreachable) = time;
    return 0;
}

void refhist_set_pattern_expiry(refhist_expire_options *options, int explicit_times,
                                const char *name)
{
    if ((explicit_times & refhist_given_all) && (explicit_times & refhist_given_unreachable))
        return;
    unsigned long all = default_all;
    unsigned long unreachable = default_unreachable;
    bool matched = false;
    for (const expiry_pattern &entry : patterns)
        if (!fnmatch(entry.pattern.c_str(), name, 0)) {
            all = entry.expire_all;
            unreachable = entry.expire_unreachable;
            matched = true;
            break;
        }
    // Configured defaults do not reach this log; a matching pattern or an explicit option is
    // needed to expire it.
    if (!matched && !strcmp(name, stash_name)) {
        all = 0;
        unreachable = 0;
    }
    if (!(explicit_times & refhist_given_all))
        options->expire_all = all;
    if (!(explicit_times & refhist_given_unreachable))
        options->expire_unreachable = unreachable;
}

int refhist_expire_one(const char *name, const refhist_expire_options *options)
{
    // A reference that another process is changing right now keeps its
    // log as it is until a later run.
    ref_guard *guard =
        ref_guard_take_checked(name, nullptr, ref_lock_reported | ref_lock_busy_quiet);
    // errno is read before anything else can change it; it tells a busy lock, which is skipped
    // with success, from a real failure.
    if (!guard && errno == EEXIST) {
        report_warning("the reference %s is locked by another process; its log is left as it is",
                       name);
        return 0;
    }
    if (!guard)
        return report_error("cannot lock the reference %s", name);
    const content_id id = guard->old_id;
    std::string log_path = path_in_repo("%s/%s", refhist_dir_name, name);
    file_status st;
    if (win_stat_follow(log_path.c_str(), &st)) {
        ref_guard_release(guard);
        return 0;
    }

    // The lock file of the log takes the entries kept. When it cannot be
    // made the log is left alone and the run fails: it never turns into a
    // dry run that says nothing.
    lock_record *side = nullptr;
    // A dry run takes no lock on the log, so side stays null and must not be used on that path.
    if (!options->dry_run) {
        side = static_cast<lock_record *>(mem_alloc_zeroed(1, sizeof(lock_record)));
        if (lock_take_file(side, log_path.c_str(), 0) < 0) {
            int saved = errno;
            ref_guard_release(guard);
            return report_error("cannot open %s%s for writing: %s", log_path.c_str(),
                                lock_suffix, strerror(saved));
        }
    }

    expire_state state{};
    state.options = options;
    state.countdown = options->delete_number;
    commit_chain *tips = nullptr;
    if (!strcmp(name, ref_head_name)) {
        state.mode = reach_from_all;
        ref_visit_all(collect_tip, &tips);
    } else if (commit_rec *tip = commit_from_id_peeled(id, 1)) {
        state.mode = reach_from_tip;
        commit_chain_push(tip, &tips);
    } else {
        // With no commit to start from, whatever is older than the unreachable cut-off is dropped
        // without a lookup.
        state.mode = reach_untested;
    }
    // Reachability cannot change the result here. Either that test is off, or the age test already
    // covers it: with expire_all at 2000 and expire_unreachable at 1500, an entry of time 1400 is
    // gone before the second test.
    if (!options->expire_unreachable || options->expire_all >= options->expire_unreachable)
        state.mode = reach_untested;
    if (state.mode == reach_untested) {
        commit_chain_release(tips);
        tips = nullptr;
    }
    refhist_reach_start(&state.reach, tips, uint32_t(options->expire_all));

    tbuf_scope kept_scope(state.kept);
    refhist_visit_entries(name, expire_entry, &state);
    refhist_reach_clear(&state.reach);

    if (options->dry_run) {
        ref_guard_release(guard);
        return 0;
    }

    int descriptor = side->descriptor;
    // The lock file has to be complete and closed before lock_commit renames it over the log.
    if (io_write_full(descriptor, state.kept.data, state.kept.length) < 0 || lock_close_fd(side)) {
        int saved = errno;
        lock_rollback(side);
        ref_guard_release(guard);
        return report_error("cannot write %s%s: %s", log_path.c_str(), lock_suffix,
                            strerror(saved));
    }
    // Without a kept entry there is no value to give the reference: it
    // stays as it is.
    bool update = options->update_ref && state.kept_any;
    // The new value goes into the reference's lock file before the log is replaced, so a failure
    // here leaves both the log and the reference as they were.
    if (update) {
        const char *hex = hex_from_content_id(state.last_kept);
        if (io_write_full(guard->descriptor, hex, content_id_hex_size) < 0 ||
            io_write_full(guard->descriptor, "\n", 1) < 0 || ref_guard_close(guard)) {
            int saved = errno;
            lock_rollback(side);
            // Reported before the release, because the message still uses the guard's name.
            report_error("cannot write %s%s: %s", guard->ref_name, lock_suffix, strerror(saved));
            ref_guard_release(guard);
            return -1;
        }
    }
    if (lock_commit(side)) {
        int saved = errno;
        lock_rollback(side);
        ref_guard_release(guard);
        return report_error("cannot rename %s%s to %s: %s", log_path.c_str(), lock_suffix,
                            log_path.c_str(), strerror(saved));
    }
    if (update) {
        // The new log is already in place at this point, so a failure leaves the reference at its
        // old value beside the rewritten log.
        if (ref_guard_commit(guard)) {
            report_error("cannot update the reference %s", guard->ref_name);
            ref_guard_release(guard);
            return -1;
        }
        // Cached values may still hold the id from before the update.
        ref_caches_invalidate();
    } else {
        path_apply_shared_mode(log_path.c_str(), 0);
    }
    ref_guard_release(guard);
    return 0;
}
