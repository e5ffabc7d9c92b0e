// The on-disk records of the profile store, shared by its source files.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"
#include "timeutil/time.h"

namespace vexamoor::profile::records {

// One profile in config.json. Empty texts are written as null.
struct ProfileRecord {
    // name and host are plain strings and are always written; each optional field below can be
    // absent from the record.
    std::string name;
    std::string host;
    std::optional<std::string> tenant;
    std::optional<std::string> tenant_id;
    std::optional<std::string> tenant_slug;
    std::optional<std::string> tenant_name;
    std::optional<std::string> shared_user_id;
    std::optional<std::string> tenant_user_id;
    std::optional<std::string> tenant_identity_id;
    std::optional<std::string> credential_kind;
    std::optional<std::vector<std::string>> credential_capabilities;
    // These JSON keys are the config.json format. Renaming one makes existing files lose that
    // field on read.
    VX_FIELDS(ProfileRecord, VX_F(name, "name"), VX_F(host, "host"), VX_F(tenant, "tenant"),
              VX_F(tenant_id, "tenant_id"), VX_F(tenant_slug, "tenant_slug"), VX_F(tenant_name, "tenant_name"),
              VX_F(shared_user_id, "shared_user_id"), VX_F(tenant_user_id, "tenant_user_id"),
              VX_F(tenant_identity_id, "tenant_identity_id"), VX_F(credential_kind, "credential_kind"),
              VX_F(credential_capabilities, "credential_capabilities"))
};

// The whole of config.json. Every field here is left out of the output when empty, so a fresh
// store writes an empty object.
struct ConfigFile {
    std::string active_profile;
    // Profiles keyed by their names.
    std::map<std::string, ProfileRecord> profiles;
    // The accounts kept for each profile name, as track_accounts and untrack_accounts handle them
    // in the header.
    std::map<std::string, std::vector<std::string>> credential_accounts;
    std::map<std::string, std::string> credential_backends;
    VX_FIELDS(ConfigFile, VX_F(active_profile, "active_profile", json::kOmitEmpty),
              VX_F(profiles, "profiles", json::kOmitEmpty),
              VX_F(credential_accounts, "credential_accounts", json::kOmitEmpty),
              VX_F(credential_backends, "credential_backends", json::kOmitEmpty))
};

// One cached discovery answer: the control plane and Git origins, and the time they were fetched.
struct DiscoveryLookup {
    std::string control_plane;
    std::string git;
    timeutil::Time fetched_at;
    VX_FIELDS(DiscoveryLookup, VX_F(control_plane, "control_plane"), VX_F(git, "git"),
              VX_F(fetched_at, "fetched_at"))
};

struct WorkspaceLookupEntry {
    std::string workspace_id;
    timeutil::Time resolved_at;
    VX_FIELDS(WorkspaceLookupEntry, VX_F(workspace_id, "workspace_id"), VX_F(resolved_at, "resolved_at"))
};

// The cached lookups for one profile. host is always written; discovery, tenant_id and workspaces
// are left out when empty.
struct ProfileLookupCache {
    std::string host;
    std::optional<DiscoveryLookup> discovery;
    std::string tenant_id;
    std::map<std::string, WorkspaceLookupEntry> workspaces;
    VX_FIELDS(ProfileLookupCache, VX_F(host, "host"), VX_F(discovery, "discovery", json::kOmitEmpty),
              VX_F(tenant_id, "tenant_id", json::kOmitEmpty), VX_F(workspaces, "workspaces", json::kOmitEmpty))
};

// The whole of cache.json. schema_version defaults to 1, so a default-constructed cache writes
// version 1. profiles has no kOmitEmpty and is written even when empty.
struct LookupCache {
    int schema_version = 1;
    std::map<std::string, ProfileLookupCache> profiles;
    VX_FIELDS(LookupCache, VX_F(schema_version, "schema_version"), VX_F(profiles, "profiles"))
};

// Writes v as the store's files are written: two-space indentation, <, > and
// & escaped, no trailing newline.
std::string indented(const json::Value& v);

}  // namespace vexamoor::profile::records

#include "domains/profile/profile.h"

namespace vexamoor::profile {
// Store declares Config and Lookup only by name in profile.h. They are defined here as plain
// subclasses of the on-disk records, so the store's source files use the record fields under the
// private names, and profile.h does not need records.h.
struct Store::Config : records::ConfigFile {};
struct Store::Lookup : records::LookupCache {};
}  // namespace vexamoor::profile
