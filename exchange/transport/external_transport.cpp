#include "exchange/transport/external_transport.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <unordered_set>
#include <vector>

#include "base/files/io.h"
#include "base/locations/repo_locations.h"
#include "base/env/exec_path.h"
#include "base/process/run_command.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/hex.h"
#include "base/text/text_buf.h"
#include "exchange/ids/history_check.h"
#include "exchange/push/push_match.h"
#include "exchange/push/send_pack.h"
#include "exchange/remote/remote.h"
#include "exchange/transport/transport.h"
#include "exchange/wire/side_band.h"
#include "objects/commit/commit.h"
#include "objects/commit/shallow.h"
#include "objects/pack/pack_read.h"
#include "objects/pack/pack_write.h"
#include "objects/records/object_table.h"
#include "objects/store/object_store.h"
#include "objects/store/local_env.h"
#include "platform/platform.h"
#include "refs/names/ref_names.h"
#include "refs/store/ref_store.h"

namespace {

const char program_prefix[] = "vok-remote-";
const char upload_service[] = "vok-upload-pack";
const char receive_service[] = "vok-receive-pack";
const char peeled_suffix[] = "^{}";
const char have_word[] = "have ";
const char depth_word[] = "depth ";
const char shallow_prefix[] = "shallow ";
const char depth_option[] = "depth";

// The longest line an answer may hold.
constexpr size_t line_limit = 8192;

constexpr unsigned can_connect = 1;
constexpr unsigned can_list = 2;
constexpr unsigned can_fetch = 4;
constexpr unsigned can_push = 8;
constexpr unsigned can_have = 16;
constexpr unsigned can_depth = 32;

struct capability_word {
    const char *word;
    unsigned bit;
};

const capability_word capability_words[] = {
    {"connect", can_connect}, {"list", can_list}, {"fetch", can_fetch}, {"push", can_push},
    {"have", can_have},       {"depth", can_depth}};

struct external_backend {
    std::string name;    // "vok-remote-NAME", as messages show it
    std::string program; // its path
    std::string remote_name;
    std::string address;
    std::vector<const char *> argv;
    unsigned capabilities;
    // The run going on (none: a null child): the program, the end its
    // commands go to and the end its answers come from.
    child_spec *child;
    int in;
    int out;
    // A run ended with a failure, which was reported.
    bool failed;
    // The depth asked for (0: whole history); set only for a program that
    // offers "depth".
    int depth;
};

external_backend *backend_of(xfer_channel *channel)
{
    return static_cast<external_backend *>(channel->backend);
}

std::string shown(const std::string &text)
{
    std::string result = text;
    band_sanitize_text(result.data(), result.size());
    return result;
}

[[noreturn]] void broke(const external_backend *data, const std::string &what)
{
    fatal_exit("transport program '%s' broke the protocol: %s", data->name.c_str(), what.c_str());
}

// Closes the run's ends and waits for its program: its exit status.
int finish_run(external_backend *data)
{
    if (!data->child)
        return 0;
    if (data->in >= 0)
        compat_close_descriptor(data->in);
    if (data->out >= 0)
        compat_close_descriptor(data->out);
    child_spec *child = data->child;
    data->child = nullptr;
    data->in = -1;
    data->out = -1;
    int status = proc_wait(child);
    free(child);
    return status;
}

[[noreturn]] void failed(const external_backend *data, int status)
{
    fatal_exit("transport program '%s' failed (exit status %d)", data->name.c_str(), status);
}

// finish_run for a run that must have ended well: fatal otherwise.
void finish_run_or_die(external_backend *data)
{
    int status = finish_run(data);
    if (status)
        failed(data, status);
}

// The program stopped reading or writing in the middle of command: fatal,
// naming its exit status when it failed.
[[noreturn]] void ended(external_backend *data, const std::string &command)
{
    finish_run_or_die(data);
    broke(data, "it ended in the middle of '" + command + "'");
}

void send(external_backend *data, const std::string &text, const std::string &command)
{
    if (io_write_full(data->in, text.data(), text.size()) != static_cast<long>(text.size()))
        ended(data, command);
}

// One line of the answer to command, without its line feed. Read a byte at
// a time: after the answer to "connect" the stream belongs to the other
// side's program, and after the last "fetch" line the pack follows.
std::string read_line(external_backend *data, const std::string &command)
{
    std::string line;
    for (;;) {
        char c;
        long got = io_read_retry(data->out, &c, 1);
        if (got < 0)
            fatal_errno_exit("could not read the answer of transport program '%s'",
                             data->name.c_str());
        if (got == 0)
            ended(data, command);
        if (c == '\n')
            return line;
        if (line.size() >= line_limit)
            broke(data, "a line of its answer to '" + command + "' is too long");
        line.push_back(c);
    }
}

// Starts a run of the program and reads its capabilities.
void start_run(external_backend *data)
{
    child_spec *child = static_cast<child_spec *>(mem_alloc_zeroed(1, sizeof(child_spec)));
    child->argv = data->argv.data();
    child->in = -1;
    child->out = -1;
    child->environment_changes = local_env_names;
    if (proc_start(child)) {
        free(child);
        fatal_errno_exit("could not start transport program '%s'", data->program.c_str());
    }
    data->child = child;
    data->in = child->in;
    data->out = child->out;
    const std::string command = "capabilities";
    send(data, command + "\n", command);
    unsigned found = 0;
    for (std::string line = read_line(data, command); !line.empty();
         line = read_line(data, command)) {
        unsigned bit = 0;
        for (const capability_word &entry : capability_words)
            if (line == entry.word)
                bit = entry.bit;
        if (!bit)
            broke(data, "unknown capability '" + shown(line) + "'");
        found |= bit;
    }
    data->capabilities = found;
}

// A run that can take command next: the one going on, or a new one that
// must still offer what the first offered.
void ensure_run(external_backend *data, unsigned needed)
{
    if (data->child)
        return;
    start_run(data);
    if (!(data->capabilities & needed))
        broke(data, "a later run did not offer what the first one did");
}

child_spec *connect_open(xfer_channel *channel, int for_push, int fds[2])
{
    external_backend *data = backend_of(channel);
    ensure_run(data, can_connect);
    const std::string command =
        std::string("connect ") + (for_push ? receive_service : upload_service);
    send(data, command + "\n", command);
    std::string answer = read_line(data, command);
    if (!answer.empty())
        broke(data, "unexpected answer '" + shown(answer) + "' to '" + command + "'");
    // The run is the connection's now.
    child_spec *child = data->child;
    fds[0] = data->out;
    fds[1] = data->in;
    data->child = nullptr;
    data->in = -1;
    data->out = -1;
    return child;
}

int connect_finish(xfer_channel *channel, child_spec *connection)
{
    external_backend *data = backend_of(channel);
    if (!connection)
        return 0;
    int status = proc_wait(connection);
    free(connection);
    if (status) {
        report_error("transport program '%s' failed (exit status %d)", data->name.c_str(), status);
        data->failed = true;
    }
    return status;
}

const xfer_connector program_connector = {connect_open, connect_finish};

// Ends the run left over and frees the record: 0, or -1 when a run failed.
int release(xfer_channel *channel)
{
    external_backend *data = backend_of(channel);
    int status = finish_run(data);
    if (status)
        report_error("transport program '%s' failed (exit status %d)", data->name.c_str(), status);
    bool any_failed = status || data->failed;
    delete data;
    channel->backend = nullptr;
    return any_failed ? -1 : 0;
}

int connect_disconnect(xfer_channel *channel)
{
    xfer_native_disconnect(channel);
    return release(channel);
}

remote_ref *lines_list(xfer_channel *channel, int for_push)
{
    external_backend *data = backend_of(channel);
    if (for_push && !(data->capabilities & can_push))
        fatal_exit("transport program '%s' cannot push", data->name.c_str());
    ensure_run(data, can_list);
    const std::string command = for_push ? "list for-push" : "list";
    send(data, command + "\n", command);
    remote_ref *list = nullptr;
    remote_ref **tail = &list;
    for (std::string line = read_line(data, command); !line.empty();
         line = read_line(data, command)) {
        remote_ref *ref = external_ref_from_line(line.c_str(), for_push);
        if (!ref)
            broke(data, "a bad reference line '" + shown(line) + "' in its answer to '" +
                            command + "'");
        *tail = ref;
        tail = &ref->next;
    }
    return list;
}

int lines_set_option(xfer_channel *channel, const char *name, const char *value)
{
    external_backend *data = backend_of(channel);
    if (strcmp(name, depth_option) || !(data->capabilities & can_depth))
        return 1;
    data->depth = value ? atoi(value) : 0;
    return 0;
}

int add_have(const char *name, const content_id &id, unsigned flags, void *haves)
{
    (void)name;
    (void)flags;
    std::vector<std::string> *lines = static_cast<std::vector<std::string> *>(haves);
    std::string line = std::string(have_word) + hex_from_content_id(id) + "\n";
    if (odb_has_object(id) && std::find(lines->begin(), lines->end(), line) == lines->end())
        lines->push_back(line);
    return 0;
}

// The "have" lines of a fetch: the tips of this repository's references,
// each once; none in a shallow repository asked for a depth, whose history
// behind its tips is cut where the program cannot see it.
std::string have_lines(const external_backend *data)
{
    if (!(data->capabilities & can_have) || (data->depth > 0 && shallow_load_file()))
        return "";
    std::vector<std::string> lines;
    ref_visit_all(add_have, &lines);
    std::string text;
    for (const std::string &line : lines)
        text += line;
    return text;
}

// The answer of a program that offers "depth", before its pack: a line
// "shallow ID" for each commit whose parents it left out, only when a
// depth was asked, then an empty line. The ids read.
std::vector<content_id> read_shallow_lines(external_backend *data)
{
    std::vector<content_id> ids;
    if (!(data->capabilities & can_depth))
        return ids;
    const size_t prefix = strlen(shallow_prefix);
    for (std::string line = read_line(data, "fetch"); !line.empty();
         line = read_line(data, "fetch")) {
        content_id id;
        if (line.compare(0, prefix, shallow_prefix) ||
            line.size() != prefix + content_id_hex_size ||
            hex_to_content_id(line.c_str() + prefix, id.hash) || content_id_is_null(id))
            broke(data, "a bad line '" + shown(line) + "' in its answer to 'fetch'");
        if (data->depth <= 0)
            broke(data, "a shallow line '" + shown(line) + "' though no depth was asked");
        ids.push_back(id);
    }
    return ids;
}

// The parents that the commit's own text names (the boundary's grafts hide
// them from the commit records), appended to *parents: false when the
// commit is not here.
bool stored_parents(const content_id &id, std::vector<content_id> *parents)
{
    int type = 0;
    unsigned long size = 0;
    char *text = static_cast<char *>(odb_read_object(id, &type, &size, nullptr));
    if (!text)
        return false;
    mem_owned_text release(text);
    if (type != obj_type_commit)
        return false;
    const size_t word = strlen(commit_parent_keyword);
    std::string_view rest(text, size);
    while (!rest.empty() && rest[0] != '\n') {
        size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        content_id parent;
        if (line.size() == word + content_id_hex_size && !line.compare(0, word, commit_parent_keyword) &&
            !hex_to_content_id(std::string(line.substr(word)).c_str(), parent.hash))
            parents->push_back(parent);
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return true;
}

// The ids as a set of their bytes.
std::unordered_set<std::string> id_set(const std::vector<content_id> &ids)
{
    std::unordered_set<std::string> set;
    for (const content_id &id : ids)
        set.insert(std::string(reinterpret_cast<const char *>(id.hash), content_id_size));
    return set;
}

// After a fetch that moves the boundary: walks the commits from the tips
// down to the new boundary by their stored parents. The parents of every
// old boundary commit met on the way (the history the program had to send
// behind it) go to *behind_old, for the history check to start from, since
// that check still sees the old boundary. False when a commit on the way
// is missing.
bool commits_down_to_boundary(const std::vector<content_id> &tips,
                              const std::vector<content_id> &old_boundary,
                              const std::vector<content_id> &new_boundary,
                              std::vector<content_id> *behind_old)
{
    std::unordered_set<std::string> old_set = id_set(old_boundary);
    std::unordered_set<std::string> seen = id_set(new_boundary);
    std::vector<content_id> pending = tips;
    while (!pending.empty()) {
        content_id id = pending.back();
        pending.pop_back();
        std::string key(reinterpret_cast<const char *>(id.hash), content_id_size);
        if (!seen.insert(key).second)
            continue;
        std::vector<content_id> parents;
        if (!stored_parents(id, &parents))
            return false;
        if (old_set.count(key))
            behind_old->insert(behind_old->end(), parents.begin(), parents.end());
        pending.insert(pending.end(), parents.begin(), parents.end());
    }
    return true;
}

// The "shallow ID" lines of a fetch with a depth into a shallow repository:
// its current boundary, behind which the program sends the history the
// depth asks for.
std::string shallow_request_lines(const external_backend *data)
{
    if (data->depth <= 0 || !shallow_load_file())
        return "";
    text_buf ids;
    tbuf_scope ids_scope(ids);
    commit_emit_shallow_ids(&ids);
    std::string text;
    for (size_t at = 0; at + content_id_hex_size <= ids.length; at += content_id_hex_size + 1)
        text += std::string(shallow_prefix) + std::string(ids.data + at, content_id_hex_size) + "\n";
    return text;
}

int lines_fetch(xfer_channel *channel, int count, remote_ref **refs)
{
    external_backend *data = backend_of(channel);
    if (!(data->capabilities & can_fetch))
        fatal_exit("transport program '%s' cannot fetch", data->name.c_str());
    ensure_run(data, can_fetch);
    int64_t shallow_noted = shallow_file_mtime();
    std::string request;
    for (int i = 0; i < count; i++)
        request += std::string("fetch ") + hex_from_content_id(refs[i]->old_id) + " " +
                   refs[i]->name + "\n";
    request += have_lines(data);
    request += shallow_request_lines(data);
    if (data->depth > 0)
        request += std::string(depth_word) + std::to_string(data->depth) + "\n";
    send(data, request + "\n", "fetch");
    std::vector<content_id> shallow = read_shallow_lines(data);
    std::vector<content_id> old_boundary;
    if (data->depth > 0 && shallow_load_file()) {
        text_buf old_lines;
        tbuf_scope old_scope(old_lines);
        commit_emit_shallow_ids(&old_lines);
        for (size_t at = 0; at + content_id_hex_size <= old_lines.length;
             at += content_id_hex_size + 1) {
            content_id old;
            if (!hex_to_content_id(old_lines.data + at, old.hash))
                old_boundary.push_back(old);
        }
    }

    // The indexer's strict check and the history check see the new
    // boundary, which reaches the shallow file only once both passed.
    std::string grafts;
    if (!shallow.empty()) {
        shallow_load_file();
        for (const content_id &id : shallow)
            shallow_register(id);
        text_buf lines;
        tbuf_scope lines_scope(lines);
        commit_emit_shallow_ids(&lines);
        grafts = shallow_write_temp_grafts(&lines, "vok-remote-grafts-XXXXXX");
    }
    std::string graft_setting = std::string(graft_file_variable) + "=" + grafts;
    const char *environment[] = {graft_setting.c_str(), nullptr};

    // The pack follows, to the end of the program's output.
    std::string keep = "--keep=" + data->name + " " + std::to_string(compat_process_id());
    std::vector<const char *> argv = {"index-pack", "--stdin", "--strict", keep.c_str()};
    if (channel->verbosity >= 0 && channel->progress)
        argv.push_back("-v");
    argv.push_back(nullptr);
    child_spec indexer;
    proc_spec_from_argv(&indexer, argv.data(), run_own_command);
    if (!grafts.empty())
        indexer.environment_changes = environment;
    indexer.in = data->out;
    data->out = -1;
    indexer.out = -1;
    if (proc_start(&indexer))
        fatal_errno_exit("could not start the pack indexer");
    channel->pack_lock_path = pack_read_keep_reply(indexer.out);
    compat_close_descriptor(indexer.out);
    int indexed = proc_wait(&indexer);
    int status = finish_run(data);
    bool refused = status || indexed || !channel->pack_lock_path;
    if (!refused)
        pack_rescan_list();
    const content_id *stranger = nullptr;
    for (const content_id &id : shallow)
        if (!refused && !stranger &&
            (!odb_has_object(id) || odb_object_type(id, nullptr) != obj_type_commit))
            stranger = &id;
    std::vector<content_id> ids;
    for (int i = 0; i < count; i++)
        ids.push_back(refs[i]->old_id);
    // Moving an old boundary deeper: the history behind it is checked too.
    bool walked = true;
    if (!refused && !stranger && !old_boundary.empty() && !shallow.empty()) {
        std::vector<content_id> behind_old;
        walked = commits_down_to_boundary(ids, old_boundary, shallow, &behind_old);
        ids.insert(ids.end(), behind_old.begin(), behind_old.end());
    }
    bool complete = !refused && !stranger && walked &&
                    ids_history_complete_with_grafts(ids.data(), ids.size(),
                                                     grafts.empty() ? nullptr : grafts.c_str());
    if (!grafts.empty())
        unlink(grafts.c_str());
    if (status)
        failed(data, status);
    if (refused)
        fatal_exit("the pack from transport program '%s' was refused", data->name.c_str());
    if (stranger)
        broke(data, std::string("its shallow line names ") + hex_from_content_id(*stranger) +
                        ", which is not a commit");
    if (!complete)
        fatal_exit("the objects from transport program '%s' do not hold the whole history of "
                   "what was asked for",
                   data->name.c_str());
    // The program's boundary replaces the old one, whose commits it has
    // now sent the history behind.
    if (data->depth > 0) {
        std::vector<std::string> seen;
        text_buf lines;
        tbuf_scope lines_scope(lines);
        for (const content_id &id : shallow) {
            std::string line = std::string(hex_from_content_id(id)) + "\n";
            if (std::find(seen.begin(), seen.end(), line) != seen.end())
                continue;
            seen.push_back(line);
            tbuf_append(&lines, line.data(), line.size());
        }
        if (shallow_write_file(&lines, shallow_noted))
            fatal_exit("could not write the new shallow file; no reference was updated");
    }
    return 0;
}

// Reads the answer to the push into the entries sent: 0, or -1 when one was
// rejected.
int read_push_report(external_backend *data, const std::vector<remote_ref *> &sent)
{
    int result = 0;
    for (std::string line = read_line(data, "push"); !line.empty();
         line = read_line(data, "push")) {
        bool ok = !line.compare(0, 3, "ok ");
        bool rejected = !line.compare(0, 9, "rejected ");
        std::string name = ok ? line.substr(3) : rejected ? line.substr(9) : "";
        std::string reason;
        if (rejected && name.find(' ') != std::string::npos) {
            reason = name.substr(name.find(' ') + 1);
            name.erase(name.find(' '));
        }
        remote_ref *ref = nullptr;
        for (remote_ref *candidate : sent)
            if (name == candidate->name)
                ref = candidate;
        if (!ref || ref->push_status != push_status_expecting_report)
            broke(data, "an unexpected line '" + shown(line) + "' in its answer to 'push'");
        if (ok) {
            ref->push_status = push_status_ok;
        } else {
            ref->push_status = push_status_remote_rejected;
            free(ref->status_text);
            ref->status_text = mem_dup_text(shown(reason).c_str());
            result = -1;
        }
    }
    return result;
}

int lines_push(xfer_channel *channel, remote_ref *list, unsigned flags)
{
    external_backend *data = backend_of(channel);
    std::vector<remote_ref *> sent;
    std::string request;
    bool objects = false;
    for (remote_ref *ref = list; ref; ref = ref->next) {
        if ((!ref->peer && !(flags & xfer_push_mirror)) || ref->push_status != push_status_none)
            continue;
        if (flags & xfer_push_dry_run) {
            ref->push_status = push_status_ok;
            continue;
        }
        request += std::string("push ") + hex_from_content_id(ref->old_id) + " " +
                   hex_from_content_id(ref->new_id) + " " + ref->name + "\n";
        if (!(ref->flags & remote_ref_deletion))
            objects = true;
        ref->push_status = push_status_expecting_report;
        sent.push_back(ref);
    }
    if (sent.empty())
        return 0;
    ensure_run(data, can_push);
    send(data, request + "\n", "push");

    // The pack, when there are objects to send, and then the end of the
    // program's input.
    int in = data->in;
    data->in = -1;
    bool packed = true;
    if (objects)
        packed = !push_write_pack(channel->verbosity < 0 ? push_flag_quiet : 0, in, list, nullptr);
    else
        compat_close_descriptor(in);
    if (!packed) {
        finish_run_or_die(data);
        report_error("the pack for transport program '%s' could not be made", data->name.c_str());
        for (remote_ref *ref : sent) {
            ref->push_status = push_status_remote_rejected;
            free(ref->status_text);
            ref->status_text = mem_dup_text(push_pack_failed_text);
        }
        return -1;
    }
    int result = read_push_report(data, sent);
    finish_run_or_die(data);
    for (const remote_ref *ref : sent)
        if (ref->push_status != push_status_ok)
            result = -1;
    return result;
}

// What the program is given after the remote's name: the text after
// "NAME::", else the whole URL (none: empty).
std::string address_of(const char *url, const char *name)
{
    if (!url)
        return "";
    size_t length = strlen(name);
    if (!strncmp(url, name, length) && !strncmp(url + length, "::", 2))
        return url + length + 2;
    return url;
}

} // namespace

void external_transport_attach(xfer_channel *channel, const char *name)
{
    external_backend *data = new external_backend{};
    data->name = std::string(program_prefix) + name;
    data->program = std::string(exec_dir_path()) + "/" + data->name + compat_exe_suffix;
    file_status st;
    if (win_stat_follow(data->program.c_str(), &st) ||
        (st.mode & file_type_mask) != file_type_regular)
        fatal_exit("no transport program for '%s' (looked for '%s')", name, data->program.c_str());
    data->remote_name = channel->remote->name;
    data->address = address_of(channel->url, name);
    data->argv = {data->program.c_str(), data->remote_name.c_str(), data->address.c_str(), nullptr};
    data->in = -1;
    data->out = -1;
    start_run(data);
    if (data->capabilities & can_connect) {
        xfer_attach_native(channel, &program_connector);
        channel->disconnect = connect_disconnect;
    } else if (data->capabilities & can_list) {
        channel->set_option = lines_set_option;
        channel->get_refs = lines_list;
        channel->fetch = lines_fetch;
        channel->push_refs = lines_push;
        channel->disconnect = release;
    } else {
        broke(data, "it offers neither 'connect' nor 'list'");
    }
    channel->backend = data;
}

remote_ref *external_ref_from_line(const char *line, int for_push)
{
    content_id id;
    if (strlen(line) <= content_id_hex_size + 1 || line[content_id_hex_size] != ' ' ||
        hex_to_content_id(line, id.hash) || content_id_is_null(id))
        return nullptr;
    const char *name = line + content_id_hex_size + 1;
    std::string checked = name;
    const size_t suffix = strlen(peeled_suffix);
    if (!for_push && checked.size() > suffix &&
        !checked.compare(checked.size() - suffix, suffix, peeled_suffix)) {
        checked.erase(checked.size() - suffix);
        if (strncmp(checked.c_str(), ref_tag_prefix, strlen(ref_tag_prefix)))
            return nullptr;
    }
    if (checked != ref_head_name &&
        (strncmp(checked.c_str(), ref_top_prefix, strlen(ref_top_prefix)) ||
         ref_check_name(checked.c_str()) != ref_name_valid))
        return nullptr;
    remote_ref *ref = remote_ref_make(name);
    ref->old_id = id;
    return ref;
}
