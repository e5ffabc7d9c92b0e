// Recording fakes behind the lake service for its tests: a session resolver,
// a Workspace selector, the platform (Lakehouses in pages, discovery, query
// answers, files and uploads) and a file transfer port. Every call is written
// to one shared log, in order, so a test can check what reached the platform.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "clierr/clierr.h"
#include "domains/lake/lake.h"
#include "ports/failure.h"

namespace vexamoor::lake::testing {

// The workspace id that FakeSelector returns for any nonempty reference, and the workspace that
// lakehouse() uses unless told otherwise.
inline const std::string kWs = "11111111-1111-4111-8111-111111111111";
inline const std::string kOtherWs = "22222222-2222-4222-8222-222222222222";
inline const std::string kSales = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
// The id that RegisterLakeFile gives every file it registers, whatever the path.
inline const std::string kFileID = "f0000000-0000-4000-8000-000000000001";
// The upload id that InitiateUpload returns with its fixed storage URL.
inline const std::string kUploadID = "e0000000-0000-4000-8000-000000000001";

using Log = std::vector<std::string>;

// Both the resolver and the selector return this same session, so a test can check Host and Token
// against one value.
inline auth::Session session() {
    auth::Session s;
    s.Host = "https://platform.test";
    s.Token = "tok";
    return s;
}

// Resolves any profile to session() and never fails. Its "resolve <profile>" log line shows which
// profile the service asked for.
class FakeResolver final : public workspace::Resolver {
public:
    explicit FakeResolver(Log& log) : log_(log) {}
    errs::Result<auth::Session> Resolve(const ctx::Context&, const std::string& profile) override {
        log_.push_back("resolve " + profile);
        return session();
    }

private:
    // A reference into the log that Platform owns, so the log must outlive this fake. The same
    // holds for every fake below.
    Log& log_;
};

// A reference selects kWs (none for an empty one), or `failure`.
class FakeSelector final : public workspace::Selector {
public:
    explicit FakeSelector(Log& log) : log_(log) {}
    // When set, Select and SelectOptional both return this error before a workspace is chosen.
    errs::Error failure;
    // Only VerifySelection returns this error; selection itself still succeeds while it is set.
    errs::Error verify_failure;

    // allow_none shows in the log but has no effect on the result, which pick() alone decides.
    errs::Result<workspace::Selection> Select(const ctx::Context&, const std::string& ref, const std::string& profile,
                                              bool allow_none) override {
        log_.push_back("select " + ref + " " + profile + (allow_none ? " allow-none" : ""));
        return pick(ref);
    }
    errs::Result<workspace::Selection> SelectOptional(const ctx::Context&, const std::string& ref,
                                                      const std::string& profile) override {
        log_.push_back("select-optional " + ref + " " + profile);
        return pick(ref);
    }
    // Logs the selection's WorkspaceID. An empty id, from an empty reference, shows as "verify "
    // with nothing after it.
    errs::Status VerifySelection(const ctx::Context&, const workspace::Selection& s) override {
        log_.push_back("verify " + s.WorkspaceID);
        if (verify_failure) return verify_failure;
        return {};
    }

private:
    // The failure is checked first. After that, an empty reference gives an empty WorkspaceID and
    // any other reference gives kWs whatever its text, so "sales" and kOtherWs both select kWs.
    errs::Result<workspace::Selection> pick(const std::string& ref) {
        if (failure) return failure;
        return workspace::Selection{session(), ref.empty() ? "" : kWs};
    }
    Log& log_;
};

inline ports::Lakehouse lakehouse(std::string id, std::string name, std::string slug, std::string ws = kWs) {
    ports::Lakehouse l;
    l.ID = std::move(id);
    l.Name = std::move(name);
    l.Slug = std::move(slug);
    l.WorkspaceID = std::move(ws);
    return l;
}

// The code is passed to ports::FailureCode as given. Lakehouse uses this helper for ids it does
// not hold.
inline errs::Error platform_failure(int code, const std::string& message) {
    return ports::NewPublicFailure(ports::FailureCode(code), message);
}

// Each method writes its log line before it checks the fail map, so a call that fails still shows
// in the log. It then answers from the public fields, which a test fills before it calls the
// service.
class FakeAPI final : public API {
public:
    explicit FakeAPI(Log& log) : log_(log) {}

