// The immutable Workspace Bootstrap: the root files a new Workspace starts
// with, one set per bootstrap version, each described by a manifest. Version 2
// (Workspace contract 2) is current; version 1 is the contract-1 layout whose
// marker contract migration rewrites. Read-only data built into the program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "errs/result.h"
#include "json/record.h"

namespace vexamoor::workspacebootstrap {

inline constexpr int64_t kCurrentVersion = 2;

struct Manifest {
    int64_t BootstrapVersion = 0;
    int64_t WorkspaceContract = 0;
    std::string ToolchainChannel;
    std::string DigestAlgorithm;
    std::string ContentDigest;  // carried, never compared
    std::vector<std::string> Files;
    VX_FIELDS(Manifest, VX_F(BootstrapVersion, "bootstrap_version"), VX_F(WorkspaceContract, "workspace_contract"),
              VX_F(ToolchainChannel, "toolchain_channel"), VX_F(DigestAlgorithm, "digest_algorithm"),
              VX_F(ContentDigest, "content_digest"), VX_F(Files, "files"))
};

// One Bootstrap file: its name at the Workspace root and a fresh copy of its
// bytes.
struct File {
    std::string Path;
    std::string Content;
};

errs::Result<Manifest> IdentityForVersion(int64_t version);
// The version's files in the manifest's (ascending) order.
errs::Result<std::vector<File>> FilesForVersion(int64_t version);
// The current Bootstrap.
errs::Result<std::vector<File>> Files();

}  // namespace vexamoor::workspacebootstrap
