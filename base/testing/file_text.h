// Whole files and descriptors as byte strings for the unit tests: a file
// read whole, a file written whole (with its leading directories), and a
// descriptor read to its end. Test code only; requires std::filesystem and
// the C library's read and close.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace test_support {

// The whole file; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// Makes the file hold exactly data, creating the directories that lead to it.
inline void write_file(const std::filesystem::path &path, const std::string &data)
{
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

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

} // namespace test_support
