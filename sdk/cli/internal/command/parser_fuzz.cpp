// Fuzzes legacy option scoping, the parser under both grammars and common flag
// resolution with arbitrary command lines (words separated by NUL bytes).
// fuzz-sources: sdk/cli/internal/command/parser.cpp sdk/cli/internal/command/tree.cpp sdk/cli/internal/command/flags.cpp sdk/cli/internal/uuid/uuid.cpp sdk/cli/internal/errs/error.cpp sdk/cli/internal/errs/syserr.cpp sdk/cli/internal/clierr/clierr.cpp sdk/cli/internal/text/text.cpp
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "command/flags.h"
#include "command/parser.h"
#include "command/tree.h"

// The command groups define most leaf records beside their run functions,
// which pull in every service; the fuzzer links only the parser and the tree.
// Weak stand-ins fill the records tree.cpp does not define itself, so those
// leaves parse without their own flags; tree.cpp's definitions win the link.
namespace vexamoor::command {
#define VX_FUZZ_LEAF_(id, record) [[gnu::weak]] const Leaf k##id{LeafId::k##id, record};
VX_COMMAND_LEAVES(VX_FUZZ_LEAF_)
#undef VX_FUZZ_LEAF_
}  // namespace vexamoor::command

namespace {

class NoEnvironment final : public vexamoor::command::Environment {
public:
    std::string get(std::string_view name) const override {
        return name == "VEXAMOOR_WORKSPACE" ? std::string("a") : std::string();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vexamoor::command;
    std::vector<std::string> args;
    std::string word;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(data[i]);
        }
    }
    args.push_back(word);
    NoEnvironment env;
    ParseOptions options;
    options.environment = &env;
    options.home = "/home/fuzz";
    options.working_directory = "/work";
    auto scoped = scope_legacy_options(args, root_command(Grammar::kLegacy), &env);
    const std::vector<std::string>& input = scoped.ok() ? scoped->args : args;
    for (Grammar g : {Grammar::kLegacy, Grammar::kCanonical}) {
        ParseContext c = parse(root_command(g), std::span<const std::string>(input), options);
        (void)c.route();
        (void)c.typed_route();
        if (!c.error && !c.help) {
            CommonFlags flags = common_flags(c);
            (void)resolve_common_flags(c, flags, ResolutionFacts{}, &env);
        }
    }
    return 0;
}
