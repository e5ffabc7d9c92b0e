/*
 * Maps retired command spellings to their current ones and builds the deprecation notice.
 * grammar_replacement tries the exact entries of a fixed table first, then renames of a whole
 * command group that keep the remaining words, then drops a leading "lake" and looks up the rest
 * again. warn_legacy_grammar writes the notice only when a replacement exists.
 * canonical_syntax_route separately tells whether a route sits under one of four nouns.
 */
#include "command/grammar.h"

#include <array>
#include <utility>

namespace vexamoor::command {

namespace {

// Whole-spelling matches, tried before the group renames: "run view" must be listed here because
// the group rule alone would turn it into "execution view" instead of "execution show".
constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kReplacements = {{
    {"config list", "profile list"},
    {"sql", "query"},
    {"file ls", "file list"},
    {"file get", "file download"},
    {"file put", "file upload"},
    {"table ls", "table list"},
    {"member", "workspace member"},
    {"credential grants", "--grammar canonical credential grant list CREDENTIAL"},
    {"credential revoke", "--grammar canonical credential grant delete CREDENTIAL WORKSPACE"},
    {"billing grants", "billing grant list"},
    {"agent view", "agent show"},
    {"execution view", "execution show"},
    {"run view", "execution show"},
    {"job view", "execution show"},
    {"workspace settings", "workspace update"},
    {"workspace whoami", "context"},
    {"user remove", "user deactivate"},
    {"function deploy", "function commit"},
    {"member list", "workspace member list --workspace WORKSPACE"},
    {"member add", "workspace member add USER --workspace WORKSPACE --access-level LEVEL"},
    {"member remove", "workspace member remove USER --workspace WORKSPACE"},
    {"member transfer-owner", "workspace member promote USER --workspace WORKSPACE"},
}};

}  // namespace

std::string grammar_replacement(std::string_view typed) {
    for (const auto& [from, to] : kReplacements) {
        if (typed == from) return std::string(to);
    }
    // Group renames swap only the first word and keep the rest, e.g. "job list" becomes "execution
    // list".
    for (const auto& [group, now] : std::array<std::pair<std::string_view, std::string_view>, 3>{
             {{"run", "execution"}, {"job", "execution"}, {"runtime", "function"}}}) {
        if (typed == group) return std::string(now);
        // The blank check keeps "runtime" out of the "run" group: for "runtime deploy" the
        // character after "run" is "t", so only the runtime entry matches.
        if (typed.starts_with(group) && typed.size() > group.size() && typed[group.size()] == ' ') {
            return std::string(now) + std::string(typed.substr(group.size()));
        }
    }
    // "lake" alone has no single successor, so the text names all three.
    if (typed == "lake") return "query, table, or file";
    // Drops "lake " and retries on the rest: "lake sql" gives "query", while "lake table list" has
    // no entry, so the rest "table list" itself is the replacement.
    if (typed.starts_with("lake ")) {
        const std::string_view rest = typed.substr(5);
        std::string r = grammar_replacement(rest);
        return r.empty() ? std::string(rest) : r;
    }
    // Empty means the spelling is current, which callers treat as "no notice".
    return {};
}

std::string deprecated_spelling_notice(std::string_view spelling, std::string_view replacement) {
    return "Deprecated spelling " + std::string(spelling) + "; use " + std::string(replacement) +
           ". Legacy remains available for two subsequent stable releases and at least 30 days; removal requires an "
           "announced breaking release.\n";
}

// Nothing is written for a current spelling, and the ok status is returned.
errs::Status warn_legacy_grammar(iox::Writer& errors, std::string_view typed) {
    const std::string r = grammar_replacement(typed);
    if (r.empty()) return {};
    return errors.write(deprecated_spelling_notice(typed, r));
}

bool canonical_syntax_route(std::string_view route, bool has_children) {
    // A route counts when it continues past one of these nouns after a blank, e.g. "billing plan
    // list" but not "billing planx"; the bare noun counts only when has_children is set.
    for (std::string_view noun : {"credential grant", "lakehouse schema", "billing plan", "billing usage"}) {
        if (route.starts_with(noun) && route.size() > noun.size() && route[noun.size()] == ' ') return true;
        if (route == noun && has_children) return true;
    }
    return false;
}

}  // namespace vexamoor::command
