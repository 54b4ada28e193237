// Program-wide state a unit test changes for its own length and puts back
// at the end, also when an assertion ends the test early: a location
// variable of the repository (the repository directory, the object
// directory, the index file ...) with every location recomputed from the
// variables, and the current directory. State owned by one module
// (reference caches, the staging index, settings) is put back by that
// module's test helpers. Test code only; requires the repository locations
// (base/locations/repo_locations.h), the work tree's decision
// (base/repo/setup.h), scoped_env.h and std::filesystem.
#pragma once

#include <filesystem>
#include <string>

#include "base/locations/repo_locations.h"
#include "base/repo/setup.h"
#include "base/testing/scoped_env.h"

namespace test_support {

// A location variable set (or with null, removed) and the locations
// recomputed; at the end the variable is put back and they are recomputed
// again:
//     scoped_location repo(repo_dir_variable, dir.path.c_str());
struct scoped_location {
    // Destroyed last: the locations follow the restored variable.
    struct reload_at_end {
        ~reload_at_end()
        {
            repo_load_locations();
            repo_forget_work_tree_decision();
        }
    } reload;
    scoped_env variable;
    scoped_location(const char *name, const char *value) : variable(name, value)
    {
        repo_load_locations();
        repo_forget_work_tree_decision();
    }
};

// The current directory changed to dir, and back at the end.
struct scoped_current_dir {
    std::string saved;
    explicit scoped_current_dir(const std::string &dir)
        : saved(std::filesystem::current_path().string())
    {
        std::filesystem::current_path(dir);
    }
    ~scoped_current_dir() { std::filesystem::current_path(saved); }
    scoped_current_dir(const scoped_current_dir &) = delete;
    scoped_current_dir &operator=(const scoped_current_dir &) = delete;
};

} // namespace test_support
