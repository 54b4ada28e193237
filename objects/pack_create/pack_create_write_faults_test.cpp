// Writing a pack and its index into the object directory with each file
// call failing in turn. Failures are fatal; the pack directory then holds
// what it held before, no temporary pack or index among it.
#include "objects/pack_create/pack_create_write.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/locations/replace_setting.h"
#include "base/locations/repo_locations.h"
#include "base/testing/fault_loop.h"
#include "base/testing/test_support.h"
#include "objects/store/object_store.h"

namespace {

TEST(PackCreateWriteFaults, PackAndIndexAppearWholeOrNotAtAll)
{
    test_support::scratch_dir dir;
    std::string objects = dir.at("objects");
    test_support::scoped_env object_dir(object_dir_variable, objects.c_str());
    repo_load_locations();
    replace_lookup_on = 0;
    std::string contents[3];
    content_id ids[3];
    for (int i = 0; i < 3; i++) {
        contents[i] = test_support::noisy_bytes(12000, 2463534242u + static_cast<uint32_t>(i));
        odb_register_memory_object(contents[i].data(), contents[i].size(), obj_type_blob,
                                   &ids[i]);
    }
    std::string base_name = objects + "/pack/pack";

    fault_loop::writer_case c;
    c.root = dir.path;
    c.prepare = [&] {
        std::filesystem::create_directories(objects + "/pack");
        test_support::write_file(objects + "/pack/pack-earlier.keep", "an earlier pack's marker");
    };
    c.write = [&] {
        packgen_run run;
        run.settings.threads = 1;
        for (int i = 0; i < 3; i++) {
            packgen_add_entry(&run, ids[i], obj_type_blob, "file", 0);
            run.entries.back().size = contents[i].size();
        }
        run.linked = 1;
        packgen_write_packs(&run, base_name.c_str());
        return 0;
    };
    fault_loop::check_all_faults(c);
    repo_load_locations();
}

} // namespace
