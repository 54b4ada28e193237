// Helpers shared by the unit tests: an environment variable set for the
// length of a scope, a scratch directory removed with everything in it, and
// reading a descriptor to its end or a file whole, and replacing a file's
// bytes. Test code only; requires GoogleTest and
// the C++ library.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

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

// A new directory below /tmp, named by its physical path, removed with
// everything in it at the end.
struct scratch_dir {
    std::string path;
    scratch_dir()
    {
        char name[] = "/tmp/vok-test-XXXXXX";
        EXPECT_NE(mkdtemp(name), nullptr);
        path = std::filesystem::canonical(name).string();
    }
    ~scratch_dir() { std::filesystem::remove_all(path); }
    scratch_dir(const scratch_dir &) = delete;
    scratch_dir &operator=(const scratch_dir &) = delete;
    std::string at(const std::string &name) const { return path + "/" + name; }
};

// Everything left on the descriptor, which is closed afterwards.
inline std::string read_all(int fd)
{
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof(buffer))) > 0)
        text.append(buffer, static_cast<size_t>(got));
    close(fd);
    return text;
}

// The whole file (empty when it cannot be read).
inline std::string read_file(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// Replaces the file's bytes with data.
inline void write_file(const std::filesystem::path &path, const std::string &data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

} // namespace test_support
