// A plain lstat walk over a list of paths, the baseline of the refresh
// benchmark: reads the list (one path a line), then times lstat of every
// path, best of the given number of rounds, and prints the seconds.
// Built by bench/refresh_vs_lstat.sh with the host compiler; not part of
// the vok build.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: lstat_walk LIST ROUNDS\n");
        return 2;
    }
    std::ifstream list(argv[1]);
    std::vector<std::string> paths;
    for (std::string line; std::getline(list, line);)
        paths.push_back(line);
    int rounds = atoi(argv[2]);
    double best = 0;
    unsigned long long sum = 0;
    for (int round = 0; round < rounds; round++) {
        auto start = std::chrono::steady_clock::now();
        for (const std::string &path : paths) {
            struct stat st;
            if (!lstat(path.c_str(), &st))
                sum += static_cast<unsigned long long>(st.st_size);
        }
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!round || seconds < best)
            best = seconds;
    }
    printf("%.4f %zu %llu\n", best, paths.size(), sum);
    return 0;
}
