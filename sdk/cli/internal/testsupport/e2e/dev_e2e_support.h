// What the end-to-end runs of `vexamoor dev` share (header only, for tests):
// the fake platform's seed and a checkout's link to it, the manifests of a
// minimal checkout and the checkout with two Apps, two Functions and a
// Query, the fake pnpm that serves an App with Python's file
// server, the node tools of the build tree, and the ports the loop prints.
#pragma once

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "testsupport/e2e/e2e_profile.h"
#include "testsupport/e2e/e2e_support.h"

namespace vexamoor::e2e {

// The fake platform's seed: TOKEN, the Workspace "linked" with id WORKSPACE,
// and in it the Lakehouse LAKEHOUSE named NAME with slug SLUG; MORE (",..."
// members) is added to the seed's object.
inline std::string dev_seed(const std::string& token, const std::string& workspace, const std::string& lakehouse,
                            const std::string& name = "Sales", const std::string& slug = "sales",
                            const std::string& more = "") {
    return R"({"tokens":[")" + token + R"("],"workspaces":[{"id":")" + workspace +
           R"(","name":"linked","display_name":"Linked"}],"lakehouses":[{"id":")" + lakehouse + R"(","name":")" +
           name + R"(","slug":")" + slug + R"(","workspace_id":")" + workspace +
           R"(","workspace_name":"linked"}])" + more + "}";
}

// A checkout's link (.vexamoor/link.json) to the fake platform's Workspace.
inline std::string link_json(const std::string& workspace, const std::string& platform_url) {
    return R"({"workspace":")" + workspace + R"(","tenant":"acme","tenant_id":")" + kFakeTenant +
           R"(","profile":"default","host":")" + platform_url + R"(","version":2})";
}

// The root manifests of a checkout with no dependencies: vexamoor.toml, the
// Node manifest and lockfile, the Python manifest and lockfile, agreeing.
inline void write_checkout_manifests(const std::string& root) {
    write_file(root + "/vexamoor.toml", "[workspace]\ncontract = 1\n");
    write_file(root + "/package.json", "{}\n");
    write_file(root + "/pnpm-lock.yaml", "lockfileVersion: '9.0'\nimporters:\n  .: {}\n");
    write_file(root + "/pyproject.toml", "[project]\nname = \"ws\"\nversion = \"0.1.0\"\n");
    write_file(root + "/uv.lock", "version = 1\nrequires-python = \">=3.12\"\n\n[[package]]\nname = \"ws\"\n"
                                  "version = \"0.1.0\"\nsource = { virtual = \".\" }\n");
}

// The Function orders of the dev checkout: HTTP, sync and action surfaces.
inline const std::string kDevOrdersFunction =
    "import vexamoor\n\nfn = vexamoor.function()\n\n"
    "@fn.get(\"/orders\")\ndef list_orders() -> int:\n    ...\n\n"
    "@fn.sync\ndef refresh() -> None:\n    ...\n\n"
    "@fn.action\ndef rebuild() -> None:\n    ...\n";
// The Function ledger of the dev checkout: one action.
inline const std::string kDevLedgerFunction =
    "import vexamoor\n\nfn = vexamoor.function()\n\n@fn.action\ndef close() -> None:\n    ...\n";

// The shell line with which the fake pnpm adds the process id of each App's
// file server to $DEV_E2E_CHILDREN.
inline const std::string kRecordDevChild = "echo $$ >>\"$DEV_E2E_CHILDREN\"\n";

// The dev checkout at ROOT: the Apps shop and admin, the Functions orders
// and ledger, the Query daily, and when PLATFORM_URL is given a link to the
// fake platform's Workspace WORKSPACE.
inline void write_dev_checkout(const std::string& root, const std::string& workspace,
                               const std::string& platform_url) {
    namespace fs = std::filesystem;
    fs::create_directories(root);
    write_checkout_manifests(root);
    for (const std::string app : {"shop", "admin"}) {
        fs::create_directories(root + "/apps/" + app + "/src");
        write_file(root + "/apps/" + app + "/src/main.tsx", "export {}\n");
        write_file(root + "/apps/" + app + "/vite.config.ts", "export default {}\n");
        write_file(root + "/apps/" + app + "/index.html", "<!doctype html><title>" + app + "</title>\n");
    }
    fs::create_directories(root + "/functions/orders");
    fs::create_directories(root + "/functions/ledger");
    write_file(root + "/functions/orders/function.py", kDevOrdersFunction);
    write_file(root + "/functions/ledger/function.py", kDevLedgerFunction);
    fs::create_directories(root + "/queries");
    write_file(root + "/queries/daily.sql", "select 1\n");
    write_file(root + "/queries/daily.schema.json",
               R"({"schemaVersion":1,"query":"daily","parameters":[],"result":{"columns":[]}})");
    if (!platform_url.empty()) {
        fs::create_directories(root + "/.vexamoor");
        write_file(root + "/.vexamoor/link.json", link_json(workspace, platform_url));
    }
}

// Writes BIN/pnpm, the pnpm the loop runs as `pnpm exec vite dev <app> --port
// P --strictPort --host H`: Python's file server in the App's directory, with
// the shell line BEFORE_EXEC run first.
inline void write_fake_pnpm(const std::string& bin, const std::string& before_exec = "") {
    std::filesystem::create_directories(bin);
    write_file(bin + "/pnpm",
               "#!/bin/sh\n"
               "app=$4 port= host=\n"
               "while [ $# -gt 0 ]; do\n"
               "  case $1 in --port) port=$2;; --host) host=$2;; esac\n"
               "  shift\n"
               "done\n" +
                   before_exec +
                   "cd \"$app\" && exec python3 -m http.server --bind \"$host\" \"$port\" >/dev/null 2>&1\n");
    std::filesystem::permissions(bin + "/pnpm", std::filesystem::perms::owner_all);
}

// The build tree's node tools ($VX_NODE_TOOLS), or "".
inline std::string node_tools() {
    const char* tools = std::getenv("VX_NODE_TOOLS");
    return tools ? tools : "";
}

// A search path with the node tools' programs first.
inline std::string node_tools_search(const std::string& tools) {
    const char* path = std::getenv("PATH");
    return tools + "/node_modules/.bin:" + (path ? path : "/usr/bin:/bin");
}

// Installs the node dependencies of the Workspace at ROOT from its lockfile
// with the node tools' pnpm and offline store.
inline Outcome pnpm_install_offline(const std::string& tools, const std::string& root) {
    using namespace std::chrono_literals;
    RunOptions install;
    install.env = scrubbed_environment({"PATH=" + node_tools_search(tools), "HOME=" + tools + "/home", "CI=true"});
    install.cwd = root;
    install.limit = 300s;
    return run(tools + "/node_modules/.bin/pnpm",
               {"install", "--offline", "--frozen-lockfile", "--ignore-workspace", "--store-dir",
                tools + "/pnpm-store", "--reporter=silent"},
               install);
}

// The decimal number right after the first `prefix` in text, or -1.
inline int number_after(const std::string& text, const std::string& prefix) {
    const size_t at = text.find(prefix);
    if (at == std::string::npos) return -1;
    const size_t start = at + prefix.size();
    size_t end = start;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    return end > start ? std::stoi(text.substr(start, end - start)) : -1;
}

}  // namespace vexamoor::e2e
