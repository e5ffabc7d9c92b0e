// The completion leaves: the embedded scripts, written as they were built.
#include "command/completion_commands.h"

namespace vexamoor::command {

constexpr Leaf kCompletionBash =
    make_leaf<kCompletionBashFields, run_completion_bash>({LeafId::kCompletionBash, "completionBashCommand"});
constexpr Leaf kCompletionZsh =
    make_leaf<kCompletionZshFields, run_completion_zsh>({LeafId::kCompletionZsh, "completionZshCommand"});
constexpr Leaf kCompletionFish =
    make_leaf<kCompletionFishFields, run_completion_fish>({LeafId::kCompletionFish, "completionFishCommand"});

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
