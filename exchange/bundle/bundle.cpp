#include "exchange/bundle/bundle.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <unordered_set>
#include <vector>

#include "base/files/io.h"
#include "base/files/lock_file.h"
#include "base/output/output.h"
#include "base/process/run_command.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "exchange/ids/id_set.h"
#include "history/walk/walk.h"
#include "objects/commit/commit.h"
#include "objects/records/object_table.h"
#include "objects/store/object_store.h"
#include "platform/platform.h"
#include "refs/revision/revision.h"
#include "refs/store/ref_store.h"

const char bundle_signature[] = "# v2 vok bundle\n";

namespace {

constexpr size_t signature_length = sizeof(bundle_signature) - 1;
const char tagger_marker[] = "\ntagger ";

void list_add(bundle_list *list, const content_id &id, const char *name)
{
    if (list->count + 1 >= list->capacity) {
        list->capacity = (list->count + 17) * 3 / 2;
        list->entries = static_cast<bundle_entry *>(
            mem_resize(list->entries, list->capacity * sizeof(bundle_entry)));
    }
    list->entries[list->count].id = id;
    list->entries[list->count].name = mem_dup_text(name);
    list->count++;
}

void list_release(bundle_list *list)
{
    for (size_t i = 0; i < list->count; i++)
        free(list->entries[i].name);
    free(list->entries);
    *list = bundle_list{};
}

// One whole line of stream without its line feed; false at the end.
bool read_whole_line(FILE *stream, std::string *line, bool *had_newline)
{
    line->clear();
    *had_newline = false;
    int c;
    while ((c = getc(stream)) != EOF) {
        if (c == '\n') {
            *had_newline = true;
            return true;
        }
        line->push_back(static_cast<char>(c));
    }
    return !line->empty();
}

void report_missing(const bundle_entry &entry, bool *heading_done)
{
    if (!*heading_done) {
        report_error("the repository lacks these prerequisite commits:");
        *heading_done = true;
    }
    report_error("%s %s", hex_from_content_id(entry.id), entry.name);
}

} // namespace

namespace {

// The header lines after the signature: 0, or -1 with the line that has
// no name in *bad.
int parse_header_lines(FILE *stream, bundle_header *header, std::string *bad)
{
    std::string line;
    bool newline;
    while (read_whole_line(stream, &line, &newline)) {
        if (line.empty() && newline)
            break;
        bool prerequisite = line[0] == '-';
        const char *text = line.c_str() + (prerequisite ? 1 : 0);
        content_id id{};
        if (strlen(text) < 40 || hex_to_content_id(text, id.hash)) {
            report_warning("unrecognised header: %s", line.c_str());
            continue;
        }
        const char *rest = text + 40;
        if (*rest == ' ') {
            rest++;
        } else if (*rest || !prerequisite) {
            *bad = line;
            return -1;
        }
        list_add(prerequisite ? &header->prerequisites : &header->references, id, rest);
    }
    return 0;
}

bool read_signature(FILE *stream)
{
    std::string line;
    bool newline;
    return read_whole_line(stream, &line, &newline) && newline &&
           line.size() + 1 == signature_length &&
           !memcmp(line.data(), bundle_signature, signature_length - 1);
}

} // namespace

int bundle_parse_header(const char *path, bundle_header *header)
{
    FILE *stream = win_open_stream(path, "rb");
    if (!stream) {
        report_error("could not open '%s'", path);
        return -1;
    }
    if (!read_signature(stream)) {
        fclose(stream);
        report_error("'%s' does not look like a v2 bundle file", path);
        return -1;
    }
    // Kept past a fatal report, which may not return here.
    static std::string bad_line;
    if (parse_header_lines(stream, header, &bad_line)) {
        fclose(stream);
        fatal_exit("bad bundle header line: %s", bad_line.c_str());
    }
    long position = ftell(stream);
    fclose(stream);
    int fd = win_open_path(path, O_RDONLY, 0);
    if (fd < 0 || position < 0 || lseek(fd, position, SEEK_SET) != position) {
        if (fd >= 0)
            close(fd);
        report_error("could not open '%s'", path);
        return -1;
    }
    return fd;
}

void bundle_header_release(bundle_header *header)
{
    list_release(&header->prerequisites);
    list_release(&header->references);
}

int bundle_list_refs(const bundle_list *list, int argc, const char **argv)
{
    for (size_t i = 0; i < list->count; i++) {
        const bundle_entry &entry = list->entries[i];
        if (argc > 1) {
            bool wanted = false;
            for (int j = 1; j < argc && !wanted; j++)
                wanted = !strcmp(entry.name, argv[j]);
            if (!wanted)
                continue;
        }
        out_printf("%s %s\n", hex_from_content_id(entry.id), entry.name);
    }
    return 0;
}

