// The Lakehouse service: lists, creates, shows and deletes Lakehouses, lists
// their schemas, gathers the explain view, and turns a Lakehouse reference (a
// UUID, a name or a slug) into its id. It keeps no state: each operation
// selects the Workspace, then calls the platform.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ctx/context.h"
#include "domains/auth/auth.h"
#include "domains/lakehouse/api.h"
#include "errs/result.h"
#include "ports/records_data.h"

namespace vexamoor::workspace {
class Selector;
}

namespace vexamoor::lakehouse {

// What every operation hands out.
struct Record {
    std::string ID;
    std::string Name;
    std::string Slug;
    int64_t Schemas = 0;
    std::string Workspace;                   // the Workspace's name, else its id
    std::optional<std::string> Description;  // absent when empty
};

struct SchemaRecord {
    std::string ID;
    std::string Name;
    std::string Slug;
    std::optional<std::string> Description;  // absent when empty
};

// The explain view: a Lakehouse and its first schemas (not rendered as a whole).
struct ExplainResult {
    Record Lakehouse;
    std::vector<SchemaRecord> Schemas;
};

// Asked with the Lakehouse about to be deleted: whether to go on.
using ConfirmDelete = std::function<errs::Result<bool>(const Record&)>;

// "Lakehouse deletion cancelled": a declined confirmation (compared by identity).
const errs::Error& ErrDeletionCancelled();

// One page of the Lakehouse listing (of one Workspace, or every one the caller
// can see when the Workspace id is empty), as a platform interface serves it.
using ListingPage =
    std::function<errs::Result<ports::LakehousePage>(const ctx::Context& c, int64_t page, int64_t size)>;

// The name lookups that the Lakehouse and lake services share; both read the
// listing 100 Lakehouses per page under the listing bounds.
//
// Every Lakehouse of the listing, in listing order.
errs::Result<std::vector<ports::Lakehouse>> ListEvery(const ctx::Context& c, const ListingPage& list);
// Under the all-Workspaces scope: the id of the Lakehouse whose name or slug
// equals the reference under case folding; code 4 "no Lakehouse matches %q"
// without one, and the public code-2 ambiguity failure when two different
// Lakehouses match (the same one listed twice is no ambiguity).
errs::Result<std::string> FindAcrossWorkspaces(const ctx::Context& c, const ListingPage& list,
                                               const std::string& reference);
// Hands each Lakehouse whose lower-cased name or slug equals the lower-cased
// reference to `accept`, in listing order, until it accepts one (nothing
// further is read) or fails. Whether one was accepted.
using Candidate = std::function<errs::Result<bool>(const ports::Lakehouse& l)>;
errs::Result<bool> EachNameCandidate(const ctx::Context& c, const ListingPage& list, const std::string& reference,
                                     const Candidate& accept);
// "no Lakehouse matches %q" (code 4).
errs::Error NoLakehouseMatches(const std::string& reference);

// The Lakehouse's record as the service hands it out.
Record ToRecord(const ports::Lakehouse& l);
SchemaRecord ToSchemaRecord(const ports::LakehouseSchema& s);

class Service {
public:
    Service(workspace::Selector* workspaces, API* api) : workspaces_(workspaces), api_(api) {}

    errs::Result<std::vector<Record>> List(const ctx::Context& c, const std::string& profile,
                                           const std::string& workspace_ref, int64_t page, int64_t size);
    errs::Result<std::vector<Record>> ListAll(const ctx::Context& c, const std::string& profile,
                                              const std::string& workspace_ref);
    errs::Result<Record> Create(const ctx::Context& c, const std::string& profile, const std::string& workspace_ref,
                                const std::string& name, const std::string& description);
    errs::Result<Record> Show(const ctx::Context& c, const std::string& profile, const std::string& workspace_ref,
                              const std::string& reference);
    // Without a callback the deletion proceeds unasked. The result is the
    // record as it was before the deletion.
    errs::Result<Record> Delete(const ctx::Context& c, const std::string& profile, const std::string& workspace_ref,
                                const std::string& reference, const ConfirmDelete& confirm);
    errs::Result<std::vector<SchemaRecord>> Schemas(const ctx::Context& c, const std::string& profile,
                                                    const std::string& workspace_ref, const std::string& reference);
    errs::Result<ExplainResult> Explain(const ctx::Context& c, const std::string& profile,
                                  const std::string& workspace_ref, const std::string& reference);
    // The id of the Lakehouse that `reference` names, for a session that has
    // already selected (workspace_id may be empty).
    errs::Result<std::string> Resolve(const ctx::Context& c, const auth::Session& session,
                                      const std::string& workspace_id, const std::string& reference);

private:
    struct Target;
    errs::Result<Target> target(const ctx::Context& c, const std::string& profile, const std::string& workspace_ref,
                                const std::string& reference);

    workspace::Selector* workspaces_;
    API* api_;
};

}  // namespace vexamoor::lakehouse
