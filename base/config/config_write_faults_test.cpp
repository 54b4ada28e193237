// The configuration writers with each file call failing in turn: the file
// is rewritten whole or left as it was, and its lock never stays.
#include "base/config/config.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/testing/fault_loop.h"
#include "base/testing/test_support.h"

namespace {

// Gives every row that needs an existing file something to act on: color.ui to replace,
// remote.origin.url to remove, remote.origin.fetch to match, and whole sections to rename or drop.
const char starting_file[] = "[core]\n"
                             "\tbare = false\n"
                             "[remote \"origin\"]\n"
                             "\turl = /srv/vok/pebble\n"
                             "\tfetch = +refs/heads/*:refs/remotes/origin/*\n"
                             "[color]\n"
                             "\tui = auto\n";

TEST(ConfigWriteFaults, FileIsRewrittenWholeOrLeftAlone)
{
    struct row {
        const char *name;
        bool file_exists;
        std::function<int()> write; // 0 when the change was made
    };
    // cfg_write_section_rename answers with a positive number when it changed a section, so its
    // rows turn that into the 0 that write promises; a rename that matched nothing counts as a
    // failure.
    const row rows[] = {
        {"adding a key", true, [] { return cfg_write_value("core.filemode", "true"); }},
        {"replacing a value", true, [] { return cfg_write_value("color.ui", "never"); }},
        {"removing an entry", true, [] { return cfg_write_value("remote.origin.url", nullptr); }},
        {"replacing every match", true,
         [] { return cfg_write_entry("remote.origin.fetch", "+refs/tags/*:refs/tags/*", ".", 1); }},
        {"creating the file", false, [] { return cfg_write_value("user.name", "Ines Okafor"); }},
        {"renaming a section", true,
         [] { return cfg_write_section_rename("remote.origin", "remote.upstream") > 0 ? 0 : 1; }},
        {"removing a section", true,
         [] { return cfg_write_section_rename("color", nullptr) > 0 ? 0 : 1; }},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        test_support::scratch_dir dir;
        std::string path = dir.at("config");
        // explicit_config_path borrows the buffer of path, so path has to stay unchanged until the
        // pointer is set back to null at the end of the round.
        explicit_config_path = path.c_str();
        fault_loop::writer_case c;
        c.root = dir.path;
        // For the row that creates the file nothing is written here, so its write starts from a
        // directory without a config file.
        c.prepare = [&] {
            if (r.file_exists)
                test_support::write_file(path, starting_file);
        };
        c.write = r.write;
        fault_loop::check_all_faults(c);
        explicit_config_path = nullptr;
    }
}

} // namespace