int bundle_print_refs(const bundle_header *header, int argc, const char **argv)
{
    return bundle_list_refs(&header->references, argc, argv);
}

int bundle_check_prerequisites(const bundle_header *header, int verbose)
{
    const bundle_list &prerequisites = header->prerequisites;
    int problems = 0;
    bool heading = false;
    id_set wanted;
    for (size_t i = 0; i < prerequisites.count; i++) {
        const bundle_entry &entry = prerequisites.entries[i];
        repo_object *object = obj_load_by_id(entry.id);
        if (!object) {
            report_missing(entry, &heading);
            problems++;
            continue;
        }
        wanted.insert(entry.id);
    }
    if (problems)
        return problems;
    if (!wanted.empty()) {
        // A present prerequisite still counts only when a local reference
        // reaches it: otherwise its history may be incomplete.
        walk_state walk;
        walk_init(&walk, nullptr);
        const char *words[] = {"bundle", "--all", nullptr};
        walk_parse_args(2, words, &walk, nullptr);
        std::vector<repo_object *> starts;
        for (uint32_t i = 0; i < walk.pending.count; i++)
            starts.push_back(walk.pending.entries[i].item);
        if (walk_start(&walk))
            fatal_exit("revision walk setup failed");
        id_set reached;
        commit_rec *commit;
        while (reached.size() < wanted.size() && (commit = walk_next(&walk)))
            if (wanted.count(commit->object.id))
                reached.insert(commit->object.id);
        for (size_t i = 0; i < prerequisites.count; i++)
            if (!reached.count(prerequisites.entries[i].id)) {
                report_missing(prerequisites.entries[i], &heading);
                problems++;
            }
        for (repo_object *start : starts) {
            repo_object *peeled = start;
            while (peeled && peeled->type == obj_type_tag)
                peeled = reinterpret_cast<tag_rec *>(peeled)->tagged;
            if (peeled && peeled->type == obj_type_commit)
                commit_unmark_ancestry(reinterpret_cast<commit_rec *>(peeled), walk_marks_all);
        }
        walk_release(&walk);
    }
    if (verbose) {
        size_t count = header->references.count;
        if (!count)
            out_printf("The bundle contains no refs\n");
        else
            out_printf("The bundle contains %zu ref%s\n", count, count > 1 ? "s" : "");
        bundle_list_refs(&header->references, 0, nullptr);
        count = prerequisites.count;
        if (!count) {
            out_printf("The bundle records a complete history.\n");
        } else {
            out_printf("The bundle requires %zu ref%s\n", count, count > 1 ? "s" : "");
            bundle_list_refs(&prerequisites, 0, nullptr);
        }
    }
    return problems;
}

int bundle_feed_pack(const bundle_header *header, int fd)
{
    if (bundle_check_prerequisites(header, 0))
        return -1;
    const char *argv[] = {"index-pack", "--fix-thin", "--stdin", nullptr};
    child_spec child;
    proc_spec_from_argv(&child, argv, run_own_command);
    child.in = fd;
    child.flags |= child_no_stdout;
    if (proc_run(&child)) {
        report_error("index-pack died");
        return -1;
    }
    return 0;
}

