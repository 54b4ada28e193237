/*
 * Lists, fetches and pushes references by running rsync on the files of another repository.
 * copy_attach vets the URL and sets the three operations on the channel; these later take the path
 * from the same URL without checking it again. Listing copies reference files into a scratch
 * directory and parses them there, and a push does so both before and after it writes. Objects go
 * straight between object directories, in a push ahead of the references. One process-wide slot
 * remembers the scratch directory for cleanup, so one must be removed before the next is made.
 */
#include "exchange/transport/copy_transport.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/files/io.h"
#include "base/files/path.h"
#include "base/files/signal_cleanup.h"
#include "base/files/temp_file.h"
#include "base/locations/repo_locations.h"
#include "base/process/run_command.h"
#include "base/repo/setup.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/text_buf.h"
#include "exchange/clone/object_copy.h"
#include "exchange/ids/history_check.h"
#include "exchange/push/push_match.h"
#include "exchange/transport/transport.h"
#include "exchange/wire/side_band.h"
#include "objects/store/object_store.h"
#include "platform/platform.h"
#include "refs/names/ref_names.h"
#include "refs/store/ref_store.h"
#include "refs/store/ref_symbolic.h"

const char copy_url_prefix[] = "rsync:";
const char copy_url_scheme[] = "rsync://";

