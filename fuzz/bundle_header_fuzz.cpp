// Fuzz target: the bundle header reader on any bytes.
//
// The input is written to a file and read with bundle_parse_header. A file
// it accepts must give a descriptor positioned just behind the empty line
// that ends the header (or at the end of a file that has none), and every
// entry must carry 40 hex digits that appear in the input, with its name
// free of line feeds. A reference line without a name is fatal by design:
// the target's fatal routine jumps back, and the reader reports it only
// after closing the file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "base/report/report.h"
#include "exchange/bundle/bundle.h"
#include "fuzz/fatal_jump.h"

namespace {

std::string input_path()
{
    static std::string path;
    if (path.empty()) {
        char pattern[] = "/tmp/vok-bundle-fuzz-XXXXXX";
        if (!mkdtemp(pattern))
            abort();
        path = std::string(pattern) + "/input.bndl";
    }
    return path;
}

// Every entry has a line feed-free name and an id whose digits (in either
// case) stand in the input.
void check_list(const bundle_list &list, const std::string &lowered_input)
{
    for (size_t i = 0; i < list.count; i++)
        if (strchr(list.entries[i].name, '\n') ||
            lowered_input.find(hex_from_content_id(list.entries[i].id)) == std::string::npos)
            abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool quiet = [] {
        fatal_set_handler(fatal_jump_back);
        return freopen("/dev/null", "w", stderr) != nullptr;
    }();
    (void)quiet;
    std::string input(reinterpret_cast<const char *>(data), size);
    // No temporary may live across the jump: the path is held once.
    static const std::string path = input_path();
    FILE *file = fopen(path.c_str(), "wb");
    if (!file || fwrite(data, 1, size, file) != size || fclose(file))
        abort();
    static bundle_header header;
    header = bundle_header{};
    if (setjmp(fatal_jump_target)) {
        bundle_header_release(&header);
        return 0;
    }
    int fd = bundle_parse_header(path.c_str(), &header);
    if (fd >= 0) {
        off_t position = lseek(fd, 0, SEEK_CUR);
        size_t end = input.find("\n\n");
        size_t expected = end == std::string::npos ? size : end + 2;
        if (position != static_cast<off_t>(expected))
            abort();
        close(fd);
        std::string lowered = input;
        for (char &c : lowered)
            if (c >= 'A' && c <= 'F')
                c = static_cast<char>(c - 'A' + 'a');
        check_list(header.prerequisites, lowered);
        check_list(header.references, lowered);
    }
    bundle_header_release(&header);
    return 0;
}
