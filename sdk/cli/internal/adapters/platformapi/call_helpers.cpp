// Pieces of hand-decoded answers shared by the gateway's area files.
#include "adapters/platformapi/call_helpers.h"

namespace vexamoor::platformapi {

bool read_rows(const json::Value& v, ports::JSONRows& out) {
    if (v.is_null()) {
        out.clear();
        return true;
    }
    if (!v.is_array()) return false;
    ports::JSONRows rows;
    for (const auto& r : v.as_array()) {
        if (r.is_null()) {
            rows.emplace_back();
        } else if (r.is_array()) {
            rows.push_back(r.as_array());
        } else {
            return false;
        }
    }
    out = std::move(rows);
    return true;
}

}  // namespace vexamoor::platformapi
