#include "exchange/fetch/fetch_pack.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>
#include <unordered_set>
#include <vector>

#include "base/config/config.h"
#include "base/files/io.h"
#include "base/files/temp_file.h"
#include "base/locations/repo_locations.h"
#include "base/process/bg_job.h"
#include "base/process/run_command.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/hex.h"
#include "base/text/text_buf.h"
#include "exchange/connect/connection.h"
#include "exchange/pkt_line.h"
#include "exchange/upload/upload_pack.h"
#include "exchange/wire/side_band.h"
#include "objects/commit/commit.h"
#include "objects/commit/shallow.h"
#include "objects/pack/pack_read.h"
#include "objects/pack/pack_stream_header.h"
#include "objects/pack/pack_write.h"
#include "objects/records/object_table.h"
#include "objects/records/tag.h"
#include "objects/store/object_store.h"
#include "platform/platform.h"
#include "refs/names/ref_names.h"
#include "refs/store/ref_store.h"

int fetch_pack_haves_sent;

namespace {

// Marks of the negotiation (marks-field units).
constexpr unsigned complete_mark = 1u << 22;
constexpr unsigned common_mark = 1u << 23;
constexpr unsigned advertised_common_mark = 1u << 24;
constexpr unsigned seen_mark = 1u << 25;
constexpr unsigned popped_mark = 1u << 26;
constexpr unsigned negotiation_marks = common_mark | advertised_common_mark | seen_mark | popped_mark;

constexpr int in_vain_limit = 256;
constexpr size_t line_size = 1000;
constexpr int default_unpack_limit = 100;

const char top_namespace[] = "refs/";
const char depth_excluded_namespace[] = "refs/tags/";
const char keep_text[] = "fetch-pack";
const char unknown_host[] = "localhost";

fetch_pack_options options;
int unpack_limit = default_unpack_limit;
int fetch_unpack_limit = -1;
int transfer_unpack_limit = -1;
bool offset_deltas = true;
bool configured;

// The offer queue: a heap, newest first; equal dates leave in the order they
// came.
struct queued {
    commit_rec *commit;
    uint64_t order;
};
std::vector<queued> offer_queue;
uint64_t queue_counter;
int non_common;
int ack_mode;  // 0 none, 1 multi, 2 detailed
int band_mode; // 0 none, 1 small, 2 wide
// Every commit that got a negotiation mark, so that a second fetch clears
// exactly those.
std::vector<commit_rec *> touched;

bool newer_first(const queued &a, const queued &b)
{
    // std::push_heap keeps the largest at the front: "a < b" when b leaves
    // first.
    if (a.commit->date != b.commit->date)
        return a.commit->date < b.commit->date;
    return a.order > b.order;
}

void heap_push(commit_rec *commit)
{
    offer_queue.push_back({commit, queue_counter++});
    std::push_heap(offer_queue.begin(), offer_queue.end(), newer_first);
}

commit_rec *heap_pop()
{
    std::pop_heap(offer_queue.begin(), offer_queue.end(), newer_first);
    commit_rec *commit = offer_queue.back().commit;
    offer_queue.pop_back();
    return commit;
}

void add_marks(commit_rec *commit, unsigned marks)
{
    if (!(commit->object.marks & negotiation_marks))
        touched.push_back(commit);
    commit->object.marks |= marks;
}

int config_callback(const char *key, const char *value, void *data)
{
    if (!strcmp(key, "fetch.unpacklimit")) {
        fetch_unpack_limit = cfg_parse_int(key, value);
        return 0;
    }
    if (!strcmp(key, "transfer.unpacklimit")) {
        transfer_unpack_limit = cfg_parse_int(key, value);
        return 0;
    }
    if (!strcmp(key, "repack.usedeltabaseoffset")) {
        offset_deltas = cfg_parse_bool(key, value);
        return 0;
    }
    return cfg_default_handler(key, value, data);
}

// Parses a commit that this repository has; false, without a word, for one
// it lacks: the parents of a commit that a deeper fetch no longer leaves
// shallow arrive only with the pack.
bool load_if_here(commit_rec *commit)
{
    if (commit->object.parsed)
        return true;
    return odb_has_object(commit->object.id) && !commit_load(commit);
}

void queue_commit(commit_rec *commit, unsigned mark)
{
    if (commit->object.marks & mark)
        return;
    add_marks(commit, mark);
    if (!load_if_here(commit))
        return;
    heap_push(commit);
    if (!(commit->object.marks & common_mark))
        non_common++;
}

// Marks the commit (unless only its ancestors are asked for) and what it
// reaches as common; a commit not yet queued is queued instead. Walks with
// its own stack.
void mark_common(commit_rec *start, bool ancestors_only, bool dont_parse)
{
    struct item {
        commit_rec *commit;
        bool ancestors_only;
    };
    std::vector<item> stack{{start, ancestors_only}};
    while (!stack.empty()) {
        item next = stack.back();
        stack.pop_back();
        commit_rec *commit = next.commit;
        if (!commit || (commit->object.marks & common_mark))
            continue;
        if (!next.ancestors_only)
            add_marks(commit, common_mark);
        if (!(commit->object.marks & seen_mark)) {
            queue_commit(commit, seen_mark);
            continue;
        }
        if (!next.ancestors_only && !(commit->object.marks & popped_mark))
            non_common--;
        if (!commit->object.parsed && (dont_parse || !load_if_here(commit)))
            continue;
        for (commit_chain *p = commit->parents; p; p = p->next)
            stack.push_back({p->item, false});
    }
}

// The next commit to offer, or null.
commit_rec *next_to_offer()
{
    while (!offer_queue.empty() && non_common > 0) {
        commit_rec *commit = heap_pop();
        if (!commit->object.parsed)
            commit_load(commit);
        add_marks(commit, popped_mark);
        bool common = commit->object.marks & common_mark;
        if (!common)
            non_common--;
        unsigned mark = seen_mark;
        if (common)
            mark |= common_mark;
        else if (commit->object.marks & advertised_common_mark)
            mark |= common_mark;
        for (commit_chain *p = commit->parents; p; p = p->next) {
            if (!(p->item->object.marks & seen_mark))
                queue_commit(p->item, mark);
            if (mark & common_mark)
                mark_common(p->item, true, false);
        }
        if (!common)
            return commit;
    }
    return nullptr;
}

// Each reference's object is asked for several times in a fetch: it is read
// once.
commit_rec *peeled_commit(const content_id &id)
{
    repo_object *object = obj_parsed_or_load(id);
    if (!object)
        return nullptr;
    object = tag_peel_object(object, nullptr, 0);
    if (!object || object->type != obj_type_commit)
        return nullptr;
    commit_rec *commit = reinterpret_cast<commit_rec *>(object);
    return commit_load(commit) ? nullptr : commit;
}

int queue_local_ref(const char *name, const content_id &id, unsigned flags, void *data)
{
    (void)name;
    (void)flags;
    (void)data;
    if (commit_rec *commit = peeled_commit(id))
        queue_commit(commit, seen_mark);
    return 0;
}

std::vector<commit_rec *> complete_heap;

bool complete_older(commit_rec *a, commit_rec *b)
{
    return a->date < b->date;
}

int mark_complete_ref(const char *name, const content_id &id, unsigned flags, void *data)
{

    (void)flags;
    (void)data;
    repo_object *object = obj_parsed_or_load(id);
    if (object && object->type == obj_type_tag) {
        object->marks |= complete_mark;
        object = tag_peel_object(object, name, strlen(name));
    }
    if (object && object->type == obj_type_commit && !(object->marks & complete_mark)) {
        commit_rec *commit = reinterpret_cast<commit_rec *>(object);
        if (!commit_load(commit)) {
            object->marks |= complete_mark;
            complete_heap.push_back(commit);
            std::push_heap(complete_heap.begin(), complete_heap.end(), complete_older);
        }
    }
    return 0;
}

void mark_complete_down_to(uint32_t cutoff)
{
    while (!complete_heap.empty() && complete_heap.front()->date >= cutoff) {
        std::pop_heap(complete_heap.begin(), complete_heap.end(), complete_older);
        commit_rec *commit = complete_heap.back();
        complete_heap.pop_back();
        if (options.bits & fetch_pack_verbose)
            con_print_stream(stderr, "Marking %s as complete\n", hex_from_content_id(commit->object.id));
        for (commit_chain *p = commit->parents; p; p = p->next) {
            commit_rec *parent = p->item;
            if ((parent->object.marks & complete_mark) || commit_load(parent))
                continue;
            parent->object.marks |= complete_mark;
            complete_heap.push_back(parent);
            std::push_heap(complete_heap.begin(), complete_heap.end(), complete_older);
        }
    }
    complete_heap.clear();
}

// The other side's error line, wherever it comes, is its message.
void refuse_error_line(char *line, size_t length)
{
    size_t prefix = strlen(conn_error_prefix);
    if (length < prefix || strncmp(line, conn_error_prefix, prefix))
        return;
    band_sanitize_text(line + prefix, length - prefix);
    fatal_exit("remote error: %s", line + prefix);
}

void send_request(int fd, text_buf *buffer)
{
    if (options.mode & fetch_pack_stateless) {
        band_send(fd, -1, buffer->data, buffer->length, band_max_packet);
        pkt_write_flush(fd);
    } else {
        pkt_write_full(fd, buffer->data, buffer->length);
    }
}

void skip_shallow_lines(int fd)
{
    if (!(options.mode & fetch_pack_stateless) || !options.depth)
        return;
    char line[line_size];
    while (pkt_read_one(fd, line, sizeof(line))) {
        if (strncmp(line, upload_word_shallow, strlen(upload_word_shallow)) &&
            strncmp(line, upload_word_unshallow, strlen(upload_word_unshallow)))
            fatal_exit("protocol error: expected shallow list, got '%s'", line);
    }
}

void read_shallow_answer(int fd)
{
    char line[line_size];
    for (;;) {
        size_t length = pkt_read_one(fd, line, sizeof(line));
        if (!length)
            return;
        if (line[length - 1] == '\n')
            line[--length] = '\0';
        refuse_error_line(line, length);
        content_id id;
        const char *hex;
        bool make = !strncmp(line, upload_word_shallow, strlen(upload_word_shallow));
        bool unmake = !strncmp(line, upload_word_unshallow, strlen(upload_word_unshallow));
        if (make)
            hex = line + strlen(upload_word_shallow);
        else if (unmake)
            hex = line + strlen(upload_word_unshallow);
        else
            fatal_exit("protocol error: expected shallow or unshallow, got '%s'", line);
        if (strlen(hex) != content_id_hex_size || hex_to_content_id(hex, id.hash))
            fatal_exit("protocol error: bad shallow line '%s'", line);
        if (make) {
            shallow_register(id);
            continue;
        }
        repo_object *object = obj_load_by_id(id);
        if (!object || object->type != obj_type_commit)
            fatal_exit("object not found: %s", hex);
        graft_entry *graft = commit_graft_lookup(id);
        if (!graft || graft->parent_count >= 0 || commit_graft_remove(id))
            fatal_exit("no shallow found: %s", hex);
        free(graft); // removing leaves the entry to its holder
        // The commit gets its parents back on its next parse.
        object->parsed = 0;
        commit_rec *commit = reinterpret_cast<commit_rec *>(object);
        commit_chain_release(commit->parents);
        commit->parents = nullptr;
    }
}

// 1 nothing wanted, 0 proceed, -1 no common commit found.
int negotiate(int fds[2], content_id *result_id, remote_ref *refs)
{
    bool stateless = options.mode & fetch_pack_stateless;
    bool verbose = options.bits & fetch_pack_verbose;
    if (stateless && ack_mode == 1)
        fatal_exit("the other side must offer detailed acknowledgements for a stateless fetch");

    // The queue already holds the advertised commits found complete here;
    // the local references join them.
    ref_visit_all(queue_local_ref, nullptr);

    text_buf request;
    tbuf_scope request_scope(request);
    bool any_want = false;
    for (remote_ref *ref = refs; ref; ref = ref->next) {
        repo_object *object = obj_table_find(ref->old_id);
        if (object && (object->marks & complete_mark) && obj_present(ref->old_id))
            continue;
        const char *hex = hex_from_content_id(ref->old_id);
        if (!any_want) {
            std::string capabilities;
            if (ack_mode == 2)
                capabilities += std::string(" ") + upload_cap_multi_ack_detailed;
            else if (ack_mode == 1)
                capabilities += std::string(" ") + upload_cap_multi_ack;
            if (band_mode == 2)
                capabilities += std::string(" ") + upload_cap_band_wide;
            else if (band_mode == 1)
                capabilities += std::string(" ") + upload_cap_band;
            if (options.bits & fetch_pack_outside_bases)
                capabilities += std::string(" ") + upload_cap_outside_bases;
            if (options.bits & (fetch_pack_quiet | fetch_pack_no_progress))
                capabilities += std::string(" ") + upload_cap_no_progress;
            if (options.bits & fetch_pack_follow_tags)
                capabilities += std::string(" ") + upload_cap_follow_tags;
            if (offset_deltas && conn_server_supports(upload_cap_offset_delta))
                capabilities += std::string(" ") + upload_cap_offset_delta;
            pkt_append_fmt(&request, "%s %s%s\n", upload_word_want, hex, capabilities.c_str());
        } else {
            pkt_append_fmt(&request, "%s %s\n", upload_word_want, hex);
        }
        any_want = true;
    }
    if (!any_want) {
        pkt_write_flush(fds[1]);
        return 1;
    }
    if (shallow_load_file())
        fetch_pack_append_shallow_lines(&request);
    if (options.depth > 0)
        pkt_append_fmt(&request, "%s %d\n", upload_word_deepen, options.depth);
    pkt_append_flush(&request);
    size_t head_length = request.length;

    if (options.depth > 0) {
        send_request(fds[1], &request);
        read_shallow_answer(fds[0]);
    } else if (!stateless) {
        send_request(fds[1], &request);
    }
    if (!stateless) {
        tbuf_clear(&request);
        head_length = 0;
    }

    int result = -1;
    int count = 0;
    int flushes = 0;
    int in_vain = 0;
    bool got_continue = false;
    int next_flush = fetch_pack_first_batch;
    commit_rec *commit;
    bool stop = false;
    while (!stop && (commit = next_to_offer())) {
        const char *hex = hex_from_content_id(commit->object.id);
        pkt_append_fmt(&request, "%s %s\n", upload_word_have, hex);
        if (verbose)
            con_print_stream(stderr, "have %s\n", hex);
        count++;
        in_vain++;
        if (count != next_flush)
            continue;
        next_flush += fetch_pack_batch;
        pkt_append_flush(&request);
        send_request(fds[1], &request);
        tbuf_set_length(&request, head_length);
        flushes++;
        // One batch stays in flight, so that the other side always has work.
        if (!stateless && count == fetch_pack_first_batch)
            continue;
        skip_shallow_lines(fds[0]);
        for (;;) {
            content_id id;
            int ack = fetch_pack_read_ack(fds[0], &id);
            if (verbose && ack)
                con_print_stream(stderr, "got ack %d %s\n", ack, hex_from_content_id(id));
            if (ack == 0) {
                flushes--;
                if (got_continue && in_vain > in_vain_limit) {
                    if (verbose)
                        con_print_stream(stderr, "giving up\n");
                    stop = true;
                }
                break;
            }
            if (ack == 1) {
                flushes = 0;
                ack_mode = 0;
                result = 0;
                *result_id = id;
                stop = true;
                break;
            }
            commit_rec *acked = commit_find_or_make(id);
            if (stateless && ack == 3 && !(acked->object.marks & common_mark)) {
                // The next request repeats what both sides have.
                text_buf line;
                tbuf_scope line_scope(line);
                pkt_append_fmt(&line, "%s %s\n", upload_word_have, hex_from_content_id(id));
                tbuf_insert_at(&request, head_length, line.data, line.length);
                head_length += line.length;
            }
            mark_common(acked, false, true);
            result = 0;
            in_vain = 0;
            got_continue = true;
        }
    }
    fetch_pack_haves_sent = count;

    pkt_append_fmt(&request, "%s\n", upload_word_done);
    send_request(fds[1], &request);
    if (verbose)
        con_print_stream(stderr, "done\n");
    if (result != 0) {
        ack_mode = 0;
        flushes++;
    }
    skip_shallow_lines(fds[0]);
    while (flushes || ack_mode) {
        content_id id;
        int ack = fetch_pack_read_ack(fds[0], &id);
        if (ack) {
            if (verbose)
                con_print_stream(stderr, "got ack (%d) %s\n", ack, hex_from_content_id(id));
            if (ack == 1)
                return 0;
            ack_mode = 1;
            continue;
        }
        flushes--;
    }
    return count ? result : 0;
}

std::string host_name_text()
{
    char name[256];
    if (compat_host_name(name, sizeof(name)))
        return unknown_host;
    return name;
}

// With shallow commits known in this process: a temporary graft file of the
// repository's grafts and every shallow commit as a commit without parents;
// else an empty text.
std::string shallow_graft_file()
{
    text_buf shallow;
    tbuf_scope shallow_scope(shallow);
    if (!commit_emit_shallow_ids(&shallow))
        return "";
    return shallow_write_temp_grafts(&shallow, "vok-fetch-grafts-XXXXXX");
}

void receive_pack(int fds[2], char **lock_path)
{
    int pack_fd = fds[0];
    bg_job demux{};
    band_job band{};
    band.in = fds[0];
    tbuf_scope held_scope(band.held);
    if (band_mode) {
        demux.function = band_receive_job;
        demux.data = &band;
        demux.in = 0;
        demux.out = -1;
        if (job_start(&demux))
            fatal_exit("fetch-pack: unable to fork off the side band reader");
        pack_fd = demux.out;
    }

    bool keep = options.bits & fetch_pack_keep;
    std::string header_option;
    if (!keep && unpack_limit) {
        unsigned char header[12];
        if (pack_check_stream_header(pack_fd, header) != pack_stream_header_ok)
            fatal_exit("protocol error: bad pack header");
        uint32_t version = (uint32_t{header[4]} << 24) | (uint32_t{header[5]} << 16) |
                           (uint32_t{header[6]} << 8) | header[7];
        uint32_t objects = (uint32_t{header[8]} << 24) | (uint32_t{header[9]} << 16) |
                           (uint32_t{header[10]} << 8) | header[11];
        header_option = "--pack_header=" + std::to_string(version) + "," + std::to_string(objects);
        if (objects >= static_cast<uint32_t>(unpack_limit))
            keep = true;
    }

    std::vector<std::string> words;
    if (keep) {
        words = {"index-pack", "--stdin", "--strict"};
        if (!(options.bits & (fetch_pack_quiet | fetch_pack_no_progress)))
            words.push_back("-v");
        if (options.bits & fetch_pack_outside_bases)
            words.push_back("--fix-thin");
        if ((options.bits & fetch_pack_lock) || unpack_limit)
            words.push_back("--keep=" + std::string(keep_text) + " " +
                            std::to_string(compat_process_id()) + " on " + host_name_text());
    } else {
        words = {"unpack-objects", "--strict"};
        if (options.bits & fetch_pack_quiet)
            words.push_back("-q");
    }
    if (!header_option.empty())
        words.push_back(header_option);
    std::vector<const char *> argv;
    for (const std::string &word : words)
        argv.push_back(word.c_str());
    argv.push_back(nullptr);

    // The strict check of the child must see the new shallow boundary,
    // which reaches the shallow file only once the pack is in.
    std::string grafts = shallow_graft_file();
    std::string graft_setting = std::string(graft_file_variable) + "=" + grafts;
    const char *environment[] = {graft_setting.c_str(), nullptr};

    child_spec child{};
    child.argv = argv.data();
    if (!grafts.empty())
        child.environment_changes = environment;
    child.in = dup(pack_fd);
    child.out = keep && lock_path ? -1 : 0;
    child.flags = child_own_command;
    if (child.in < 0 || proc_start(&child))
        fatal_exit("fetch-pack: unable to start %s", argv[0]);
    if (keep && lock_path) {
        *lock_path = pack_read_keep_reply(child.out);
        compat_close_descriptor(child.out);
    }
    int status = proc_wait(&child);
    if (!grafts.empty())
        unlink(grafts.c_str());
    if (band_mode) {
        compat_close_descriptor(demux.out);
        int demuxed = job_finish(&demux);
        // What the other side said while the pack arrived, now that the
        // indexer's lines are over.
        band_show_held(&band.held);
        if (demuxed)
            fatal_exit("error in side band reader");
    }
    if (status)
        fatal_exit("%s failed", argv[0]);
}

// Keeps the first of repeated names, in order.
int drop_repeated_names(int count, char **names)
{
    std::unordered_set<std::string_view> seen;
    int kept = 0;
    for (int i = 0; i < count; i++)
        if (seen.insert(names[i]).second)
            names[kept++] = names[i];
    return kept;
}

remote_ref *copy_list(const remote_ref *list)
{
    remote_ref *copy = nullptr;
    remote_ref **tail = &copy;
    for (; list; list = list->next) {
        remote_ref *ref = remote_ref_make(list->name);
        ref->old_id = list->old_id;
        *tail = ref;
        tail = &ref->next;
    }
    return copy;
}

// Appends the shallow packet line of id to the request at data.
void append_shallow_line(const content_id &id, void *data)
{
    pkt_append_fmt(static_cast<text_buf *>(data), "%s %s\n", shallow_word, hex_from_content_id(id));
}

} // namespace

