// Creating packs from a list of objects.
#include "objects/commands/pack_objects.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/config/config.h"
#include "base/config/settings.h"
#include "base/locations/replace_setting.h"
#include "base/output/progress.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/hex.h"
#include "base/text/text_buf.h"
#include "history/walk/walk.h"
#include "index/attributes/attributes.h"
#include "objects/commit/commit.h"
#include "objects/hash/content_id.h"
#include "objects/pack/pack_read.h"
#include "objects/pack/pack_write.h"
#include "objects/pack_create/delta_search.h"
#include "objects/pack_create/pack_create.h"
#include "objects/pack_create/pack_create_write.h"
#include "objects/reach/reach.h"
#include "objects/records/object_table.h"
#include "objects/store/object_store.h"
#include "platform/platform.h"
#include "refs/names/ref_names.h"
#include "refs/store/ref_store.h"

namespace {

// Packs the objects that standard input names, either as a plain object list or as revisions to
// walk, into files under a base name or onto standard output. A single packgen_run carries the
// state: configuration fills its settings, command-line options override them, and the list reader
// or the walk adds its entries. Then reuse is checked, deltas are searched and the packs are
// written, in that order. Walked objects also carry added_mark, by which the pass over unreached
// packed objects knows what to skip.
const char pack_objects_usage[] =
    "vok pack-objects [{ -q | --progress | --all-progress }] [--all-progress-implied]\n"
    "        [--max-pack-size=N] [--local] [--incremental] [--window=N] [--window-memory=N]\n"
    "        [--depth=N] [--no-reuse-delta | --no-reuse-object] [--delta-base-offset]\n"
    "        [--threads=N] [--non-empty] [--revs [--unpacked | --all]*] [--reflog]\n"
    "        [--stdout | base-name] [--include-tag] [--keep-unreachable | --unpack-unreachable]\n"
    "        [--keep-true-parents] [--honor-pack-keep] [--compression=N] [--thin]\n"
    "        [--index-version=N[,LIMIT]] < object-list";

// Lets pack_create_config reach the run's settings. It must be set before the configuration is
// read, because the callback dereferences it without a test.
packgen_run *command_run;

// Objects the walk added: a mark of this command, above the walk's own.
constexpr unsigned added_mark = 1u << 20;
// The word that toggles exclusion in a revision list.
const char exclusion_word[] = "--not";

struct option_state {
    int revisions = 0;
    // Pointers to the argument words themselves, not copies, passed on to the walk's own parser in
    // the order given.
    const char *walk_words[4] = {};
    int walk_word_count = 0;
    int thin = 0;
    int keep_unreachable = 0;
    int unpack_unreachable = 0;
    int include_tags = 0;
    int all_progress_implied = 0;
};

// The value after prefix in arg, or null when arg does not start with it.
const char *value_after(const char *arg, const char *prefix)
{
    // The result points into arg. For "--window=" it is an empty text, not null, so the option
    // still matches and the number parser refuses it.
    size_t length = strlen(prefix);
    return strncmp(arg, prefix, length) ? nullptr : arg + length;
}

// A number in automatic base, the whole text: usage error otherwise.
long whole_number(const char *text)
{
    // strtol reads an empty text as 0 and leaves *end at the NUL, so the check below would let it
    // through.
    if (!*text)
        usage_exit(pack_objects_usage);
    char *end;
    errno = 0;
    // Base 0 means that "0x10" is 16 and "010" is 8.
    long number = strtol(text, &end, 0);
    if (*end || errno == ERANGE)
        usage_exit(pack_objects_usage);
    return number;
}

// Goes through the configuration module's text parser instead of strtol; what that parser refuses
// is a usage error.
unsigned long size_value(const char *text)
{
    unsigned long number;
    if (!cfg_parse_ulong_text(text, &number))
        usage_exit(pack_objects_usage);
    return number;
}

int compression_value(const char *text, const char *what)
{
    // Requiring a digit after an optional minus refuses an empty text, a leading space and "+3",
    // which strtol alone would treat as numbers or skip over. An overflowing number is clamped by
    // strtol and then fails the range test.
    const char *digits = text[0] == '-' ? text + 1 : text;
    if (*digits < '0' || *digits > '9')
        fatal_exit("bad %s compression level '%s'", what, text);
    char *end;
    long level = strtol(text, &end, 10);
    if (*end || level < -1 || level > 9)
        fatal_exit("bad %s compression level '%s'", what, text);
    return static_cast<int>(level);
}

// Takes "N" or "N,LIMIT" and stores the results in globals of the pack index code. In "2,0x1000"
// the first number stops at the comma and the limit becomes 4096. Options are parsed after the
// configuration, so this overrides pack.indexversion.
void parse_index_version(const char *text)
{
    char *end;
    errno = 0;
    unsigned long version = strtoul(text, &end, 10);
    // A negative text wraps to a huge unsigned value in strtoul and is caught by the upper bound.
    if (end == text || errno || version > 2)
        usage_exit(pack_objects_usage);
    packidx_version_cfg = static_cast<int>(version);
    if (*end == ',') {
        const char *limit_text = end + 1;
        unsigned long limit = strtoul(limit_text, &end, 0);
        // errno was cleared once at the top and is still zero here, so it reports an overflow of
        // this second number.
        if (end == limit_text || errno || limit > 0x7fffffffu)
            usage_exit(pack_objects_usage);
        packidx_offset32_limit = static_cast<uint32_t>(limit);
    }
    // Reached with or without a limit, so text left over after either number is an error.
    if (*end)
        usage_exit(pack_objects_usage);
}

// The options: the index of the first word that is not one.
int parse_options(int argc, const char **argv, packgen_settings *s, option_state *o)
{
    int i = 1;
    // Stops at the first word without a leading '-'. The caller uses the index to check how many
    // words are left and to find the base name.
    for (; i < argc && argv[i][0] == '-'; i++) {
        const char *arg = argv[i];
        const char *value;
        if (!strcmp(arg, "--non-empty"))
            s->non_empty = 1;
        else if (!strcmp(arg, "--local"))
            s->local = 1;
        else if (!strcmp(arg, "--incremental"))
            s->incremental = 1;
        else if (!strcmp(arg, "--honor-pack-keep"))
            s->honour_keep = 1;
        else if ((value = value_after(arg, "--compression="))) {
            s->level = compression_value(value, "pack");
            s->level_configured = 1;
        } else if ((value = value_after(arg, "--max-pack-size="))) {
            s->size_limit = size_value(value);
            // Tells the option apart from a configured limit: with --stdout the option is an
            // error, while the configured limit is merely dropped.
            s->size_limit_given = 1;
        } else if ((value = value_after(arg, "--window="))) {
            long window = whole_number(value);
            // The bound keeps both the window and window + 1 within an int.
            if (window < 0 || window > INT_MAX - 1)
                usage_exit(pack_objects_usage);
            s->window = static_cast<int>(window);
        } else if ((value = value_after(arg, "--window-memory=")))
            s->window_memory = size_value(value);
        else if ((value = value_after(arg, "--threads="))) {
            long threads = whole_number(value);
            if (threads < 0 || threads > 1024)
                fatal_exit("invalid number of threads specified (%ld)", threads);
            s->threads = static_cast<int>(threads);
        } else if ((value = value_after(arg, "--depth="))) {
            long depth = whole_number(value);
            if (depth < 0 || depth > 4095)
                usage_exit(pack_objects_usage);
            s->depth = static_cast<int>(depth);
        } else if (!strcmp(arg, "--progress"))
            s->progress = packgen_progress_on;
        else if (!strcmp(arg, "--all-progress"))
            s->progress = packgen_progress_all;
        else if (!strcmp(arg, "--all-progress-implied"))
            o->all_progress_implied = 1;
        else if (!strcmp(arg, "-q"))
            s->progress = packgen_progress_off;
        else if (!strcmp(arg, "--no-reuse-delta"))
            s->reuse_delta = 0;
        else if (!strcmp(arg, "--no-reuse-object"))
            s->reuse_object = s->reuse_delta = 0;
        else if (!strcmp(arg, "--delta-base-offset"))
            s->offset_deltas = 1;
        else if (!strcmp(arg, "--stdout"))
            s->to_stdout = 1;
        else if (!strcmp(arg, "--revs"))
            o->revisions = 1;
        else if (!strcmp(arg, "--keep-unreachable"))
            o->keep_unreachable = 1;
        else if (!strcmp(arg, "--unpack-unreachable"))
            o->unpack_unreachable = 1;
        else if (!strcmp(arg, "--include-tag"))
            o->include_tags = 1;
        else if (!strcmp(arg, "--unpacked") || !strcmp(arg, "--reflog") || !strcmp(arg, "--all")) {
            // These words mean something only to a walk, so each of them turns revision reading
            // on, as --thin does.
            o->revisions = 1;
            if (o->walk_word_count < 3)
                o->walk_words[o->walk_word_count++] = arg;
        }
        else if (!strcmp(arg, "--thin"))
            o->thin = o->revisions = 1;
        else if ((value = value_after(arg, "--index-version=")))
            parse_index_version(value);
        else if (!strcmp(arg, "--keep-true-parents"))
            graft_parents_override = 0;
        else
            usage_exit(pack_objects_usage);
    }
    return i;
}

// Becomes the run's path_forbids_delta. Only the value attr_value_unset forbids deltas; any other
// answer leaves the path open to them. The attribute name is interned once, on the first call.
int no_delta_attribute(const char *path)
{
    static attr_name *delta_attr = attr_intern("delta");
    attr_check check{delta_attr, nullptr};
    attr_lookup_path(path, 1, &check);
    return check.value == attr_value_unset;
}

// One line of the object list, NUL-terminated in place.
void take_list_line(packgen_run *run, const char *line, size_t length)
{
    content_id id;
    if (line[0] == '-') {
        // The length is tested before parsing, so the id is never read past the end of the line.
        // The extra 1 is the leading '-'.
        if (length < 1 + content_id_hex_size || hex_to_content_id(line + 1, id.hash))
            fatal_exit("expected edge object id, got garbage:\n %s", line);
        packgen_add_base_tree(run, id);
        return;
    }
    if (length < content_id_hex_size || hex_to_content_id(line, id.hash))
        fatal_exit("expected object id, got garbage:\n %s", line);
    // The path begins one separator after the id. A line holding just an id yields an empty name,
    // which goes to the entry as null.
    const char *name = length > content_id_hex_size + 1 ? line + content_id_hex_size + 1 : "";
    packgen_add_bases_for_path(run, name);
    // The list does not give a type, so 0 is passed where the walk callbacks pass the real one.
    packgen_add_entry(run, id, 0, *name ? name : nullptr, 0);
}

// Reads the object list: "<id> <path>" lines, and "-<id>" lines naming
// trees the receiver has. The whole list is read first, so that the table
// is made once for as many objects as it has lines.
void read_object_list(packgen_run *run, FILE *in)
{
    text_buf list{};
    tbuf_scope list_scope(list);
    // Reads the descriptor beneath the stream, so nothing may have been read through the stream
    // beforehand: bytes already in its buffer would be missed.
    if (tbuf_read_fd(&list, fileno(in), 65536) < 0)
        fatal_errno_exit("cannot read the object list");
    // The 1 covers a last line without a newline: "a\nb" has one newline but two lines.
    packgen_expect_entries(run, static_cast<size_t>(std::count(list.data, list.data + list.length, '\n')) + 1);
    size_t at = 0;
    while (at < list.length) {
        const char *newline = static_cast<const char *>(memchr(list.data + at, '\n', list.length - at));
        size_t end = newline ? static_cast<size_t>(newline - list.data) : list.length;
        // Lines are cut in place, with no copies. An empty line becomes a text of length 0, which
        // take_list_line refuses as garbage.
        list.data[end] = '\0'; // the buffer's own terminator at its end
        take_list_line(run, list.data + at, end - at);
        at = end + 1;
    }
}

// The mark goes on the shared object record, so it is still there after the walk, when
// add_unreached_packed looks for it.
void add_walked_commit(commit_rec *commit, void *data)
{
    auto *run = static_cast<packgen_run *>(data);
    packgen_add_entry(run, commit->object.id, obj_type_commit, nullptr, 0);
    commit->object.marks |= added_mark;
}

void add_walked_object(repo_object *object, const name_path_link *path, const char *name,
                       void *data)
{
    auto *run = static_cast<packgen_run *>(data);
    // The full path is built once because both the lookup of delta bases and the entry need it.
    // The text is released on return.
    mem_owned_text text(reach_path_text(path, name));
    packgen_add_bases_for_path(run, text.text);
    packgen_add_entry(run, object->id, object->type, text.text, 0);
    object->marks |= added_mark;
}

void add_edge_tree(commit_rec *commit, void *data)
{
    // The commit's own id is passed, not that of its tree; "-<id>" lines of an object list take
    // the same route.
    packgen_add_base_tree(static_cast<packgen_run *>(data), commit->object.id);
}

// The objects of local packs without a keep marker that the walk did not
// reach, in pack order.
void add_unreached_packed(packgen_run *run)
{
    struct unreached {
        repo_object *object;
        uint64_t offset;
    };
    std::vector<unreached> taken;
    for (pack_handle *pack = pack_list_head; pack; pack = pack->next) {
        if (!(pack->flags & pack_flag_local) || (pack->flags & pack_flag_keep))
            continue;
        // The loop below reads the pack's object count and ids, so the index is loaded first.
        if (packidx_load(pack))
            fatal_exit("cannot open pack index %s", pack->name);
        for (uint32_t i = 0; i < pack->object_count; i++) {
            content_id id;
            memcpy(id.hash, packidx_entry_id(pack, i), content_id_size);
            // Finds the same record the walk used, if there is one, and with it the walk's marks.
            repo_object *object = obj_find_or_make_untyped(id);
            if (object->marks & added_mark)
                continue;
            // Marking at once keeps an object that lies in several packs from being taken twice.
            object->marks |= added_mark;
            taken.push_back({object, packidx_entry_offset(pack, i)});
        }
    }
    // Offsets from all the packs are sorted together. Objects at the same offset in different
    // packs, say both at 12, are ordered by id, so the result does not depend on the order of the
    // pack list.
    std::sort(taken.begin(), taken.end(), [](const unreached &a, const unreached &b) {
        if (a.offset != b.offset)
            return a.offset < b.offset;
        return memcmp(a.object->id.hash, b.object->id.hash, content_id_size) < 0;
    });
    for (const unreached &item : taken)
        packgen_add_entry(run, item.object->id, item.object->type, "", 0);
}

// Whether a pack other than the local, unkept ones holds the id; the pack
// of the last hit is asked first.
bool held_elsewhere(const content_id &id, pack_handle **last_hit)
{
    // last_hit is only ever set to a pack that counts as elsewhere, so a hit here needs no further
    // test.
    if (*last_hit && packidx_find_offset(id, *last_hit))
        return true;
    for (pack_handle *pack = pack_list_head; pack; pack = pack->next) {
        bool elsewhere = !(pack->flags & pack_flag_local) || (pack->flags & pack_flag_keep);
        // The last hit was asked above and is skipped. If no pack has the id, last_hit keeps its
        // value for the next call.
        if (elsewhere && pack != *last_hit && packidx_find_offset(id, pack)) {
            *last_hit = pack;
            return true;
        }
    }
    return false;
}

// Writes out as loose objects, with their pack's time, the objects of local
// unkept packs that the new pack leaves out and no other pack holds.
void unpack_unreached(packgen_run *run)
{
    pack_handle *last_hit = nullptr;
    for (pack_handle *pack = pack_list_head; pack; pack = pack->next) {
        if (!(pack->flags & pack_flag_local) || (pack->flags & pack_flag_keep))
            continue;
        if (packidx_load(pack))
            fatal_exit("cannot open pack index %s", pack->name);
        for (uint32_t i = 0; i < pack->object_count; i++) {
            content_id id;
            memcpy(id.hash, packidx_entry_id(pack, i), content_id_size);
            // Asks the run's entries, so it gives the right answer only after the walk has added
            // all of them. last_hit carries over between packs as well as between objects.
            if (packgen_find_entry(run, id) || held_elsewhere(id, &last_hit))
                continue;
            if (odb_write_loose_copy(id, pack->modification_time))
                fatal_exit("unable to force loose object %s", hex_from_content_id(id));
        }
    }
}

// The revision walk: revisions from standard input, objects of the walk.
void walk_and_add(packgen_run *run, option_state *o)
{
    static walk_state walk;
    walk_init(&walk, nullptr);
    // The walk callbacks take nothing from a commit but its id, so its text need not be kept.
    keep_commit_texts = 0;
    // Builds an argument vector as a command would receive it, program name first. With --all
    // alone it is "pack-objects", "--objects", "--all" and a closing null, which the count of 3
    // leaves out.
    std::vector<const char *> words{"pack-objects", o->thin ? "--objects-edge" : "--objects"};
    for (int i = 0; i < o->walk_word_count; i++)
        words.push_back(o->walk_words[i]);
    words.push_back(nullptr);
    walk_parse_args(static_cast<int>(words.size() - 1), words.data(), &walk, nullptr);

    text_buf line;
    tbuf_scope line_scope(line);
    unsigned marks = 0;
    // Revisions end at the end of input or at the first empty line, whichever comes first.
    while (!tbuf_read_line(&line, stdin, '\n')) {
        if (!line.length)
            break;
        if (line.data[0] == '-') {
            if (!strcmp(line.data, exclusion_word)) {
                // Each exclusion word flips the state for the lines after it: in A, --not, B,
                // --not, C only B is excluded. Any other line starting with '-' is fatal.
                marks ^= walk_mark_excluded;
                continue;
            }
            fatal_exit("not a rev '%s'", line.data);
        }
        if (walk_parse_revision(line.data, &walk, marks, true))
            fatal_exit("bad revision '%s'", line.data);
    }
    if (walk_start(&walk))
        fatal_exit("revision walk setup failed");
    // Comes before the objects are visited, because add_walked_object asks for the delta bases of
    // each path and the edge trees must be known by then.
    reach_mark_edge_trees(walk.commits, walk.list_edges, add_edge_tree, run);
    // Trees, blobs and tags named beside the commits (the staging index's
    // objects, for one) come after everything the commits reach: an
    // object reached from a commit enters under its path, whose name hash
    // puts it beside the other versions of its file in the delta search.
    object_vector named = walk.pending;
    // The first visit runs with an empty pending list, so it sees just what the commits reach. The
    // list is put back for the second visit, which adds the rest.
    walk.pending = object_vector{};
    walk_visit_objects(&walk, add_walked_commit, add_walked_object, run);
    walk.pending = named;
    walk_visit_objects(&walk, add_walked_commit, add_walked_object, run);
    walk_release(&walk);
    // Both passes below depend on the finished walk: this one skips objects by their mark, the
    // other by their entry in the run.
    if (o->keep_unreachable)
        add_unreached_packed(run);
    if (o->unpack_unreachable)
        unpack_unreached(run);
}

// Adds a tag when the object it finally points to is already in the run, so a tag of commit C goes
// in only if C does. Refs outside the tag prefix, and those that do not peel to an id, are passed
// over.
int add_tag_for_ref(const char *name, const content_id &id, unsigned flags, void *data)
{
    auto *run = static_cast<packgen_run *>(data);
    content_id peeled;
    if (strncmp(name, ref_tag_prefix, strlen(ref_tag_prefix)))
        return 0;
    if (ref_peel_to_id(name, &peeled) || content_id_is_null(peeled))
        return 0;
    if (packgen_find_entry(run, peeled))
        packgen_add_entry(run, id, obj_type_tag, nullptr, 0);
    return 0;
}

} // namespace

