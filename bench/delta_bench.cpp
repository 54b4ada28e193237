// Benchmarks of the delta code on 1 MiB and 16 MiB inputs: building a
// source's index, encoding an edited copy of the source against it, and
// applying the resulting delta.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>

#include "objects/delta/delta.h"

namespace {

// Seeding with the size makes the bytes repeatable: two calls with the same size return the same
// source, so runs can be compared.
std::string random_source(size_t size)
{
    std::mt19937 generator(static_cast<unsigned>(size));
    std::string out(size, '\0');
    for (auto &c : out)
        c = static_cast<char>(generator() & 0xff);
    return out;
}

// The source with a few hundred scattered small edits and insertions.
std::string edited_target(const std::string &source)
{
    // The fixed seed places the edits. The source must not be empty, since its size is the divisor
    // that picks each position.
    std::mt19937 generator(7);
    std::string out = source;
    for (int i = 0; i < 300; i++) {
        size_t at = generator() % out.size();
        // Swaps 0 to 63 bytes for 0 to 63 'x' bytes, so one edit shifts what follows by at most
        // 63; replace shortens the cut when it would run past the end.
        out.replace(at, generator() % 64, std::string(generator() % 64, 'x'));
    }
    return out;
}

// Releasing the index inside the loop keeps memory from piling up, and its cost is part of the
// measured time.
void BM_DeltaBuildIndex(benchmark::State &state)
{
    std::string source = random_source(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        delta_index *index = delta_build_index(source.data(), source.size());
        benchmark::DoNotOptimize(index);
        delta_release_index(index);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_DeltaEncode(benchmark::State &state)
{
    std::string source = random_source(static_cast<size_t>(state.range(0)));
    std::string target = edited_target(source);
    // Built once outside the loop, so only encoding is timed, and shared by all iterations.
    delta_index *index = delta_build_index(source.data(), source.size());
    for (auto _ : state) {
        size_t size = 0;
        void *delta = delta_encode(index, target.data(), target.size(), &size, 0);
        benchmark::DoNotOptimize(delta);
        free(delta);
    }
    delta_release_index(index);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(target.size()));
}

void BM_DeltaApply(benchmark::State &state)
{
    std::string source = random_source(static_cast<size_t>(state.range(0)));
    std::string target = edited_target(source);
    delta_index *index = delta_build_index(source.data(), source.size());
    size_t delta_size = 0;
    void *delta = delta_encode(index, target.data(), target.size(), &delta_size, 0);
    // Applying needs just the source and the delta, so the index can go before timing starts.
    delta_release_index(index);
    for (auto _ : state) {
        size_t size = 0;
        void *result = delta_apply(source.data(), source.size(), delta, delta_size, &size);
        // Only the length is compared, which keeps a byte-by-byte check out of the timing.
        if (!result || size != target.size())
            state.SkipWithError("delta did not apply");
        benchmark::DoNotOptimize(result);
        free(result);
    }
    free(delta);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(target.size()));
}

} // namespace

// Each Arg becomes state.range(0), the source size in bytes: 1048576, then 16777216.
BENCHMARK(BM_DeltaBuildIndex)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeltaEncode)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeltaApply)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);
