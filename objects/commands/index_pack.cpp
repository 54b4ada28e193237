/*
 * Builds the index of a pack that is named or read from standard input, and prints the pack's id.
 * pack_index_command turns the arguments into an index_pack_run, opens the files and takes one
 * idxbuild_state through parsing, delta resolution and the optional thin-pack and connectivity
 * steps. It then sorts the records, writes the index and leaves idxbuild_finish to close the pack,
 * write the keep marker and put the files in place. Files made on the way are registered in
 * unfinished until they are complete, so a fatal exit at any step must leave their entries intact.
 */
#include "objects/commands/index_pack.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "base/config/config.h"
#include "base/files/io.h"
#include "base/files/path.h"
#include "base/files/signal_cleanup.h"
#include "base/files/unfinished_file.h"
#include "base/locations/replace_setting.h"
#include "base/locations/repo_locations.h"
#include "base/output/output.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "objects/hash/content_id.h"
#include "objects/pack/object_dir_files.h"
#include "objects/pack/pack_format.h"
#include "objects/pack/pack_stream_index.h"
#include "objects/pack/pack_write.h"
#include "objects/store/object_store.h"
#include "platform/platform.h"

namespace {

const char index_pack_usage[] =
    "vok index-pack [-v] [-o <index-file>] [--keep | --keep=<msg>] [--strict] [--threads=<n>] "
    "(<pack-file> | --stdin [--fix-thin] [<pack-file>])";

// Threads resolving deltas, from pack.threads or the option: 0 for one per
// processor.
int resolve_threads = 0;

// One byte more than the longest path, for the final NUL.
constexpr size_t path_room = path_max_length + 1;

// Files this run made that are not finished yet: removed when the run
// ends before they are.
struct unfinished_files {
    unfinished_file pack;
    unfinished_file index;
    unfinished_file keep;
};
unfinished_files unfinished;

// "<name without .pack><extension>": a new text. Fatal unless the name ends
// in ".pack" after at least one character.
std::string sibling_name(const char *pack_name, const char *extension)
{
    size_t length = strlen(pack_name);
    // The length test comes first, so the comparison cannot start before the text, and a bare
    // ".pack" is refused. "a/p.pack" with ".idx" gives "a/p.idx".
    if (length <= 5 || strcmp(pack_name + length - 5, ".pack"))
        fatal_exit("pack file name '%s' must end in '.pack'", pack_name);
    return std::string(pack_name, length - 5) + extension;
}

// Parses a decimal number of at most 32 bits at text: the end, or null.
const char *parse_u32(const char *text, int base, uint32_t *value)
{
    // strtoull would accept leading blanks and a sign, and turn "-1" into a huge number, so the
    // first character must be a digit.
    if (*text < '0' || *text > '9')
        return nullptr;
    errno = 0;
    char *end = nullptr;
    unsigned long long number = strtoull(text, &end, base);
    // errno catches what overflows 64 bits, the comparison what overflows 32: 4294967295 passes,
    // 4294967296 does not.
    if (errno || number > 0xffffffffu)
        return nullptr;
    *value = static_cast<uint32_t>(number);
    // What follows the number is left for the caller to judge, be it a comma, the end of the text
    // or an error.
    return end;
}

void place_finished_file(const char *current, const char *final_path, const char *what)
{
    if (loose_move_into_place(current, final_path))
        fatal_exit("cannot move the %s file into place", what);
}

// index_name and keep_name may point into the strings of the same object, so a run is passed by
// pointer: in a copy they would still point into the original.
struct index_pack_run {
    const char *pack_name = nullptr;   // as given, or null
    const char *index_name = nullptr;  // as given or derived, or null
    const char *keep_name = nullptr;   // derived from the pack name, or null
    std::string derived_index_name;    // what a derived index_name points at
    std::string derived_keep_name;     // what keep_name points at
    // Null means no marker is wanted, while an empty text asks for a marker without content.
    const char *keep_message = nullptr;
    int from_stdin = 0;
    int fix_thin = 0;
    int flags = 0;
    // Set when the caller has already taken the pack header off the stream and passes its two
    // numbers as an option instead.
    bool header_given = false;
    uint32_t header_version = 0;
    uint32_t header_count = 0;
};

void parse_arguments(int argc, const char **argv, index_pack_run *run)
{
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (*arg != '-') {
            if (run->pack_name)
                usage_exit(index_pack_usage);
            run->pack_name = arg;
        } else if (!strcmp(arg, "--stdin")) {
            run->from_stdin = 1;
        } else if (!strcmp(arg, "--fix-thin")) {
            run->fix_thin = 1;
        } else if (!strcmp(arg, "--strict")) {
            run->flags |= idxbuild_strict;
        } else if (!strcmp(arg, "--keep")) {
            run->keep_message = "";
        } else if (!strncmp(arg, "--keep=", 7)) {
            run->keep_message = arg + 7;
        } else if (!strncmp(arg, "--pack_header=", 14)) {
            const char *at = parse_u32(arg + 14, 10, &run->header_version);
            // Takes exactly "<version>,<count>": for "2,17" the first parse stops at the comma and
            // the second must stop at the end of the text.
            if (!at || *at != ',' || !(at = parse_u32(at + 1, 10, &run->header_count)) || *at)
                fatal_exit("bad option: %s", arg);
            run->header_given = true;
        } else if (!strncmp(arg, "--threads=", 10)) {
            uint32_t threads = 0;
            const char *at = parse_u32(arg + 10, 10, &threads);
            // 0 is allowed and means one thread per processor, as it does in the configuration.
            if (!at || *at || threads > 1024)
                fatal_exit("bad option: %s", arg);
            resolve_threads = static_cast<int>(threads);
        } else if (!strcmp(arg, "-v")) {
            run->flags |= idxbuild_verbose;
        } else if (!strcmp(arg, "-o")) {
            if (run->index_name || i + 1 >= argc)
                usage_exit(index_pack_usage);
            // Steps over the file name, so the loop does not take it for the pack name.
            run->index_name = argv[++i];
        } else if (!strncmp(arg, "--index-version=", 16)) {
            uint32_t version = 0;
            const char *at = parse_u32(arg + 16, 10, &version);
            if (!at)
                fatal_exit("bad option: %s", arg);
            if (version > 2)
                fatal_exit("bad option: %s (index versions go up to 2)", arg);
            // Overrides the configured version, which has been read by this time.
            packidx_version_cfg = static_cast<int>(version);
            if (*at == ',') {
                uint32_t limit = 0;
                // Base 0 also accepts hexadecimal, as in "2,0x40000000". The limit must fit in 31
                // bits, because the top bit of an offset in a version 2 index marks an entry of
                // the 64-bit table.
                at = parse_u32(at + 1, 0, &limit);
                if (!at || limit > 0x7fffffffu)
                    fatal_exit("bad option: %s", arg);
                packidx_offset32_limit = limit;
            }
            if (*at)
                fatal_exit("bad option: %s", arg);
        } else {
            usage_exit(index_pack_usage);
        }
    }
    if (!run->pack_name && !run->from_stdin)
        usage_exit(index_pack_usage);
    // Completing a thin pack appends objects to it, and a pack that is only named is opened for
    // reading.
    if (run->fix_thin && !run->from_stdin)
        fatal_exit("--fix-thin needs --stdin");
    // Only a derived name requires the pack to end in ".pack": with -o and no keep marker, any
    // pack name will do.
    if (run->pack_name && !run->index_name) {
        run->derived_index_name = sibling_name(run->pack_name, ".idx");
        run->index_name = run->derived_index_name.c_str();
    }
    if (run->pack_name && run->keep_message) {
        run->derived_keep_name = sibling_name(run->pack_name, ".keep");
        run->keep_name = run->derived_keep_name.c_str();
    }
}

