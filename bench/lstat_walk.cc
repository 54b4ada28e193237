// A plain lstat walk over a list of paths, the baseline of the refresh and
// status benchmarks: reads the list (one path a line), then times lstat of
// every path (and, with a third argument, a listing of each directory the
// paths lie in), best of the given number of rounds, and prints the
// seconds. Built by the benchmark scripts with the host compiler; not part
// of the vok build.
#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char **argv)
{
    if (argc != 3 && argc != 4) {
        fprintf(stderr, "usage: lstat_walk LIST ROUNDS [--list-dirs]\n");
        return 2;
    }
    bool list_dirs = argc == 4;
    std::ifstream list(argv[1]);
    std::vector<std::string> paths;
    for (std::string line; std::getline(list, line);)
        paths.push_back(line);
    std::vector<std::string> dirs{"."};
    for (const std::string &path : paths) {
        size_t slash = path.rfind('/');
        std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
        if (dir != dirs.back())
            dirs.push_back(dir);
    }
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
        if (list_dirs) {
            for (const std::string &dir : dirs) {
                DIR *stream = opendir(dir.c_str());
                if (!stream)
                    continue;
                while (readdir(stream))
                    sum++;
                closedir(stream);
            }
        }
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!round || seconds < best)
            best = seconds;
    }
    printf("%.4f %zu %llu\n", best, paths.size(), sum);
    return 0;
}
