#include "exchange/upload/upload_pack.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/files/io.h"
#include "base/files/temp_file.h"
#include "base/locations/repo_locations.h"
#include "base/process/run_command.h"
#include "base/repo/setup.h"
#include "base/report/report.h"
#include "base/text/hex.h"
#include "base/text/text_buf.h"
#include "exchange/connect/connection.h"
#include "exchange/ids/id_set.h"
#include "exchange/pkt_line.h"
#include "exchange/wire/side_band.h"
#include "objects/commit/commit.h"
#include "objects/commit/shallow.h"
#include "objects/records/object_table.h"
#include "objects/records/tag.h"
#include "objects/store/object_store.h"
#include "platform/platform.h"
#include "refs/store/ref_store.h"

const char upload_cap_multi_ack[] = "ack-multi";
const char upload_cap_multi_ack_detailed[] = "ack-multi-detailed";
const char upload_cap_band[] = "band-mini";
const char upload_cap_band_wide[] = "band-64k-wide";
const char upload_cap_outside_bases[] = "ext-bases";
const char upload_cap_no_progress[] = "no-progress";
const char upload_cap_follow_tags[] = "tags-follow";
const char upload_cap_offset_delta[] = "off-delta";

const char upload_word_want[] = "want";
const char upload_word_have[] = "have";
const char upload_word_done[] = "done";
const char upload_word_deepen[] = "deepen";
const char upload_word_shallow[] = "shallow ";
const char upload_word_unshallow[] = "unshallow ";
const char upload_word_nak[] = "NAK";
const char upload_word_ack[] = "ACK ";
const char upload_status_continue[] = "continue";
const char upload_status_common[] = "common";
const char upload_status_ready[] = "ready";

const char upload_program_name[] = "vok-upload-pack";

