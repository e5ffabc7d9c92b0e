// The table of run functions. Each command group's file adds the cases of its
// leaves here when its service lands; until then a leaf reports that it is not
// available in this build.
#include "command/leaves.h"

#include "clierr/clierr.h"
#include "command/completion.h"
#include "command/lakehouse_commands.h"

namespace vexamoor::command {

RunFunction run_function(LeafId id) {
    switch (id) {
        case LeafId::kCompletionBash:
        case LeafId::kCompletionZsh:
        case LeafId::kCompletionFish:
            return run_completion;
        case LeafId::kLakehouseList:
        case LeafId::kLakehouseCreate:
        case LeafId::kLakehouseShow:
        case LeafId::kLakehouseDelete:
        case LeafId::kLakehouseSchema:
        case LeafId::kLakehouseExplain:
            return run_lakehouse;
        default:
            return nullptr;
    }
}

errs::Status run_leaf(RuntimeContext& runtime, const Services& services, const ParseContext& options) {
    const Leaf* leaf = options.leaf();
    if (leaf == nullptr) return clierr::NewPublic(clierr::kInvalidArgument, "a command is required");
    RunFunction fn = run_function(leaf->id);
    if (fn == nullptr) return not_available(options);
    return fn(runtime, services, options);
}

errs::Error not_available(const ParseContext& options) {
    std::string route = options.route();
    return clierr::NewPublic(clierr::kUnsupported, "vexamoor" + (route.empty() ? "" : " " + route) +
                                                       ": this command is not available in this build");
}

std::vector<LeafId> unavailable_leaves() {
    std::vector<LeafId> out;
    for (std::size_t i = 0; i < kLeafCount; ++i) {
        auto id = static_cast<LeafId>(i);
        if (run_function(id) == nullptr) out.push_back(id);
    }
    return out;
}

}  // namespace vexamoor::command
