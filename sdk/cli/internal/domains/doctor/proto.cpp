// The Proto pin inspection. The only process it starts is `proto --version`.
#include "domains/doctor/proto.h"

#include <re2/re2.h>

#include "errs/syserr.h"
#include "text/text.h"
#include "toml/toml.h"

namespace vexamoor::doctor {

namespace {

// Holds the two pin settings this check reads. proto is empty when the top-level key is absent,
// and lockfile is false when settings.unstable-lockfile is absent.
struct PinFile {
    std::string proto;
    bool lockfile = false;
};

// Scans every member and keeps the last key that matches, so a repeated key resolves to its later
// value. It returns nullptr when the key is absent.
const toml::Value* member(const toml::Table& t, std::string_view key) {
    const toml::Value* found = nullptr;
    for (const auto& m : t) {
        if (m.key == key) found = &m.value;
    }
    return found;
}

// Reads and decodes an opened pin file; nothing on any failure.
std::optional<PinFile> readPin(ports::ReadableFile& f) {
    auto info = f.Stat();
    // A directory, a non-regular file or a file already over the limit is rejected before any byte
    // is read, so such a pin is reported as the generic pin-file error.
    if (!info.ok() || !info->is_regular() || info->size > kProtoPinLimit) return std::nullopt;
    std::string data;
    char buf[8192];
    // Reads at most kProtoPinLimit + 1 bytes, and the extra byte exposes a file that grew past the
    // limit after Stat. With the limit at 65536, a 65537-byte file fills data to 65537 and the
    // check below rejects it.
    while (int64_t(data.size()) <= kProtoPinLimit) {
        // Caps each read so data can never pass kProtoPinLimit + 1, whatever the buffer size.
        const std::size_t want = std::min<std::size_t>(sizeof buf, std::size_t(kProtoPinLimit + 1 - data.size()));
        auto n = f.Read(buf, want);
        if (!n.ok()) return std::nullopt;
        if (*n == 0) break;
        data.append(buf, *n);
    }
    if (int64_t(data.size()) > kProtoPinLimit) return std::nullopt;
    auto doc = toml::parse(data);
    if (!doc.ok()) return std::nullopt;
    PinFile pin;
    // A missing proto key leaves the pin empty. A present key that is not a string fails the whole
    // read, as with proto = 1.
    if (const toml::Value* v = member(*doc, "proto")) {
        if (!v->is_string()) return std::nullopt;
        pin.proto = v->as_string();
    }
    // settings must be a table if present, and unstable-lockfile inside it must be a bool. Any
    // other type fails the read rather than being ignored.
    if (const toml::Value* settings = member(*doc, "settings")) {
        if (!settings->is_table()) return std::nullopt;
        if (const toml::Value* v = member(settings->as_table(), "unstable-lockfile")) {
            if (!v->is_bool()) return std::nullopt;
            pin.lockfile = v->as_bool();
        }
    }
    return pin;
}

// Copies state as it is at this call, so each result shows only the fields filled in before that
// return point.
Check result(std::string status, std::string detail, std::string remedy, const ProtoState& state) {
    Check c;
    c.Status = std::move(status);
    c.Detail = std::move(detail);
    c.Remedy = std::move(remedy);
    c.Data = state;
    return c;
}

}  // namespace

Check InspectProto(const ctx::Context& c, const std::string& root, ports::FileOpener* files,
                   ports::ProcessRunner* processes, const std::string& install_url) {
    // Accepts exactly three dot-separated digit runs. "0.45", "~0.45.0" and "0.45.0-rc1" all fail
    // and produce the warn result.
    static const RE2 exact_pin(R"(^[0-9]+\.[0-9]+\.[0-9]+$)");
    // Captures the version only after a leading "proto " and only when whitespace or the end
    // follows. "proto 0.45.2 (abc123)" yields 0.45.2, while a bare "0.45.2" does not match.
    static const RE2 version_line(R"(^proto ([0-9]+\.[0-9]+\.[0-9]+)(?:\s|$))");

    ProtoState state;
    const Check skipped = result("skipped", "Proto is not required by this standalone installation.", "", state);
    if (root.empty() || files == nullptr) return skipped;
    const std::string pin_path = root + "/.prototools";
    auto opened = files->Open(pin_path);
    // Only a missing pin file means Proto is unused. Any other open failure falls through and is
    // reported as an error, with Applicable already true.
    if (!opened.ok() && errs::is_not_exist(opened.error())) return skipped;

    state.Applicable = true;
    state.PinFile = pin_path;
    auto fallback = [&] {
        return result("error", "Could not inspect the checkout's Proto pin file.",
                      "Check .prototools permissions and TOML syntax.", state);
    };
    if (!opened.ok()) return fallback();
    // The file is closed whether or not decoding succeeded, and a close error is ignored.
    std::optional<PinFile> pin = readPin(**opened);
    (void)(*opened)->Close();
    if (!pin) return fallback();

    // With no proto key, Pinned stays empty and any well-formed installed version passes the match
    // step below.
    if (!pin->proto.empty()) {
        if (!RE2::FullMatch(pin->proto, exact_pin)) {
            return result("warn", "The Proto engine pin is not an exact release version.",
                          "Inspect .prototools and select the intended Proto engine version.", state);
        }
        state.Pinned = pin->proto;
    }

    // A missing or unopenable .protolock is not an error here. LockFile stays false, and a
    // directory also leaves it false, which matters only when locking is enabled.
    if (auto lock = files->Open(root + "/.protolock"); lock.ok()) {
        auto info = (*lock)->Stat();
        state.LockFile = info.ok() && info->is_regular();
        (void)(*lock)->Close();
    }

    // Once the context is done, a timeout or cancellation is reported as BudgetCheck instead of an
    // engine error. This is how a hanging proto ends as a budget result.
    auto engine_failure = [&] {
        if (c.done()) return BudgetCheck();
        return result("error", "This checkout uses Proto, but its installed engine could not be inspected.",
                      "Install Proto using " + install_url + ", then follow this checkout's toolchain instructions.",
                      state);
    };
    if (processes == nullptr) return engine_failure();
    // Runs under the caller's context with root as the working directory. A nonzero exit or a run
    // failure both go to engine_failure.
    auto ran = processes->Run(c, ports::ProcessRequest{.Executable = "proto", .Args = {"--version"}, .Dir = root});
    if (!ran.ok() || ran->ExitCode != 0) return engine_failure();
    std::string installed;
    // The trim makes the ^ anchor apply to the first non-blank character of the output. Empty
    // output, as from a script that prints nothing, gives the unrecognized-version error.
    if (!RE2::PartialMatch(text::trim_space(ran->Stdout), version_line, &installed)) {
        return result("error", "The installed Proto engine returned an unrecognized version.",
                      "Run proto --version and check which executable your PATH selects.", state);
    }
    state.Installed = installed;
    // Pin mismatch is checked before the lock-file condition, so a mismatched engine is reported
    // as an error even when the lock file is also missing.
    if (state.Pinned && *state.Pinned != installed) {
        return result("error", "The active Proto engine does not match this checkout's pin.",
                      "Activate Proto " + *state.Pinned + " using this checkout's toolchain instructions.", state);
    }
    if (pin->lockfile && !state.LockFile) {
        return result("warn", "This checkout enables Proto locking but has no readable regular .protolock.",
                      "Restore the checkout's reviewed .protolock or follow its toolchain bootstrap instructions.",
                      state);
    }
    return result("ok", "Proto engine is available; no tools were installed or run.", "", state);
}

}  // namespace vexamoor::doctor