namespace {

const char copy_program[] = "rsync";
const char refs_suffix[] = "/refs";
const char packed_suffix[] = "/packed-refs";
const char head_suffix[] = "/HEAD";
const char objects_suffix[] = "/objects";
const char scratch_template[] = "/rsync-scratch-XXXXXX";

// Only object files travel: the fan-out directories with their loose
// objects and the packs with their indexes. The "info" area (borrowed
// object stores, pack lists) never does, whichever way the copy goes.
const char *const object_filters[] = {
    "--exclude=/info/",
    "--include=/pack/",
    "--include=/pack/pack-*.pack",
    "--include=/pack/pack-*.idx",
    "--exclude=/pack/*",
    "--exclude=/*/*/",
    "--include=/[0-9a-f][0-9a-f]/",
    "--include=/[0-9a-f][0-9a-f]/[0-9a-f]*",
    "--exclude=*",
    nullptr,
};

const char not_written_text[] = "the other side does not hold the new value";
const char changed_text[] = "changed on the other side during the push";
const char objects_failed_text[] = "the objects could not be copied";
const char bad_name_text[] = "not a valid reference name";

// Either case yields an option, so callers can put the result straight into an argument list:
// verbosity 0 gives --quiet, 1 gives --verbose.
const char *verbosity_option(const xfer_channel *channel)
{
    return channel->verbosity < 1 ? "--quiet" : "--verbose";
}

// A local path as rsync must see it: one without a '/' before a ':' would
// name another host.
std::string local_argument(const char *path)
{
    if (path[0] == '/')
        return path;
    // "a:b" becomes "./a:b", where the '/' now comes before the ':', and a name such as "-x" no
    // longer looks like an option.
    return std::string("./") + path;
}

// Runs rsync with the arguments (no shell); its output goes where our
// errors go. Its exit status, or -1 when it could not be started.
int run_copy(const std::vector<std::string> &arguments)
{
    // The vector points into the strings of arguments, which must therefore stay unchanged until
    // the child has run; the null entry marks its end.
    std::vector<const char *> argv;
    argv.push_back(copy_program);
    for (const std::string &argument : arguments)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    int status = proc_run_argv(argv.data(), run_no_stdin | run_stdout_to_stderr);
    // A failed start is reported here. A non-zero exit status is left to the caller, which knows
    // what was being copied.
    if (status < 0)
        report_error("could not run %s", copy_program);
    return status;
}

void add_object_filters(std::vector<std::string> &arguments)
{
    for (const char *const *filter = object_filters; *filter; filter++)
        arguments.push_back(*filter);
}

// Declared ahead of its definition because the exit cleanup below needs it.
int remove_entry(const std::string &path);

// The scratch directory in use, removed however the process ends.
std::string *live_scratch;

// An empty string means that no scratch directory is in use, so running this a second time, or
// after remove_scratch, does nothing.
void remove_live_scratch()
{
    if (live_scratch && !live_scratch->empty()) {
        remove_entry(*live_scratch);
        live_scratch->clear();
    }
}

void remove_live_scratch_on_signal(int signal)
{
    remove_live_scratch();
    // This handler is taken off before the signal is raised again, so that the signal reaches
    // whatever was installed earlier and does not come back here.
    sigstack_pop(signal);
    raise(signal);
}

// A new scratch directory under the repository directory (under the
// temporary directory outside a repository); fatal when none can be made.
std::string make_scratch()
{
    // The handlers are registered once, on first use; later calls just change the string they look
    // at. The string is not freed, so it can still be read while the process exits.
    if (!live_scratch) {
        live_scratch = new std::string;
        std::atexit(remove_live_scratch);
        sigstack_push_common(remove_live_scratch_on_signal);
    }
    // The startup record may be absent, and a value other than 1 counts as being outside a
    // repository.
    bool in_repo = startup_record_ptr && startup_record_ptr->inside_repository == 1;
    std::string base;
    if (in_repo) {
        base = repo_dir_path();
    } else {
        const char *tmp = win_env_get(temp_dir_variable);
        // An environment variable that is set but empty is treated like one that is not set.
        base = tmp && *tmp ? tmp : temp_dir_default;
    }
    std::string name = base + scratch_template;
    // The template is copied into a writable, null-terminated buffer because temp_make_dir
    // replaces the X characters in place; afterwards the buffer holds the real name.
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    if (temp_make_dir(buffer.data()))
        fatal_errno_exit("could not make a scratch directory in '%s'", base.c_str());
    *live_scratch = buffer.data();
    return buffer.data();
}

// Removes what path names, a directory with everything in it; links are
// removed as files, never followed. 0, or -1.
int remove_entry(const std::string &path)
{
    file_status st;
    if (win_stat_nofollow(path.c_str(), &st))
        return -1;
    if ((st.mode & file_type_mask) != file_type_directory)
        return win_remove_file(path.c_str());
    // The names are gathered and the stream closed before anything is removed, so entries do not
    // vanish under the listing and deep trees do not keep a stream open per level.
    std::vector<std::string> names;
    if (dir_stream *stream = win_dir_open(path.c_str())) {
        while (dir_entry *entry = win_dir_next_entry(stream))
            if (strcmp(entry->name, ".") && strcmp(entry->name, ".."))
                names.push_back(entry->name);
        win_dir_close(stream);
    }
    // One entry that cannot be removed does not stop the others; the failure is kept for the
    // return value.
    int result = 0;
    for (const std::string &name : names)
        if (remove_entry(path + "/" + name))
            result = -1;
    return win_remove_dir(path.c_str()) ? -1 : result;
}

// Requires an earlier make_scratch, which allocates the string behind live_scratch. A directory
// that cannot be removed costs a warning and does not change the result of the transfer.
void remove_scratch(const std::string &path)
{
    // The slot is emptied first so that the exit handler does not go after the same directory
    // again.
    live_scratch->clear();
    if (remove_entry(path))
        report_warning("could not remove the scratch directory '%s'", path.c_str());
}

// Names from the other side may hold control characters, so messages use this cleaned copy while
// lookups keep the original bytes.
std::string shown_name(const std::string &name)
{
    std::string shown = name;
    band_sanitize_text(shown.data(), shown.size());
    return shown;
}

// The prefix is tested as well as the syntax, because a packed line can carry a well-formed name
// outside the reference tree, such as "HEAD".
bool acceptable_name(const std::string &name)
{
    if (ref_check_name(name.c_str()) == ref_name_valid &&
        !strncmp(name.c_str(), ref_top_prefix, strlen(ref_top_prefix)))
        return true;
    report_warning("ignoring a reference with a bad name from the other side: '%s'",
                   shown_name(name).c_str());
    return false;
}

// The value of a copied loose file: exactly 40 hex digits, then nothing or
// a newline.
bool read_loose_value(const std::string &path, content_id *id)
{
    int fd = win_open_path(path.c_str(), O_RDONLY | compat_open_binary, 0);
    if (fd < 0)
        return false;
    // The buffer has room for one byte more than the longest valid file (40 digits and a newline),
    // so a read of 42 bytes shows that the file is too long without reading the rest.
    char text[content_id_hex_size + 2];
    long got = io_read_full(fd, text, sizeof text);
    compat_close_descriptor(fd);
    if (got < static_cast<long>(content_id_hex_size) ||
        got > static_cast<long>(content_id_hex_size) + 1)
        return false;
    // With 41 bytes the last must be the newline: 40 digits followed by "0" are refused here.
    if (got == static_cast<long>(content_id_hex_size) + 1 && text[content_id_hex_size] != '\n')
        return false;
    // Overwrites the newline, or the unused byte after 40 digits, so that the hex parser gets a
    // terminated string.
    text[content_id_hex_size] = '\0';
    return !hex_to_content_id(text, id->hash);
}

// Walks the copied tree below dir + name without following links; regular
// files become entries of found.
void read_loose_tree(const std::string &dir, const std::string &name,
                     std::map<std::string, content_id> &found)
{
    std::string path = dir + "/" + name;
    dir_stream *stream = win_dir_open(path.c_str());
    // A directory that is missing or cannot be opened simply contributes no references.
    if (!stream)
        return;
    // The stream is closed before the recursion below, and the set gives a fixed order, so
    // warnings come out in the same order whatever the file system returns.
    std::set<std::string> entries;
    while (dir_entry *entry = win_dir_next_entry(stream))
        if (strcmp(entry->name, ".") && strcmp(entry->name, ".."))
            entries.insert(entry->name);
    win_dir_close(stream);
    for (const std::string &entry : entries) {
        // The path relative to dir is also the reference name: "refs", then "refs/heads", then
        // "refs/heads/plain".
        std::string child = name + "/" + entry;
        file_status st;
        if (win_stat_nofollow((dir + "/" + child).c_str(), &st))
            continue;
        unsigned type = st.mode & file_type_mask;
        if (type == file_type_directory) {
            read_loose_tree(dir, child, found);
            continue;
        }
        // The type is tested first, so a symbolic link is passed over without a warning about its
        // name.
        if (type != file_type_regular || !acceptable_name(child))
            continue;
        content_id id;
        if (read_loose_value(dir + "/" + child, &id))
            found[child] = id;
        else
            report_warning("ignoring reference '%s' of the other side: not an object id",
                           shown_name(child).c_str());
    }
}

// The copied head file: a detached id, or the name of a listed reference
// (the entry then names it as its target); null for anything else.
remote_ref *read_head(const std::string &dir, const std::map<std::string, content_id> &found)
{
    std::string path = dir + "/" + ref_head_name;
    file_status st;
    // The file type is checked without following links, so a head that is a symbolic link is not
    // read.
    if (win_stat_nofollow(path.c_str(), &st) || (st.mode & file_type_mask) != file_type_regular)
        return nullptr;
    content_id id;
    // A detached head is tried first; a file that fails as an id is then read again as a symbolic
    // reference.
    if (read_loose_value(path, &id)) {
        remote_ref *head = remote_ref_make(ref_head_name);
        head->old_id = id;
        return head;
    }
    text_buf text;
    tbuf_setup(&text, 0);
    remote_ref *head = nullptr;
    const size_t prefix = strlen(ref_symbolic_prefix);
    // The limit of 1024 bytes and the required prefix keep arbitrary file contents from being
    // taken as a reference name.
    if (tbuf_read_path(&text, path.c_str(), 0) >= 0 && text.length < 1024 &&
        !strncmp(text.data, ref_symbolic_prefix, prefix)) {
        // Strips the final newline, which would otherwise become part of the name and make the
        // lookup fail.
        tbuf_trim_end(&text);
        const char *name = text.data + prefix;
        while (*name == ' ')
            name++;
        // The name is used just as a key into the references already read, not as a path, so
        // "../../etc/passwd" finds nothing and opens nothing.
        auto target = found.find(name);
        if (target != found.end()) {
            head = remote_ref_make(ref_head_name);
            head->old_id = target->second;
            head->symbolic_target = mem_dup_text(target->first.c_str());
        }
    }
    tbuf_free_data(&text);
    return head;
}

// Lists the other side's references (with its head when asked) through a
// scratch copy: 0, or -1 when a copy failed (reported).
int read_peer_refs(xfer_channel *channel, bool with_head, remote_ref **list)
{
    *list = nullptr;
    // copy_attach has refused URLs for which this would be null, so the string can be built
    // directly.
    std::string path = copy_url_path(channel->url);
    std::string scratch = make_scratch();
    int result = 0;
    // The source has no trailing '/', so rsync creates "refs" itself inside the scratch directory,
    // where copy_read_refs looks for it. The packed file and the head are copied with
    // --ignore-missing-args because a repository may lack a packed file, and a missing one must
    // not count as a failed copy.
    if (run_copy({verbosity_option(channel), "--recursive", "--", path + refs_suffix,
                  local_argument(scratch.c_str()) + "/"})) {
        report_error("could not copy the references of '%s'", path.c_str());
        result = -1;
    } else if (run_copy({verbosity_option(channel), "--ignore-missing-args", "--",
                         path + packed_suffix, local_argument(scratch.c_str()) + "/"})) {
        report_error("could not copy the packed references of '%s'", path.c_str());
        result = -1;
    } else if (with_head && run_copy({verbosity_option(channel), "--ignore-missing-args", "--",
                                      path + head_suffix, local_argument(scratch.c_str()) + "/"})) {
        report_error("could not copy the head of '%s'", path.c_str());
        result = -1;
    } else {
        *list = copy_read_refs(scratch.c_str());
    }
    // Reached after success and failure alike; the list holds its own data and does not need the
    // files any more.
    remove_scratch(scratch);
    return result;
}

// The head is asked for when fetching but not when pushing. A failed listing ends the process, so
// a null result means an empty list and not an error.
remote_ref *copy_get_refs(xfer_channel *channel, int for_push)
{
    remote_ref *list;
    if (read_peer_refs(channel, !for_push, &list))
        fatal_exit("could not list the references of '%s'", copy_url_path(channel->url));
    return list;
}

// The names in the object directory's pack directory.
std::set<std::string> pack_dir_names(const std::string &object_dir)
{
    std::set<std::string> names;
    std::string path = object_dir + "/pack";
    if (dir_stream *stream = win_dir_open(path.c_str())) {
        while (dir_entry *entry = win_dir_next_entry(stream))
            names.insert(entry->name);
        win_dir_close(stream);
    }
    return names;
}

// Checks the packs that arrived (named in the pack directory now but not
// before); a damaged one is removed with its index: 0, or -1.
int check_new_packs(const std::string &object_dir, const std::set<std::string> &before)
{
    int result = 0;
    const std::string dir = object_dir + "/pack/";
    for (const std::string &name : pack_dir_names(object_dir)) {
        // Indexes drive the check, and those present before the copy are skipped: "pack-1.idx" is
        // 10 characters long, and dropping the last 4 gives the stem shared with "pack-1.pack".
        if (before.count(name) || name.size() <= 4 || name.compare(name.size() - 4, 4, ".idx"))
            continue;
        std::string index = dir + name;
        // Beyond the checksums, every object of a pack from elsewhere is
        // inflated and hashed, as if it had come over the wire.
        const char *verify[] = {"verify-pack", "--", index.c_str(), nullptr};
        // The in-process check runs first and the child process is started just when it passes;
        // the pack is kept if both return 0.
        if (!repocopy_verify_pack(index.c_str(), 1) &&
            !proc_run_argv(verify, run_own_command | run_no_stdin))
            continue;
        report_error("the pack '%s' copied from the other side is damaged", index.c_str());
        result = -1;
        std::string pack = dir + name.substr(0, name.size() - 4) + ".pack";
        // The pack file goes too unless it was here before the copy, in which case just the new
        // index is removed.
        if (!before.count(name.substr(0, name.size() - 4) + ".pack"))
            win_remove_file(pack.c_str());
        win_remove_file(index.c_str());
    }
    return result;
}

// Leaves the references alone and reports through its result: 0, a positive rsync exit status, or
// -1 for a failed start, a damaged pack or an incomplete history.
int copy_fetch(xfer_channel *channel, int count, remote_ref **refs)
{
    std::string path = copy_url_path(channel->url);
    std::string object_dir = repo_object_dir_path();
    // Must be taken before rsync runs, since the new packs are found by comparing against it.
    std::set<std::string> before = pack_dir_names(object_dir);
    // With --ignore-existing the copy can add files to our object directory but does not replace
    // one that is already there.
    std::vector<std::string> arguments = {verbosity_option(channel), "--recursive",
                                          "--ignore-existing"};
    add_object_filters(arguments);
    arguments.push_back("--");
    arguments.push_back(path + objects_suffix + "/");
    arguments.push_back(local_argument(object_dir.c_str()) + "/");
    int status = run_copy(arguments);
    if (status) {
        report_error("could not copy the objects of '%s'", path.c_str());
        // An interrupted copy may already have delivered packs, so they are checked, and damaged
        // ones removed, even though the fetch has failed.
        check_new_packs(object_dir, before);
        return status < 0 ? -1 : status;
    }
    if (check_new_packs(object_dir, before))
        return -1;
    std::vector<content_id> ids;
    for (int i = 0; i < count; i++)
        ids.push_back(refs[i]->old_id);
    // A copy that succeeded shows that the files arrived, not that they suffice, so the history is
    // walked from the wanted ids.
    if (!ids_history_complete(ids.data(), ids.size())) {
        report_error("the objects copied from '%s' do not hold the whole history of what "
                     "was asked for (the other side may borrow objects from elsewhere)",
                     path.c_str());
        return -1;
    }
    return 0;
}

// The reference owns its text: the old one is freed and the new one duplicated, so literals can be
// passed. A null text leaves none.
void set_failure(remote_ref *ref, int status, const char *text)
{
    ref->push_status = status;
    free(ref->status_text);
    ref->status_text = text ? mem_dup_text(text) : nullptr;
}

const remote_ref *find_ref(const remote_ref *list, const char *name)
{
    for (; list; list = list->next)
        if (!strcmp(list->name, name))
            return list;
    return nullptr;
}

// Writes the 40 hex digits and a newline of every reference of writes
// into scratch: 0, or -1 (reported).
int write_ref_files(const std::string &scratch, const std::vector<remote_ref *> &writes)
{
    for (remote_ref *ref : writes) {
        std::string path = scratch + "/" + ref->name;
        // This gives 41 bytes, the form that read_loose_value accepts when the references are read
        // back.
        std::string value = std::string(hex_from_content_id(ref->new_id)) + "\n";
        if (path_make_parent_dirs_copy(path.c_str())) {
            report_error("could not make the directories of '%s'", path.c_str());
            return -1;
        }
        // O_EXCL makes an existing file an error; the scratch directory is fresh, so a clash would
        // mean that two references share a path.
        int fd =
            win_open_path(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | compat_open_binary, 0666);
        bool written = fd >= 0 && io_write_full(fd, value.data(), value.size()) ==
                                      static_cast<long>(value.size());
        // A close can report a delayed write error, so it counts as a failed write.
        if (fd >= 0 && compat_close_descriptor(fd))
            written = false;
        if (!written) {
            report_error("could not write '%s': %s", path.c_str(), strerror(errno));
            return -1;
        }
    }
    return 0;
}

// Outcomes are recorded per reference in push_status. The return value tells whether the copies
// and listings worked, so 0 can go together with references that were refused.
int copy_push_refs(xfer_channel *channel, remote_ref *list, unsigned flags)
{
    if (flags & xfer_push_mirror) {
        report_error("the copy-program transport cannot mirror a repository");
        return -1;
    }
    std::vector<remote_ref *> writes;
    for (remote_ref *ref = list; ref; ref = ref->next) {
        // References without a counterpart to push, and those already decided earlier, keep their
        // status.
        if (!ref->peer || ref->push_status != push_status_none)
            continue;
        // Copying files can add or replace them but not take one away, so deletions are turned
        // down before anything runs.
        if (ref->flags & remote_ref_deletion) {
            ref->push_status = push_status_no_delete;
            continue;
        }
        // The name becomes a path below the scratch directory and then on the other side, so it
        // has to pass the name rules first.
        if (ref_check_name(ref->name) != ref_name_valid ||
            strncmp(ref->name, ref_top_prefix, strlen(ref_top_prefix))) {
            set_failure(ref, push_status_remote_rejected, bad_name_text);
            continue;
        }
        writes.push_back(ref);
    }
    if (writes.empty())
        return 0;
    // A dry run stops before rsync is started, so its "ok" covers just the checks made so far.
    if (flags & xfer_push_dry_run) {
        for (remote_ref *ref : writes)
            ref->push_status = push_status_ok;
        return 0;
    }

    std::string path = copy_url_path(channel->url);
    std::vector<std::string> arguments = {verbosity_option(channel), "--recursive",
                                          "--ignore-existing"};
    add_object_filters(arguments);
    arguments.push_back("--");
    arguments.push_back(local_argument(repo_object_dir_path()) + "/");
    // Objects we borrow go too: the other side does not borrow them.
    odb_load_alternates();
    // Every alternate becomes one more source of the same rsync run. The destination has to be
    // appended after this call, because rsync takes the last path as the target.
    odb_for_each_alternate(
        [](alt_object_dir *alternate, void *data) {
            std::string directory(alternate->base,
                                  static_cast<size_t>(alternate->name - alternate->base));
            static_cast<std::vector<std::string> *>(data)->push_back(
                local_argument(directory.c_str()));
            return 0;
        },
        &arguments);
    arguments.push_back(path + objects_suffix + "/");
    // Objects go first, so that a failure here leaves the other side's references as they were and
    // no new value is written ahead of its objects.
    if (run_copy(arguments)) {
        report_error("could not copy the objects to '%s'", path.c_str());
        for (remote_ref *ref : writes)
            set_failure(ref, push_status_remote_rejected, objects_failed_text);
        return -1;
    }

    // The decisions were made against what the other side held when the
    // push began; a reference that moved since is left alone.
    remote_ref *now = nullptr;
    // No reference has been written yet, but the state of the other side is unknown, so the
    // entries are marked as still awaiting a report.
    if (read_peer_refs(channel, false, &now)) {
        for (remote_ref *ref : writes)
            set_failure(ref, push_status_expecting_report, nullptr);
        return -1;
    }
    std::vector<remote_ref *> unchanged;
    for (remote_ref *ref : writes) {
        const remote_ref *current = find_ref(now, ref->name);
        // A reference missing on the other side counts as the zero id, so creating one passes when
        // old_id is zero and fails if somebody else has created it meanwhile.
        content_id held = current ? current->old_id : content_id{};
        if (content_id_compare(held, ref->old_id))
            set_failure(ref, push_status_remote_rejected, changed_text);
        else
            unchanged.push_back(ref);
    }
    remote_ref_free_list(now);
    if (unchanged.empty())
        return 0;

    int result = 0;
    std::string scratch = make_scratch();
    if (write_ref_files(scratch, unchanged)) {
        // --ignore-times is needed because rsync normally skips files whose size and time agree,
        // and loose reference files all have the same 41 bytes. The trailing '/' on the source
        // merges its "refs" tree into the other side's own.
        result = -1;
    } else if (run_copy({verbosity_option(channel), "--recursive", "--ignore-times", "--",
                         local_argument(scratch.c_str()) + "/", path + "/"})) {
        report_error("could not copy the references to '%s'", path.c_str());
        // Not returned at once: rsync may have written some references before failing, and the
        // listing below finds out which.
        result = -1;
    }
    remove_scratch(scratch);

    // What counts is what the other side holds afterwards.
    remote_ref *after = nullptr;
    if (read_peer_refs(channel, false, &after)) {
        for (remote_ref *ref : unchanged)
            set_failure(ref, push_status_expecting_report, nullptr);
        return -1;
    }
    for (remote_ref *ref : unchanged) {
        const remote_ref *current = find_ref(after, ref->name);
        // A match counts as success even if the copy reported an error, though the function then
        // still returns -1.
        if (current && !content_id_compare(current->old_id, ref->new_id))
            ref->push_status = push_status_ok;
        else
            set_failure(ref, push_status_remote_rejected, not_written_text);
    }
    remote_ref_free_list(after);
    return result;
}

} // namespace

