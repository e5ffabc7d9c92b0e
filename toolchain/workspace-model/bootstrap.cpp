// The root project file vexamoor.toml: it marks the checkout, declares the
// contract version and the toolchain channel, and is the only file read
// before the contract is known. Any fault stops resolution.
#include <cerrno>

#include "errs/syserr.h"
#include "text/text.h"
#include "toml/toml.h"
#include "workspace-model/resolver.h"

namespace vexamoor::workspacemodel {
namespace {

// Relative name of the root project file. Every diagnostic in this file carries it as the path,
// and abs turns it into the root-level path that is statted and read.
constexpr std::string_view kBootstrap = "vexamoor.toml";

// Shared text of every unknown-key diagnostic. The dotted key goes through text::quote, so the
// tests expect a key holding a tab to appear escaped.
std::string unknownKey(std::string_view dotted) {
    return "unknown key " + text::quote(dotted) + " is not part of the workspace contract surface";
}

}  // namespace

errs::Result<bool> resolver::bootstrapEntryPresent() {
    // Lstat does not follow a link, so a dangling link or a link loop at the root still counts as
    // present. Only ENOENT means absent; any other error is handed back to the caller.
    auto st = files.Lstat(abs(kBootstrap));
    if (st.ok()) return true;
    if (errs::errno_of(st.error()) == ENOENT) return false;
    return st.error();
}

namespace {

// The unknown-key and channel checks; yields the channel, or nothing when a
// diagnostic was added.
std::optional<std::string> validateBootstrapStrict(resolver& r, const toml::Table& doc, const toml::Table& workspace) {
    // clean turns false on every diagnostic, but checking goes on, so one pass reports all unknown
    // keys and a bad channel together before the verdict.
    bool clean = true;
    auto unknown = [&](std::string dotted) {
        r.error("bootstrap_unknown_key", kBootstrap, unknownKey(dotted));
        clean = false;
    };
    // Only workspace and toolchain are allowed at the top level. The tests expect alpha before
    // zeta even when zeta is written first, which follows the order the table iterates in.
    for (const auto& m : doc) {
        if (m.key != "workspace" && m.key != "toolchain") unknown(m.key);
    }
    for (const auto& m : workspace) {
        if (m.key != "contract") unknown("workspace." + m.key);
    }
    // The channel used when toolchain or toolchain.channel is absent, including an empty
    // [toolchain] table.
    std::string channel = "stable";
    const toml::Value root(doc);
    if (const toml::Value* toolchain = root.find("toolchain")) {
        // This returns at once, but unknown keys from the loops above are already reported. So
        // "extra = 1" with "toolchain = [1]" gives the unknown-key error first, then this one.
        if (!toolchain->is_table()) {
            r.error("bootstrap_toolchain_channel_invalid", kBootstrap, "the toolchain value must be a TOML table");
            return std::nullopt;
        }
        // Unknown keys under toolchain are reported before the channel is checked, so "channel =
        // false" with "x = 1" yields toolchain.x first.
        for (const auto& m : toolchain->as_table()) {
            if (m.key != "channel") unknown("toolchain." + m.key);
        }
        if (const toml::Value* ch = toolchain->find("channel")) {
            // The value is kept exactly as written: " Beta " is not trimmed. An empty string, a
            // number or a boolean is rejected.
            if (ch->is_string() && !ch->as_string().empty()) {
                channel = ch->as_string();
            } else {
                r.error("bootstrap_toolchain_channel_invalid", kBootstrap,
                        "toolchain.channel must be a non-empty string when present");
                clean = false;
            }
        }
    }
    // Any diagnostic yields nullopt, and the caller then stops without adding another error.
    if (!clean) return std::nullopt;
    return channel;
}

}  // namespace

errs::Result<Flow> resolver::resolveBootstrap() {
    // Records an error against vexamoor.toml and returns Flow::Stop. Each fault here ends
    // resolution, so nothing after the bootstrap, such as queries, is read.
    auto stop = [&](std::string_view code, std::string message) {
        error(code, kBootstrap, std::move(message));
        return Flow::Stop;
    };
    VX_ASSIGN_OR_RETURN(const Classified cl, resolveContained(kBootstrap));
    switch (cl.outcome) {
        case Containment::Missing: {
            // Missing can still hide an entry, such as a dangling link or a link loop. Lstat
            // separates that unreadable case from a true absence, and the legacy option rescues
            // only a true absence.
            VX_ASSIGN_OR_RETURN(const bool present, bootstrapEntryPresent());
            if (present) {
                return stop("bootstrap_invalid",
                            "vexamoor.toml exists at the workspace root but does not resolve to a readable file");
            }
            if (opts.AssumeLegacyContractWhenBootstrapMissing) {
                // The legacy contract is resolved with version 1 and channel stable, without
                // reading any file.
                model.contract = Contract{true, 1, "stable"};
                return Flow::Continue;
            }
            return stop("bootstrap_missing",
                        "vexamoor.toml is missing at the workspace root; the workspace contract version cannot be "
                        "resolved");
        }
        case Containment::Escapes:
        // Covers links that leave the root or lead into the reserved .vexamoor namespace.
        // reportContainment adds the path_symlink_escape or path_reserved diagnostic the tests
        // expect.
        case Containment::Reserved: reportContainment(cl, kBootstrap); return Flow::Stop;
        case Containment::Contained: break;
    }

    const std::string path = abs(kBootstrap);
    // Stat follows links, so a link to a directory fails the regular-file check just as a plain
    // directory does.
    VX_ASSIGN_OR_RETURN(const ports::FileInfo info, files.Stat(path));
    if (!info.is_regular()) return stop("bootstrap_invalid", "vexamoor.toml exists but is not a regular file");
    VX_ASSIGN_OR_RETURN(const std::string bytes, files.ReadFile(path));
    auto parsed = toml::parse(bytes);
    // The decoder's own text is appended, for example its line and column, or its nesting-depth
    // limit.
    if (!parsed.ok()) return stop("bootstrap_parse", "vexamoor.toml is not valid TOML: " + errs::text(parsed.error()));
    const toml::Value doc(std::move(parsed).value());

    const toml::Value* workspace = doc.find("workspace");
    // An absent workspace and a non-table workspace share one code. An inline table and dotted
    // keys both parse to a table and pass.
    if (!workspace || !workspace->is_table()) {
        return stop("bootstrap_contract_version_missing",
                    "vexamoor.toml does not declare a [workspace] table with contract");
    }
    const toml::Value* contract = workspace->find("contract");
    if (!contract) return stop("bootstrap_contract_version_missing", "vexamoor.toml does not declare workspace.contract");
    // Only a TOML integer passes: 2.0, "2", true, [2], a table or a date are all rejected here.
    if (!contract->is_integer()) {
        return stop("bootstrap_contract_version_invalid", "workspace.contract must be a TOML integer");
    }
    const int64_t version = contract->as_integer();
    // For example, contract = 3 yields "workspace.contract 3 is not supported by this resolver
    // (supported: 1, 2)". The values 0 and -1 fail the same way.
    if (version != 1 && version != 2) {
        return stop("bootstrap_contract_version_unsupported",
                    "workspace.contract " + std::to_string(version) +
                        " is not supported by this resolver (supported: 1, 2)");
    }
    // The strict checks run only once the contract is valid. So "extra = 1" with an empty
    // [workspace] reports only the missing contract, not the unknown key.
    auto channel = validateBootstrapStrict(*this, doc.as_table(), workspace->as_table());
    if (!channel) return Flow::Stop;
    model.contract = Contract{true, version, std::move(*channel)};
    return Flow::Continue;
}

}  // namespace vexamoor::workspacemodel
