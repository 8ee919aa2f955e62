// SPDX-License-Identifier: MIT
// main() of the Google Benchmark programs: Google Benchmark's own, with the
// options every program of this project answers in front of it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "ProgramInfo.h"

namespace {

const char* Name = "";

void PrintHelp() {
    std::printf("usage: %s [--benchmark_filter=REGEX] [other --benchmark_ options]\n"
                "       %s --help | -h | --version\n"
                "Google Benchmark's options:\n",
                Name, Name);
    benchmark::PrintDefaultHelp();
}

} // namespace

int main(int argc, char** argv) {
    Name = zorvel::tools::ProgramName(argv[0]);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            zorvel::tools::PrintVersion(Name);
            return 0;
        }
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            PrintHelp();
            return 0;
        }
    }
    benchmark::Initialize(&argc, argv, PrintHelp);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