namespace {

int write_bundle(walk_state &walk, const char *path, int argc, const char **argv)
{
    bool to_stdout = !strcmp(path, "-");
    lock_record *lock = nullptr;
    int out = 1;
    if (!to_stdout) {
        lock = static_cast<lock_record *>(mem_alloc_zeroed(1, sizeof(lock_record)));
        out = lock_take(lock, path, lock_die_on_error);
    }
    if (!io_write_all_or_report(out, bundle_signature, signature_length, path))
        return -1;
    keep_commit_texts = 0;

    // The boundary of the walk becomes the prerequisites.
    std::vector<const char *> list_argv{"rev-list", "--boundary", "--pretty=oneline"};
    for (int i = 1; i < argc; i++)
        list_argv.push_back(argv[i]);
    list_argv.push_back(nullptr);
    child_spec lister;
    proc_spec_from_argv(&lister, list_argv.data(), run_own_command);
    lister.out = -1;
    if (proc_start(&lister))
        return -1;
    FILE *listing = fdopen(lister.out, "r");
    id_set shown;
    std::string line;
    bool newline;
    std::vector<std::string> boundary_names;
    std::vector<content_id> boundary_ids;
    while (read_whole_line(listing, &line, &newline)) {
        content_id id{};
        if (line[0] == '-') {
            line.push_back('\n');
            if (!io_write_all_or_report(out, line.data(), line.size(), path))
                return -1;
            if (!hex_to_content_id(line.c_str() + 1, id.hash)) {
                boundary_ids.push_back(id);
                boundary_names.push_back(line.substr(1, 40));
            }
        } else if (!hex_to_content_id(line.c_str(), id.hash)) {
            shown.insert(id);
        }
    }
    fclose(listing);
    if (proc_wait(&lister)) {
        report_error("rev-list died");
        return -1;
    }
    for (size_t i = 0; i < boundary_ids.size(); i++) {
        repo_object *object = obj_load_by_id(boundary_ids[i]);
        if (!object)
            continue;
        object->marks |= walk_mark_excluded;
        walk_queue_object(&walk, object,
                          walk_own_text(&walk, mem_dup_text(boundary_names[i].c_str())));
    }
    int left = walk_parse_args(argc, argv, &walk, nullptr);
    if (left > 1) {
        report_error("unrecognised argument: %s", argv[1]);
        return -1;
    }
    obj_vector_drop_name_duplicates(&walk.pending);

    int written = 0;
    for (uint32_t i = 0; i < walk.pending.count; i++) {
        object_vector_entry *entry = &walk.pending.entries[i];
        if (entry->item->marks & walk_mark_excluded)
            continue;
        content_id ref_id{};
        char *full_name = nullptr;
        const char *name = entry->name;
        if (revname_guess_ref(name, strlen(name), &ref_id, &full_name) != 1) {
            free(full_name);
            continue;
        }
        // The name as given stays when it is itself a symbolic reference.
        unsigned flags = 0;
        content_id given_id{};
        std::string display = full_name;
        if (ref_resolve_chain(name, &given_id, 1, &flags) && (flags & ref_flag_symbolic))
            display = name;
        repo_object *object = entry->item;
        if (object->type == 4 &&
            (walk.max_age != walk_no_age || walk.min_age != walk_no_age)) {
            unsigned long size = 0;
            int type = 0;
            char *text = static_cast<char *>(odb_read_object(object->id, &type, &size, nullptr));
            const char *marker = text ? strstr(text, tagger_marker) : nullptr;
            const char *close_bracket = marker ? strchr(marker + 1, '>') : nullptr;
            if (close_bracket) {
                long long date = strtoll(close_bracket + 1, nullptr, 10);
                if ((walk.max_age != walk_no_age && date <= walk.max_age) ||
                    (walk.min_age != walk_no_age && date >= walk.min_age)) {
                    object->marks |= walk_mark_excluded;
                    free(text);
                    free(full_name);
                    continue;
                }
            }
            free(text);
        }
        if (object->type == 1 && !shown.count(object->id)) {
            report_warning("ref '%s' is excluded by the rev-list options", name);
            free(full_name);
            continue;
        }
        if (!content_id_compare(object->id, ref_id)) {
            std::string ref_line = std::string(hex_from_content_id(ref_id)) + " " + display + "\n";
            if (!io_write_all_or_report(out, ref_line.data(), ref_line.size(), path))
                return -1;
            written++;
        } else {
            commit_rec *reached = commit_from_id_or_error(ref_id);
            if (reached && &reached->object == object) {
                repo_object *tip = obj_load_by_id(ref_id);
                if (tip) {
                    shown.insert(tip->id);
                    walk_queue_object(&walk, tip, entry->name);
                }
            }
        }
        free(full_name);
    }
    if (!written)
        fatal_exit("refusing to create an empty bundle");
    if (!io_write_all_or_report(out, "\n", 1, path))
        return -1;

    const char *pack_argv[] = {"pack-objects", "--all-progress-implied", "--stdout", "--thin",
                               nullptr};
    child_spec packer;
    proc_spec_from_argv(&packer, pack_argv, run_own_command);
    packer.in = -1;
    packer.out = out;
    if (proc_start(&packer)) {
        report_error("pack-objects died");
        return -1;
    }
    if (lock)
        lock->descriptor = -1; // the child has it now
    std::string input;
    for (uint32_t i = 0; i < walk.pending.count; i++) {
        const object_vector_entry *entry = &walk.pending.entries[i];
        if (entry->item->marks & walk_mark_excluded)
            input.push_back('^');
        input.append(hex_from_content_id(entry->item->id));
        input.push_back('\n');
    }
    io_write_all_or_report_pipe(packer.in, input.data(), input.size(), "pack-objects");
    close(packer.in);
    if (proc_wait(&packer)) {
        report_error("pack-objects died");
        return -1;
    }
    if (to_stdout)
        return 0;
    if (lock_commit(lock))
        fatal_errno_exit("cannot create '%s'", path);
    return 0;
}

} // namespace

int bundle_write_file(bundle_header *header, const char *path, int argc, const char **argv)
{
    (void)header;
    walk_state walk;
    walk_init(&walk, nullptr);
    int result = write_bundle(walk, path, argc, argv);
    walk_release(&walk);
    return result;
}