    std::vector<ports::Lakehouse> lakehouses;  // listed `per_page` a page, read by id
    // The page size of both listings. The size argument the service sends is only logged and never
    // changes the paging.
    int64_t per_page = 100;
    std::vector<ports::LakeTable> tables;
    std::vector<ports::LakeFile> files;  // listed `per_page` a page
    ports::LakeQueryResult answer;
    std::vector<errs::Error> query_failures;  // by run, from the first; null for success
    // The keys are "complete", "delete-file", "discover", "initiate", "download-url", "list",
    // "files", "register" and "get <id>". QueryLake ignores this map and uses query_failures.
    std::map<std::string, errs::Error> fail;  // by operation name
    // queries, query_deadlines and query_origins grow together on each QueryLake call, so index i
    // describes the i-th run in all three.
    std::vector<ports::LakeQueryRequest> queries;
    std::vector<std::optional<ctx::Clock::time_point>> query_deadlines;  // the deadline each query arrived with
    std::vector<std::string> query_origins;
    // Holds the last successful registration and stays empty when "register" fails.
    std::optional<ports::FileRegistration> registered;

    // Changes no state; the result is only whatever is stored under "complete".
    errs::Status CompleteUpload(const ctx::Context&, const std::string&, const std::string&,
                                const std::string& file_id) override {
        log_.push_back("complete " + file_id);
        return failure("complete");
    }
    errs::Status DeleteLakeFile(const ctx::Context&, const std::string&, const std::string&,
                                const std::string& lakehouse_id, const std::string& file_id) override {
        log_.push_back("delete-file " + lakehouse_id + " " + file_id);
        return failure("delete-file");
    }
    errs::Result<std::vector<ports::LakeTable>> DiscoverLake(const ctx::Context&, const std::string&,
                                                             const std::string&) override {
        log_.push_back("discover");
        if (auto e = failure("discover")) return e;
        return tables;
    }
    errs::Result<ports::UploadTarget> InitiateUpload(const ctx::Context&, const std::string&, const std::string&,
                                                     const std::string& lakehouse_id, const std::string& filename,
                                                     const std::string& content_type) override {
        log_.push_back("initiate " + lakehouse_id + " " + filename + " " + content_type);
        if (auto e = failure("initiate")) return e;
        return ports::UploadTarget{"https://storage.test/put", kUploadID};
    }
    errs::Result<std::string> LakeFileDownloadURL(const ctx::Context&, const std::string&, const std::string&,
                                                  const std::string& lakehouse_id,
                                                  const std::string& file_id) override {
        log_.push_back("download-url " + lakehouse_id + " " + file_id);
        if (auto e = failure("download-url")) return e;
        return std::string("https://storage.test/get");
    }
    // The failure key includes the id, so a test can fail one lakehouse while others resolve.
    // Otherwise it searches by ID in order and returns a 404 failure for an unknown id.
    errs::Result<ports::Lakehouse> Lakehouse(const ctx::Context&, const std::string&, const std::string&,
                                             const std::string& id) override {
        log_.push_back("get " + id);
        if (auto e = failure("get " + id)) return e;
        for (const auto& l : lakehouses) {
            if (l.ID == id) return l;
        }
        return platform_failure(4, "the server returned HTTP 404");
    }
    // workspace_id is only logged. Every entry in lakehouses is paged, whatever workspace it
    // names.
    errs::Result<ports::LakehousePage> ListDataLakehouses(const ctx::Context&, const std::string&,
                                                          const std::string&, const std::string& workspace_id,
                                                          int64_t page, int64_t size) override {
        log_.push_back("list ws=" + workspace_id + " page=" + std::to_string(page) + " size=" + std::to_string(size));
        if (auto e = failure("list")) return e;
        return page_of(lakehouses, page);
    }
    errs::Result<ports::PageOf<ports::LakeFile>> ListLakeFiles(const ctx::Context&, const std::string&,
                                                               const std::string&, const std::string& lakehouse_id,
                                                               int64_t page, int64_t size) override {
        log_.push_back("files " + lakehouse_id + " page=" + std::to_string(page) + " size=" + std::to_string(size));
        if (auto e = failure("files")) return e;
        return page_of(files, page);
    }
    // The request, deadline and origin are recorded before the outcome is chosen, so runs that
    // fail are recorded too. With query_failures {err, null}, run 0 fails and runs 1 and later
    // return answer.
    errs::Result<ports::LakeQueryResult> QueryLake(const ctx::Context& c, const std::string& origin,
                                                   const std::string& token,
                                                   const ports::LakeQueryRequest& in) override {
        log_.push_back("query " + origin + " " + token);
        queries.push_back(in);
        query_deadlines.push_back(c.deadline());
        query_origins.push_back(origin);
        const size_t run = queries.size() - 1;
        if (run < query_failures.size() && query_failures[run]) return query_failures[run];
        ports::LakeQueryResult out = answer;
        // The reported MaxRows is the request's own value, so a test sees the limit that was
        // actually sent.
        out.MaxRows = in.MaxRows;  // as the gateway reports it
        return out;
    }
    // The returned file copies the path, filename and size from the registration and gets kFileID
    // as its id.
    errs::Result<ports::LakeFile> RegisterLakeFile(const ctx::Context&, const std::string&, const std::string&,
                                                   const std::string& lakehouse_id,
                                                   const ports::FileRegistration& in) override {
        log_.push_back("register " + lakehouse_id + " " + in.Path);
        if (auto e = failure("register")) return e;
        registered = in;
        ports::LakeFile f;
        f.ID = kFileID;
        f.LakehouseID = lakehouse_id;
        f.Path = in.Path;
        f.Filename = in.Filename;
        f.SizeBytes = in.SizeBytes;
        return f;
    }

private:
    // Returns a null error when no failure is stored for op, which the callers treat as success.
    errs::Error failure(const std::string& op) const {
        auto it = fail.find(op);
        return it == fail.end() ? nullptr : it->second;
    }
    // Pages are numbered from 1 and Pages rounds up. For 5 items at 2 a page, Pages is 3 and page
    // 3 holds only item 4. Page 0 starts below zero and comes back empty, as does any page past
    // the last; an empty list gives Pages 0.
    template <class T>
    ports::PageOf<T> page_of(const std::vector<T>& all, int64_t page) const {
        ports::PageOf<T> p;
        p.Page = page;
        p.Pages = (int64_t(all.size()) + per_page - 1) / per_page;
        for (int64_t i = (page - 1) * per_page; i >= 0 && i < page * per_page && i < int64_t(all.size()); ++i) {
            p.Items.push_back(all[size_t(i)]);
        }
        return p;
    }
    Log& log_;
};

// The transfer port: a source of `source_size` bytes, `upload_size` of which
// the upload reports sending (the source changed in between when they differ).
class FakeTransfer final : public ports::FileTransfer {
public:
    explicit FakeTransfer(Log& log) : log_(log) {}
    // Matches the 12 bytes of body, so by default the sizes agree with what a download returns.
    int64_t source_size = 12;
    std::optional<int64_t> upload_size;  // default: source_size
    std::string body = "hello, lake\n";
    // The keys are "download" (for both Download and DownloadTo), "size" and "upload".
    std::map<std::string, errs::Error> fail;

