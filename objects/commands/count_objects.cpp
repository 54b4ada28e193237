// Counting loose objects and the room they take.
#include "objects/commands/count_objects.h"

#include <cinttypes>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/config/config.h"
#include "base/locations/repo_locations.h"
#include "base/options/options.h"
#include "base/output/output.h"
#include "base/report/report.h"
#include "objects/hash/content_id.h"
#include "objects/pack/pack_read.h"
#include "objects/store/loose_scan.h"
#include "platform/platform.h"

namespace {

const char *const count_usage[] = {
    "vok count-objects [-v | --verbose]",
    nullptr,
};

// Shared between the command and the scan callback: verbose is set by option parsing before the
// scan, the rest are running totals. bytes also takes in some entries that objects does not count.
struct loose_counts {
    int verbose;
    uint32_t objects;
    uint32_t packed;
    uint32_t garbage;
    uint64_t bytes;
};

int count_entry(const loose_scan_entry &entry, void *data)
{
    auto *counts = static_cast<loose_counts *>(data);
    content_id id;
    file_status st;
    // A failed stat is remembered rather than fatal: the entry then counts as garbage in verbose
    // mode and adds no bytes.
    bool stat_ok = !win_stat_nofollow(entry.path, &st);
    if (loose_entry_id(entry.fanout, entry.name, &id) && stat_ok &&
        (st.mode & file_type_mask) == file_type_regular) {
        // Any bit above the low 32 means 4 GiB or more: 4294967296 >> 32 is 1, while 4294967295 >>
        // 32 is 0.
        if (st.size >> 32)
            fatal_exit("loose object %s is 4 GiB or larger", entry.path);
        counts->bytes += static_cast<uint64_t>(st.size);
        counts->objects++;
        // The pack lookup is made only in verbose mode, the one mode that prints the result.
        if (counts->verbose && odb_is_packed(id))
            counts->packed++;
        return 0;
    }
    // A name that starts as an object name but goes on takes room without
    // counting as an object.
    content_id prefix_id;
    // An id has 40 digits: two name the fan-out directory and 38 the file, so a longer name is cut
    // to 38 and tried again. A directory or other non-regular entry with a whole valid name also
    // gets here, and its size is added too.
    std::string head(entry.name, strnlen(entry.name, 38));
    if (stat_ok && loose_entry_id(entry.fanout, head.c_str(), &prefix_id))
        counts->bytes += static_cast<uint64_t>(st.size);
    if (counts->verbose) {
        report_error("garbage found: %s", entry.path);
        counts->garbage++;
    }
    return 0;
}

} // namespace

int loose_count_command(int argc, const char **argv, const char *prefix)
{
    loose_counts counts{};
    const opt_desc options[] = {
        opt_entry_count('v', "verbose", &counts.verbose, "also count packs and garbage"),
        opt_entry_end(),
    };
    cfg_read_all(cfg_default_handler, nullptr);
    argc = opt_parse_args(argc, argv, prefix, options, count_usage, 0);
    if (argc)
        opt_usage_exit(count_usage, options);

    // Options must be parsed by now, because count_entry reads counts.verbose for each entry.
    loose_scan(repo_object_dir_path(), count_entry, nullptr, &counts);

    if (!counts.verbose) {
        // The shift is applied to the total, not to each file, and rounds down: two files of 700
        // bytes make 1400 >> 10 = 1 kilobyte.
        out_printf("%u objects, %" PRIu64 " kilobytes\n", counts.objects, counts.bytes >> 10);
        return 0;
    }
    uint64_t pack_objects = 0, pack_bytes = 0;
    uint32_t packs = 0;
    pack_prepare_list();
    for (pack_handle *pack = pack_list_head; pack; pack = pack->next) {
        // Packs borrowed from alternates are left out, and so is a pack whose index fails to load,
        // since the figures below are read from the loaded handle.
        if (!(pack->flags & pack_flag_local) || packidx_load(pack))
            continue;
        file_status st;
        uint64_t pack_size = pack->pack_size;
        // A pack size of 0 means it is not known yet, so the file is asked. If that fails too, the
        // pack adds only its index size.
        if (!pack_size && !win_stat_follow(pack->name, &st))
            pack_size = static_cast<uint64_t>(st.size);
        pack_objects += pack->object_count;
        packs++;
        pack_bytes += pack_size + pack->index_size;
    }
    out_printf("count: %u\n", counts.objects);
    out_printf("size: %" PRIu64 "\n", counts.bytes >> 10);
    out_printf("in-pack: %" PRIu64 "\n", pack_objects);
    out_printf("packs: %u\n", packs);
    out_printf("size-pack: %" PRIu64 "\n", pack_bytes >> 10);
    out_printf("prune-packable: %u\n", counts.packed);
    out_printf("garbage: %u\n", counts.garbage);
    return 0;
}
