// Looking notes up in notes trees of 1,000 and 100,000 notes, written with
// their fan-out into a scratch repository: a trie read from its reference
// and looked up once (what one command does: the lookup reads the
// directories on its way), rounds of lookups in a fresh trie, and lookups
// in a trie already read. NotesLookupGrowth times the single lookup and the
// lookups in a read trie at both sizes and fails when either grows faster
// than the logarithm of the number of notes, with a margin of half again.
// The read trie is asked for the same thousand notes at both sizes, so that
// what is timed is the work of a lookup, not how much of a large trie the
// memory caches hold.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/config/settings.h"
#include "base/locations/repo_locations.h"
#include "history/notes/note_trie.h"
#include "history/notes/notes_commit.h"
#include "objects/store/object_store.h"
#include "refs/store/ref_store.h"

namespace {

constexpr int lookups_per_round = 1000;

struct scratch {
    std::string path;
    scratch()
    {
        char name[] = "/tmp/vok-notes-bench-XXXXXX";
        if (!mkdtemp(name))
            abort();
        path = name;
        std::filesystem::create_directories(path + "/objects");
        std::filesystem::create_directories(path + "/refs/heads");
        setenv("VOK_COMMITTER_NAME", "Bench Writer", 1);
        setenv("VOK_COMMITTER_EMAIL", "bench.writer@example.org", 1);
        setenv("VOK_AUTHOR_NAME", "Bench Writer", 1);
        setenv("VOK_AUTHOR_EMAIL", "bench.writer@example.org", 1);
        setenv("VOK_CONFIG_NOSYSTEM", "1", 1);
        setenv("VOK_CONFIG_NOGLOBAL", "1", 1);
        repo_set_dir(path.c_str());
        ref_caches_invalidate();
    }
    ~scratch() { std::filesystem::remove_all(path); }
};

scratch &repository()
{
    static scratch instance;
    return instance;
}

// The annotated ids of a notes reference of count notes, written once.
const std::vector<content_id> &notes_of(int count, std::string *ref_name)
{
    static std::map<int, std::vector<content_id>> made;
    repository();
    *ref_name = "refs/notes/bench-" + std::to_string(count);
    auto found = made.find(count);
    if (found != made.end())
        return found->second;
    std::mt19937 random(count);
    std::vector<content_id> objects(static_cast<size_t>(count));
    content_id note;
    odb_write_object("a note\n", 7, "blob", &note);
    note_trie trie{};
    notes_init(&trie, ref_name->c_str(), nullptr, notes_init_empty);
    for (content_id &object : objects) {
        for (unsigned char &byte : object.hash)
            byte = static_cast<unsigned char>(random());
        notes_add(&trie, object, note, nullptr);
    }
    notes_commit(&trie, "bench notes");
    notes_free(&trie);
    return made[count] = objects;
}

// Seconds per lookup: reading the trie and looking up a round of notes.
double read_and_look_up(const std::vector<content_id> &objects, const std::string &ref,
                        std::mt19937 &random)
{
    auto start = std::chrono::steady_clock::now();
    note_trie trie{};
    notes_init(&trie, ref.c_str(), nullptr, 0);
    for (int i = 0; i < lookups_per_round; i++)
        benchmark::DoNotOptimize(notes_get(&trie, objects[random() % objects.size()]));
    notes_free(&trie);
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return took.count() / lookups_per_round;
}

// Seconds for reading the trie and looking one note up.
double read_and_look_up_one(const std::vector<content_id> &objects, const std::string &ref,
                            std::mt19937 &random)
{
    auto start = std::chrono::steady_clock::now();
    note_trie trie{};
    notes_init(&trie, ref.c_str(), nullptr, 0);
    benchmark::DoNotOptimize(notes_get(&trie, objects[random() % objects.size()]));
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    notes_free(&trie);
    return took.count();
}

// Seconds per lookup of the first thousand notes in a trie read whole.
double look_up_loaded(note_trie *trie, const std::vector<content_id> &objects, int rounds)
{
    size_t asked = std::min<size_t>(objects.size(), lookups_per_round);
    auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < rounds; round++)
        for (size_t i = 0; i < asked; i++)
            benchmark::DoNotOptimize(notes_get(trie, objects[(i * 7919) % asked]));
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return took.count() / double(rounds * asked);
}

