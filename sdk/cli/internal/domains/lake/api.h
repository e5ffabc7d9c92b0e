// The platform operations of the lake service, served by the gateway. The
// interface only; the service is in lake.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ctx/context.h"
#include "errs/result.h"
#include "ports/records_data.h"

namespace vexamoor::lake {

// Each operation takes the platform origin and an access token, except
// QueryLake, whose origin is the lake query endpoint the service chose.
class API {
public:
    virtual ~API() = default;
    virtual errs::Status CompleteUpload(const ctx::Context& c, const std::string& origin, const std::string& token,
                                        const std::string& file_id) = 0;
    virtual errs::Status DeleteLakeFile(const ctx::Context& c, const std::string& origin, const std::string& token,
                                        const std::string& lakehouse_id, const std::string& file_id) = 0;
    // Every table the caller can query, flattened over Lakehouses and schemas.
    virtual errs::Result<std::vector<ports::LakeTable>> DiscoverLake(const ctx::Context& c, const std::string& origin,
                                                                     const std::string& token) = 0;
    virtual errs::Result<ports::UploadTarget> InitiateUpload(const ctx::Context& c, const std::string& origin,
                                                             const std::string& token,
                                                             const std::string& lakehouse_id,
                                                             const std::string& filename,
                                                             const std::string& content_type) = 0;
    virtual errs::Result<std::string> LakeFileDownloadURL(const ctx::Context& c, const std::string& origin,
                                                          const std::string& token, const std::string& lakehouse_id,
                                                          const std::string& file_id) = 0;
    virtual errs::Result<ports::Lakehouse> Lakehouse(const ctx::Context& c, const std::string& origin,
                                                     const std::string& token, const std::string& lakehouse_id) = 0;
    // One page of Lakehouses (of one Workspace, or all when workspace_id is
    // empty): Items and Pages only.
    virtual errs::Result<ports::LakehousePage> ListDataLakehouses(const ctx::Context& c, const std::string& origin,
                                                                  const std::string& token,
                                                                  const std::string& workspace_id, int64_t page,
                                                                  int64_t size) = 0;
    // One page of a Lakehouse's files: Items and Pages only.
    virtual errs::Result<ports::PageOf<ports::LakeFile>> ListLakeFiles(const ctx::Context& c,
                                                                       const std::string& origin,
                                                                       const std::string& token,
                                                                       const std::string& lakehouse_id, int64_t page,
                                                                       int64_t size) = 0;
    virtual errs::Result<ports::LakeQueryResult> QueryLake(const ctx::Context& c, const std::string& origin,
                                                           const std::string& token,
                                                           const ports::LakeQueryRequest& in) = 0;
    virtual errs::Result<ports::LakeFile> RegisterLakeFile(const ctx::Context& c, const std::string& origin,
                                                           const std::string& token, const std::string& lakehouse_id,
                                                           const ports::FileRegistration& in) = 0;
};

}  // namespace vexamoor::lake
