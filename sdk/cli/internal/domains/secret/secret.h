// The secret service: lists a Workspace's secrets (or every readable one),
// creates one from a map of field values, renames and deletes one, and reads
// the file behind `--values-from @file`. Values go out inside the create
// request only; every record that comes back carries field keys, never values.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ctx/context.h"
#include "domains/secret/api.h"
#include "domains/workspace/api.h"
#include "errs/result.h"
#include "ports/records_connections.h"

namespace vexamoor::ports {
class FileOpener;
}

namespace vexamoor::secret {

class Service;
using Option = std::function<void(Service&)>;
Option WithWorkspaceSelector(workspace::Selector* selector);
Option WithFileReader(ports::FileOpener* files);

class Service {
public:
    // An empty reference lists across every Workspace (the checkout link is
    // not consulted).
    errs::Result<std::vector<ports::Secret>> List(const ctx::Context& c, const std::string& profile,
                                                  const std::string& workspace_ref);
    errs::Result<ports::Secret> Create(const ctx::Context& c, const std::string& profile,
                                       const std::string& workspace_ref, const std::string& name,
                                       const std::map<std::string, std::string>& values);
    // The id must be a UUID (code 2 before anything else happens).
    errs::Result<ports::Secret> Rename(const ctx::Context& c, const std::string& profile,
                                       const std::string& workspace_ref, const std::string& secret_id,
                                       const std::string& new_name);
    errs::Status Delete(const ctx::Context& c, const std::string& profile, const std::string& workspace_ref,
                        const std::string& secret_id);
    // The file behind --values-from @path, at most `limit` bytes.
    errs::Result<std::string> ReadValuesFile(const ctx::Context& c, const std::string& path, int64_t limit);

    API* api = nullptr;
    ports::FileOpener* files = nullptr;
    workspace::Selector* workspaces = nullptr;
};

Service New(API* api, const std::vector<Option>& options = {});

}  // namespace vexamoor::secret
