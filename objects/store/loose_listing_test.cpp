// Tests of the fan-out directory listings: which names count as loose
// objects, and the order of the ids.
#include "objects/store/loose_listing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/testing/test_support.h"
#include "objects/hash/content_id.h"

namespace {

namespace fs = std::filesystem;

TEST(LooseListing, ListsLowerCaseObjectNamesInIdOrder)
{
    test_support::scratch_dir dir;
    const std::string &objects = dir.path;
    fs::create_directories(objects + "/3c");
    // These are 16 + 16 + 6 = 38 digits, the length of a loose name without its fan-out digits.
    const std::string rest = "0123456789abcdef0123456789abcdef012345";
    // The valid names start with f, 0 and 9, out of order, so creation order cannot pass for
    // sorting. The others break the name rule by a temporary name, 37 or 39 digits, an upper-case
    // digit, or a letter beyond f.
    const struct {
        std::string name;
        bool listed;
    } files[] = {
        {"f" + rest.substr(1), true},
        {rest, true},
        {"9" + rest.substr(1), true},
        {"tmp_obj_a1b2c3", false},
        {rest.substr(1), false},
        {rest + "6", false},
        {"A" + rest.substr(1), false},
        {"g" + rest.substr(1), false},
    };
    std::vector<std::string> expected;
    for (const auto &file : files) {
        // The content is no loose object at all: listing goes by names and opens no file.
        test_support::write_file(objects + "/3c/" + file.name, "x");
        if (file.listed)
            expected.push_back("3c" + file.name);
    }
    // Sorting text matches id order because '0' to '9' come before 'a' to 'f' in ASCII.
    std::sort(expected.begin(), expected.end());

    size_t count = 0;
    const content_id *ids = loose_listing_of(objects.c_str(), objects.size(), 0x3c, &count);
    std::vector<std::string> listed;
    for (size_t i = 0; i < count; i++)
        listed.push_back(hex_from_content_id(ids[i]));
    EXPECT_EQ(listed, expected);
    // A fan-out directory that does not exist lists nothing.
    EXPECT_EQ((loose_listing_of(objects.c_str(), objects.size(), 0x3d, &count), count), 0u);
}

} // namespace
