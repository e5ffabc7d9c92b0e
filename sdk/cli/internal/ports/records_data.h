// Shared platform records of the data services: Lakehouses and their
// schemas, lake files and uploads, lake discovery, read-only SQL queries and
// their results (numbers kept exactly as the platform wrote them),
// plain-language questions, the data flow graph behind lineage and
// cross-Workspace shortcut grants.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"
#include "json/value.h"
#include "ports/json_rows.h"
#include "ports/record_codecs.h"
#include "ports/records_identity.h"

namespace vexamoor::ports {

// --- Lakehouses and lake files ----------------------------------------------

struct Lakehouse {
    std::string ID;
    std::string Name;
    std::string Slug;
    int64_t SchemaCount = 0;  // 0 when the platform did not say
    std::string WorkspaceID;
    std::string WorkspaceName;  // empty when the platform did not say
    std::string Description;
    VX_FIELDS(Lakehouse, VX_F(ID, "id"), VX_F(Name, "name"), VX_F(Slug, "slug"), VX_F(SchemaCount, "schema_count"),
              VX_F(WorkspaceID, "workspace_id"), VX_F(WorkspaceName, "workspace_name"),
              VX_F(Description, "description"))
};

using LakehousePage = PageOf<Lakehouse>;

// Input of Lakehouse creation.
struct LakehouseCreate {
    std::string Name;
    std::string WorkspaceID;
    std::string Description;  // empty for none
    VX_FIELDS(LakehouseCreate, VX_F(Name, "name"), VX_F(WorkspaceID, "workspace_id"),
              VX_F(Description, "description"))
};

struct LakehouseSchema {
    std::string ID;
    std::string Name;
    std::string Slug;
    std::string Description;
    VX_FIELDS(LakehouseSchema, VX_F(ID, "id"), VX_F(Name, "name"), VX_F(Slug, "slug"),
              VX_F(Description, "description"))
};

struct LakeFile {
    std::string ID;
    std::string LakehouseID;
    std::string Path;  // within the files area
    std::string Filename;
    std::optional<int64_t> SizeBytes;  // absent when unknown
    VX_FIELDS(LakeFile, VX_F(ID, "id"), VX_F(LakehouseID, "lakehouse_id"), VX_F(Path, "path"),
              VX_F(Filename, "filename"), VX_F(SizeBytes, "size_bytes"))
};

// Where to PUT the bytes of a new lake file.
struct UploadTarget {
    std::string URL;  // presigned
    std::string FileID;
    VX_FIELDS(UploadTarget, VX_F(URL, "url"), VX_F(FileID, "file_id"))
};

// Input that registers an uploaded file with its Lakehouse.
struct FileRegistration {
    std::string Path;
    std::string Filename;
    std::string ContentType;
    int64_t SizeBytes = 0;
    std::string FileID;  // from the UploadTarget
    VX_FIELDS(FileRegistration, VX_F(Path, "path"), VX_F(Filename, "filename"), VX_F(ContentType, "content_type"),
              VX_F(SizeBytes, "size_bytes"), VX_F(FileID, "file_id"))
};

// --- tables, queries and questions ------------------------------------------

struct LakeTable {
    std::string LakehouseID;
    std::string WorkspaceID;
    std::string QualifiedRef;
    std::string Lakehouse;  // the Lakehouse's slug
    std::string Schema;
    std::string Table;
    std::string Kind;
    std::optional<int64_t> Rows;  // absent when unknown
    VX_FIELDS(LakeTable, VX_F(LakehouseID, "lakehouse_id"), VX_F(WorkspaceID, "workspace_id"),
              VX_F(QualifiedRef, "qualified_ref"), VX_F(Lakehouse, "lakehouse"), VX_F(Schema, "schema"),
              VX_F(Table, "table"), VX_F(Kind, "kind"), VX_F(Rows, "rows"))
};

// A read-only SQL query for the lake query endpoint.
struct LakeQueryRequest {
    std::string WorkspaceID;
    std::vector<std::string> Lakehouses;
    std::string SQL;
    std::map<std::string, json::Value> Params;  // named parameter values, empty for none
    int64_t MaxRows = 0;
    Duration ClientTimeout{0};
    VX_FIELDS(LakeQueryRequest, VX_F(WorkspaceID, "workspace_id"), VX_F(Lakehouses, "lakehouses"),
              VX_F(SQL, "sql"), VX_F(Params, "params"), VX_F(MaxRows, "max_rows"),
              VX_F(ClientTimeout, "client_timeout"))
};


struct LakeQueryResult {
    std::vector<std::string> Columns;  // in order; duplicates allowed
    JSONRows Rows;                     // one value per column, nulls kept
    int64_t RowCount = 0;
    int64_t MaxRows = 0;  // the cap that was asked for
    bool LimitReached = false;
    VX_FIELDS(LakeQueryResult, VX_F(Columns, "columns"), VX_F(Rows, "rows"), VX_F(RowCount, "row_count"),
              VX_F(MaxRows, "max_rows"), VX_F(LimitReached, "limit_reached"))
};

// A plain-language question.
struct AskRequest {
    std::string Question;
    std::string Workspace;  // reference; empty lets the service choose
    int64_t MaxSteps = 0;
    std::string IdempotencyKey;  // sent as the Idempotency-Key header
    VX_FIELDS(AskRequest, VX_F(Question, "question"), VX_F(Workspace, "workspace"), VX_F(MaxSteps, "max_steps"),
              VX_F(IdempotencyKey, "idempotency_key"))
};

struct AskWorkspaceChoice {
    std::string Chosen;
    std::string How;
    std::vector<std::string> Candidates;
    VX_FIELDS(AskWorkspaceChoice, VX_F(Chosen, "chosen"), VX_F(How, "how"), VX_F(Candidates, "candidates"))
};

struct AskTable {
    std::vector<std::string> Columns;
    JSONRows Rows;
    VX_FIELDS(AskTable, VX_F(Columns, "columns"), VX_F(Rows, "rows"))
};

// The Ask service's answer; numbers stay exact. Its keys are those of the
// service's answer body, whose "answer" member holds the table. Body is the
// whole answer body as received and is not part of the record's JSON or YAML.
struct AskAnswer {
    std::string Kind;
    std::string Text;
    std::string SQL;  // empty when none
    std::string Model;
    AskWorkspaceChoice Workspace;
    AskTable Table;
    std::string Body;
    VX_FIELDS(AskAnswer, VX_F(Kind, "kind"), VX_F(Text, "text"), VX_F(SQL, "sql"), VX_F(Model, "model"),
              VX_F(Workspace, "workspace"), VX_F(Table, "answer"), VX_F(Body, "body", json::kNoJson | json::kNoYaml))
};

// --- lineage and shortcut grants ----------------------------------------------

struct FlowNode {
    std::string ID;
    std::string Kind;  // app, function or table
    std::string Label;
    std::string SchemaName;  // tables only
    VX_FIELDS(FlowNode, VX_F(ID, "id"), VX_F(Kind, "kind"), VX_F(Label, "label"), VX_F(SchemaName, "schema_name"))
};

// A declared edge has Kind, FromID and ToID; an observed edge has Source and Target.
struct FlowEdge {
    std::string Origin;  // declared or observed
    std::string Kind;
    std::string FromID;
    std::string ToID;
    std::string Source;
    std::string Target;
    VX_FIELDS(FlowEdge, VX_F(Origin, "origin"), VX_F(Kind, "kind"), VX_F(FromID, "from_id"), VX_F(ToID, "to_id"),
              VX_F(Source, "source"), VX_F(Target, "target"))
};

struct FlowGraph {
    std::vector<FlowNode> Nodes;
    std::vector<FlowEdge> Edges;
    VX_FIELDS(FlowGraph, VX_F(Nodes, "nodes"), VX_F(Edges, "edges"))
};

struct ShortcutGrantTable {
    std::string SourceSchema;
    std::string SourceTable;
    VX_FIELDS(ShortcutGrantTable, VX_F(SourceSchema, "source_schema"), VX_F(SourceTable, "source_table"))
};

struct ShortcutGrant {
    std::string ID;
    std::string Alias;  // unique per consuming Lakehouse
    std::vector<ShortcutGrantTable> Tables;
    std::string SourceLakehouseID;
    std::string SourceWorkspaceID;
    std::string Mode;    // read or read_write
    std::string Status;  // active, broken or revoked
    std::string OwnerTenantUserID;
    std::string ConsumerTenantUserID;
    VX_FIELDS(ShortcutGrant, VX_F(ID, "id"), VX_F(Alias, "alias"), VX_F(Tables, "tables"),
              VX_F(SourceLakehouseID, "source_lakehouse_id"), VX_F(SourceWorkspaceID, "source_workspace_id"),
              VX_F(Mode, "mode"), VX_F(Status, "status"), VX_F(OwnerTenantUserID, "owner_tenant_user_id"),
              VX_F(ConsumerTenantUserID, "consumer_tenant_user_id"))
};

// Input of a new shortcut grant.
struct ShortcutGrantCreate {
    std::string SourceLakehouseID;
    std::string SourceSchema;
    std::string SourceTable;
    std::string Alias;
    VX_FIELDS(ShortcutGrantCreate, VX_F(SourceLakehouseID, "source_lakehouse_id"),
              VX_F(SourceSchema, "source_schema"), VX_F(SourceTable, "source_table"), VX_F(Alias, "alias"))
};

}  // namespace vexamoor::ports
