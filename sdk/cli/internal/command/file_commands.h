// The file command group (also mounted under the hidden lake file): list,
// download, upload and delete the files of a Lakehouse. The records, their
// binding to the tree and the run functions; the tables and Leaf objects are
// in file_commands.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "command/leaf.h"

namespace vexamoor::lake {
struct Service;
}

namespace vexamoor::command {

// Serves "file list" and "file ls".
struct fileListCommand {
    std::string lakehouse;
    bool all = false;
    std::int64_t page = 1;
    std::int64_t size = 100;
};
inline constexpr std::array kFileListFields{
    field("lakehouse", &fileListCommand::lakehouse),
    field("all", &fileListCommand::all),
    field("page", &fileListCommand::page),
    field("size", &fileListCommand::size),
};

// Serves "file download" and "file get". A retained -o/--output destination
// reaches the run function through the run context, not the record.
struct fileDownloadCommand {
    std::string lakehouse;
    std::string file_id;
    std::optional<std::string> output_file;  // absent: not given; made absolute by the parser
};
inline constexpr std::array kFileDownloadFields{
    field("lakehouse", &fileDownloadCommand::lakehouse),
    field("file-id", &fileDownloadCommand::file_id),
    field("output-file", &fileDownloadCommand::output_file),
};

// Serves "file upload" and "file put".
struct fileUploadCommand {
    std::string lakehouse;
    std::string source;
    std::string path;  // empty: the source's base name
};
inline constexpr std::array kFileUploadFields{
    field("lakehouse", &fileUploadCommand::lakehouse),
    field("source", &fileUploadCommand::source),
    field("path", &fileUploadCommand::path),
};

struct fileDeleteCommand {
    std::string lakehouse;
    std::string file_id;
    bool yes = false;
};
inline constexpr std::array kFileDeleteFields{
    field("lakehouse", &fileDeleteCommand::lakehouse),
    field("file-id", &fileDeleteCommand::file_id),
    field("yes", &fileDeleteCommand::yes),
};

// The parse is asked for only to apply the --all rule.
errs::Status run_file_list(RuntimeContext& rt, lake::Service& svc, const ParseContext& pc, fileListCommand cmd);
errs::Status run_file_download(RuntimeContext& rt, lake::Service& svc, fileDownloadCommand cmd);
errs::Status run_file_upload(RuntimeContext& rt, lake::Service& svc, fileUploadCommand cmd);
errs::Status run_file_delete(RuntimeContext& rt, lake::Service& svc, fileDeleteCommand cmd);

// Whether a retained -o/--output destination and --output-file name the same
// file; else the public code-2 conflict. working_directory makes relative
// paths absolute (an error when it cannot be read).
errs::Status check_download_destinations(const std::string& retained, const std::string& output_file,
                                         const std::function<errs::Result<std::string>()>& working_directory);

}  // namespace vexamoor::command