    // Writes nothing to destination. It only reports the size of body as if it had been saved
    // there.
    errs::Result<int64_t> Download(const ctx::Context&, const std::string& url, const std::string& destination,
                                   int64_t limit) override {
        log_.push_back("transfer-download " + url + " -> " + destination + " limit=" + std::to_string(limit));
        if (auto e = failure("download")) return e;
        return int64_t(body.size());
    }
    // Writes body to out, and a write error is returned as the result. limit is only logged and
    // never cuts the body short.
    errs::Result<int64_t> DownloadTo(const ctx::Context&, const std::string& url, iox::Writer& out,
                                     int64_t limit) override {
        log_.push_back("transfer-download-to " + url + " limit=" + std::to_string(limit));
        if (auto e = failure("download")) return e;
        VX_RETURN_IF_ERROR(out.write(body));
        return int64_t(body.size());
    }
    errs::Result<int64_t> SourceSize(const std::string& path, int64_t limit) override {
        log_.push_back("source-size " + path + " limit=" + std::to_string(limit));
        if (auto e = failure("size")) return e;
        return source_size;
    }
    // Returns upload_size when it is set and source_size otherwise. Setting the two to different
    // values lets a test make the sent size disagree with the measured one.
    errs::Result<int64_t> Upload(const ctx::Context&, const std::string& url, const std::string& content_type,
                                 const std::string& source, int64_t limit) override {
        log_.push_back("transfer-upload " + url + " " + content_type + " " + source + " limit=" +
                       std::to_string(limit));
        if (auto e = failure("upload")) return e;
        return upload_size.value_or(source_size);
    }

private:
    errs::Error failure(const std::string& op) const {
        auto it = fail.find(op);
        return it == fail.end() ? nullptr : it->second;
    }
    Log& log_;
};

// The service over the fakes.
struct Platform {
    // log is declared first because members are built in declaration order, and each fake binds to
    // log while it is built.
    Log log;
    FakeResolver resolver{log};
    FakeSelector selector{log};
    FakeAPI api{log};
    FakeTransfer transfer{log};
    // Declared after the fakes, so make() takes the addresses of members that already exist.
    Service service = make();

    // Points each port of the service at the fake with the same role, so every call the service
    // makes reaches the shared log.
    Service make() {
        Service s;
        s.auth = &resolver;
        s.workspaces = &selector;
        s.api = &api;
        s.transfer = &transfer;
        return s;
    }
};

// Reduces a result to its status: empty when it succeeded, and its error otherwise.
template <class T>
errs::Status status_of(const errs::Result<T>& r) {
    if (r.ok()) return {};
    return r.error();
}

// The exit status and text of a failure.
inline std::string failure_text(const errs::Error& e) {
    // Joins the exit code and the error text with one space, so a test can match both in one
    // string.
    return std::to_string(clierr::ExitCode(e)) + " " + errs::text(e);
}

}  // namespace vexamoor::lake::testing
