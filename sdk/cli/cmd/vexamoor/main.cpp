// Process entry of the vexamoor executable.
#include <chrono>
#include <memory>
#include <string_view>

#include "adapters/filesystem/locker.h"
#include "adapters/keyring/keyring.h"
#include "clierr/clierr.h"
#include "domains/version/version.h"
#include "iox/io.h"
#include "presentation/renderer.h"

using namespace vexamoor;

int main(int argc, char** argv) {
    // Started as the keyring helper: serve its one request before anything else is built.
    if (auto status = keyring::MaybeRunHelper(argc, argv, [] {
            return std::make_unique<filesystem::Locker>(std::chrono::milliseconds(10));
        })) {
        return *status;
    }
    iox::FdWriter out(1), err(2);
    const std::string_view arg = argc > 1 ? std::string_view(argv[1]) : std::string_view("--help");
    if (arg == "--version" && argc == 2) {
        presentation::Renderer r{out, std::string(presentation::kTable)};
        auto st = r.value(version::Service().Current());
        return clierr::ExitCode(st.error());
    }
    if (arg == "--help" || arg == "-h") {
        auto st = out.write(
            "vexamoor: the command line of the VexaMoor data platform and the toolchain of its Workspaces.\n\n"
            "Usage:\n  vexamoor --version\n  vexamoor --help\n");
        return clierr::ExitCode(st.error());
    }
    (void)err.write("vexamoor: unknown command " + std::string(arg) + "; run vexamoor --help\n");
    return clierr::kInvalidArgument;
}
