// Prints the payload digest of the runtime tree named on the command line and
// the milliseconds it took; bench/runtime-digest.sh times it against sha256sum.
#include <chrono>
#include <cstdio>

#include "adapters/filesystem/os.h"
#include "workspace-build/schemaruntime/runtime_profile.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: runtime_digest_bench <runtime root>\n");
        return 2;
    }
    vexamoor::filesystem::OS files;
    const auto start = std::chrono::steady_clock::now();
    auto digest = vexamoor::schemaruntime::digestFunctionSchemaRuntimePayload({files, files, files}, argv[1]);
    const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!digest.ok()) {
        std::fprintf(stderr, "%s\n", vexamoor::errs::text(digest.error()).c_str());
        return 1;
    }
    std::printf("%s %.1f\n", digest->c_str(), ms);
    return 0;
}
