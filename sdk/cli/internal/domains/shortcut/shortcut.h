// The shortcut service: the grants through which a consuming Lakehouse sees a
// table of a source Lakehouse (possibly of another Workspace) under an alias.
// Both Lakehouses are resolved by the Lakehouse service, each in its own
// Workspace selection. It keeps no state.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ctx/context.h"
#include "domains/shortcut/api.h"
#include "errs/result.h"

namespace vexamoor::workspace {
class Selector;
}

namespace vexamoor::shortcut {

struct Record {
    std::string ID;
    std::string Alias;
    std::string Tables;  // "schema.table" of each source table, joined by ", "
    std::optional<std::string> Source;             // source Lakehouse id; absent when empty
    std::optional<std::string> SourceWorkspaceID;  // absent when empty
    std::string Mode;
    std::string Status;
    std::optional<std::string> OwnerTenantUserID;  // absent when empty
};

Record ToRecord(const ports::ShortcutGrant& g);

// The creation request as the user typed it.
struct AddInput {
    std::string Lakehouse;        // the consuming Lakehouse
    std::string SourceWorkspace;  // scopes the source lookup; empty: no Workspace
    std::string SourceLakehouse;
    std::string SourceSchema;
    std::string SourceTable;
    std::string Alias;
};

// Filled once by the wiring.
struct Service {
    workspace::Selector* workspaces = nullptr;
    LakehouseResolver* lakehouses = nullptr;
    API* api = nullptr;

    errs::Result<std::vector<Record>> List(const ctx::Context& c, const std::string& profile,
                                           const std::string& workspace_ref, const std::string& lakehouse) const;
    // Schema, table and alias go out as typed; blank ones, and a source that
    // resolves to the consuming Lakehouse, fail with code 2 before anything
    // is created.
    errs::Result<Record> Add(const ctx::Context& c, const std::string& profile, const std::string& workspace_ref,
                             const AddInput& in) const;
    // The grant id must be a UUID (code 4 otherwise, before any selection).
    errs::Status Remove(const ctx::Context& c, const std::string& profile, const std::string& workspace_ref,
                        const std::string& lakehouse, const std::string& grant_id) const;
};

}  // namespace vexamoor::shortcut
