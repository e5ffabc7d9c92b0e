// The engine's schedule: eleven probes that each take `ms` milliseconds (the
// doctor's table, network and timeouts as in a diagnosis), run by Inspect.
// Prints the wall time in milliseconds.
// Usage: doctor_engine_bench [ms]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "domains/doctor/doctor.h"

int main(int argc, char** argv) {
    using namespace vexamoor;
    const int ms = argc > 1 ? std::atoi(argv[1]) : 1000;
    const char* ids[] = {"profile", "authentication", "checkout", "workspace", "git", "git_helper",
                         "connections", "toolchain", "proto", "version", "latest"};
    std::vector<doctor::Probe> probes;
    for (const char* id : ids) {
        probes.push_back(doctor::Probe{id, false, doctor::Duration(60000), [ms](const ctx::Context&) {
                                           std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                                           doctor::Check c;
                                           c.Status = "ok";
                                           return c;
                                       }});
    }
    const auto start = std::chrono::steady_clock::now();
    const doctor::Report r = doctor::Inspect(ctx::Context::background(), false, probes);
    const auto took = std::chrono::steady_clock::now() - start;
    std::printf("%lld\n", static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    return r.Healthy ? 0 : 1;
}
