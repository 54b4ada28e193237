// Listings of fan-out directories, kept per object directory for the run.
#include "objects/store/loose_listing.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/report/memory.h"
#include "objects/hash/content_id.h"
#include "platform/platform.h"

namespace {

constexpr size_t loose_name_length = content_id_hex_size - 2;
constexpr unsigned fanout_count = 256;

// The flag tells a directory that was read and found empty from one not read yet, so an empty
// result is kept too.
struct fanout_listing {
    bool listed = false;
    std::vector<content_id> ids;
};

struct dir_listings {
    std::string dir;
    std::vector<fanout_listing> fanouts;
};

// Growing this vector moves its elements, so a dir_listings pointer lasts only until the next
// directory is added. The id arrays handed to callers stay put, because a moved vector keeps its
// storage.
std::vector<dir_listings> listings;

// Directories match by their exact bytes, so two spellings of one path get separate listings. The
// result is null only when create is false.
dir_listings *listings_of(const char *dir, size_t dir_length, bool create)
{
    for (dir_listings &known : listings)
        if (known.dir.size() == dir_length && !memcmp(known.dir.data(), dir, dir_length))
            return &known;
    if (!create)
        return nullptr;
    listings.push_back({std::string(dir, dir_length), std::vector<fanout_listing>(fanout_count)});
    return &listings.back();
}

// Names of loose files: 38 lower-case hex digits.
bool is_loose_name(const char *name)
{
    // A shorter name fails at its NUL, which is no hex digit, so the loop does not run past the
    // end.
    for (size_t i = 0; i < loose_name_length; i++)
        if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f')))
            return false;
    return name[loose_name_length] == '\0';
}

int id_order(const void *a, const void *b)
{
    return content_id_compare(*static_cast<const content_id *>(a),
                              *static_cast<const content_id *>(b));
}

// Fan-out 0x3c reads dir/3c, and "3c" stays at the front of hex while each file name is copied in
// behind it to form a full id. A directory that cannot be opened leaves ids as it was.
void list_directory(const std::string &dir, unsigned fanout, std::vector<content_id> *ids)
{
    static const char digits[] = "0123456789abcdef";
    char hex[content_id_hex_size + 1];
    hex[0] = digits[fanout >> 4];
    hex[1] = digits[fanout & 15];
    std::string path = dir + '/' + hex[0] + hex[1];
    dir_stream *stream = win_dir_open(path.c_str());
    if (!stream)
        return;
    while (dir_entry *entry = win_dir_next_entry(stream)) {
        if (strlen(entry->name) != loose_name_length || !is_loose_name(entry->name))
            continue;
        memcpy(hex + 2, entry->name, loose_name_length + 1);
        content_id id;
        if (!hex_to_content_id(hex, id.hash))
            ids->push_back(id);
    }
    win_dir_close(stream);
    // Directory order is not promised to be id order, and callers are given rising ids.
    if (ids->size() > 1)
        compat_sort(ids->data(), ids->size(), sizeof(content_id), id_order);
}

} // namespace

const content_id *loose_listing_of(const char *dir, size_t dir_length, unsigned fanout,
                                   size_t *count)
{
    fanout_listing &listing = listings_of(dir, dir_length, true)->fanouts[fanout & 0xff];
    if (!listing.listed) {
        listing.ids.clear();
        list_directory(std::string(dir, dir_length), fanout & 0xff, &listing.ids);
        // Set even when the directory could not be opened, so a missing one is not tried again
        // until its listing is forgotten.
        listing.listed = true;
    }
    *count = listing.ids.size();
    // With no ids this pointer may be null; callers must go by *count.
    return listing.ids.data();
}

void loose_listing_forget(const char *dir, const content_id &id)
{
    dir_listings *known = listings_of(dir, strlen(dir), false);
    if (!known)
        return;
    // The first id byte is the fan-out number, so an id starting with 3c drops entry 0x3c alone.
    fanout_listing &listing = known->fanouts[id.hash[0]];
    listing.listed = false;
    // Assigning a new vector, unlike clear(), gives up the storage; pointers from earlier requests
    // end here.
    listing.ids = std::vector<content_id>();
}