int fetch_pack_append_shallow_lines(text_buf *request)
{
    return commit_each_shallow_id(append_shallow_line, request);
}

int fetch_pack_read_ack(int fd, content_id *id)
{
    char line[line_size];
    size_t length = pkt_read_one(fd, line, sizeof(line));
    if (!length)
        fatal_exit("fetch-pack: expected ACK/NAK, got a flush packet");
    if (line[length - 1] == '\n')
        line[--length] = '\0';
    refuse_error_line(line, length);
    if (!strcmp(line, upload_word_nak))
        return 0;
    size_t prefix = strlen(upload_word_ack);
    if (!strncmp(line, upload_word_ack, prefix) && length >= prefix + content_id_hex_size &&
        !hex_to_content_id(line + prefix, id->hash)) {
        const char *rest = line + prefix + content_id_hex_size;
        if (*rest == ' ') {
            rest++;
            if (!strcmp(rest, upload_status_continue))
                return 2;
            if (!strcmp(rest, upload_status_common))
                return 3;
            if (!strcmp(rest, upload_status_ready))
                return 4;
        }
        return 1;
    }
    fatal_exit("fetch-pack: expected ACK/NAK, got '%s'", line);
}

remote_ref *fetch_pack_run(const fetch_pack_options *given, int fds[2], child_spec *connection,
                           const remote_ref *advertised, const char *url, int count,
                           char **wanted_names, char **lock_path)
{
    (void)connection;
    (void)url;
    if (!configured) {
        cfg_read_all(config_callback, nullptr);
        if (transfer_unpack_limit >= 0)
            unpack_limit = transfer_unpack_limit;
        else if (fetch_unpack_limit >= 0)
            unpack_limit = fetch_unpack_limit;
        configured = true;
    }
    options = *given;
    int64_t shallow_noted = options.depth > 0 ? shallow_file_mtime() : 0;
    count = drop_repeated_names(count, wanted_names);

    if (!advertised) {
        pkt_write_flush(fds[1]);
        fatal_exit("no matching remote head");
    }
    remote_ref *refs = copy_list(advertised);
    if (shallow_load_file() && !conn_server_supports(shallow_word))
        fatal_exit("the other side does not support fetching into a shallow repository");

    ack_mode = conn_server_supports(upload_cap_multi_ack_detailed) ? 2
               : conn_server_supports(upload_cap_multi_ack)       ? 1
                                                                 : 0;
    band_mode = conn_server_supports(upload_cap_band_wide) ? 2
                : conn_server_supports(upload_cap_band)    ? 1
                                                           : 0;
    keep_commit_texts = 0;

    // A second fetch in this process starts from no negotiation marks and
    // an empty offer queue.
    for (commit_rec *commit : touched)
        commit->object.marks &= ~negotiation_marks;
    touched.clear();
    offer_queue.clear();
    non_common = 0;

    // What this repository already has in full.
    uint32_t cutoff = 0;
    bool any_local = false;
    for (remote_ref *ref = refs; ref; ref = ref->next) {
        if (!odb_has_object(ref->old_id))
            continue;
        if (commit_rec *commit = peeled_commit(ref->old_id)) {
            if (!any_local || commit->date > cutoff)
                cutoff = commit->date;
            any_local = true;
        }
    }
    if (options.depth <= 0) {
        ref_visit_all(mark_complete_ref, nullptr);
        if (any_local)
            mark_complete_down_to(cutoff);
        else
            complete_heap.clear();
    }
    for (remote_ref *ref = refs; ref; ref = ref->next) {
        repo_object *object = obj_table_find(ref->old_id);
        if (!object || !obj_present(ref->old_id))
            continue;
        commit_rec *commit = peeled_commit(ref->old_id);
        if (!commit || !(commit->object.marks & complete_mark) ||
            (commit->object.marks & seen_mark))
            continue;
        queue_commit(commit, seen_mark | advertised_common_mark);
        mark_common(commit, true, true);
    }

    // The references to fetch, in the order asked for.
    remote_ref *kept = nullptr;
    remote_ref **kept_tail = &kept;
    std::vector<remote_ref *> by_want(static_cast<size_t>(count), nullptr);
    conn_wanted_index wanted;
    conn_wanted_index_build(&wanted, count, wanted_names);
    for (remote_ref *ref = refs, *next; ref; ref = next) {
        next = ref->next;
        ref->next = nullptr;
        size_t top = strlen(top_namespace);
        bool under_top = !strncmp(ref->name, top_namespace, top);
        if (under_top && ref_check_name(ref->name + top)) {
            remote_ref_free(ref);
            continue;
        }
        if (options.bits & fetch_pack_all) {
            bool limited = options.depth > 0 &&
                           !strncmp(ref->name, depth_excluded_namespace, strlen(depth_excluded_namespace));
            if (!limited || conn_wanted_index_match(&wanted, ref->name)) {
                *kept_tail = ref;
                kept_tail = &ref->next;
                continue;
            }
            remote_ref_free(ref);
            continue;
        }
        int position = conn_wanted_index_match(&wanted, ref->name);
        if (position) {
            by_want[static_cast<size_t>(position - 1)] = ref;
            continue;
        }
        remote_ref_free(ref);
    }
    for (remote_ref *ref : by_want)
        if (ref) {
            *kept_tail = ref;
            kept_tail = &ref->next;
        }

    bool all_complete = true;
    for (remote_ref *ref = kept; ref; ref = ref->next) {
        repo_object *object = obj_table_find(ref->old_id);
        bool have = object && (object->marks & complete_mark) && obj_present(ref->old_id);
        if (options.bits & fetch_pack_verbose)
            con_print_stream(stderr, "%s %s\n", have ? "already have" : "want",
                             hex_from_content_id(ref->old_id));
        all_complete = all_complete && have;
    }
    if (all_complete) {
        pkt_write_flush(fds[1]);
    } else {
        content_id common{};
        int negotiated = negotiate(fds, &common, kept);
        if (negotiated == -1 && !(options.bits & fetch_pack_keep))
            report_warning("no common commits");
        if (options.mode & fetch_pack_stateless)
            pkt_write_flush(fds[1]);
        if (negotiated != 1)
            receive_pack(fds, lock_path);
    }

    if (options.depth > 0) {
        text_buf lines;
        tbuf_scope lines_scope(lines);
        commit_emit_shallow_ids(&lines);
        // History with missing parents must not become reachable from a
        // reference: a shallow file that cannot be written ends the fetch.
        if (shallow_write_file(&lines, shallow_noted))
            fatal_exit("could not write the new shallow file; no reference was updated");
    }
    pack_rescan_list();
    return kept;
}
