// Reading and checking the header of a pack stream.
#include "objects/pack/pack_stream_header.h"

#include <cstring>

#include "base/files/io.h"

// Makes one full read, then stops at the first failing check, length before signature before
// version, so bytes from a short read are not judged; the object count is not checked.
int pack_check_stream_header(int fd, unsigned char *header)
{
    long got = io_read_full(fd, header, pack_header_size);
    if (got < 0 || static_cast<size_t>(got) != pack_header_size)
        return pack_stream_header_short;
    if (memcmp(header, pack_signature, sizeof pack_signature))
        return pack_stream_header_signature;
    uint32_t version = pack_get_be32(header + 4);
    if (version != 2 && version != 3)
        return pack_stream_header_version;
    return pack_stream_header_ok;
}
