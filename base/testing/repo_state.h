// The program-wide repository locations for the length of a test: a
// location variable (the repository directory, the object directory, the
// index file ...) set or removed, every location recomputed from the
// variables at once, and again at the end once the variable is back as it
// was. Other program-wide state a test changes (reference caches, the
// staging index, settings) is put back by the helpers of its own module.
// Test code only; requires the repository locations (base/repo/setup.h)
// and scoped_env.h.
#pragma once

#include "base/repo/setup.h"
#include "base/testing/scoped_env.h"

namespace test_support {

// scoped_location repo(repo_dir_variable, dir.path.c_str());
// scoped_location objects(object_dir_variable, nullptr);
struct scoped_location {
    // Destroyed last: the locations follow the restored variable.
    struct reload_at_end {
        ~reload_at_end() { repo_load_locations(); }
    } reload;
    scoped_env variable;
    scoped_location(const char *name, const char *value) : variable(name, value)
    {
        repo_load_locations();
    }
};

} // namespace test_support