namespace {

const char usage_text[] = "vok-upload-pack [--strict] <directory>";
const char peeled_suffix[] = "^{}";

// Marks of this process's records (marks-field units).
constexpr unsigned advertised_mark = 1u << 22;
constexpr unsigned common_mark = 1u << 23;
constexpr unsigned shallow_mark = 1u << 24;
constexpr unsigned not_shallow_mark = 1u << 25;
constexpr unsigned client_shallow_mark = 1u << 26;

constexpr size_t line_size = 1000;

struct upload_state {
    int band = 0;            // 0 none, 1 small, 2 wide
    int multi_ack = 0;       // 0 none, 1 multi, 2 detailed
    bool outside_bases = false;
    bool no_progress = false;
    bool follow_tags = false;
    bool offset_delta = false;
    int depth = 0;
    std::vector<repo_object *> wants;
    std::vector<commit_rec *> client_shallow;
    std::vector<commit_rec *> common;
    std::vector<commit_rec *> depth_set;     // commits sent with a depth
    std::vector<commit_rec *> new_boundary;
};

// Sends the error line and ends with the fatal status: the client, reading
// the advertisement or its acknowledgements, shows it as the serving side's
// message, which is therefore not printed here as well.
[[noreturn]] void refuse(const char *format, const char *detail)
{
    char text[512];
    snprintf(text, sizeof(text), format, detail);
    pkt_write_fmt(1, "%s%s\n", conn_error_prefix, text);
    exit(exit_fatal);
}

struct advert {
    bool first = true;
};

void send_ref_line(advert *state, const char *name, const content_id &id)
{
    if (state->first) {
        pkt_write_fmt(1, "%s %s%c %s %s %s %s %s %s %s %s %s\n", hex_from_content_id(id), name,
                      '\0', upload_cap_multi_ack, upload_cap_multi_ack_detailed,
                      upload_cap_band_wide, upload_cap_band, upload_cap_outside_bases,
                      upload_cap_no_progress, upload_cap_follow_tags, upload_cap_offset_delta,
                      shallow_word);
        state->first = false;
    } else {
        pkt_write_fmt(1, "%s %s\n", hex_from_content_id(id), name);
    }
}

// The record of a reference's object, or null when it is missing. Only a
// tag must be read to be peeled: a packed object of another type is known
// by the type its pack stores, and is parsed if the client asks for it.
repo_object *advertised_object(const content_id &id)
{
    repo_object *object = obj_table_find(id);
    if (object && object->parsed)
        return object;
    if (!content_id_compare(odb_lookup_replacement(id), id)) {
        int type = object && object->type ? static_cast<int>(object->type)
                                          : odb_packed_object_type(id, nullptr);
        auto record = [](auto *made) { return made ? &made->object : nullptr; };
        if (type == obj_type_commit)
            return record(commit_find_or_make(id));
        if (type == obj_type_tree)
            return record(tree_find_or_make(id));
        if (type == obj_type_blob)
            return record(blob_find_or_make(id));
    }
    return obj_load_by_id(id);
}

int advertise_one(const char *name, const content_id &id, unsigned flags, void *data)
{
    (void)flags;
    auto *state = static_cast<advert *>(data);
    repo_object *object = advertised_object(id);
    if (!object)
        return 0; // a reference to a missing object is not offered
    object->marks |= advertised_mark;
    send_ref_line(state, name, id);
    if (object->type == obj_type_tag) {
        repo_object *peeled = tag_peel_object(object, name, strlen(name));
        if (peeled) {
            peeled->marks |= advertised_mark;
            std::string shown = std::string(name) + peeled_suffix;
            send_ref_line(state, shown.c_str(), peeled->id);
        }
    }
    return 0;
}

bool word_at(const char *line, const char *word, const char **rest)
{
    size_t length = strlen(word);
    if (strncmp(line, word, length))
        return false;
    *rest = line + length;
    return true;
}

content_id parse_id_or_refuse(const char *hex, const char *line)
{
    content_id id;
    if (strlen(hex) < content_id_hex_size || hex_to_content_id(hex, id.hash) ||
        (hex[content_id_hex_size] && hex[content_id_hex_size] != ' ' &&
         hex[content_id_hex_size] != '\n'))
        refuse("protocol error: bad line '%s'", line);
    return id;
}

// The wants, the client's shallow commits and the depth, up to a flush.
// False when the client wants nothing.
bool read_request(upload_state *state)
{
    char line[line_size];
    bool any = false;
    for (;;) {
        size_t length = pkt_read_one(0, line, sizeof(line));
        if (!length)
            break;
        if (line[length - 1] == '\n')
            line[--length] = '\0';
        const char *rest;
        if (word_at(line, upload_word_want, &rest) && *rest == ' ') {
            content_id id = parse_id_or_refuse(rest + 1, line);
            if (!any) {
                const char *capabilities = rest + 1 + content_id_hex_size;
                if (conn_word_in_list(capabilities, upload_cap_multi_ack_detailed))
                    state->multi_ack = 2;
                else if (conn_word_in_list(capabilities, upload_cap_multi_ack))
                    state->multi_ack = 1;
                if (conn_word_in_list(capabilities, upload_cap_band_wide))
                    state->band = 2;
                else if (conn_word_in_list(capabilities, upload_cap_band))
                    state->band = 1;
                state->outside_bases = conn_word_in_list(capabilities, upload_cap_outside_bases);
                state->no_progress = conn_word_in_list(capabilities, upload_cap_no_progress);
                state->follow_tags = conn_word_in_list(capabilities, upload_cap_follow_tags);
                state->offset_delta = conn_word_in_list(capabilities, upload_cap_offset_delta);
            }
            any = true;
            repo_object *object = obj_table_find(id);
            // Only what was advertised may be asked for.
            if (!object || !(object->marks & advertised_mark))
                refuse("not our reference %s", hex_from_content_id(id));
            state->wants.push_back(object);
        } else if (word_at(line, upload_word_shallow, &rest)) {
            content_id id = parse_id_or_refuse(rest, line);
            repo_object *object = obj_load_by_id(id);
            if (object && object->type == obj_type_commit) {
                object->marks |= client_shallow_mark;
                state->client_shallow.push_back(reinterpret_cast<commit_rec *>(object));
            }
        } else if (word_at(line, upload_word_deepen, &rest) && *rest == ' ') {
            char *end;
            long depth = strtol(rest + 1, &end, 10);
            if (*end || depth <= 0 || depth > 0x7fffffff)
                refuse("protocol error: bad depth '%s'", rest + 1);
            state->depth = static_cast<int>(depth);
        } else {
            refuse("protocol error: unexpected '%s'", line);
        }
    }
    return any;
}

// The new shallow boundary for a depth, and the commits within it.
void answer_depth(upload_state *state)
{
    object_vector heads{};
    for (repo_object *want : state->wants)
        obj_vector_append(want, nullptr, &heads);
    commit_chain *boundary =
        shallow_boundary(&heads, state->depth, shallow_mark, not_shallow_mark);
    free(heads.entries);
    for (commit_chain *p = boundary; p; p = p->next) {
        // A commit that another head reaches within the depth keeps its
        // parents.
        if (p->item->object.marks & not_shallow_mark) {
            p->item->object.marks &= ~shallow_mark;
            continue;
        }
        state->new_boundary.push_back(p->item);
        pkt_write_fmt(1, "%s%s\n", upload_word_shallow, hex_from_content_id(p->item->object.id));
    }
    commit_chain_release(boundary);
    for (commit_rec *commit : state->client_shallow)
        if ((commit->object.marks & not_shallow_mark) && !(commit->object.marks & shallow_mark))
            pkt_write_fmt(1, "%s%s\n", upload_word_unshallow,
                          hex_from_content_id(commit->object.id));
    pkt_write_flush(1);
    // Every commit within the depth is named to the pack's walk.
    for (unsigned i = 0; i < obj_table_size(); i++) {
        repo_object *object = obj_table_slot(i);
        if (object && object->type == obj_type_commit &&
            (object->marks & (not_shallow_mark | shallow_mark)))
            state->depth_set.push_back(reinterpret_cast<commit_rec *>(object));
    }
}

void send_ack(const content_id &id, const char *status)
{
    if (status)
        pkt_write_fmt(1, "%s%s %s\n", upload_word_ack, hex_from_content_id(id), status);
    else
        pkt_write_fmt(1, "%s%s\n", upload_word_ack, hex_from_content_id(id));
}

// The haves, answered in the client's acknowledgement mode, up to the done
// line. False when the client hung up instead.
void read_haves(upload_state *state)
{
    char line[line_size];
    for (;;) {
        size_t length = pkt_read_one(0, line, sizeof(line));
        if (!length) {
            if (state->common.empty() || state->multi_ack)
                pkt_write_fmt(1, "%s\n", upload_word_nak);
            continue;
        }
        if (line[length - 1] == '\n')
            line[--length] = '\0';
        const char *rest;
        if (!strcmp(line, upload_word_done)) {
            if (!state->common.empty()) {
                if (state->multi_ack)
                    send_ack(state->common.back()->object.id, nullptr);
            } else {
                pkt_write_fmt(1, "%s\n", upload_word_nak);
            }
            return;
        }
        if (!word_at(line, upload_word_have, &rest) || *rest != ' ')
            refuse("protocol error: expected have, got '%s'", line);
        content_id id = parse_id_or_refuse(rest + 1, line);
        if (!obj_present(id))
            continue;
        repo_object *object = obj_table_find(id);
        // A common commit is only named to the pack's walk: a record whose
        // type is known (an advertised commit) need not be read.
        if (!object || !object->type)
            object = obj_load_by_id(id);
        if (!object || object->type != obj_type_commit || (object->marks & common_mark))
            continue;
        object->marks |= common_mark;
        commit_rec *commit = reinterpret_cast<commit_rec *>(object);
        bool first = state->common.empty();
        state->common.push_back(commit);
        if (state->multi_ack == 2)
            send_ack(id, upload_status_common);
        else if (state->multi_ack == 1)
            send_ack(id, upload_status_continue);
        else if (first)
            send_ack(id, nullptr);
    }
}

// A graft file for the pack's walk: the repository's own grafts, then every
// commit whose history stops for this client (the new boundary and the
// client's shallow commits) as a commit without parents.
std::string write_walk_grafts(const upload_state *state)
{
    if (state->new_boundary.empty() && state->client_shallow.empty())
        return "";
    text_buf cut;
    tbuf_scope cut_scope(cut);
    for (const commit_rec *commit : state->new_boundary)
        tbuf_printf(&cut, "%s\n", hex_from_content_id(commit->object.id));
    for (const commit_rec *commit : state->client_shallow)
        tbuf_printf(&cut, "%s\n", hex_from_content_id(commit->object.id));
    return shallow_write_temp_grafts(&cut, "vok-upload-grafts-XXXXXX");
}

void send_data(const upload_state *state, int band, const char *data, size_t size)
{
    if (!state->band) {
        if (band == 1)
            pkt_write_full(1, data, size);
        else
            io_write_full(2, data, size);
        return;
    }
    size_t packet = state->band == 2 ? band_max_packet : 1000;
    band_send(1, band, data, size, packet);
}

int send_pack(const upload_state *state)
{
    // Progress up to the writing: the client shows its own while the pack
    // arrives.
    std::vector<const char *> argv{"pack-objects", "--revs", "--stdout", "-q"};
    if (!state->no_progress && state->band)
        argv.back() = "--progress";
    if (state->outside_bases)
        argv.push_back("--thin");
    if (state->follow_tags)
        argv.push_back("--include-tag");
    if (state->offset_delta)
        argv.push_back("--delta-base-offset");
    argv.push_back(nullptr);

    std::string grafts = write_walk_grafts(state);
    std::string graft_setting = std::string(graft_file_variable) + "=" + grafts;
    const char *environment[] = {graft_setting.c_str(), nullptr};

    child_spec child{};
    child.argv = argv.data();
    child.flags = child_own_command;
    child.in = -1;
    child.out = -1;
    child.err = state->band ? -1 : 0;
    if (!grafts.empty())
        child.environment_changes = environment;
    if (proc_start(&child)) {
        if (!grafts.empty())
            unlink(grafts.c_str());
        // Where the client awaits the pack, this message tells what went
        // wrong.
        report_error("cannot start pack creation");
        refuse("%s", "cannot start pack creation");
    }

    std::string input;
    auto add = [&input](const content_id &id, bool exclude) {
        if (exclude)
            input += '^';
        input += hex_from_content_id(id);
        input += '\n';
    };
    if (state->depth)
        for (const commit_rec *commit : state->depth_set)
            add(commit->object.id, false);
    for (const repo_object *want : state->wants)
        add(want->id, false);
    for (const commit_rec *commit : state->common)
        add(commit->object.id, true);
    input += '\n';
    bool written = io_write_full(child.in, input.data(), input.size()) >= 0;
    compat_close_descriptor(child.in);

    // The pack goes out on band 1 as it comes, the progress on band 2. Text
    // waiting to be read goes first, so that the client gets what the pack
    // creation said before the data it wrote afterwards.
    char buffer[8192];
    bool out_open = true;
    bool err_open = state->band != 0;
    bool sent_any = false;
    while (out_open || err_open) {
        poll_entry entries[2];
        int count = 0;
        if (err_open)
            entries[count++] = {child.err, poll_input, 0};
        if (out_open)
            entries[count++] = {child.out, poll_input, 0};
        if (win_poll_pipes(entries, count, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < count; i++) {
            if (!entries[i].returned)
                continue;
            long got = io_read_retry(entries[i].descriptor, buffer, sizeof(buffer));
            bool is_out = entries[i].descriptor == child.out;
            if (got <= 0) {
                compat_close_descriptor(entries[i].descriptor);
                (is_out ? out_open : err_open) = false;
                continue;
            }
            send_data(state, is_out ? 1 : 2, buffer, static_cast<size_t>(got));
            sent_any = sent_any || is_out;
            if (!is_out)
                break;
        }
    }
    int status = proc_wait(&child);
    if (!grafts.empty())
        unlink(grafts.c_str());
    if (status || !written) {
        const char message[] = "pack creation failed\n";
        if (state->band)
            band_send(1, 3, message, strlen(message), 1000);
        else if (!sent_any)
            pkt_write_fmt(1, "%s%s", conn_error_prefix, message);
        report_error("pack creation failed");
        return 1;
    }
    if (state->band)
        pkt_write_flush(1);
    return 0;
}

} // namespace

int upload_pack_command(int argc, const char **argv, const char *prefix)
{
    (void)prefix;
    int strict = 0;
    int i = 1;
    for (; i < argc; i++) {
        const char *arg = argv[i];
        if (!strcmp(arg, "--strict"))
            strict = 1;
        else if (!strcmp(arg, "--")) {
            i++;
            break;
        } else if (arg[0] == '-')
            usage_exit(usage_text);
        else
            break;
    }
    if (i != argc - 1)
        usage_exit(usage_text);
    const char *directory = argv[i];
    if (!repo_enter_path(directory, strict))
        refuse("'%s' does not appear to be a repository", directory);
    keep_commit_texts = 0;

    advert state_of_advert;
    ref_visit_head(advertise_one, &state_of_advert);
    ref_visit_all(advertise_one, &state_of_advert);
    pkt_write_flush(1);

    upload_state state;
    if (!read_request(&state))
        return 0;
    if (state.depth)
        answer_depth(&state);
    read_haves(&state);
    return send_pack(&state);
}
