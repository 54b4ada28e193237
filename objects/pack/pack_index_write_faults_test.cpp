// Writing a pack index with each file call failing in turn. Failures are
// fatal; the index named by the caller is then left as it was (or absent),
// and no temporary index stays in the object directory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/locations/repo_locations.h"
#include "base/testing/fault_loop.h"
#include "base/testing/test_support.h"
#include "objects/hash/sha1.h"
#include "objects/pack/pack_write.h"

namespace {

TEST(PackIndexWriteFaults, IndexIsWrittenWholeOrNotAtAll)
{
    struct row {
        const char *name;
        const char *index_name; // below the scratch directory; null: a temporary index
        bool old_index;         // an index is there already
        int entries;
    };
    const row rows[] = {
        {"named index, replacing one", "packs/pebble.idx", true, 3000},
        {"named index, new", "packs/pebble.idx", false, 10},
        {"temporary index in the object directory", nullptr, false, 3000},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        test_support::scratch_dir dir;
        std::string objects = dir.at("objects");
        test_support::scoped_env object_dir(object_dir_variable, objects.c_str());
        repo_load_locations();

        std::vector<packidx_record> records(static_cast<size_t>(r.entries));
        for (size_t i = 0; i < records.size(); i++) {
            packidx_record &record = records[i];
            record.id.hash[0] = static_cast<unsigned char>(i * 37);
            record.id.hash[1] = static_cast<unsigned char>(i >> 8);
            record.id.hash[2] = static_cast<unsigned char>(i);
            record.crc32 = static_cast<uint32_t>(0x5eed0000u + i);
            record.offset = 12 + 90 * i;
        }
        std::string index_path = r.index_name ? dir.at(r.index_name) : "";

        fault_loop::writer_case c;
        c.root = dir.path;
        c.prepare = [&] {
            std::filesystem::create_directories(objects + "/pack");
            std::filesystem::create_directories(dir.at("packs"));
            test_support::write_file(dir.at("packs/pebble.pack"), "pack bytes");
            if (r.old_index)
                test_support::write_file(index_path, "the index of an earlier pass");
        };
        c.write = [&] {
            std::vector<packidx_record *> pointers;
            for (packidx_record &record : records)
                pointers.push_back(&record);
            unsigned char sha1[sha1_digest_size] = {0x11, 0x22};
            char *written = packidx_write(r.index_name ? index_path.c_str() : nullptr,
                                          pointers.data(), static_cast<uint32_t>(pointers.size()),
                                          sha1);
            // A temporary index has a new name each time; the caller would
            // move it into place.
            if (!r.index_name)
                std::filesystem::rename(written, objects + "/pack/written.idx");
            free(written);
            return 0;
        };
        fault_loop::check_all_faults(c);
    }
    repo_load_locations();
}

} // namespace
