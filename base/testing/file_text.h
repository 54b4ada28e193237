// Whole files and descriptors as byte strings for the unit tests: a file
// read whole, a file written whole (with its leading directories), a
// descriptor read to its end, what was written to a stream, bytes that do
// not compress, and what GoogleTest captured of standard output. Test code
// only; requires std::filesystem, the C library's streams, read and close,
// GoogleTest and the output module.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "base/output/output.h"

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

// Everything written to the stream (a temporary file, say): flushed, read
// from its start, and left open at its end.
inline std::string stream_text(FILE *stream)
{
    fflush(stream);
    rewind(stream);
    std::string text;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof(buffer), stream)) > 0)
        text.append(buffer, got);
    return text;
}

// length bytes that do not compress (so that writing them takes several
// writes), the same for the same seed.
inline std::string noisy_bytes(size_t length, uint32_t seed = 2463534242u)
{
    std::string bytes(length, '\0');
    uint32_t state = seed;
    for (char &c : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        c = static_cast<char>(state);
    }
    return bytes;
}

// What GoogleTest captured of standard output since CaptureStdout, with
// what the output module still held written out first.
inline std::string captured_stdout()
{
    out_flush();
    return testing::internal::GetCapturedStdout();
}

} // namespace test_support
