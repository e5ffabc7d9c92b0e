// Reads the embedded Bootstrap manifests and files.
#include "workspace-bootstrap/bootstrap.h"

#include <algorithm>

#include "embedfs/embedfs.h"

namespace vexamoor::workspacebootstrap {

// Every read below goes through this one embedded filesystem: manifests at manifests/v<N>.json and
// each version's files at v<N>/<name>.
const embedfs::FS& bootstrapData();

namespace {

// Joins the message and the cause's text with ": " and keeps the cause attached, so a failure
// reads like "read embedded Workspace Bootstrap v2 manifest: <cause>".
errs::Error wrapped(const errs::Message& message, const errs::Error& cause) {
    return errs::wrap(message + ": " + errs::text_parts(cause), cause);
}

}  // namespace

errs::Result<Manifest> IdentityForVersion(int64_t version) {
    const std::string v = std::to_string(version);
    auto raw = bootstrapData().ReadFile("manifests/v" + v + ".json");
    if (!raw.ok()) return wrapped("read embedded Workspace Bootstrap v" + errs::outside(v) + " manifest", raw.error());
    auto m = json::decode_text<Manifest>(*raw);
    if (!m.ok()) return wrapped("decode embedded Workspace Bootstrap v" + errs::outside(v) + " manifest", m.error());
    // A file named v2.json whose bootstrap_version is 1 is refused here, so the file name and the
    // recorded version cannot disagree.
    if (m->BootstrapVersion != version) {
        return errs::make("embedded Workspace Bootstrap manifest records version " +
                          errs::Message::own(std::to_string(m->BootstrapVersion)) + ", want " + errs::outside(v));
    }
    return m;
}

errs::Result<std::vector<File>> FilesForVersion(int64_t version) {
    VX_ASSIGN_OR_RETURN(const Manifest m, IdentityForVersion(version));
    // Only the current version has its contract checked: version 2 with workspace_contract 1
    // fails, while version 1 is accepted with any contract.
    if (version == kCurrentVersion && m.WorkspaceContract != kCurrentVersion) {
        return errs::make("embedded Workspace Bootstrap identity is version " +
                          errs::Message::own(std::to_string(version)) + " contract " +
                          errs::Message::own(std::to_string(m.WorkspaceContract)) + ", want contract " +
                          errs::Message::own(std::to_string(kCurrentVersion)));
    }
    // std::is_sorted on strings compares bytes. An unsorted list is refused rather than reordered,
    // which keeps the ascending order the header promises. Equal neighbours pass, so duplicate
    // names are not caught here.
    if (!std::is_sorted(m.Files.begin(), m.Files.end())) {
        return errs::make("embedded Workspace Bootstrap manifest file list is not sorted");
    }
    std::vector<File> out;
    for (const auto& name : m.Files) {
        // The first file that cannot be read fails the whole call, so a caller never receives a
        // partial list.
        auto data = bootstrapData().ReadFile("v" + std::to_string(version) + "/" + name);
        if (!data.ok()) return wrapped("read embedded Workspace Bootstrap file " + errs::outside(name), data.error());
        out.push_back(File{name, std::string(*data)});
    }
    return out;
}

errs::Result<std::vector<File>> Files() { return FilesForVersion(kCurrentVersion); }

}  // namespace vexamoor::workspacebootstrap