// Writes the keep marker: whether one was written.
bool write_keep_marker(const index_pack_run *run, const content_id &pack_id)
{
    char path[path_room];
    int fd;
    if (run->keep_name) {
        snprintf(path, sizeof path, "%s", run->keep_name);
        // O_EXCL leaves an existing marker untouched. That case returns false, and the reply then
        // uses the plain pack word.
        fd = win_open_path(run->keep_name, O_RDWR | O_CREAT | O_EXCL | compat_open_binary, 0600);
    } else {
        fd = io_create_pack_keep(path, sizeof path, pack_id);
    }
    if (fd < 0) {
        if (errno == EEXIST)
            return false;
        fatal_errno_exit("cannot create keep marker '%s'", path);
    }
    // Registered before the first write, so a failure in between does not leave a half-written
    // marker behind.
    unfinished_watch(&unfinished.keep, path, fd);
    size_t length = strlen(run->keep_message);
    if (length) {
        if (io_write_full(fd, run->keep_message, length) < 0 || io_write_full(fd, "\n", 1) < 0)
            fatal_errno_exit("cannot write keep marker '%s'", path);
    }
    // Comes before close, so that clean-up does not close the descriptor a second time once its
    // number is free for reuse.
    unfinished_closed(&unfinished.keep);
    if (close(fd))
        fatal_errno_exit("cannot close keep marker '%s'", path);
    // From here on the marker stays, even if a later step ends the run.
    unfinished_done(&unfinished.keep);
    return true;
}

