// The file commands: list, download (to a file, or the raw bytes on standard
// output), upload and delete. Each calls one file operation of the lake
// service with the root profile and Workspace reference; a download also
// reconciles the retained -o/--output destination with --output-file.
#include "command/file_commands.h"

#include <unistd.h>

#include <cerrno>

#include "clierr/clierr.h"
#include "command/flags.h"
#include "command/leaf_output.h"
#include "command/mutation.h"
#include "command/tree_tables.h"
#include "domains/lake/lake.h"
#include "errs/syserr.h"
#include "presentation/renderer.h"
#include "text/text.h"

namespace vexamoor::command {

// ---- the tree's entries ----
namespace {
using namespace tables;

constexpr Arg kFileListArgs[] = {{.name = "lakehouse", .help = kLakehouseHelp}};
constexpr Flag kFileListFlags[] = {
    {.name = "all", .help = kAllPagesHelp, .kind = K::kBool},
    {.name = "page", .help = kPageHelp, .kind = K::kInt, .def = "1"},
    {.name = "size", .help = "Page size (1\u2013100).", .kind = K::kInt, .def = "100"},
};
constexpr Arg kFileIDArgs[] = {{.name = "lakehouse", .help = kLakehouseHelp}, {.name = "file-id", .help = kFileIDHelp}};
constexpr Flag kDownloadFlags[] = {
    {.name = "output-file",
     .help = "Write bytes to this path; select --result-schema v1 and -o json before file for download metadata.",
     .kind = K::kPath, .placeholder = "PATH"},
};
constexpr Arg kUploadArgs[] = {{.name = "lakehouse", .help = kLakehouseHelp},
                               {.name = "source", .help = "Local file to upload.", .local = true}};
constexpr Flag kUploadFlags[] = {{.name = "path", .help = "Destination path within the Lakehouse files area."}};
}  // namespace

constexpr Leaf kFileList = make_leaf<kFileListFields, run_file_list>(
    {LeafId::kFileList, "fileListCommand", kFileListArgs, kFileListFlags, kWs | kAggregateList});
constexpr Leaf kFileDownload = make_leaf<kFileDownloadFields, run_file_download>(
    {LeafId::kFileDownload, "fileDownloadCommand", kFileIDArgs, kDownloadFlags, kWs | kDownloadDestination});
constexpr Leaf kFileUpload = make_leaf<kFileUploadFields, run_file_upload>(
    {LeafId::kFileUpload, "fileUploadCommand", kUploadArgs, kUploadFlags, kWs});
constexpr Leaf kFileDelete = make_leaf<kFileDeleteFields, run_file_delete>(
    {LeafId::kFileDelete, "fileDeleteCommand", kFileIDArgs, kYesConfirm, kWs});

// ---- helpers ----
namespace {

// This notice goes to standard error on every download whose legacy -o/--output destination was
// supplied.
constexpr const char* kRetainedDestinationNotice =
    "Deprecated: download -o/--output PATH; use --output-file PATH and put format flags before file. Legacy "
    "meanings remain for two subsequent stable releases and at least 30 days, until an announced breaking "
    "release.\n";

// getcwd fails if the path does not fit in 4096 bytes, and errno is then wrapped with a prefix. On
// success, the string is trimmed at the first NUL.
errs::Result<std::string> process_working_directory() {
    std::string buf(4096, '\0');
    if (::getcwd(buf.data(), buf.size()) == nullptr) {
        return errs::wrap_prefix("determine the working directory", errs::sys(errno));
    }
    buf.resize(std::char_traits<char>::length(buf.c_str()));
    return buf;
}

json::Any optional_size(const std::optional<int64_t>& n) { return n ? json::Any(*n) : json::Any(); }

presentation::Row file_row(const ports::LakeFile& f) {
    return {{"id", f.ID}, {"path", f.Path}, {"filename", f.Filename}, {"size_bytes", optional_size(f.SizeBytes)}};
}

// Every file request combines the given Lakehouse reference with the root Workspace reference and
// profile.
lake::FileRequest file_request(const RuntimeContext& rt, std::string lakehouse) {
    return {.Lakehouse = std::move(lakehouse), .Workspace = rt.flags.workspace_ref, .Profile = rt.flags.profile_name};
}

}  // namespace

// Returns ok only when both flags name the same place. Cleaned text is compared first, without
// consulting the working directory. Otherwise relative paths are joined to working_directory().
// For example, "out/./f.bin" and "out/f.bin" match at the first check. "f.bin" and "/home/x/f.bin"
// match after resolution when the working directory is /home/x.
errs::Status check_download_destinations(const std::string& retained, const std::string& output_file,
                                         const std::function<errs::Result<std::string>()>& working_directory) {
    // An empty retained destination never matches here, because it means raw standard output, not
    // a path.
    if (!retained.empty() && text::clean_path(retained) == text::clean_path(output_file)) return errs::ok();
    auto absolute = [&](const std::string& p) -> errs::Result<std::string> {
        // Absolute paths are only cleaned, so the working-directory callback runs only for
        // relative paths.
        if (!p.empty() && p.front() == '/') return text::clean_path(p);
        VX_ASSIGN_OR_RETURN(auto wd, working_directory());
        return text::clean_path(text::join_path(wd, p));
    };
    // This label names the retained side in the conflict message when that side is empty.
    std::string label = "raw stdout (empty legacy destination)";
    if (!retained.empty()) {
        auto abs = absolute(retained);
        if (!abs.ok()) {
            return clierr::NewPublic(clierr::kInvalidArgument, "cannot resolve legacy download destination " +
                                                                   errs::outside(text::quote(retained)) + ": " +
                                                                   errs::text_parts(abs.error()) +
                                                                   "; use only --output-file PATH");
        }
        label = *abs;
    }
    auto target = absolute(output_file);
    if (!target.ok()) {
        return clierr::NewPublic(clierr::kInvalidArgument,
                                 "cannot resolve --output-file destination " + errs::outside(text::quote(output_file)) +
                                     ": " + errs::text_parts(target.error()) + "; use only --output-file PATH");
    }
    // With an empty retained destination, this check is skipped, so stdout and a file always
    // conflict.
    if (!retained.empty() && label == *target) return errs::ok();
    std::string advice = "use only --output-file PATH";
    // A retained path beginning with "~/" is compared literally, without home expansion, and the
    // advice says so.
    if (retained.starts_with("~/")) advice = "legacy paths keep quoted tildes literal; " + advice;
    return clierr::NewPublic(clierr::kInvalidArgument,
                             "conflicting download destinations: legacy --output targets " +
                                 errs::outside(text::quote(label)) + "; --output-file targets " +
                                 errs::outside(text::quote(*target)) + "; " + errs::outside(advice));
}

// ---- run functions ----

errs::Status run_file_list(RuntimeContext& rt, lake::Service& svc, const ParseContext& pc, fileListCommand cmd) {
    static constexpr std::string_view kPaging[] = {"page", "size"};
    // The paging check runs before the Files request, so a refused combination makes no request.
    VX_RETURN_IF_ERROR(validate_all_options(pc, cmd.all, kPaging));
    VX_ASSIGN_OR_RETURN(auto files, svc.Files(rt.context, {.File = file_request(rt, std::move(cmd.lakehouse)),
                                                           .Page = cmd.page,
                                                           .Size = cmd.size,
                                                           .All = cmd.all}));
    std::vector<presentation::Row> rows;
    rows.reserve(files.size());
    for (const auto& f : files) rows.push_back(file_row(f));
    static const std::vector<std::string> kColumns = {"id", "path", "filename", "size_bytes"};
    return presentation::Renderer{rt.output, rt.flags.output}.records(rows, "No files.", kColumns);
}

errs::Status run_file_download(RuntimeContext& rt, lake::Service& svc, fileDownloadCommand cmd) {
    // The legacy -o destination from the runtime context is the starting point. It is empty when
    // bytes are to go to standard output.
    std::string destination = rt.file_destination;
    if (cmd.output_file) {
        // The download is refused if the runtime saw an empty output value or if --output-file
        // itself is empty.
        if (rt.file_output_empty || cmd.output_file->empty()) {
            return clierr::NewPublic(clierr::kInvalidArgument, "--output-file requires a non-empty destination path");
        }
        // The two destinations are reconciled only when a legacy one was actually supplied.
        if (rt.file_destination_supplied) {
            VX_RETURN_IF_ERROR(
                check_download_destinations(rt.file_destination, *cmd.output_file, process_working_directory));
        }
        destination = *cmd.output_file;
    }
    // The notice is written after any conflict error has already returned, so a refused pair of
    // destinations prints no notice.
    if (rt.file_destination_supplied) VX_RETURN_IF_ERROR(rt.errors.write(kRetainedDestinationNotice));
    // With an empty destination, the service writes the bytes to rt.output, and the count it
    // returns is not printed.
    VX_ASSIGN_OR_RETURN(int64_t written, svc.DownloadFile(rt.context, {.File = file_request(rt, cmd.lakehouse),
                                                                       .FileID = cmd.file_id,
                                                                       .Destination = destination,
                                                                       .Output = &rt.output}));
    // Without a destination the bytes themselves were the output.
    if (destination.empty()) return errs::ok();
    const std::string line = "Wrote " + std::to_string(written) + " bytes to " + destination + ".\n";
    // The legacy destination path prints a plain line. Only --output-file produces a mutation
    // report that follows the result schema.
    if (!cmd.output_file) return rt.output.write(line);
    return mutation(rt, "file.download",
                    {{"file_id", cmd.file_id}, {"output_file", destination}, {"size_bytes", written}}, line);
}

errs::Status run_file_upload(RuntimeContext& rt, lake::Service& svc, fileUploadCommand cmd) {
    // The uploaded file's record supplies every field of the report and the text line.
    VX_ASSIGN_OR_RETURN(auto up, svc.UploadFile(rt.context, {.File = file_request(rt, std::move(cmd.lakehouse)),
                                                             .Source = std::move(cmd.source),
                                                             .Path = std::move(cmd.path)}));
    const ports::LakeFile& f = up.Record;
    return mutation(rt, "file.upload",
                    {{"file_id", f.ID},
                     {"filename", f.Filename},
                     {"path", f.Path},
                     {"size_bytes", optional_size(f.SizeBytes)}},
                    "Uploaded " + f.Filename + " -> " + f.Path + " (" + f.ID + ").\n");
}

errs::Status run_file_delete(RuntimeContext& rt, lake::Service& svc, fileDeleteCommand cmd) {
    // Without --yes, the command is refused before any request is made.
    if (!cmd.yes) return clierr::NewPublic(clierr::kInvalidArgument, "refusing to delete without --yes");
    VX_RETURN_IF_ERROR(svc.DeleteFile(rt.context, {.File = file_request(rt, cmd.lakehouse), .FileID = cmd.file_id}));
    // The report includes the Lakehouse reference as the user gave it, next to the file ID.
    return mutation(rt, "file.delete", {{"file_id", cmd.file_id}, {"lakehouse_ref", cmd.lakehouse}},
                    "Deleted file " + cmd.file_id + ".\n");
}

}  // namespace vexamoor::command