const char *copy_url_path(const char *url)
{
    if (!strncmp(url, copy_url_scheme, strlen(copy_url_scheme)))
        return url;
    if (!strncmp(url, copy_url_prefix, strlen(copy_url_prefix)))
        return url + strlen(copy_url_prefix);
    return nullptr;
}

const char *copy_path_refusal(const char *path)
{
    if (!*path)
        return "it is empty";
    if (path[0] == '-')
        return "it begins with '-'";
    if (!strncmp(path, copy_url_scheme, strlen(copy_url_scheme))) {
        const char *host = path + strlen(copy_url_scheme);
        // The host part ends at the first '/', so an '@' later in the path is not mistaken for the
        // end of a user name.
        const char *end = host + strcspn(host, "/");
        const char *at =
            static_cast<const char *>(memchr(host, '@', static_cast<size_t>(end - host)));
        if (host[0] == '-' || (at && at[1] == '-'))
            return "its user or host begins with '-'";
        return nullptr;
    }
    // "[user@]host:path" and "[user@]host::module": rsync starts a remote
    // shell for the first, whose options must not come from the URL.
    const char *colon = strchr(path, ':');
    const char *slash = strchr(path, '/');
    // A ':' makes the path remote just when no '/' comes before it: "host:repo" is remote,
    // "dir/a:b" is local. A host without a user that begins with '-' was already refused by the
    // test of the first character.
    if (colon && (!slash || colon < slash)) {
        const char *at =
            static_cast<const char *>(memchr(path, '@', static_cast<size_t>(colon - path)));
        if (at && at[1] == '-')
            return "its user or host begins with '-'";
    }
    return nullptr;
}