// Stores pack settings through command_run and hands keys it does not handle to the default
// handler. When a key is repeated, the last value stands, and a command-line option parsed later
// replaces it.
int pack_create_config(const char *key, const char *value, void *data)
{
    packgen_settings *s = &command_run->settings;
    if (!strcmp(key, "pack.window")) {
        s->window = cfg_parse_int(key, value);
        if (s->window < 0)
            cfg_bad_value_exit(key);
        return 0;
    }
    if (!strcmp(key, "pack.windowmemory")) {
        s->window_memory = cfg_parse_ulong(key, value);
        return 0;
    }
    if (!strcmp(key, "pack.depth")) {
        s->depth = cfg_parse_int(key, value);
        // The same bounds as for --depth.
        if (s->depth < 0 || s->depth > 4095)
            cfg_bad_value_exit(key);
        return 0;
    }
    if (!strcmp(key, "pack.compression")) {
        int level = cfg_parse_int(key, value);
        if (level < -1 || level > 9)
            fatal_exit("bad pack compression level %d", level);
        s->level = level;
        // Keeps the command from replacing this level with the general pack_zlib_level.
        s->level_configured = 1;
        return 0;
    }
    if (!strcmp(key, "pack.deltacachesize")) {
        int limit = cfg_parse_int(key, value);
        // A negative number becomes 0; converted directly to unsigned it would turn into an
        // enormous limit.
        s->delta_cache_limit = limit > 0 ? static_cast<unsigned long>(limit) : 0;
        return 0;
    }
    if (!strcmp(key, "pack.deltacachelimit")) {
        int threshold = cfg_parse_int(key, value);
        s->delta_cache_threshold = threshold > 0 ? static_cast<unsigned long>(threshold) : 0;
        return 0;
    }
    if (!strcmp(key, "pack.threads")) {
        s->threads = cfg_parse_int(key, value);
        if (s->threads < 0)
            fatal_exit("invalid number of threads specified (%d)", s->threads);
        return 0;
    }
    if (!strcmp(key, "pack.indexversion")) {
        packidx_version_cfg = cfg_parse_int(key, value);
        if (packidx_version_cfg < 0 || packidx_version_cfg > 2)
            fatal_exit("bad pack.indexversion=%d", packidx_version_cfg);
        return 0;
    }
    if (!strcmp(key, "pack.packsizelimit")) {
        // size_limit_given stays unset, which marks this as a default that the command applies
        // only when writing pack files.
        s->size_limit = cfg_parse_ulong(key, value);
        return 0;
    }
    return cfg_default_handler(key, value, data);
}