// The order protects other processes: the pack is synced and closed first, then the keep marker is
// written, then the pack gets its final name and the index last. Packs are found through their
// indexes, so a pack placed in the object directory comes into use only when it is complete and
// marked.
void idxbuild_finish(const index_pack_run *run, idxbuild_state *state, const char *pack_path,
                     const char *index_path, const content_id &pack_id)
{
    if (run->from_stdin) {
        // What the flusher already synced; the sync below covers the rest
        // (the trailer, appended bases, a rewritten header).
        idxbuild_flusher *flusher = state->flusher;
        // Detached before it is stopped, so the state no longer refers to a flusher that has
        // ended.
        state->flusher = nullptr;
        if (flusher && idxbuild_flusher_stop(flusher))
            fatal_errno_exit("fsync error on '%s'", pack_path);
        io_sync_or_fail(state->output_fd, pack_path);
        unfinished_closed(&unfinished.pack);
        if (close(state->output_fd))
            fatal_errno_exit("cannot close pack file '%s'", pack_path);
    } else {
        close(state->input_fd);
    }

    const char *word = pack_reply_pack_word;
    if (run->keep_message && write_keep_marker(run, pack_id))
        word = pack_reply_keep_word;

    char final_path[path_room];
    const char *object_dir = repo_object_dir_path();
    const char *hex = hex_from_content_id(pack_id);
    // Three cases: a pack without a name is moved from its temporary path to one built from its
    // id; a named pack read from standard input is already in place and only becomes read-only; a
    // pack that was merely indexed is left alone.
    if (!run->pack_name) {
        int length = snprintf(final_path, sizeof final_path, "%s/pack/pack-%s.pack", object_dir, hex);
        // snprintf returns the length it needed, so a value equal to the buffer size already means
        // the name was cut.
        if (length < 0 || size_t(length) >= sizeof final_path)
            fatal_exit("object directory path too long: %s", object_dir);
        place_finished_file(pack_path, final_path, "pack");
        unfinished_done(&unfinished.pack);
    } else if (run->from_stdin) {
        unfinished_done(&unfinished.pack);
        compat_change_mode(pack_path, 0444);
    }
    // A named index was written under that name, so only its mode changes. Otherwise it is moved
    // next to the pack, after the pack itself.
    if (run->index_name) {
        compat_change_mode(index_path, 0444);
    } else {
        int length = snprintf(final_path, sizeof final_path, "%s/pack/pack-%s.idx", object_dir, hex);
        if (length < 0 || size_t(length) >= sizeof final_path)
            fatal_exit("object directory path too long: %s", object_dir);
        place_finished_file(index_path, final_path, "index");
    }
    unfinished_done(&unfinished.index);

    // The reply is a word, a tab, 40 hexadecimal digits and a line break. A word of four letters
    // makes 4 + 1 + 40 + 1 = 46 bytes, which fit in 48 with the NUL.
    if (run->from_stdin) {
        char reply[48];
        snprintf(reply, sizeof reply, "%s\t%s\n", word, hex);
        out_write(reply, pack_reply_size);
        // Whatever followed the pack in the stream belongs to the caller.
        out_write(state->buffer + state->consumed, state->buffered);
    } else {
        out_printf("%s\n", hex);
    }
}

void die_with(const idxbuild_state *state)
{
    fatal_exit("%s", state->error);
}

} // namespace

int idxbuild_config(const char *key, const char *value, void *data)
{
    if (!strcmp(key, "pack.indexversion")) {
        // Kept in the global that the index writer reads, where an --index-version option may
        // replace it.
        packidx_version_cfg = cfg_parse_int(key, value);
        if (packidx_version_cfg > 2)
            fatal_exit("pack.indexversion %d is above 2", packidx_version_cfg);
        return 0;
    }
    if (!strcmp(key, "pack.threads")) {
        resolve_threads = cfg_parse_int(key, value);
        // 0 is valid and is turned into the processor count when the run starts; only negative
        // numbers are refused.
        if (resolve_threads < 0)
            fatal_exit("invalid number of threads specified (%d)", resolve_threads);
        return 0;
    }
    return cfg_default_handler(key, value, data);
}

