// Abbreviated ids: finding the one object a hex prefix names among the
// loose objects of every object directory and the packs, and the shortest
// prefix that names an id alone.
#include <cstdlib>
#include <cstring>

#include "base/locations/repo_locations.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "objects/pack/pack_read.h"
#include "objects/store/loose_listing.h"
#include "objects/store/object_store.h"
#include "platform/platform.h"
#include "refs/revision/revision.h"

namespace {

constexpr size_t abbrev_min_length = 4;

// The prefix being looked up: its bytes (the last one holding only its high
// half for an odd length) and its lower-case digits filled up with 'x'.
struct abbrev_prefix {
    size_t length;
    unsigned char bytes[content_id_size];
    char canonical[content_id_hex_size + 1];
};

int prefix_from_text(const char *text, size_t length, abbrev_prefix *prefix)
{
    if (length < abbrev_min_length || length > content_id_hex_size)
        return -1;
    memset(prefix->bytes, 0, sizeof prefix->bytes);
    memset(prefix->canonical, 'x', content_id_hex_size);
    prefix->canonical[content_id_hex_size] = '\0';
    for (size_t i = 0; i < length; i++) {
        int value = hex_digit_value[static_cast<unsigned char>(text[i])];
        if (value < 0)
            return -1;
        prefix->canonical[i] = "0123456789abcdef"[value];
        prefix->bytes[i / 2] |= static_cast<unsigned char>(i % 2 ? value : value << 4);
    }
    prefix->length = length;
    return 0;
}

// What one side of the search found.
struct abbrev_match {
    int count;          // 0 none, 1 one object, 2 more than one
    content_id id;
};

// 1 when the id begins with the prefix.
bool id_has_prefix(const unsigned char *id, const abbrev_prefix &prefix)
{
    size_t whole = prefix.length / 2;
    if (memcmp(id, prefix.bytes, whole))
        return false;
    return prefix.length % 2 == 0 || (id[whole] & 0xf0) == prefix.bytes[whole];
}

// Looks the prefix up in the listing of its fan-out directory below one
// object directory (dir_length bytes of dir, without the trailing '/').
void search_loose_dir(const char *dir, size_t dir_length, const abbrev_prefix &prefix,
                      abbrev_match *match)
{
    size_t count = 0;
    const content_id *ids = loose_listing_of(dir, dir_length, prefix.bytes[0], &count);
    // The first listed id not below the prefix's bytes.
    size_t low = 0, high = count;
    while (low < high) {
        size_t middle = low + (high - low) / 2;
        if (memcmp(ids[middle].hash, prefix.bytes, content_id_size) < 0)
            low = middle + 1;
        else
            high = middle;
    }
    for (size_t i = low; i < count && match->count < 2 && id_has_prefix(ids[i].hash, prefix);
         i++) {
        if (!match->count) {
            match->id = ids[i];
            match->count = 1;
        } else if (memcmp(match->id.hash, ids[i].hash, content_id_size)) {
            match->count = 2;
        }
    }
}

struct loose_search {
    const abbrev_prefix *prefix;
    abbrev_match *match;
};

void search_loose(const abbrev_prefix &prefix, abbrev_match *match)
{
    const char *own = repo_object_dir_path();
    search_loose_dir(own, strlen(own), prefix, match);
    loose_search search = {&prefix, match};
    odb_for_each_alternate(
        [](alt_object_dir *alternate, void *data) {
            auto *state = static_cast<loose_search *>(data);
            if (state->match->count > 1)
                return 1;
            // The base ends in '/' where the fan-out digits go.
            size_t length = size_t(alternate->name - alternate->base);
            if (length)
                length--;
            search_loose_dir(alternate->base, length, *state->prefix, state->match);
            return 0;
        },
        &search);
}

void search_packs(const abbrev_prefix &prefix, abbrev_match *match)
{
    pack_prepare_list();
    for (pack_handle *pack = pack_list_head; pack && match->count < 2; pack = pack->next) {
        if (packidx_load(pack))
            continue;
        uint32_t low = 0;
        uint32_t high = pack->object_count;
        while (low < high) {
            uint32_t middle = low + (high - low) / 2;
            if (memcmp(packidx_entry_id(pack, middle), prefix.bytes, content_id_size) < 0)
                low = middle + 1;
            else
                high = middle;
        }
        if (low >= pack->object_count)
            continue;
        const unsigned char *found = packidx_entry_id(pack, low);
        if (!id_has_prefix(found, prefix))
            continue;
        if (low + 1 < pack->object_count &&
            id_has_prefix(packidx_entry_id(pack, low + 1), prefix)) {
            match->count = 2;
            break;
        }
        if (!match->count) {
            memcpy(match->id.hash, found, content_id_size);
            match->count = 1;
        } else if (memcmp(match->id.hash, found, content_id_size)) {
            match->count = 2;
        }
    }
}

} // namespace

int revname_find_abbrev(const char *text, size_t length, content_id *id, int quiet)
{
    abbrev_prefix prefix;
    if (prefix_from_text(text, length, &prefix))
        return revname_abbrev_none;

    abbrev_match loose = {0, {}};
    abbrev_match packed = {0, {}};
    search_loose(prefix, &loose);
    search_packs(prefix, &packed);
    // Another process may have packed the object, and removed its loose
    // file, since the pack directories were scanned.
    if (!loose.count && !packed.count && pack_rescan_if_changed())
        search_packs(prefix, &packed);

    int result;
    if (loose.count > 1 || packed.count > 1)
        result = revname_abbrev_ambiguous;
    else if (!loose.count && !packed.count)
        result = revname_abbrev_none;
    else if (loose.count && packed.count &&
             memcmp(loose.id.hash, packed.id.hash, content_id_size))
        result = revname_abbrev_ambiguous;
    else
        result = revname_abbrev_found;

    if (result == revname_abbrev_found)
        *id = loose.count ? loose.id : packed.id;
    if (result == revname_abbrev_ambiguous && !quiet)
        return report_error("short id %.*s is ambiguous", static_cast<int>(prefix.length),
                            prefix.canonical);
    return result;
}

const char *revname_shortest_abbrev(const content_id &id, int wanted)
{
    static char buffer[content_id_hex_size + 1];
    memcpy(buffer, hex_from_content_id(id), content_id_hex_size + 1);
    if (wanted <= 0 || wanted >= static_cast<int>(content_id_hex_size))
        return buffer;
    // Fewer than four digits are never read back as an abbreviation.
    size_t length = static_cast<size_t>(wanted);
    if (length < abbrev_min_length)
        length = abbrev_min_length;
    bool exists = odb_has_object(id);
    for (; length < content_id_hex_size; length++) {
        content_id found;
        int result = revname_find_abbrev(buffer, length, &found, 1);
        if ((exists && result == revname_abbrev_found) ||
            (!exists && result == revname_abbrev_none)) {
            buffer[length] = '\0';
            return buffer;
        }
    }
    return buffer;
}
