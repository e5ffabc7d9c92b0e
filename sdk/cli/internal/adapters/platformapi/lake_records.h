// Mappers from the platform's Lakehouse and Lakehouse file answers to the
// shared records, used by the Lakehouse and the lake operations.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ctx/context.h"
#include "errs/result.h"
#include "ports/http.h"
#include "ports/records_data.h"

namespace vexamoor::platformapi {

struct LakehouseRead;
struct LakehouseFileRead;

ports::Lakehouse lakehouse_record(const LakehouseRead& l);
ports::LakeFile lake_file_record(const LakehouseFileRead& f);

// One page of GET /api/lakehouses, the Workspace id (when given) checked under
// workspace_noun after the origin.
errs::Result<ports::LakehousePage> read_lakehouse_page(ports::HTTPClient& http, const ctx::Context& c,
                                                      const std::string& origin, const std::string& token,
                                                      const std::string& workspace_id, int64_t page, int64_t size,
                                                      std::string_view workspace_noun);

}  // namespace vexamoor::platformapi
