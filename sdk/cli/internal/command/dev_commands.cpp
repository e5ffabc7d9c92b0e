// The dev command: build the loop's options and run the loop.
#include "command/dev_commands.h"

#include <limits>

#include "command/scaffold_commands.h"
#include "command/tree_tables.h"
#include "ctx/context.h"
#include "domains/dev/service.h"

namespace vexamoor::command {

namespace {
using namespace tables;
constexpr Flag kDevFlags[] = {
    {.name = "lakehouse", .help = "Lakehouse ref that local Function runs and Apps query."},
    {.name = "host", .help = "Loopback address that the local broker and studio listen on.", .def = "127.0.0.1"},
    {.name = "port", .help = "Port of the local broker; 0 picks a free port.", .kind = K::kInt},
    {.name = "app-port-base", .help = "First port for App dev servers; 0 picks free ports.", .kind = K::kInt},
    {.name = "no-browser", .help = "Do not open the local studio in a browser.", .kind = K::kBool},
    {.name = "no-functions", .help = "Do not start local Function processes.", .kind = K::kBool},
    {.name = "managed", .help = "Register the session with the managed studio instead of opening the local page.",
     .kind = K::kBool},
    {.name = "directory", .help = "Existing directory inside the Workspace checkout. Defaults to the current directory.",
     .kind = K::kExistingDir},
};

// A flag's integer as the loop's int: values beyond a port's range stay
// beyond it (and are refused there) instead of wrapping into it.
int portValue(std::int64_t v) {
    if (v < -1) return -1;
    if (v > 65536) return 65536;
    return static_cast<int>(v);
}
}  // namespace

constexpr Leaf kDev = make_leaf<kDevFields, run_dev>({LeafId::kDev, "devCommand", {}, kDevFlags});

dev::Options devOptions(const devCommand& cmd, const std::string& profile, bool interactive, iox::Writer* output) {
    dev::Options o;
    o.Directory = cmd.directory;
    o.Profile = profile;
    o.Lakehouse = cmd.lakehouse;
    o.Host = cmd.host;
    o.Port = portValue(cmd.port);
    o.AppPortBase = portValue(cmd.app_port_base);
    o.PollInterval = dev::kDefaultPollInterval;
    o.OpenBrowser = interactive && !cmd.no_browser && !cmd.managed;
    o.NoFunctions = cmd.no_functions;
    o.Managed = cmd.managed;
    o.Output = output;
    return o;
}

errs::Status run_dev(RuntimeContext& rt, dev::Service& svc, devCommand cmd) {
    // Closing the terminal the loop runs in stops it in order, children
    // included, as Ctrl-C does.
    ctx::cancel_on_hangup();
    return svc.Run(rt.context, devOptions(cmd, rt.flags.profile_name, interactiveInput(rt), &rt.output));
}

}  // namespace vexamoor::command
