// The completion command group: `completion bash|zsh|fish` print a script
// that was generated from the command tree at build time and embedded.
#pragma once

#include <array>
#include <string_view>

#include "command/leaf.h"

namespace vexamoor::command {

// The three scripts as built into the executable (see app/CMakeLists.txt).
struct CompletionScripts {
    std::string_view bash;
    std::string_view zsh;
    std::string_view fish;
};

struct completionBashCommand {};
struct completionZshCommand {};
struct completionFishCommand {};
inline constexpr std::array<Field<completionBashCommand>, 0> kCompletionBashFields{};
inline constexpr std::array<Field<completionZshCommand>, 0> kCompletionZshFields{};
inline constexpr std::array<Field<completionFishCommand>, 0> kCompletionFishFields{};

// Each writes its whole script in one write on standard output; the output
// format does not apply.
errs::Status run_completion_bash(RuntimeContext& rt, const CompletionScripts& scripts, completionBashCommand);
errs::Status run_completion_zsh(RuntimeContext& rt, const CompletionScripts& scripts, completionZshCommand);
errs::Status run_completion_fish(RuntimeContext& rt, const CompletionScripts& scripts, completionFishCommand);

}  // namespace vexamoor::command
