// Process entry of the vexamoor executable.
#include <string_view>

#include "clierr/clierr.h"
#include "domains/version/version.h"
#include "iox/io.h"
#include "presentation/renderer.h"

using namespace vexamoor;

int main(int argc, char** argv) {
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
