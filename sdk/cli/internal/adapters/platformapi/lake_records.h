// Mappers from the platform's Lakehouse and Lakehouse file answers to the
// shared records, used by the Lakehouse and the lake operations.
#pragma once

#include "ports/records_data.h"

namespace vexamoor::platformapi {

struct LakehouseRead;
struct LakehouseFileRead;

ports::Lakehouse lakehouse_record(const LakehouseRead& l);
ports::LakeFile lake_file_record(const LakehouseFileRead& f);

}  // namespace vexamoor::platformapi