int pack_index_command(int argc, const char **argv, const char *prefix)
{
    if (argc == 2 && !strcmp(argv[1], "-h"))
        usage_exit(index_pack_usage);
    // The objects must be indexed and compared under their own ids, so replacements are off before
    // any object is read.
    replace_lookup_on = 0;
    // Read before the arguments are parsed, so options win over the configuration.
    cfg_read_all(idxbuild_config, nullptr);
    // File names are relative to the directory the command was started in, so the process returns
    // there before opening any.
    if (prefix && *prefix && compat_change_dir(prefix))
        fatal_errno_exit("cannot change to '%s'", prefix);

    index_pack_run run;
    parse_arguments(argc, argv, &run);

    char pack_path[path_room];
    int input_fd, output_fd = -1;
    if (run.from_stdin) {
        input_fd = 0;
        if (run.pack_name) {
            snprintf(pack_path, sizeof pack_path, "%s", run.pack_name);
            // O_EXCL refuses an existing file, so neither the write nor a later clean-up can
            // destroy a pack that was there before.
            output_fd = win_open_path(run.pack_name,
                                      O_CREAT | O_EXCL | O_RDWR | compat_open_binary, 0600);
            if (output_fd < 0)
                fatal_errno_exit("cannot create pack file '%s'", run.pack_name);
        } else {
            // Made inside the object directory, where its final name will be too, so it can be
            // moved into place instead of copied.
            output_fd = temp_make_in_objdir(pack_path, sizeof pack_path, pack_temp_pattern);
        }
        unfinished_watch(&unfinished.pack, pack_path, output_fd);
    } else {
        // A named input pack belongs to the user and is not registered as unfinished, so a failed
        // run does not remove it.
        snprintf(pack_path, sizeof pack_path, "%s", run.pack_name);
        input_fd = win_open_path(run.pack_name, O_RDONLY | compat_open_binary, 0);
        if (input_fd < 0)
            fatal_errno_exit("cannot open pack file '%s'", run.pack_name);
    }

    static idxbuild_state state;
    // The fourth argument is the descriptor for reading pack data back. Standard input cannot be
    // read twice, so the copy being written serves for that, and otherwise the named pack itself.
    idxbuild_init(&state, input_fd, output_fd, output_fd >= 0 ? output_fd : input_fd, pack_path,
                  run.flags);
    state.threads = resolve_threads ? resolve_threads : thr_processor_count();
    // Must come before parsing, as the stream then starts after the header.
    if (run.header_given)
        idxbuild_preload_header(&state, run.header_version, run.header_count);
    if (idxbuild_parse_pack(&state) || idxbuild_resolve_deltas(&state))
        die_with(&state);
    // Deltas remain when their base is not in the pack. With --fix-thin the bases are added from
    // the object store, and the count is taken again because some may be missing there too.
    if (idxbuild_unresolved(&state)) {
        if (!run.fix_thin)
            fatal_exit("%u deltas left unresolved", idxbuild_unresolved(&state));
        if (idxbuild_complete_thin(&state))
            die_with(&state);
        if (idxbuild_unresolved(&state))
            fatal_exit("%u deltas left unresolved", idxbuild_unresolved(&state));
    }
    // Comes after the deltas are resolved, since only then are all objects of the pack known.
    if ((run.flags & idxbuild_strict) && idxbuild_check_connectivity(&state))
        die_with(&state);

    // Pointers are sorted, not the objects, so state.objects keeps its order. An empty pack still
    // gets one slot, which avoids a request for zero bytes.
    auto **records = static_cast<packidx_record **>(
        mem_alloc(sizeof(packidx_record *) * (state.object_count ? state.object_count : 1)));
    for (uint32_t i = 0; i < state.object_count; i++)
        records[i] = &state.objects[i].entry;
    // An index lists each object once: a pack that holds one twice is
    // refused rather than indexed with a repeated id.
    compat_sort(records, state.object_count, sizeof *records, pack_entry_id_cmp);
    // After sorting, equal ids are neighbours, so comparing each record with the one before it
    // finds every repeat. With no object or just one, the loop does not run.
    for (uint32_t i = 1; i < state.object_count; i++)
        if (!content_id_compare(records[i - 1]->id, records[i]->id))
            fatal_exit("the pack holds object %s more than once",
                       hex_from_content_id(records[i]->id));
    // The index writer replaces a named index only once the new one is
    // complete; from then on it is this run's.
    unsigned char sha1[sha1_digest_size];
    memcpy(sha1, state.pack_sha1, sizeof sha1);
    char *index_path = packidx_write(run.index_name, records, state.object_count, sha1);
    // -1 because there is no open descriptor to close, only a path to remove.
    unfinished_watch(&unfinished.index, index_path, -1);
    content_id pack_id;
    memcpy(pack_id.hash, sha1, sizeof sha1);

    idxbuild_finish(&run, &state, pack_path, index_path, pack_id);
    // Frees just the array of pointers: the entries lie inside state.objects and go with the
    // state.
    free(records);
    free(index_path);
    idxbuild_release(&state);
    return 0;
}
