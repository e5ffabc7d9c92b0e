// The platform operations of the Lakehouse service, served by the gateway.
// The interface only; the service is in lakehouse.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ctx/context.h"
#include "errs/result.h"
#include "ports/records_data.h"

namespace vexamoor::lakehouse {

// The platform operations of the service, served by the gateway; origin and
// token are the selected session's host and access token.
class API {
public:
    virtual ~API() = default;
    virtual errs::Result<ports::Lakehouse> CreateLakehouse(const ctx::Context& c, const std::string& origin,
                                                           const std::string& token,
                                                           const ports::LakehouseCreate& in) = 0;
    virtual errs::Status DeleteLakehouse(const ctx::Context& c, const std::string& origin, const std::string& token,
                                         const std::string& lakehouse_id) = 0;
    virtual errs::Result<ports::Lakehouse> Lakehouse(const ctx::Context& c, const std::string& origin,
                                                     const std::string& token, const std::string& lakehouse_id) = 0;
    virtual errs::Result<std::vector<ports::LakehouseSchema>> LakehouseSchemas(const ctx::Context& c,
                                                                               const std::string& origin,
                                                                               const std::string& token,
                                                                               const std::string& lakehouse_id,
                                                                               int64_t size) = 0;
    // An empty Workspace id lists every Lakehouse the caller can see.
    virtual errs::Result<ports::LakehousePage> ListLakehouses(const ctx::Context& c, const std::string& origin,
                                                              const std::string& token,
                                                              const std::string& workspace_id, int64_t page,
                                                              int64_t size) = 0;
};

}  // namespace vexamoor::lakehouse
