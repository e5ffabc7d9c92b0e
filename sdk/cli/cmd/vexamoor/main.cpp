// Process entry of the vexamoor executable: the keyring-helper mode first,
// then one cancellation context that SIGINT and SIGTERM cancel (and SIGHUP,
// for the commands that ask for it), the wiring,
// and one command line.
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "adapters/filesystem/locker.h"
#include "adapters/keyring/keyring.h"
#include "app/app.h"
#include "ctx/context.h"
#include "iox/io.h"

using namespace vexamoor;

namespace {

#ifdef VX_RELEASE_TEST_VARIANT
// The test variant (built with the tests, never installed) takes its release
// origin, trusted key, an extra CA certificate file and the version of the
// managed Build toolchain and Function execution runtime from the environment,
// so that tests can point it at a loopback origin with keys of their own.
app::ReleaseSettings release_settings() {
    auto env = [](const char* name) {
        const char* v = std::getenv(name);
        return std::string(v ? v : "");
    };
    return app::ReleaseSettings{.origin = env("VEXAMOOR_TEST_RELEASE_ORIGIN"),
                                .trusted_key = env("VEXAMOOR_TEST_RELEASE_KEY"),
                                .extra_ca_file = env("VEXAMOOR_TEST_RELEASE_CA_FILE"),
                                .toolchain_version = env("VEXAMOOR_TEST_TOOLCHAIN_VERSION")};
}
#else
app::ReleaseSettings release_settings() { return app::BuiltInReleaseSettings(); }
#endif

}  // namespace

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
    auto application = app::Build(in, 0, out, err, release_settings());
    const std::vector<std::string> args(argv + 1, argv + argc);
    const int status = application->run_context(process, args);
    // The process ends here, the application and its services left as they
    // are: nothing they hold needs tearing down, but no thread may still be
    // inside a library once its exit-time cleanup runs.
    app::Finish();
    std::exit(status);
}
