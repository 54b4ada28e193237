// Fuzz target: the pack stream indexer on any bytes.
//
// The input is taken as a whole pack, and again with the SHA-1 of all its
// bytes appended as the trailer (so that delta resolution is reached), and
// each is indexed twice: as a pack file, and as a stream stored into a
// second file from which entries are re-read.
// Every corrupt form must come back as an error with a message; nothing
// may crash, read outside its buffers or exit. When the pack is accepted,
// both ways must agree on its checksum and objects.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "objects/pack/pack_stream_index.h"

namespace {

std::string work_dir()
{
    static std::string dir;
    if (dir.empty()) {
        char pattern[] = "/tmp/vok-index-pack-fuzz-XXXXXX";
        if (!mkdtemp(pattern))
            abort();
        dir = pattern;
    }
    return dir;
}

struct outcome {
    int status;
    unsigned char checksum[20];
    uint32_t count;
    unsigned char ids_digest[20];
};

outcome index_once(const std::string &input_path, const std::string &output_path)
{
    int input = open(input_path.c_str(), O_RDONLY);
    int output = -1;
    if (!output_path.empty())
        output = open(output_path.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
    if (input < 0 || (!output_path.empty() && output < 0))
        abort();
    static idxbuild_state state;
    idxbuild_init(&state, input, output, output >= 0 ? output : input, input_path.c_str(), 0);
    outcome result{};
    result.status = idxbuild_parse_pack(&state);
    if (!result.status)
        result.status = idxbuild_resolve_deltas(&state);
    if (result.status && !state.error[0])
        abort(); // a refusal without a message
    if (!result.status) {
        memcpy(result.checksum, state.pack_sha1, sizeof result.checksum);
        result.count = state.object_count;
        sha1_state sha;
        sha1_start(&sha);
        for (uint32_t i = 0; i < state.object_count; i++)
            sha1_feed(&sha, state.objects[i].entry.id.hash, content_id_size);
        sha1_finish(result.ids_digest, &sha);
    }
    idxbuild_release(&state);
    close(input);
    if (output >= 0)
        close(output);
    return result;
}

} // namespace

namespace {

void index_both_ways(const uint8_t *data, size_t size, const unsigned char *trailer)
{
    std::string input_path = work_dir() + "/input.pack";
    FILE *out = fopen(input_path.c_str(), "wb");
    if (!out)
        abort();
    if (size)
        fwrite(data, 1, size, out);
    if (trailer)
        fwrite(trailer, 1, 20, out);
    fclose(out);

    outcome as_file = index_once(input_path, "");
    outcome as_stream = index_once(input_path, work_dir() + "/stored.pack");
    if (as_file.status != as_stream.status)
        abort();
    if (!as_file.status && (memcmp(as_file.checksum, as_stream.checksum, 20) ||
                            as_file.count != as_stream.count ||
                            memcmp(as_file.ids_digest, as_stream.ids_digest, 20)))
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    index_both_ways(data, size, nullptr);
    sha1_state sha;
    sha1_start(&sha);
    sha1_feed(&sha, data, size);
    unsigned char trailer[20];
    sha1_finish(trailer, &sha);
    index_both_ways(data, size, trailer);
    return 0;
}
