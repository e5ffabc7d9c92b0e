// The lake service: read-only SQL over a Workspace's Lakehouses (single,
// repeated and timed, and the split form of the development loop), table
// discovery and table reads, the Lakehouse files (list, delete, download,
// upload), and the two ways a Lakehouse reference becomes something the
// platform accepts. It keeps no state between calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ctx/context.h"
#include "domains/lake/api.h"
#include "domains/workspace/api.h"
#include "errs/result.h"
#include "iox/io.h"
#include "json/value.h"
#include "ports/http.h"
#include "ports/records_data.h"

namespace vexamoor::lake {

inline constexpr int64_t kMaxQueryRows = 50000;
inline constexpr int64_t kMaxRepeat = 200;

// The settings, read once at start-up by the wiring.
struct Runtime {
    // VEXAMOOR_LAKE_QUERY_GATEWAY_URL as given (trimmed only when used); empty
    // sends queries to the session's host.
    std::string LakeQueryGateway;
    std::chrono::nanoseconds ClientTimeout = std::chrono::seconds(135);
    int64_t MaxFileBytes = 268435456;
    // The joined failures of the lake settings that did not parse (code 2);
    // queries, table reads and file transfers report it before anything else.
    errs::Error InitializationError;
};

struct QueryRequest {
    std::string SQL{};                          // sent as given, never trimmed
    std::vector<std::string> Lakehouses{};      // references, sent as given
    std::string Workspace{};                    // reference, may be empty
    std::map<std::string, json::Value> Params{};  // empty for none
    int64_t MaxRows = 0;
    std::string Profile{};
};

struct TableListRequest {
    std::string Profile{};
    std::string Lakehouse{};  // filter, may be empty
    std::string Workspace{};  // reference, may be empty
};

struct TableReadRequest {
    std::string Table{};  // "schema.table"
    std::string Lakehouse{};
    std::string Workspace{};
    int64_t Limit = 0;
    std::string Profile{};
};

struct FileRequest {
    std::string Lakehouse{};  // UUID, slug or name
    std::string Workspace{};  // reference, may be empty
    std::string Profile{};
};

struct FileListRequest {
    FileRequest File{};
    int64_t Page = 1;
    int64_t Size = 100;
    bool All = false;
};

struct FileDownloadRequest {
    FileRequest File{};
    std::string FileID{};
    std::string Destination{};      // local path; empty writes to Output
    iox::Writer* Output = nullptr;  // may be absent
};

struct FileDeleteRequest {
    FileRequest File{};
    std::string FileID{};
};

struct FileUploadRequest {
    FileRequest File{};
    std::string Source{};  // local path
    std::string Path{};  // lake path; empty uses the source's base name
};

struct FileUploadResult {
    ports::LakeFile Record{};  // as registered
    int64_t Size = 0;        // bytes transferred
};

using Selection = workspace::Selection;

struct Service {
    workspace::Resolver* auth = nullptr;
    workspace::Selector* workspaces = nullptr;
    API* api = nullptr;
    ports::FileTransfer* transfer = nullptr;
    Runtime runtime;
    // Measures the runs of Repeat.
    std::function<ctx::Clock::time_point()> now = ctx::Clock::now;

    // --- queries and tables ---
    errs::Result<ports::LakeQueryResult> Query(const ctx::Context& c, const QueryRequest& in) const;
    // The local checks of a query; no call is made.
    errs::Status ValidateQuery(const QueryRequest& in) const;
    // The split form of the development loop: select once, verify, query in it.
    errs::Result<Selection> OpenQuery(const ctx::Context& c, const std::string& workspace_ref,
                                      const std::string& profile) const;
    errs::Status VerifyWorkspace(const ctx::Context& c, const Selection& s) const;
    // The request's Workspace and Profile are ignored: the selection decides.
    errs::Result<ports::LakeQueryResult> QueryIn(const ctx::Context& c, const Selection& s,
                                                 const QueryRequest& in) const;
    // `runs` timed queries one after the other. `out` receives each run's
    // duration (of the platform call alone) and the last run's result; a
    // failing run ends the series with "run %d of %d: %w", `out` then holding
    // the durations of the runs before it and no result.
    struct Timed {
        std::vector<std::chrono::nanoseconds> Durations;
        ports::LakeQueryResult Last;
    };
    errs::Status Repeat(const ctx::Context& c, const QueryRequest& in, int64_t runs, Timed& out) const;
    errs::Result<std::vector<ports::LakeTable>> Tables(const ctx::Context& c, const TableListRequest& in) const;
    errs::Result<ports::LakeQueryResult> ReadTable(const ctx::Context& c, const TableReadRequest& in) const;
    // The Lakehouses query capture and query test attach: the given ones
    // unchanged, else the one Lakehouse of the selected Workspace.
    errs::Result<std::vector<std::string>> ResolveCaptureLakehouses(const ctx::Context& c,
                                                                     const std::string& workspace_ref,
                                                                     const std::string& profile,
                                                                     const std::vector<std::string>& lakehouses) const;

    // --- Lakehouse files ---
    errs::Result<std::vector<ports::LakeFile>> Files(const ctx::Context& c, const FileListRequest& in) const;
    errs::Status DeleteFile(const ctx::Context& c, const FileDeleteRequest& in) const;
    // Bytes written to the destination file or to the output.
    errs::Result<int64_t> DownloadFile(const ctx::Context& c, const FileDownloadRequest& in) const;
    errs::Result<FileUploadResult> UploadFile(const ctx::Context& c, const FileUploadRequest& in) const;

    // --- internals, visible to tests ---
    struct Resolved {
        Selection selection;
        ports::Lakehouse lakehouse;
    };
    // A Lakehouse reference for a file operation (no checkout link consulted).
    errs::Result<Resolved> resolveLakehouse(const ctx::Context& c, const std::string& reference,
                                            const std::string& workspace_ref, const std::string& profile) const;

private:
    errs::Status settings_gate() const;
    std::string query_origin(const Selection& s) const;
    ports::LakeQueryRequest lake_request(const Selection& s, const QueryRequest& in) const;
    errs::Result<ports::LakeQueryResult> run(const ctx::Context& c, const Selection& s,
                                             const QueryRequest& in) const;
};

// "schema.table" as two quoted SQL identifiers joined by "." (each part in
// double quotes, its own double quotes doubled); code 2 unless there are
// exactly two non-empty parts without NUL.
errs::Result<std::string> quoteQualifiedTable(const std::string& table);

// The lake path of an upload: the base name when none is asked for, else the
// requested path cleaned lexically; code 2 for an absolute path, a NUL, or a
// path that leaves the files area.
errs::Result<std::string> remotePath(const std::string& requested, const std::string& name);

// The last element of a local path, trailing separators ignored ("." for an
// empty path, "/" for separators only).
std::string base_name(const std::string& path);

// The content type of an upload by its name's extension (case folded, from
// the last "."): a bare media type from the built-in table, else
// "application/octet-stream".
std::string content_type_for(const std::string& filename);

}  // namespace vexamoor::lake
