// Process entry of the vexamoor executable: the keyring-helper mode first,
// then one cancellation context that SIGINT and SIGTERM cancel, the wiring,
// and one command line.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "adapters/filesystem/locker.h"
#include "adapters/keyring/keyring.h"
#include "app/app.h"
#include "ctx/context.h"
#include "iox/io.h"

using namespace vexamoor;

int main(int argc, char** argv) {
    // Started as the keyring helper: serve its one request before anything else is built.
    if (auto status = keyring::MaybeRunHelper(argc, argv, [] {
            return std::make_unique<filesystem::Locker>(std::chrono::milliseconds(10));
        })) {
        return *status;
    }
    const ctx::Context process = ctx::Context::with_signals();
    iox::FdReader in(0);
    iox::FdWriter out(1), err(2);
    auto application = app::Build(in, 0, out, err);
    const std::vector<std::string> args(argv + 1, argv + argc);
    return application->run_context(process, args);
}
