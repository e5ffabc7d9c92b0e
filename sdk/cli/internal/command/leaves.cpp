// Running the selected leaf through the run operation its Leaf carries.
#include "command/leaves.h"

#include "clierr/clierr.h"

namespace vexamoor::command {
namespace {

// Each entry expands to the address of the Leaf object named k<id>, in the order VX_COMMAND_LEAVES
// lists them. leaf_of finds a leaf by position, so an entry's index is taken to be its LeafId's
// numeric value.
constexpr const Leaf* kLeaves[] = {
#define VX_LEAF_ADDRESS_(id, record) &k##id,
    VX_COMMAND_LEAVES(VX_LEAF_ADDRESS_)
#undef VX_LEAF_ADDRESS_
};

}  // namespace

const Leaf& leaf_of(LeafId id) { return *kLeaves[static_cast<std::size_t>(id)]; }

errs::Status run_leaf(RuntimeContext& runtime, const Services& services, const ParseContext& options) {
    const Leaf* leaf = options.leaf();
    // A parse that selected no leaf fails with an invalid-argument error, and nothing is run.
    if (leaf == nullptr) return clierr::NewPublic(clierr::kInvalidArgument, "a command is required");
    // A bound leaf without a run function gets the unsupported error from not_available, not a
    // call through null.
    if (leaf->run == nullptr) return not_available(options);
    return leaf->run(runtime, services, options);
}

errs::Error not_available(const ParseContext& options) { return not_available(std::string_view(options.route())); }

errs::Error not_available(std::string_view route) {
    // With route "workspace git-credential" the text is "vexamoor workspace git-credential: this
    // command is not available in this build". An empty route drops the space, giving "vexamoor:
    // ...".
    return clierr::NewPublic(clierr::kUnsupported, "vexamoor" +
                                                       errs::outside((route.empty() ? "" : " " + std::string(route))) +
                                                       ": this command is not available in this build");
}

// Walks kLeaves in table order. The result is empty when every leaf has a run function.
std::vector<LeafId> unavailable_leaves() {
    std::vector<LeafId> out;
    for (const Leaf* leaf : kLeaves) {
        if (leaf->run == nullptr) out.push_back(leaf->id);
    }
    return out;
}

}  // namespace vexamoor::command
