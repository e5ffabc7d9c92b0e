// The completion leaves: the embedded scripts, written as they were built.
#include "command/completion_commands.h"

namespace vexamoor::command {

// Every shell start runs one of these: they write embedded bytes before the
// wiring builds the services.
constexpr Leaf kCompletionBash = unwired_when(
    make_leaf<kCompletionBashFields, run_completion_bash>({LeafId::kCompletionBash, "completionBashCommand"}),
    always_unwired);
constexpr Leaf kCompletionZsh = unwired_when(
    make_leaf<kCompletionZshFields, run_completion_zsh>({LeafId::kCompletionZsh, "completionZshCommand"}),
    always_unwired);
constexpr Leaf kCompletionFish = unwired_when(
    make_leaf<kCompletionFishFields, run_completion_fish>({LeafId::kCompletionFish, "completionFishCommand"}),
    always_unwired);

errs::Status run_completion_bash(RuntimeContext& rt, const CompletionScripts& scripts, completionBashCommand) {
    return rt.output.write(scripts.bash);
}

errs::Status run_completion_zsh(RuntimeContext& rt, const CompletionScripts& scripts, completionZshCommand) {
    return rt.output.write(scripts.zsh);
}

errs::Status run_completion_fish(RuntimeContext& rt, const CompletionScripts& scripts, completionFishCommand) {
    return rt.output.write(scripts.fish);
}

}  // namespace vexamoor::command
