// Writes GenerateStore(ENTRIES) to standard output, so scripts/bench times the program on the
// same stores the benchmarks read.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/generated_store.h"

namespace vemo {

int Main(int argc, char* argv[]) {
    char* end = nullptr;
    const long entries = argc == 2 ? std::strtol(argv[1], &end, 10) : -1;
    if (argc != 2 || *end != '\0' || entries < 0 || entries > 100'000'000) {
        std::fprintf(stderr, "usage: generate-store ENTRIES (0 to 100000000) > url.vlst\n");
        return 2;
    }
    const std::string store = GenerateStore(static_cast<int>(entries));
    if (std::fwrite(store.data(), 1, store.size(), stdout) != store.size() ||
        std::fflush(stdout) != 0) {
        std::perror("generate-store");
        return 1;
    }
    return 0;
}

}  // namespace vemo

int main(int argc, char* argv[]) { return vemo::Main(argc, argv); }