// Must run before the channel's operations are used, since they rely on the URL having passed
// here.
void copy_attach(xfer_channel *channel)
{
    const char *path = copy_url_path(channel->url);
    const char *refusal = path ? copy_path_refusal(path) : "it is not a copy-program URL";
    if (refusal) {
        // The message shows a cleaned copy, leaving the channel's own URL unchanged.
        std::string shown = channel->url;
        band_sanitize_text(shown.data(), shown.size());
        fatal_exit("refusing the URL '%s': %s", shown.c_str(), refusal);
    }
    channel->get_refs = copy_get_refs;
    channel->fetch = copy_fetch;
    channel->push_refs = copy_push_refs;
}

remote_ref *copy_read_refs(const char *dir)
{
    std::map<std::string, content_id> found;
    // Loose files are read before the packed file, so the test for names already found lets the
    // loose value win.
    read_loose_tree(dir, ref_top_dir_name, found);
    std::string packed = std::string(dir) + "/" + ref_packed_file_name;
    file_status st;
    // The type is checked without following links, so a packed file that is a symbolic link is
    // ignored.
    if (!win_stat_nofollow(packed.c_str(), &st) &&
        (st.mode & file_type_mask) == file_type_regular) {
        if (FILE *stream = fopen(packed.c_str(), "rb")) {
            ref_node *nodes = ref_packed_parse(stream);
            fclose(stream);
            for (ref_node *node = nodes; node; node = node->next)
                if (!found.count(node->name) && acceptable_name(node->name))
                    found[node->name] = node->id;
            ref_list_free(nodes);
        }
    }
    remote_ref *list = nullptr;
    // tail points at the link to fill next, so entries are appended without walking the list and
    // the first needs no special case.
    remote_ref **tail = &list;
    // The head goes in front, and the map then delivers the rest in byte order; "HEAD" sorts
    // before "refs/", so the list stays sorted by name.
    if (remote_ref *head = read_head(dir, found)) {
        *tail = head;
        tail = &head->next;
    }
    for (const auto &[name, id] : found) {
        remote_ref *ref = remote_ref_make(name.c_str());
        ref->old_id = id;
        *tail = ref;
        tail = &ref->next;
    }
    return list;
}
