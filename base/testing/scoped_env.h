// An environment variable set (or removed) for the length of a scope and put
// back as it was afterwards. Test code only; requires the C library's
// setenv and unsetenv.
#pragma once

#include <cstdlib>
#include <string>

namespace test_support {

// Sets (or with null, removes) an environment variable while it lives.
struct scoped_env {
    std::string name;
    std::string old_value;
    bool was_set;
    scoped_env(const char *variable, const char *value) : name(variable)
    {
        const char *old = getenv(variable);
        was_set = old != nullptr;
        if (old)
            old_value = old;
        if (value)
            setenv(variable, value, 1);
        else
            unsetenv(variable);
    }
    ~scoped_env()
    {
        if (was_set)
            setenv(name.c_str(), old_value.c_str(), 1);
        else
            unsetenv(name.c_str());
    }
    scoped_env(const scoped_env &) = delete;
    scoped_env &operator=(const scoped_env &) = delete;
};

} // namespace test_support