void load_whole(note_trie *trie, const std::string &ref, const std::vector<content_id> &objects)
{
    notes_init(trie, ref.c_str(), nullptr, 0);
    for (const content_id &object : objects)
        notes_get(trie, object);
}

void BM_NotesLookupRead(benchmark::State &state)
{
    std::string ref;
    const std::vector<content_id> &objects = notes_of(int(state.range(0)), &ref);
    std::mt19937 random(1);
    for (auto _ : state)
        read_and_look_up(objects, ref, random);
    state.SetItemsProcessed(int64_t(state.iterations()) * lookups_per_round);
}

void BM_NotesLookupLoaded(benchmark::State &state)
{
    std::string ref;
    const std::vector<content_id> &objects = notes_of(int(state.range(0)), &ref);
    note_trie trie{};
    load_whole(&trie, ref, objects);
    std::mt19937 random(2);
    for (auto _ : state)
        benchmark::DoNotOptimize(notes_get(&trie, objects[random() % objects.size()]));
    state.SetItemsProcessed(int64_t(state.iterations()));
    notes_free(&trie);
}

void BM_NotesLookupOne(benchmark::State &state)
{
    std::string ref;
    const std::vector<content_id> &objects = notes_of(int(state.range(0)), &ref);
    std::mt19937 random(4);
    for (auto _ : state)
        read_and_look_up_one(objects, ref, random);
}

void BM_NotesLookupGrowth(benchmark::State &state)
{
    const int small = 1000;
    const int large = 100000;
    std::string small_ref;
    std::string large_ref;
    const std::vector<content_id> &small_objects = notes_of(small, &small_ref);
    const std::vector<content_id> &large_objects = notes_of(large, &large_ref);
    double bound = 1.5 * std::log(double(large)) / std::log(double(small));
    for (auto _ : state) {
        std::mt19937 random(3);
        double one_small = 1e9;
        double one_large = 1e9;
        for (int round = 0; round < 50; round++) {
            one_small = std::min(one_small, read_and_look_up_one(small_objects, small_ref, random));
            one_large = std::min(one_large, read_and_look_up_one(large_objects, large_ref, random));
        }
        note_trie small_trie{};
        note_trie large_trie{};
        load_whole(&small_trie, small_ref, small_objects);
        load_whole(&large_trie, large_ref, large_objects);
        double loaded_small = 1e9;
        double loaded_large = 1e9;
        for (int round = 0; round < 5; round++) {
            loaded_small = std::min(loaded_small, look_up_loaded(&small_trie, small_objects, 100));
            loaded_large = std::min(loaded_large, look_up_loaded(&large_trie, large_objects, 100));
        }
        notes_free(&small_trie);
        notes_free(&large_trie);
        state.counters["one_us_1k"] = one_small * 1e6;
        state.counters["one_us_100k"] = one_large * 1e6;
        state.counters["loaded_ns_1k"] = loaded_small * 1e9;
        state.counters["loaded_ns_100k"] = loaded_large * 1e9;
        state.counters["one_growth"] = one_large / one_small;
        state.counters["loaded_growth"] = loaded_large / loaded_small;
        state.counters["log_bound"] = bound;
        if (one_large / one_small > bound || loaded_large / loaded_small > bound)
            state.SkipWithError("a notes lookup grows faster than the logarithm of the notes");
    }
}

} // namespace

BENCHMARK(BM_NotesLookupOne)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NotesLookupRead)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NotesLookupLoaded)->Arg(1000)->Arg(100000);
BENCHMARK(BM_NotesLookupGrowth)->Iterations(1)->Unit(benchmark::kMillisecond);
