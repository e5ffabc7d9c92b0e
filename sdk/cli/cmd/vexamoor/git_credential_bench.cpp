// What our git credential helper costs git: a no-op `git fetch` of a
// Workspace checkout through the helper (a profile whose credential sits in a
// real secret service on a private session bus; each fetch resolves the
// session and mints a Git session), side by side with the same fetch through
// git's own `store` helper holding the same token. Runs alternate; the result
// is the difference of the means, budget 30 ms. A third fetch through our
// helper with the token in the environment (no keyring read) shows how that
// difference splits between the keyring read and the rest (start-up, the HTTP
// library, the platform calls). Exits 1 over budget or when a fetch fails, 2
// when the set-up fails.
// Usage: git_credential_bench [RUNS]
// With VX_BENCH_HOLD set it prints the set-up (its directory, the fake's
// address, the environment) instead and keeps it up until standard input
// ends, for profiling a fetch or one helper run by hand.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <numeric>
#include <string>
#include <vector>

#include "adapters/filesystem/locker.h"
#include "adapters/filesystem/os.h"
#include "adapters/keyring/keyring.h"
#include "ctx/context.h"
#include "domains/profile/profile.h"
#include "testsupport/e2e/e2e_support.h"

namespace vexamoor::e2e {
namespace {

constexpr const char* kTenant = "7d9f2a10-3b4c-4d5e-8f60-718293a4b5c6";
constexpr const char* kToken = "vxbench-profile-token";
constexpr const char* kWorkspace = "f1a2b3c4-0000-4000-8000-000000000001";
constexpr double kBudgetMs = 30;

int fail(const std::string& what, const Outcome& o) {
    std::cerr << "git_credential_bench: " << what << " failed (" << o.status << ")\n" << o.out << o.err;
    return 2;
}

Outcome shell(const std::string& script, const std::vector<std::string>& env, const std::string& cwd) {
    return run("/bin/sh", {"-c", "set -e\n" + script}, {env, "", cwd, std::chrono::milliseconds(60000)});
}

// Decodes standard base64 (the helper's answer); stops at the first byte outside the alphabet.
std::string unbase64(const std::string& s) {
    static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned buf = 0;
    int bits = 0;
    for (char c : s) {
        const size_t v = kAlphabet.find(c);
        if (v == std::string::npos) break;
        buf = (buf << 6) | unsigned(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += char((buf >> bits) & 0xff);
        }
    }
    return out;
}

struct Stats {
    double mean, median, min;
};

Stats stats(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return {std::accumulate(ms.begin(), ms.end(), 0.0) / double(ms.size()), ms[ms.size() / 2], ms.front()};
}

int bench(int runs) {
    if (!PrivateKeyring::available()) {
        std::cerr << "git_credential_bench: gnome-keyring-daemon or dbus-run-session is not installed\n";
        return 2;
    }
    PrivateKeyring keyring;
    if (!keyring.ok()) {
        std::cerr << "git_credential_bench: the private secret service did not start\n";
        return 2;
    }
    TempDir work;
    const std::string root = work.path();
    const char* path = std::getenv("PATH");
    std::vector<std::string> set = keyring.child_environment();
    set.push_back("PATH=" + binary_dir() + "/bin:" + (path ? path : "/usr/bin:/bin"));
    set.push_back("GIT_CONFIG_GLOBAL=" + root + "/gitconfig");
    set.push_back("GIT_CONFIG_NOSYSTEM=1");
    set.push_back("GIT_TERMINAL_PROMPT=0");
    set.push_back("VEXAMOOR_CONFIG_HOME=" + root + "/config");
    const std::vector<std::string> env = scrubbed_environment(set);

    // The Workspace repository the fake serves, with one commit.
    Outcome o = shell(
        "mkdir -p repos/acme seed && git init -q --bare -b main repos/acme/finance.git\n"
        "cd seed && git init -q -b main . && echo hello > README.md && git add README.md\n"
        "git -c user.name=B -c user.email=b@example.com commit -qm init && git push -q ../repos/acme/finance.git main\n",
        env, root);
    if (o.status != 0) return fail("creating the repository", o);
    FakePlatformProcess platform(R"({"tokens":[")" + std::string(kToken) + R"("],"workspaces":[{"id":")" + kWorkspace +
                                 R"(","name":"finance","display_name":"Finance"}],"git_root":")" + root +
                                 R"(/repos"})");
    if (!platform.ok()) {
        std::cerr << "git_credential_bench: the fake platform did not start\n";
        return 2;
    }

    // The profile, its credential in the secret service.
    {
        const auto c = ctx::Context::background();
        filesystem::OS os;
        filesystem::Locker locker(std::chrono::milliseconds(10));
        auto store_keyring = keyring::NewPlatform(vexamoor_path());
        profile::Store store(root + "/config", &os, &locker, store_keyring.get());
        profile::Profile p;
        p.Name = "bench";
        p.Host = platform.url();
        p.TenantID = kTenant;
        p.TenantSlug = "acme";
        p.TenantName = "Acme Corp";
        p.CredentialKind = profile::CredentialKind("pat");
        profile::Credential cred;
        cred.AccessToken = kToken;
        cred.Kind = profile::CredentialKind("pat");
        cred.TenantID = kTenant;
        if (!store.Put(c, p).ok() || !store.StoreCredential(c, "bench", cred).ok() || !store.Use(c, "bench").ok()) {
            std::cerr << "git_credential_bench: could not store the profile\n";
            return 2;
        }
    }

    // Ours: a checkout cloned and linked by the executable.
    o = run(vexamoor_path(), {"workspace", "clone", "finance", "ours"}, {env, "", root});
    if (o.status != 0) return fail("workspace clone", o);

    // Theirs: git's store helper with a token minted through ours.
    const std::string host = platform.url().substr(std::string("http://").size());
    o = run(vexamoor_path(), {"workspace", "git-credential", "get"},
            {env, "protocol=http\nhost=" + host + "\npath=git/acme/finance.git\ncapability[]=authtype\n\n", root});
    const std::string marker = "credential=";
    const size_t at = o.out.find(marker);
    if (o.status != 0 || at == std::string::npos) return fail("minting a token", o);
    const std::string basic = unbase64(o.out.substr(at + marker.size()));
    const std::string token = basic.substr(basic.find(':') + 1);
    const std::string clone_url = platform.url() + "/git/acme/finance.git";
    write_file(root + "/store", "http://x-access-token:" + token + "@" + host + "\n");
    o = shell("git -c credential.helper= -c 'credential.helper=store --file=" + root + "/store' clone -q " + clone_url +
                  " theirs\ngit -C theirs config credential.helper 'store --file=" + root + "/store'\n",
              env, root);
    if (o.status != 0) return fail("git clone with the store helper", o);

    if (std::getenv("VX_BENCH_HOLD") != nullptr) {
        // For profiling by hand: the set-up stays up until standard input ends.
        std::cout << "root " << root << "\nhost " << host << "\n";
        for (const auto& e : env) std::cout << "env " << e << "\n";
        std::cout.flush();
        std::string line;
        while (std::getline(std::cin, line)) {
        }
        return 0;
    }
    // Wall time decides; the processor time of the fetch and everything it
    // ran (which a loaded machine does not inflate) is shown beside it.
    std::vector<double> ours, theirs, env_only, ours_cpu, theirs_cpu, env_cpu;
    std::vector<std::string> token_env = env;
    for (const std::string& e : {"VEXAMOOR_TOKEN=" + std::string(kToken), "VEXAMOOR_HOST=" + platform.url(),
                                 "VEXAMOOR_TENANT_ID=" + std::string(kTenant)}) {
        token_env.push_back(e);
    }
    auto cpu_ms = [] {
        struct rusage u {};
        ::getrusage(RUSAGE_CHILDREN, &u);
        return (double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3) +
               (double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3);
    };
    for (int i = 0; i < runs + 3; ++i) {
        for (const std::string which : {"ours", "theirs", "env"}) {
            const bool from_env = which == "env";
            const double cpu_before = cpu_ms();
            const auto start = std::chrono::steady_clock::now();
            o = run("/bin/sh", {"-c", "exec git fetch -q origin"},
                    {from_env ? token_env : env, "", root + "/" + (from_env ? "ours" : which)});
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            const double cpu = cpu_ms() - cpu_before;
            if (o.status != 0) {
                fail("git fetch through " + which, o);
                return 1;
            }
            if (i < 3) continue;  // warm-up rounds
            (which == "ours" ? ours : which == "theirs" ? theirs : env_only).push_back(ms);
            (which == "ours" ? ours_cpu : which == "theirs" ? theirs_cpu : env_cpu).push_back(cpu);
        }
    }
    const Stats a = stats(ours), b = stats(theirs);
    const double extra = a.mean - b.mean;
    std::printf("git fetch, our helper:      mean %.2f ms, median %.2f ms, min %.2f ms, cpu %.2f ms (%d runs)\n",
                a.mean, a.median, a.min, stats(ours_cpu).mean, runs);
    std::printf("git fetch, git's store:     mean %.2f ms, median %.2f ms, min %.2f ms, cpu %.2f ms (%d runs)\n",
                b.mean, b.median, b.min, stats(theirs_cpu).mean, runs);
    const Stats e = stats(env_only);
    std::printf("git fetch, token in env:    mean %.2f ms, median %.2f ms, min %.2f ms, cpu %.2f ms (%d runs)\n",
                e.mean, e.median, e.min, stats(env_cpu).mean, runs);
    std::printf("of which the keyring read %.2f ms, the rest (start-up, HTTP library, platform calls) %.2f ms\n",
                a.mean - e.mean, e.mean - b.mean);
    std::printf("our helper adds %.2f ms (%s the %.0f ms budget)\n", extra, extra <= kBudgetMs ? "within" : "OVER",
                kBudgetMs);
    return extra <= kBudgetMs ? 0 : 1;
}

}  // namespace
}  // namespace vexamoor::e2e

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    return vexamoor::e2e::bench(runs);
}
