// Helpers for the staging index tests: entries made from a path and a fill
// byte, index files built and parsed by testdata/index_file.py (which knows
// the file format independently of vok's code), and an index that is
// emptied and released at the end of a test. Test code only; requires
// GoogleTest, python3 and the staging index.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/report/memory.h"
#include "base/testing/shell_command.h"
#include "base/testing/test_support.h"
#include "index/file/staging_index.h"

namespace index_test {

inline const std::filesystem::path &index_tool()
{
    static const std::filesystem::path tool =
        std::filesystem::path(__FILE__).parent_path() / "testdata" / "index_file.py";
    return tool;
}

inline content_id filled_id(unsigned char fill)
{
    content_id id;
    memset(id.hash, fill, sizeof id.hash);
    return id;
}

inline std::string hex_of(unsigned char fill)
{
    return hex_from_content_id(filled_id(fill));
}

// A new entry (allocated as the index expects) with zero stat data.
inline staged_entry *make_entry(const std::string &path, int stage = 0, unsigned char fill = 1,
                                uint32_t mode = 0100644)
{
    staged_entry *entry = idx_entry_alloc(path.size());
    memcpy(entry->path, path.c_str(), path.size() + 1);
    entry->mode = mode;
    entry->id = filled_id(fill);
    entry->flags = idx_make_flags(path.size(), stage);
    return entry;
}

// An index that is emptied and whose array is freed when it goes.
struct scoped_index {
    staging_index index{};
    ~scoped_index()
    {
        idx_discard(&index);
        free(index.entries);
    }
    staging_index *operator->() { return &index; }
    staging_index *get() { return &index; }
    // The entries' paths with their stages, as "path:stage".
    std::vector<std::string> listing() const
    {
        std::vector<std::string> out;
        for (uint32_t i = 0; i < index.count; i++)
            out.push_back(std::string(index.entries[i]->path) + ":" +
                          std::to_string(idx_entry_stage(index.entries[i])));
        return out;
    }
};

// Runs the tool; its standard output.
inline std::string run_tool(const std::string &arguments, const std::string &input = "")
{
    std::string command = "python3 '" + index_tool().string() + "' " + arguments;
    test_support::scratch_dir dir;
    if (!input.empty()) {
        test_support::write_file(dir.at("input"), input);
        command += " < '" + dir.at("input") + "'";
    }
    test_support::shell_result run = test_support::run_shell(command);
    EXPECT_EQ(run.status, 0) << command;
    return run.output;
}

// Writes the index file described by the JSON layout to path.
inline void build_index_file(const std::string &path, const std::string &layout)
{
    run_tool("build '" + path + "'", layout);
}

// The tool's lines for the index file at path.
inline std::vector<std::string> parse_index_file(const std::string &path)
{
    std::vector<std::string> lines;
    std::string output = run_tool("parse '" + path + "'");
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        lines.push_back(output.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The lines that begin with the word.
inline std::vector<std::string> lines_of(const std::vector<std::string> &lines,
                                         const std::string &word)
{
    std::vector<std::string> out;
    for (const std::string &line : lines)
        if (line.compare(0, word.size() + 1, word + " ") == 0)
            out.push_back(line);
    return out;
}

} // namespace index_test
