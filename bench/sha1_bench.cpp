// SHA-1 throughput of the two block functions over in-memory buffers of
// 64 KiB to 16 MiB, and, when VOK_BENCH_FILE names a file, of hashing that
// file read in 64 KiB pieces (what bench/sha1_vs_openssl.sh compares with
// openssl).
#include "objects/hash/sha1.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// The choice of block function is made before the timed loop and set back to false after it, so
// that a later benchmark does not inherit a forced portable run. The return for a processor
// without the instructions comes before that switch is touched.
void hash_buffer(benchmark::State &state, bool portable)
{
    if (!portable && !sha1_accelerated_available()) {
        state.SkipWithError("this processor has no SHA instructions");
        return;
    }
    sha1_force_portable(portable);
    std::vector<unsigned char> data(static_cast<size_t>(state.range(0)));
    for (size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<unsigned char>(i * 131 + 7);
    unsigned char digest[sha1_digest_size];
    for (auto _ : state) {
        // Each pass makes a whole digest, so start and finish are timed too; they weigh most at
        // the smallest size.
        sha1_state sha;
        sha1_start(&sha);
        sha1_feed(&sha, data.data(), data.size());
        sha1_finish(digest, &sha);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
    sha1_force_portable(false);
}

void BM_Sha1Portable(benchmark::State &state)
{
    hash_buffer(state, true);
}

void BM_Sha1Accelerated(benchmark::State &state)
{
    hash_buffer(state, false);
}

// Steps of 4 from 65,536 to 16,777,216 bytes give five sizes: 64 KiB, 256 KiB, 1 MiB, 4 MiB and 16
// MiB.
BENCHMARK(BM_Sha1Portable)->RangeMultiplier(4)->Range(64 << 10, 16 << 20);
BENCHMARK(BM_Sha1Accelerated)->RangeMultiplier(4)->Range(64 << 10, 16 << 20);

void BM_Sha1File(benchmark::State &state, const char *path)
{
    std::vector<unsigned char> buffer(64 << 10);
    int64_t bytes = 0;
    unsigned char digest[sha1_digest_size];
    for (auto _ : state) {
        FILE *file = fopen(path, "rb");
        if (!file) {
            state.SkipWithError("cannot open VOK_BENCH_FILE");
            return;
        }
        sha1_state sha;
        sha1_start(&sha);
        size_t got;
        // The last piece may be shorter than the buffer, so got, not the buffer size, is hashed
        // and counted.
        while ((got = fread(buffer.data(), 1, buffer.size(), file)) > 0) {
            sha1_feed(&sha, buffer.data(), got);
            bytes += static_cast<int64_t>(got);
        }
        fclose(file);
        sha1_finish(digest, &sha);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(bytes);
}

// Registered only when a file is named.
const bool file_benchmark_registered = [] {
    // Runs during static initialisation, so the benchmark is registered before main starts.
    const char *path = getenv("VOK_BENCH_FILE");
    if (path && *path)
        benchmark::RegisterBenchmark("BM_Sha1File", BM_Sha1File, path)->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace
