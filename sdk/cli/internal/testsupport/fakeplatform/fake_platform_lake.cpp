// The fake platform's lake routes: read-only queries (one row per Lakehouse
// asked for), table discovery over the known Lakehouses and their schemas,
// Lakehouse files, and uploads through pre-signed addresses on the fake's own
// storage path. Overrides and handlers of a test still win over these routes.
#include <algorithm>
#include <memory>

#include "json/value.h"
#include "testsupport/fakeplatform/fake_platform.h"
#include "testsupport/fakeplatform/fake_platform_util.h"
#include "uuid/uuid.h"

namespace vexamoor::testsupport {
namespace {

using namespace fakeutil;

// Serves the lake query, discovery and file routes. They draw on the platform's lakehouses_,
// query_answers_ and descriptions_ and on a LakeState of uploads and stored files, all read and
// written under the platform mutex mu_. A file reaches a Lakehouse in four steps that must come in
// order: initiate returns a file id and a storage address, a PUT to that address stores the bytes,
// complete marks the upload done, and a POST to .../files records it under the Lakehouse. Every
// branch releases mu_ before it responds.
const HeaderList& kLakeJSON = fakeutil::kJSON;
// The file id follows this prefix directly, so "/fake-storage/{file id}" serves as both the upload
// and the download address.
const std::string kStorage = "/fake-storage/";

// A file recorded in a Lakehouse: id is the record's own id, and file_id names the upload whose
// bytes the download address serves. size comes from the request that recorded the file, not from
// the uploaded bytes.
struct StoredFile {
    std::string id, file_id, path, filename, content_type;
    int64_t size = 0;
};

// An upload keyed by file id: the PUT to its storage address sets received, and the complete route
// sets completed. Only a completed upload can be recorded as a Lakehouse file, and only under the
// Lakehouse it was initiated for.
struct Upload {
    std::string lakehouse_id, filename, content_type, bytes;
    bool received = false, completed = false;
};

// LakeState has no mutex of its own; the route handler touches it only while holding the
// platform's mu_.
struct LakeState {
    std::map<std::string, Upload> uploads;                     // by file id
    std::map<std::string, std::vector<StoredFile>> files;       // by Lakehouse id
};

json::Value file_json(const StoredFile& f, const std::string& lakehouse_id, const std::string& lakehouse_name) {
    json::Value v;
    v.set("content_type", f.content_type);
    v.set("created_at", kStamp);
    v.set("file_id", f.file_id);
    v.set("filename", f.filename);
    v.set("id", f.id);
    v.set("lakehouse_id", lakehouse_id);
    v.set("lakehouse_name", lakehouse_name);
    v.set("path", f.path);
    v.set("size_bytes", f.size);
    v.set("updated_at", kStamp);
    return v;
}

// Whether two objects hold the same members, in any order.
bool same_members(const json::Value& a, const json::Value& b) {
    // Compares top-level members by key and value, in any order: {"a":1,"b":2} matches
    // {"b":2,"a":1} but not {"a":1}. A value that is not an object never matches, not even another
    // non-object.
    if (!a.is_object() || !b.is_object() || a.as_object().size() != b.as_object().size()) return false;
    for (const auto& m : a.as_object()) {
        const json::Value* other = b.find(m.key);
        if (!other || !(*other == m.value)) return false;
    }
    return true;
}

}  // namespace

// Scripts an answer for the query route, matched by its params JSON text; uses limits how many
// times it answers, and 0 means no limit.
void FakePlatform::add_query_answer(std::string params, int status, std::string body, int uses) {
    std::lock_guard lk(mu_);
    query_answers_.push_back(QueryAnswer{std::move(params), status, std::move(body), uses});
}

// A later description for the same statement replaces the earlier one. The statement must match
// exactly the text between "DESCRIBE (" and the closing "\n)".
void FakePlatform::add_description(const std::string& statement, std::string answer) {
    std::lock_guard lk(mu_);
    descriptions_[statement] = std::move(answer);
}

void FakePlatform::install_lake_routes() {
    auto state = std::make_shared<LakeState>();
    chain_area([this, state](Exchange& ex, const Handler& next) {
        const RecordedRequest& req = ex.request();
        const std::string& path = req.path;
        const std::string& m = req.method;
        std::unique_lock lk(mu_);
        // When scripted_locked(req) holds, the request goes to next untouched, ahead of every
        // route below, the storage addresses included.
        if (scripted_locked(req)) {
            lk.unlock();
            next(ex);
            return;
        }
        // The pre-signed storage addresses need no bearer token.
        if (path.rfind(kStorage, 0) == 0) {
            // An unknown file id, or a GET before any PUT, answers 404. A PUT may replace the
            // bytes at any time, even after completion, and complete reports the size of whatever
            // bytes are stored at that moment.
            auto it = state->uploads.find(path.substr(kStorage.size()));
            if (it == state->uploads.end()) {
                lk.unlock();
                missing(ex, "object");
            } else if (m == "PUT") {
                it->second.bytes = req.body;
                it->second.received = true;
                lk.unlock();
                ex.respond(200);
            } else if (m == "GET" && it->second.received) {
                const std::string bytes = it->second.bytes;
                lk.unlock();
                ex.respond(200, {{"Content-Type", "application/octet-stream"}}, bytes);
            } else {
                lk.unlock();
                missing(ex, "object");
            }
            return;
        }
        const std::string files_prefix = "/api/lakehouses/";
        // For /api/lakehouses/, any path that contains "/files" counts as a lake route. A path
        // that is not a lake route, or a request bearer_accepted_locked refuses, goes to next.
        const bool lake_path = path == "/api/lake/query" || path == "/api/lake/discovery" ||
                               path.rfind("/api/files/upload/", 0) == 0 ||
                               (path.rfind(files_prefix, 0) == 0 && path.find("/files") != std::string::npos);
        const bool authorised = bearer_accepted_locked(req);
        if (!lake_path || !authorised) {
            lk.unlock();
            next(ex);
            return;
        }
        auto find_lakehouse = [&](const std::string& id) {
            return std::find_if(lakehouses_.begin(), lakehouses_.end(), [&](const auto& l) { return l.id == id; });
        };

        if (m == "POST" && path == "/api/lake/query") {
            auto in = json::parse(req.body);
            const json::Value* max = in.ok() ? in->find("max_rows") : nullptr;
            // max_rows must be present and convert to an integer; sql and workspace_id only have
            // to be present.
            if (!in.ok() || !in->is_object() || !in->find("sql") || !in->find("workspace_id") || !max ||
                !max->to_int64()) {
                lk.unlock();
                fakeutil::validation_error(ex, "invalid body");
                return;
            }
            const std::string ws = str_member(*in, "workspace_id");
            // DESCRIBE of a known statement: the scripted description.
            const std::string sql = str_member(*in, "sql");
            const std::string describe = "DESCRIBE (", close = "\n)";
            // A statement is described only when the whole sql is "DESCRIBE (" + statement +
            // "\n)", so "DESCRIBE (select 1\n)" looks up "select 1". An unknown statement, or one
            // scripted with an empty answer, gets the validation error; no rows or scripted
            // answers are considered.
            if (sql.starts_with(describe) && sql.ends_with(close) && sql.size() >= describe.size() + close.size()) {
                auto it = descriptions_.find(sql.substr(describe.size(), sql.size() - describe.size() - close.size()));
                const std::string answer = it == descriptions_.end() ? std::string() : it->second;
                lk.unlock();
                if (answer.empty()) {
                    fakeutil::validation_error(ex, "cannot describe statement");
                } else {
                    ex.respond(200, kLakeJSON, answer);
                }
                return;
            }
            json::Value rows = json::Value::array();
            int64_t count = 0;
            // Each reference is matched by id, slug or name against the Lakehouses of the
            // requested Workspace, and a non-string reference matches as empty text. An unknown
            // reference answers 404 even after max_rows rows were collected, because the lookup
            // comes before the row limit.
            if (const json::Value* refs = in->find("lakehouses"); refs && refs->is_array()) {
                for (const auto& r : refs->as_array()) {
                    const std::string ref = r.is_string() ? r.as_string() : std::string();
                    auto it = std::find_if(lakehouses_.begin(), lakehouses_.end(), [&](const auto& l) {
                        return l.workspace_id == ws && (l.id == ref || l.slug == ref || l.name == ref);
                    });
                    if (it == lakehouses_.end()) {
                        lk.unlock();
                        missing(ex, "Lakehouse " + ref);
                        return;
                    }
                    if (count >= *max->to_int64()) continue;
                    json::Value row = json::Value::array();
                    row.push_back(it->slug);
                    row.push_back(str_member(*in, "sql"));
                    rows.push_back(row);
                    ++count;
                }
            }
            // A scripted answer for these parameters, once the Lakehouses are known.
            const json::Value* params = in->find("params");
            const json::Value no_params = json::Value::object();
            // Answers are tried in the order they were added, and the first whose params match
            // wins; absent params compare as an empty object. An answer added with uses 2 answers
            // twice, its count going from 2 to 1 and then to -1, and is skipped after that.
            for (auto& a : query_answers_) {
                auto wanted = json::parse(a.params);
                if (a.uses < 0 || !wanted.ok() || !same_members(*wanted, params ? *params : no_params)) continue;
                if (a.uses > 0 && --a.uses == 0) a.uses = -1;
                const int status = a.status;
                const std::string body = a.body;
                lk.unlock();
                ex.respond(status, kLakeJSON, body);
                return;
            }
            lk.unlock();
            // With no scripted answer, the reply lists each resolved Lakehouse's slug next to the
            // sql, and row_count is the number of rows kept under max_rows.
            json::Value out;
            json::Value cols = json::Value::array();
            cols.push_back("lakehouse");
            cols.push_back("sql");
            out.set("columns", cols);
            out.set("rows", rows);
            out.set("row_count", count);
            ex.respond(200, kLakeJSON, json::compact(out));
            return;
        }
        if (m == "GET" && path == "/api/lake/discovery") {
            json::Value list = json::Value::array();
            // Every known Lakehouse is listed, whatever its Workspace, and each schema gets a
            // single table "events". workspace_slug repeats the Workspace name, and qualified_ref
            // joins that name to the Lakehouse slug with a dot.
            for (const auto& l : lakehouses_) {
                json::Value lv;
                lv.set("lakehouse_id", l.id);
                lv.set("lakehouse_name", l.name);
                lv.set("lakehouse_slug", l.slug);
                lv.set("qualified_ref", l.workspace_name + "." + l.slug);
                lv.set("sql_catalog_alias", l.slug);
                lv.set("workspace_id", l.workspace_id);
                lv.set("workspace_name", l.workspace_name);
                lv.set("workspace_slug", l.workspace_name);
                json::Value schemas = json::Value::array();
                for (const auto& s : l.schemas) {
                    json::Value sv;
                    sv.set("name", s);
                    json::Value tables = json::Value::array();
                    json::Value t;
                    t.set("kind", "table");
                    t.set("name", "events");
                    tables.push_back(t);
                    sv.set("tables", tables);
                    schemas.push_back(sv);
                }
                lv.set("schemas", schemas);
                list.push_back(lv);
            }
            lk.unlock();
            json::Value out;
            out.set("lakehouses", list);
            ex.respond(200, kLakeJSON, json::compact(out));
            return;
        }
        if (m == "POST" && path == "/api/files/upload/initiate") {
            auto in = json::parse(req.body);
            // filename and content_type must be present, and lakehouse_id must name a known
            // Lakehouse in any Workspace. The new upload starts neither received nor completed,
            // and upload_url is the server's address for the storage path of its id.
            if (!in.ok() || !in->is_object() || !in->find("filename") || !in->find("content_type")) {
                lk.unlock();
                fakeutil::validation_error(ex, "invalid body");
                return;
            }
            const std::string lid = str_member(*in, "lakehouse_id");
            if (find_lakehouse(lid) == lakehouses_.end()) {
                lk.unlock();
                missing(ex, "Lakehouse");
                return;
            }
            const std::string fid = uuid::random_string();
            state->uploads[fid] = Upload{lid, str_member(*in, "filename"), str_member(*in, "content_type"), "",
                                         false, false};
            lk.unlock();
            json::Value out;
            out.set("file_id", fid);
            out.set("upload_url", server_.url(kStorage + fid));
            ex.respond(200, kLakeJSON, json::compact(out));
            return;
        }
        if (m == "POST" && path == "/api/files/upload/complete") {
            auto in = json::parse(req.body);
            const std::string fid = in.ok() ? str_member(*in, "file_id") : std::string();
            // A body that fails to parse looks up an empty id and answers 404, like an unknown id.
            // Completing an upload whose bytes never arrived is refused with 400, and completing
            // it again later is allowed.
            auto it = state->uploads.find(fid);
            if (it == state->uploads.end()) {
                lk.unlock();
                missing(ex, "file");
                return;
            }
            if (!it->second.received) {
                lk.unlock();
                ex.respond(400, kLakeJSON, R"({"detail":"the file's bytes were not uploaded"})");
                return;
            }
            it->second.completed = true;
            json::Value out;
            out.set("blob_path", "uploads/" + fid);
            out.set("container", "fake");
            out.set("content_type", it->second.content_type);
            out.set("created_at", kStamp);
            out.set("filename", it->second.filename);
            out.set("id", fid);
            out.set("lakehouse_id", it->second.lakehouse_id);
            out.set("purpose", "lakehouse_upload");
            out.set("size_bytes", int64_t(it->second.bytes.size()));
            out.set("status", "uploaded");
            out.set("updated_at", kStamp);
            lk.unlock();
            ex.respond(200, kLakeJSON, json::compact(out));
            return;
        }
        // /api/lakehouses/{id}/files[/{file}[/download]]
        std::string rest = path.substr(files_prefix.size());
        // The first segment after the prefix must name a known Lakehouse, and the rest must begin
        // with "/files"; otherwise the request answers 404.
        const size_t slash = rest.find('/');
        const std::string lid = rest.substr(0, slash);
        rest = slash == std::string::npos ? "" : rest.substr(slash);
        auto lh = find_lakehouse(lid);
        if (lh == lakehouses_.end() || rest.rfind("/files", 0) != 0) {
            lk.unlock();
            missing(ex, "Lakehouse");
            return;
        }
        const std::string lname = lh->name;
        // operator[] gives a Lakehouse an empty file list on first access, so listing a Lakehouse
        // with no files returns an empty page.
        auto& files = state->files[lid];
        rest = rest.substr(6);
        if (rest.empty() && m == "GET") {
            // page and size default to 1 and 50 when the query lacks them.
            const json::Value out = page_json(files, fakeutil::int_param(req.target, "page", 1),
                                              fakeutil::int_param(req.target, "size", 50),
                                              [&](const StoredFile& f) { return file_json(f, lid, lname); });
            lk.unlock();
            ex.respond(200, kLakeJSON, json::compact(out));
            return;
        }
        if (rest.empty() && m == "POST") {
            auto in = json::parse(req.body);
            if (!in.ok() || !in->is_object() || !in->find("path") || !in->find("filename")) {
                lk.unlock();
                fakeutil::validation_error(ex, "invalid body");
                return;
            }
            // file_id must name a completed upload initiated for this same Lakehouse, and only
            // path and filename are checked for presence. size_bytes is kept only when it converts
            // to an integer, else it stays 0. One upload may be recorded more than once, and each
            // record gets its own id.
            const std::string fid = str_member(*in, "file_id");
            auto up = state->uploads.find(fid);
            if (up == state->uploads.end() || !up->second.completed || up->second.lakehouse_id != lid) {
                lk.unlock();
                ex.respond(400, kLakeJSON, R"({"detail":"the upload is not complete"})");
                return;
            }
            StoredFile f{uuid::random_string(), fid, str_member(*in, "path"), str_member(*in, "filename"),
                         str_member(*in, "content_type"), 0};
            if (const json::Value* s = in->find("size_bytes"); s && s->to_int64()) f.size = *s->to_int64();
            files.push_back(f);
            lk.unlock();
            ex.respond(201, kLakeJSON, json::compact(file_json(f, lid, lname)));
            return;
        }
        // "/download" is split off only when something comes before it. What remains must be
        // "/{id}", a single segment naming a stored file of this Lakehouse, else the request
        // answers 404.
        const bool download = rest.size() > 9 && rest.substr(rest.size() - 9) == "/download";
        if (download) rest.resize(rest.size() - 9);
        const std::string id = rest.empty() ? "" : rest.substr(1);
        auto f = std::find_if(files.begin(), files.end(), [&](const StoredFile& x) { return x.id == id; });
        if (f == files.end() || id.find('/') != std::string::npos) {
            lk.unlock();
            missing(ex, "file");
            return;
        }
        if (download && m == "GET") {
            json::Value out;
            // The download address is the storage path of the record's upload, which the storage
            // GET above serves once that upload has received its bytes.
            out.set("download_url", server_.url(kStorage + f->file_id));
            lk.unlock();
            ex.respond(200, kLakeJSON, json::compact(out));
            return;
        }
        if (!download && m == "DELETE") {
            // Deleting removes only the record; the upload and its bytes stay reachable at the
            // storage address.
            files.erase(f);
            lk.unlock();
            ex.respond(204);
            return;
        }
        // Any other method on a known file answers 405, such as a GET without "/download".
        lk.unlock();
        fakeutil::method_not_allowed(ex);
    });
}

}  // namespace vexamoor::testsupport
