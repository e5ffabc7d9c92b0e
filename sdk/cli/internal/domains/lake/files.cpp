// The lake service's Lakehouse files: listing, deletion, downloads to a file
// or a writer, and uploads (initiate, transfer to the pre-signed address,
// complete, register). File bytes only ever travel through the transfer port,
// under the configured byte limit.
#include "clierr/clierr.h"
#include "domains/lake/lake.h"
#include "domains/pagination/pagination.h"
#include "text/text.h"
#include "uuid/uuid.h"

namespace vexamoor::lake {
namespace {

constexpr int64_t kMaxFilePageSize = 100;

errs::Error no_transfer() { return clierr::NewPublic(clierr::kFailure, "file transfer is unavailable"); }

errs::Status check_file_id(const std::string& id) {
    if (!uuid::parse(id).ok()) {
        return clierr::New(clierr::kInvalidArgument, "file id " + errs::outside(text::quote(id)) + " is not a UUID");
    }
    return errs::ok();
}

}  // namespace

std::string base_name(const std::string& path) {
    std::string_view p(path);
    if (p.empty()) return ".";
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    if (p == "/") return "/";
    const auto slash = p.rfind('/');
    return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

errs::Result<std::string> remotePath(const std::string& requested, const std::string& name) {
    if (requested.empty()) return name;
    if (requested.find('\0') != std::string::npos || requested.front() == '/') {
        return clierr::NewPublic(clierr::kInvalidArgument, "--path must be a relative Lakehouse file path");
    }
    std::string cleaned = text::clean_path(requested);
    if (cleaned == "." || cleaned == ".." || cleaned.starts_with("../")) {
        return clierr::NewPublic(clierr::kInvalidArgument, "--path must stay within the Lakehouse files area");
    }
    return cleaned;
}

errs::Result<std::vector<ports::LakeFile>> Service::Files(const ctx::Context& c, const FileListRequest& in) const {
    if (in.Page < 1 || in.Size < 1 || in.Size > kMaxFilePageSize) {
        return clierr::NewPublic(clierr::kInvalidArgument,
                                 "--page must be positive and --size must be between 1 and 100");
    }
    VX_ASSIGN_OR_RETURN(auto r, resolveLakehouse(c, in.File.Lakehouse, in.File.Workspace, in.File.Profile));
    const auth::Session& s = r.selection.Session;
    if (!in.All) {
        VX_ASSIGN_OR_RETURN(auto page, api->ListLakeFiles(c, s.Host, s.Token, r.lakehouse.ID, in.Page, in.Size));
        return std::move(page.Items);
    }
    return pagination::Pages<ports::LakeFile>(
        c, [&](const ctx::Context& pc, int page) -> errs::Result<pagination::Page<ports::LakeFile>> {
            VX_ASSIGN_OR_RETURN(auto got,
                                api->ListLakeFiles(pc, s.Host, s.Token, r.lakehouse.ID, page, kMaxFilePageSize));
            return pagination::Page<ports::LakeFile>{std::move(got.Items), got.Pages};
        });
}

errs::Status Service::DeleteFile(const ctx::Context& c, const FileDeleteRequest& in) const {
    VX_RETURN_IF_ERROR(check_file_id(in.FileID));
    VX_ASSIGN_OR_RETURN(auto r, resolveLakehouse(c, in.File.Lakehouse, in.File.Workspace, in.File.Profile));
    const auth::Session& s = r.selection.Session;
    return api->DeleteLakeFile(c, s.Host, s.Token, r.lakehouse.ID, in.FileID);
}

errs::Result<int64_t> Service::DownloadFile(const ctx::Context& c, const FileDownloadRequest& in) const {
    VX_RETURN_IF_ERROR(settings_gate());
    if (transfer == nullptr) return no_transfer();
    VX_RETURN_IF_ERROR(check_file_id(in.FileID));
    VX_ASSIGN_OR_RETURN(auto r, resolveLakehouse(c, in.File.Lakehouse, in.File.Workspace, in.File.Profile));
    const auth::Session& s = r.selection.Session;
    VX_ASSIGN_OR_RETURN(auto url, api->LakeFileDownloadURL(c, s.Host, s.Token, r.lakehouse.ID, in.FileID));
    if (!in.Destination.empty()) return transfer->Download(c, url, in.Destination, runtime.MaxFileBytes);
    if (in.Output != nullptr) return transfer->DownloadTo(c, url, *in.Output, runtime.MaxFileBytes);
    return clierr::NewPublic(clierr::kFailure, "download output is unavailable");
}

errs::Result<FileUploadResult> Service::UploadFile(const ctx::Context& c, const FileUploadRequest& in) const {
    VX_RETURN_IF_ERROR(settings_gate());
    if (transfer == nullptr) return no_transfer();
    VX_ASSIGN_OR_RETURN(int64_t size, transfer->SourceSize(in.Source, runtime.MaxFileBytes));
    VX_ASSIGN_OR_RETURN(auto r, resolveLakehouse(c, in.File.Lakehouse, in.File.Workspace, in.File.Profile));
    const std::string name = base_name(in.Source);
    if (name.empty() || name == "." || name == "/") {
        return clierr::NewPublic(clierr::kInvalidArgument, "upload source has no filename");
    }
    VX_ASSIGN_OR_RETURN(auto path, remotePath(in.Path, name));
    const std::string content_type = content_type_for(name);
    const auth::Session& s = r.selection.Session;
    VX_ASSIGN_OR_RETURN(auto target, api->InitiateUpload(c, s.Host, s.Token, r.lakehouse.ID, name, content_type));
    VX_ASSIGN_OR_RETURN(int64_t sent, transfer->Upload(c, target.URL, content_type, in.Source, runtime.MaxFileBytes));
    if (sent != size) {
        return clierr::NewPublic(clierr::kInvalidArgument, "upload source changed while it was being transferred");
    }
    VX_RETURN_IF_ERROR(api->CompleteUpload(c, s.Host, s.Token, target.FileID));
    ports::FileRegistration reg{
        .Path = path, .Filename = name, .ContentType = content_type, .SizeBytes = sent, .FileID = target.FileID};
    VX_ASSIGN_OR_RETURN(auto record, api->RegisterLakeFile(c, s.Host, s.Token, r.lakehouse.ID, reg));
    return FileUploadResult{std::move(record), sent};
}

}  // namespace vexamoor::lake
