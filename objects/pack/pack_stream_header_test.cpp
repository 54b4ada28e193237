// Tests of the pack stream header check, on bytes fed through a pipe.
#include "objects/pack/pack_stream_header.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

namespace {

// Runs the header check over a table of byte strings, each sent through its own pipe, and compares
// the result, the header bytes handed back and what the pipe still holds. The last part matters
// because a caller goes on reading the entries from the same descriptor.
TEST(PackStreamHeader, ReadsTwelveBytesAndChecksSignatureAndVersion)
{
    // The explicit length keeps the NUL bytes, at which a plain literal would end. The last four
    // bytes are a count of 259.
    const std::string v2("PACK\0\0\0\2\0\0\1\3", 12);
    const struct {
        const char *name;
        std::string bytes;
        int result;
    } cases[] = {
        {"version 2", v2, pack_stream_header_ok},
        {"version 3", std::string("PACK\0\0\0\3\xff\xff\xff\xff", 12), pack_stream_header_ok},
        {"more bytes follow", v2 + "entries", pack_stream_header_ok},
        {"nothing", "", pack_stream_header_short},
        {"eleven bytes", v2.substr(0, 11), pack_stream_header_short},
        {"another signature", std::string("KCAP\0\0\0\2\0\0\0\0", 12),
         pack_stream_header_signature},
        {"version 1", std::string("PACK\0\0\0\1\0\0\0\0", 12), pack_stream_header_version},
        {"version 4", std::string("PACK\0\0\0\4\0\0\0\0", 12), pack_stream_header_version},
        {"version 2 in the wrong byte", std::string("PACK\2\0\0\0\0\0\0\0", 12),
         pack_stream_header_version},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        ASSERT_EQ(write(ends[1], c.bytes.data(), c.bytes.size()), long(c.bytes.size()));
        // Closing the write end first lets the short cases meet end of file instead of blocking.
        close(ends[1]);
        unsigned char header[pack_header_size] = {};
        EXPECT_EQ(pack_check_stream_header(ends[0], header), c.result);
        if (c.bytes.size() >= pack_header_size) {
            EXPECT_EQ(std::string(reinterpret_cast<char *>(header), pack_header_size),
                      c.bytes.substr(0, pack_header_size));
        }
        // Only the header is taken from the stream.
        char rest[16];
        long left = read(ends[0], rest, sizeof rest);
        // With "entries" appended, 19 - 12 = 7 bytes must remain.
        EXPECT_EQ(left, long(c.bytes.size() > 12 ? c.bytes.size() - 12 : 0));
        close(ends[0]);
    }
}

} // namespace
