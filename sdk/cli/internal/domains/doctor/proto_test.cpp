// The Proto pin inspection against scratch checkouts and fake `proto`
// executables on the search path (a version, a build note after it, a bare
// number, nothing, a hang).
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cstdlib>

#include "adapters/filesystem/os.h"
#include "adapters/filesystem/testutil.h"
#include "adapters/process/process.h"
#include "domains/doctor/proto.h"

namespace vexamoor::doctor {
namespace {

using filesystem::testutil::TempDir;
using filesystem::testutil::write_file;

// Describes one table row. An empty remedy means the remedy is not checked, and a nullptr
// installed or pinned means the JSON field is expected to be null.
struct Case {
    const char* name;
    std::string pin;  // .prototools content; "<dir>" makes a directory; "" none
    std::string engine;  // the fake proto's script body; "" no proto on the path
    std::string lock;    // "file", "dir" or ""
    std::string status;
    std::string detail;
    std::string remedy = "";
    const char* installed = nullptr;
    const char* pinned = nullptr;
};

// Runs each row against the real filesystem and process adapters, using scratch directories and a
// proto shell script placed first on PATH.
TEST(Proto, Table) {
    const std::string ok_detail = "Proto engine is available; no tools were installed or run.";
    const std::string v0452 = "echo 'proto 0.45.2'";
    // "pin file too large" uses 65537 bytes, one over kProtoPinLimit. "no pin key" shows that a
    // pin file without proto still runs the engine and reports installed with pinned null.
    const std::vector<Case> cases{
        {"no pin file", "", v0452, "", "skipped", "Proto is not required by this standalone installation."},
        {"pin file is a directory", "<dir>", v0452, "", "error", "Could not inspect the checkout's Proto pin file.",
         "Check .prototools permissions and TOML syntax."},
        {"pin file too large", std::string(65537, '#'), v0452, "", "error",
         "Could not inspect the checkout's Proto pin file."},
        {"not TOML", "proto = [", v0452, "", "error", "Could not inspect the checkout's Proto pin file."},
        {"wrong type", "proto = 1", v0452, "", "error", "Could not inspect the checkout's Proto pin file."},
        {"two-part pin", "proto = \"0.45\"", v0452, "", "warn", "The Proto engine pin is not an exact release version."},
        {"range pin", "proto = \"~0.45.0\"", v0452, "", "warn", "The Proto engine pin is not an exact release version."},
        {"suffixed pin", "proto = \"0.45.0-rc1\"", v0452, "", "warn",
         "The Proto engine pin is not an exact release version."},
        {"no pin key", "[tools]\nnode = \"20\"\n", v0452, "", "ok", ok_detail, "", "0.45.2", nullptr},
        {"build note after the version", "proto = \"0.45.2\"", "echo 'proto 0.45.2 (abc123)'", "", "ok", ok_detail, "",
         "0.45.2", "0.45.2"},
        {"other version", "proto = \"0.45.2\"", "echo 'proto 0.46.0'", "", "error",
         "The active Proto engine does not match this checkout's pin.",
         "Activate Proto 0.45.2 using this checkout's toolchain instructions.", "0.46.0", "0.45.2"},
        {"no engine", "proto = \"0.45.2\"", "", "", "error",
         "This checkout uses Proto, but its installed engine could not be inspected.",
         "Install Proto using https://releases.test/docs/cli/proto, then follow this checkout's toolchain instructions.",
         nullptr, "0.45.2"},
        {"engine fails", "proto = \"0.45.2\"", "exit 3", "", "error",
         "This checkout uses Proto, but its installed engine could not be inspected.", "", nullptr, "0.45.2"},
        {"bare number", "proto = \"0.45.2\"", "echo 0.45.2", "", "error",
         "The installed Proto engine returned an unrecognized version.", "", nullptr, "0.45.2"},
        {"prints nothing", "proto = \"0.45.2\"", "true", "", "error",
         "The installed Proto engine returned an unrecognized version.", "", nullptr, "0.45.2"},
        {"locking without lock file", "[settings]\nunstable-lockfile = true\n", v0452, "", "warn",
         "This checkout enables Proto locking but has no readable regular .protolock.", "", "0.45.2"},
        {"locking with a lock directory", "[settings]\nunstable-lockfile = true\n", v0452, "dir", "warn",
         "This checkout enables Proto locking but has no readable regular .protolock.", "", "0.45.2"},
        {"locking with a lock file", "[settings]\nunstable-lockfile = true\n", v0452, "file", "ok", ok_detail, "", "0.45.2"},
        {"engine hangs", "proto = \"0.45.2\"", "exec sleep 10", "", "warn",
         "Diagnostic budget exhausted or cancelled; health is unknown."},
    };
    // PATH is saved once and restored after every InspectProto call.
    const std::string saved_path = std::getenv("PATH");
    filesystem::OS files;
    process::OS processes;
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        // Fresh directories for each row keep pin files, lock files and scripts from leaking into
        // later rows.
        TempDir root;
        TempDir bin;
        if (tc.pin == "<dir>") {
            ::mkdir((root / ".prototools").c_str(), 0755);
        } else if (!tc.pin.empty()) {
            write_file(root / ".prototools", tc.pin);
        }
        if (tc.lock == "file") write_file(root / ".protolock", "{}");
        if (tc.lock == "dir") ::mkdir((root / ".protolock").c_str(), 0755);
        // The script gets a shebang and mode 0755 so it can be executed. Because bin comes first
        // on PATH below, this proto is the one chosen.
        if (!tc.engine.empty()) write_file(bin / "proto", "#!/bin/sh\n" + tc.engine + "\n", 0755);
        ::setenv("PATH", (bin.path() + ":/usr/bin:/bin").c_str(), 1);
        // Only the hanging engine meets the budget: the others answer in far
        // less, however loaded the machine.
        const bool hangs = std::string(tc.name) == "engine hangs";
        // 300 ms is far shorter than the script's 10-second sleep, so the context expires during
        // the run and engine_failure returns the budget check.
        const ctx::Context c = ctx::Context::background().with_timeout(
            hangs ? std::chrono::milliseconds(300) : std::chrono::milliseconds(60000));
        // PATH is put back right after this call, before any assertion, so a failing ASSERT_NE
        // cannot leave the modified PATH behind.
        const Check got = InspectProto(c, root.path(), &files, &processes, "https://releases.test/docs/cli/proto");
        ::setenv("PATH", saved_path.c_str(), 1);
        EXPECT_EQ(got.Status, tc.status);
        EXPECT_EQ(got.Detail, tc.detail);
        // Remedy is compared only for rows that give one.
        if (!tc.remedy.empty()) {
            EXPECT_EQ(got.Remedy, tc.remedy);
        }
        // The budget result carries no ProtoState, so it is checked for incompleteness and nil
        // data, and the JSON checks are skipped.
        if (tc.status == "warn" && tc.detail.starts_with("Diagnostic")) {
            EXPECT_TRUE(got.incomplete);
            EXPECT_TRUE(got.Data.is_nil());
            continue;
        }
        // Encodes the state with JSON keys. installed must exist as a key even when null, since
        // the optional fields encode as null rather than being dropped.
        const json::Value data = got.Data.encode(json::Keys::Json);
        const json::Value* installed = data.find("installed");
        ASSERT_NE(installed, nullptr);
        EXPECT_EQ(installed->is_null() ? "" : installed->as_string(), tc.installed ? tc.installed : "");
        const json::Value* pinned = data.find("pinned");
        EXPECT_EQ(pinned->is_null() ? "" : pinned->as_string(), tc.pinned ? tc.pinned : "");
        // Applicable is expected true for every status except skipped, including the pin-file
        // error rows.
        EXPECT_EQ(data.find("applicable")->as_bool(), tc.status != "skipped");
    }
}

}  // namespace
}  // namespace vexamoor::doctor
