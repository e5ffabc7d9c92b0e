// Times one step on a component archive for bench/component-extract.sh:
//   component_extract_bench extract ARCHIVE DEST   extract into DEST (made here)
//   component_extract_bench validate ARCHIVE DEST  freeze DEST, then validate it
// Prints the step's milliseconds.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <algorithm>
#include <string>

#include "adapters/filesystem/private_files.h"
#include "domains/release/component_archive.h"
#include "domains/release/private_cache.h"

using namespace vexamoor;

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: component_extract_bench extract|validate ARCHIVE DEST\n");
        return 2;
    }
    const std::string mode = argv[1];
    const std::string dest = argv[3];
    filesystem::PrivateFiles fs;
    // Read at its exact size, so that the archive held costs its size once.
    std::ifstream in(argv[2], std::ios::binary | std::ios::ate);
    std::string archive(size_t(std::max<std::streamoff>(in.tellg(), 0)), '\0');
    in.seekg(0);
    if (!in.read(archive.data(), std::streamsize(archive.size()))) {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 1;
    }
    auto fail = [](const errs::Error& e) {
        std::fprintf(stderr, "%s\n", errs::text(e).c_str());
        return 1;
    };
    const auto start = std::chrono::steady_clock::now();
    if (mode == "extract") {
        if (auto st = fs.MkdirAll(dest, 0700); !st.ok()) return fail(st.error());
        auto entries = release::readComponentArchive(&fs, archive, dest);
        if (!entries.ok()) return fail(entries.error());
    } else {
        auto expected = release::readComponentArchive(nullptr, archive, "");
        if (!expected.ok()) return fail(expected.error());
        if (auto st = release::freezeToolchainTree(fs, dest); !st.ok()) return fail(st.error());
        const auto begin = std::chrono::steady_clock::now();
        if (auto st = release::validateRuntimeTree(fs, dest, *expected); !st.ok()) return fail(st.error());
        std::printf("%.1f\n", std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
        return 0;
    }
    std::printf("%.1f\n", std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    return 0;
}