int pack_create_command(int argc, const char **argv, const char *prefix)
{
    static packgen_run run;
    command_run = &run;
    packgen_settings *s = &run.settings;

    // Objects are packed under their own ids with their own contents, so replacement must be off
    // before anything is read.
    replace_lookup_on = 0;
    cfg_read_all(pack_create_config, nullptr);
    // The general level fills in when pack.compression gave none. This happens before the options
    // are parsed, so --compression still wins.
    if (!s->level_configured && pack_zlib_level_set)
        s->level = pack_zlib_level;
    // The configured limit is set aside and the setting cleared, so with --stdout the run has no
    // limit at all. It is put back below when pack files are written and no --max-pack-size was
    // given.
    unsigned long configured_limit = s->size_limit;
    s->size_limit = 0;
    // Descriptor 2 is standard error. This is just the default: the progress options and -q come
    // later and override it.
    s->progress = compat_isatty(2) ? packgen_progress_on : packgen_progress_off;

    option_state o;
    int i = parse_options(argc, argv, s, &o);
    // Tested after all options, so their order does not matter. It raises ordinary progress to the
    // full form but never turns on progress that is off.
    if (o.all_progress_implied && s->progress == packgen_progress_on)
        s->progress = packgen_progress_all;

    const char *base_name = nullptr;
    if (!s->to_stdout) {
        // Exactly one word must remain as the base name: for "pack-objects --local out", argc is 3
        // and i is 2. With --stdout none may remain.
        if (i != argc - 1)
            usage_exit(pack_objects_usage);
        base_name = argv[i];
    } else if (i != argc) {
        usage_exit(pack_objects_usage);
    }

    if (!s->to_stdout) {
        if (!s->size_limit_given)
            s->size_limit = configured_limit;
        // A limit of 1000 is raised to 1048576 with a warning, while 0 skips the test and stays 0.
        if (s->size_limit && s->size_limit < (1ul << 20)) {
            report_warning("minimum pack size limit is 1 MiB");
            s->size_limit = 1ul << 20;
        }
        // A thin pack may hold deltas whose bases are not in it, so it suits only a receiver that
        // has those bases, not a pack file with its own index.
        if (o.thin)
            fatal_exit("--thin cannot be used to build an indexable pack");
    } else if (s->size_limit_given) {
        fatal_exit("--max-pack-size cannot be used to build a pack for transfer");
    }
    if (o.keep_unreachable && o.unpack_unreachable)
        fatal_exit("--keep-unreachable and --unpack-unreachable are incompatible");

    run.path_forbids_delta = no_delta_attribute;
    // Fills the list behind pack_list_head, which the passes over unreached objects go through.
    pack_prepare_list();
    if (s->progress)
        run.progress = progress_start("Counting objects", 0);

    if (o.revisions)
        walk_and_add(&run, &o);
    else
        read_object_list(&run, stdin);
    // Base trees serve only while paths are being added; the tags added next have no path.
    packgen_release_bases(&run);

    // Comes after all other entries, since add_tag_for_ref looks up what is already there. A run
    // with nothing to write gets no tags either, so it still counts as empty below.
    if (o.include_tags && run.to_write)
        ref_visit_all(add_tag_for_ref, &run);
    progress_stop(&run.progress);
    // Leaves with success and without writing any pack.
    if (s->non_empty && !run.to_write)
        return 0;

    // Settles what can be taken over from existing packs before new deltas are searched; writing
    // comes last because it needs the outcome of both.
    packgen_check_reuse(&run);
    // Every packed object read from now on is checked against its CRC-32,
    // so that damaged stored data is neither copied nor passed on.
    pack_revindex_wanted = 1;
    packgen_search_deltas(&run);
    // base_name is null when the pack goes to standard output.
    packgen_write_packs(&run, base_name);
    // The totals live in the run, so they are printed before it is released.
    if (s->progress)
        con_print_stream(stderr, "Total %u (delta %u), reused %u (delta %u)\n", run.written,
                         run.written_deltas, run.reused, run.reused_deltas);
    (void)prefix;
    packgen_release(&run);
    return 0;
}
