// Fuzz target: the configuration reader on any bytes, and the writers on
// every file that the reader accepts.
//
// The input is written to a file and read with cfg_parse_file. Every entry
// must have a key of the reader's form (a lower-case section, a subsection
// as written, a lower-case name beginning with a letter, 255 characters at
// most) and a value of at most 1022 characters, and the reader's offsets
// must lie inside the entry's file. When the file was read, a replace-all
// of one key and a rename of its section must leave a file that reads again
// and holds what was written.
//
// A syntax error is fatal by design (the program reports the line and ends
// with status 128). So that one malformed input ends only its own run, the
// target installs a fatal routine that long-jumps back to the read.
// cfg_parse_file makes its fatal report only after it has released the
// file's content and left the reader idle, and no object with a destructor
// lives between the jump's two ends, so the jump leaves nothing behind.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "base/config/config.h"
#include "base/report/report.h"
#include "fuzz/fatal_jump.h"

namespace {

struct read_check {
    size_t file_size;
    const char *wanted_key; // a key whose value to look for, or null
    const char *wanted_value;
    int found;
};

bool is_lower_key_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

int check_entry(const char *key, const char *value, void *data)
{
    auto *check = static_cast<read_check *>(data);
    size_t key_length = strlen(key);
    if (!key_length || key_length > 255)
        abort();
    const char *first_dot = strchr(key, '.');
    const char *last_dot = strrchr(key, '.');
    const char *name = last_dot ? last_dot + 1 : key;
    if (!(*name >= 'a' && *name <= 'z'))
        abort();
    for (const char *p = name; *p; p++)
        if (!is_lower_key_char(*p))
            abort();
    if (first_dot)
        for (const char *p = key; p < first_dot; p++)
            if (!is_lower_key_char(*p))
                abort();
    if (value && strlen(value) > 1022)
        abort();
    size_t start = cfg_reader_entry_offset();
    size_t end = cfg_reader_offset();
    if (start >= end || end > check->file_size)
        abort();
    if (check->wanted_key && !strcmp(key, check->wanted_key) && value &&
        !strcmp(value, check->wanted_value))
        check->found = 1;
    return 0;
}

long file_size(const char *path)
{
    FILE *stream = fopen(path, "rb");
    if (!stream)
        return -1;
    fseek(stream, 0, SEEK_END);
    long size = ftell(stream);
    fclose(stream);
    return size;
}

// Reads the file with the checks; 1 when it was read, 0 on a syntax error.
int read_checked(const char *path, read_check *check)
{
    long size = file_size(path);
    if (size < 0)
        abort();
    check->file_size = static_cast<size_t>(size);
    check->found = 0;
    fatal_set_handler(fatal_jump_back);
    int read = 0;
    if (!setjmp(fatal_jump_target)) {
        cfg_parse_file(check_entry, path, check);
        read = 1;
    }
    fatal_set_handler(fatal_default_handler);
    return read;
}

const char *fuzz_file_path()
{
    static char path[64];
    if (!path[0])
        snprintf(path, sizeof(path), "/tmp/vok-config-fuzz-%d", static_cast<int>(getpid()));
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *path = fuzz_file_path();
    FILE *stream = fopen(path, "wb");
    if (!stream)
        abort();
    if (size && fwrite(data, 1, size, stream) != size)
        abort();
    fclose(stream);

    read_check check = {0, nullptr, nullptr, 0};
    if (!read_checked(path, &check))
        return 0;

    // The writers keep a readable file readable.
    explicit_config_path = path;
    if (cfg_write_entry("fuzz.key", "written", nullptr, 1) != 0)
        abort();
    check.wanted_key = "fuzz.key";
    check.wanted_value = "written";
    if (!read_checked(path, &check) || !check.found)
        abort();
    if (cfg_write_section_rename("fuzz", "fuzzed.sub") < 1)
        abort();
    check.wanted_key = "fuzzed.sub.key";
    if (!read_checked(path, &check) || !check.found)
        abort();
    explicit_config_path = nullptr;
    return 0;
}
