// Worked examples for every route's help: a plain example and the same command
// written for scripts and agents, derived from the command tree and a small
// table of realistic values, rendered as shell lines a user can paste.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vexamoor::command {

struct CommandExample {
    std::string purpose;
    std::vector<std::string> arguments;  // the words after the executable name
    std::string stdin_file;              // fed to standard input; empty for none

    // The command line as typed: "vexamoor", then each word, single-quoted
    // unless it is made only of letters, digits and _ . / : @ = + -.
    std::string shell() const;
    friend bool operator==(const CommandExample&, const CommandExample&) = default;
};

// One word quoted for a POSIX shell when it needs it.
std::string shell_word(std::string_view word);

// A plausible value for a parameter (name as declared, with hyphens); enums is
// the declared allowed values separated by commas, or empty.
std::string example_value(std::string_view name, std::string_view route, std::string_view enums);

// What the examples of a route read from the command tree.
struct ExampleShape {
    std::string route;  // canonical route (the noun's for a default "execute" verb)
    bool noun = false;  // has children, none named "execute"
    struct Param {
        std::string name;
        std::string enums;
    };
    std::vector<Param> required_args;   // in declaration order
    std::vector<Param> required_flags;  // the node's own, in declaration order
    bool has_yes = false;               // the node or an ancestor has --yes
    bool has_all = false;               // ... has --all
    std::uint8_t scope = 0;             // the leaf's LeafScope bits
};

std::vector<CommandExample> examples_for(const ExampleShape& shape);

// Values the examples share with other help texts.
inline constexpr std::string_view kExampleHost = "vexamoor.example.com";
inline constexpr std::string_view kExampleEmail = "ada@example.com";
inline constexpr std::string_view kExampleUUID = "11111111-1111-4111-8111-111111111111";

}  // namespace vexamoor::command
