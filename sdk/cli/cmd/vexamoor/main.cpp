// Process entry of the vexamoor executable: one cancellation context that
// SIGINT and SIGTERM cancel, the wiring, and one command line.
#include <string>
#include <vector>

#include "app/app.h"
#include "ctx/context.h"
#include "iox/io.h"

using namespace vexamoor;

int main(int argc, char** argv) {
    const ctx::Context process = ctx::Context::with_signals();
    iox::FdReader in(0);
    iox::FdWriter out(1), err(2);
    auto application = app::Build(in, 0, out, err);
    const std::vector<std::string> args(argv + 1, argv + argc);
    return application->run_context(process, args);
}
