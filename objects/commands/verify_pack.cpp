// The pack verification command.
#include "objects/commands/verify_pack.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "base/config/config.h"
#include "base/files/path.h"
#include "base/options/options.h"
#include "base/output/output.h"
#include "base/report/report.h"
#include "base/text/hex.h"
#include "objects/pack/pack_describe.h"
#include "objects/pack/pack_read.h"
#include "objects/pack/pack_verify.h"
#include "platform/platform.h"

namespace {

const char *const verify_usage[] = {
    "vok verify-pack [-v | --verbose] [-s | --stat-only] <pack>...",
    nullptr,
};

// Mode bits that the options OR together. A mode of 0 is the quiet form, where the result shows
// only in the exit status and in error messages.
constexpr int mode_verbose = 1;
constexpr int mode_stat_only = 2;
// Chains of each length up to this have their own histogram line.
constexpr unsigned max_chain_slot = 50;

// Room for a pack name, its terminator included.
constexpr size_t name_room = path_max_length + 1;

const char *objects_word(unsigned count)
{
    return count == 1 ? "object" : "objects";
}

// Lists the objects of a checked pack (verbose) and their delta-chain
// histogram.
void show_pack(pack_handle *pack, int mode)
{
    unsigned non_delta = 0;
    // Slot 0 stays unused, because entries with chain length 0 go to non_delta. Slots 1 to 50 hold
    // exact lengths, and slot 51 gathers everything longer, so a chain of 73 counts there.
    unsigned chains[max_chain_slot + 2] = {};
    // With both options given, stat-only wins and the entry lines are left out.
    bool list = (mode & mode_verbose) && !(mode & mode_stat_only);
    // One memo serves every call of the loop, so it must outlive the loop and be released once
    // after it.
    pack_chain_memo memo = {};
    for (uint32_t i = 0; i < pack->object_count; i++) {
        const unsigned char *id = packidx_entry_id(pack, i);
        uint64_t offset = packidx_entry_offset(pack, i);
        uint64_t size, stored_size;
        unsigned chain_length;
        unsigned char base_id[content_id_size];
        const char *type =
            pack_describe_entry_memo(pack, &memo, offset, &size, &stored_size, &chain_length,
                                     base_id);
        if (chain_length == 0)
            non_delta++;
        else
            chains[chain_length > max_chain_slot ? max_chain_slot + 1 : chain_length]++;
        if (!list)
            continue;
        out_printf("%s %-6s %" PRIu64 " %" PRIu64 " %" PRIu64, hex_from_content_id(id), type, size,
                  stored_size, offset);
        // base_id is printed only for a delta; an entry with chain length 0 has no base to name.
        if (chain_length)
            out_printf(" %u %s", chain_length, hex_from_content_id(base_id));
        out_byte('\n');
    }
    pack_chain_memo_release(&memo);
    if (non_delta)
        out_printf("non delta: %u %s\n", non_delta, objects_word(non_delta));
    for (unsigned length = 1; length <= max_chain_slot; length++)
        if (chains[length])
            out_printf("chain length = %u: %u %s\n", length, chains[length],
                      objects_word(chains[length]));
    if (chains[max_chain_slot + 1])
        out_printf("chain length > %u: %u %s\n", max_chain_slot, chains[max_chain_slot + 1],
                  objects_word(chains[max_chain_slot + 1]));
}

// Verifies the pack named by argument: 0 when it is good.
int verify_one(const char *argument, int mode)
{
    size_t length = strlen(argument);
    // This bound lets the copy below take the terminator along without a further check.
    if (length >= name_room)
        return report_error("pack name too long: %s", argument);
    char name[name_room];
    memcpy(name, argument, length + 1);
    // Brings the three accepted spellings to the index name: "a.pack" and plain "a" both become
    // "a.idx", and "a.idx" stays as it is. The five bytes copied are the suffix and its
    // terminator, so "a.pack" of length 6 is overwritten from offset 1 and ends with length 5.
    if (length >= 5 && !strcmp(name + length - 5, ".pack")) {
        memcpy(name + length - 5, ".idx", 5);
        length--;
    } else if (length < 4 || strcmp(name + length - 4, ".idx")) {
        // The suffix and its terminator need five bytes from name + length on.
        if (length > name_room - 5)
            return report_error("pack name too long: %s", argument);
        memcpy(name + length, ".idx", 5);
        length += 4;
    }
    // A name that fills the whole buffer is refused too, whether it came that way or grew by the
    // suffix. The precision drops the last four characters, which are the ".idx".
    if (length == name_room - 1)
        return report_error("pack name too long: %.*s...", static_cast<int>(name_room - 5),
                            name);
    pack_handle *pack = pack_make_handle(name, length, 1);
    if (!pack)
        return report_error("packfile %s not found", argument);
    pack_link_handle(pack);

    // Stat-only loads just the index, which show_pack needs for the object count and offsets; the
    // other modes check the pack itself.
    int failed = (mode & mode_stat_only) ? packidx_load(pack) : pack_check_integrity(pack);
    if (!mode)
        return failed ? -1 : 0;
    if (failed) {
        out_printf("%s: bad\n", pack->name);
        return -1;
    }
    show_pack(pack, mode);
    // The verdict is printed only after the full check, since stat-only has not examined the
    // pack's contents.
    if (!(mode & mode_stat_only))
        out_printf("%s: ok\n", pack->name);
    return 0;
}

} // namespace

int pack_verify_command(int argc, const char **argv, const char *prefix)
{
    int mode = 0;
    const opt_desc options[] = {
        opt_entry_bit('v', "verbose", &mode, "list the objects and the delta chains",
                      mode_verbose),
        opt_entry_bit('s', "stat-only", &mode, "show the delta-chain histogram only",
                      mode_stat_only),
        opt_entry_end(),
    };
    cfg_read_all(cfg_default_handler, nullptr);
    argc = opt_parse_args(argc, argv, prefix, options, verify_usage, 0);
    if (argc < 1)
        opt_usage_exit(verify_usage, options);
    int result = 0;
    // A bad pack does not stop the loop: the remaining ones are still checked, and result stays 1
    // once set.
    for (int i = 0; i < argc; i++) {
        if (verify_one(argv[i], mode))
            result = 1;
        out_flush();
        // Reverse indexes are dropped after each pack, so they do not pile up over a long argument
        // list.
        pack_free_reverse_indexes();
    }
    return result;
}
