// Storing a loose object with each file call failing in turn: the object
// file appears complete or not at all, and no temporary file stays, whether
// the failure is reported or fatal.
#include "base/locations/repo_locations.h"
#include "objects/store/object_store.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/config/settings.h"
#include "base/testing/fault_loop.h"
#include "base/testing/test_support.h"
#include "objects/hash/content_id.h"

namespace {

TEST(LooseObjectFaults, ObjectAppearsWholeOrNotAtAll)
{
    struct row {
        const char *name;
        bool fanout_exists; // the object's fan-out directory is there already
        int fsync;          // object_fsync_on
        int placing;        // object_placing_mode
        size_t size;
    };
    const row rows[] = {
        {"small object, new fan-out directory", false, 0, 0, 12},
        {"large object, flushed to disk", true, 1, 0, 20000},
        {"placed by rename", true, 0, 1, 5000},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        test_support::scratch_dir dir;
        std::string objects = dir.at("objects");
        test_support::scoped_env object_dir(object_dir_variable, objects.c_str());
        repo_load_locations();
        object_fsync_on = r.fsync;
        object_placing_mode = r.placing;

        std::string content = test_support::noisy_bytes(r.size);
        content_id id;
        odb_hash_buffer(content.data(), content.size(), "blob", &id);
        std::string hex = hex_from_content_id(id);

        fault_loop::writer_case c;
        c.root = dir.path;
        c.prepare = [&] {
            std::filesystem::create_directories(objects + "/pack");
            // Another object, in another fan-out directory.
            std::string other = hex[0] == '0' ? "11" : "00";
            std::filesystem::create_directories(objects + "/" + other);
            test_support::write_file(objects + "/" + other + "/" + std::string(38, 'a'),
                                     "unrelated");
            if (r.fanout_exists)
                std::filesystem::create_directories(objects + "/" + hex.substr(0, 2));
        };
        c.write = [&] {
            content_id written;
            return odb_write_object(content.data(), content.size(), "blob", &written);
        };
        fault_loop::check_all_faults(c);
    }
    object_fsync_on = 0;
    object_placing_mode = 0;
    repo_load_locations();
}

} // namespace
