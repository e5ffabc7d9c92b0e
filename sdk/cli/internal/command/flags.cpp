// Common flags: legacy option scoping before the parse, resolution and
// precedence after it, and the route classes that both consult.
#include "command/flags.h"

#include <algorithm>

#include "clierr/clierr.h"
#include "text/text.h"

namespace vexamoor::command {
namespace {

// Joins the words with single spaces, so {"workspace", "clone"} gives "workspace clone", the form
// the route comparisons below expect.
std::string join(const std::vector<std::string_view>& words) {
    std::string out;
    for (auto w : words) {
        if (!out.empty()) out += ' ';
        out.append(w);
    }
    return out;
}

// A null environment reads every variable as empty, the same as an unset variable.
std::string env_get(const Environment* env, std::string_view name) { return env ? env->get(name) : std::string(); }

// Usage errors are public invalid-argument errors.
errs::Error usage(errs::Message message) { return clierr::NewPublic(clierr::kInvalidArgument, std::move(message)); }

}  // namespace

// Only values with depth 0 are copied; others leave the CommonFlags defaults. opt fills an
// optional only for a set value, so an unset --timeout stays absent, and boolean is true only for
// the exact text "true".
CommonFlags common_flags(const ParseContext& parsed) {
    CommonFlags f;
    auto text = [&](std::string_view name, std::string& out) {
        if (const Value* v = parsed.flag(name); v && v->depth == 0) out = v->text;
    };
    auto opt = [&](std::string_view name, std::optional<std::string>& out) {
        if (const Value* v = parsed.flag(name); v && v->depth == 0 && v->set) out = v->text;
    };
    auto boolean = [&](std::string_view name, bool& out) {
        if (const Value* v = parsed.flag(name); v && v->depth == 0) out = v->text == "true";
    };
    text("result-schema", f.result_schema);
    text("error-format", f.error_format);
    text("grammar", f.grammar);
    text("profile", f.profile_name);
    text("workspace", f.workspace_ref);
    text("output", f.output);
    boolean("no-input", f.no_input);
    opt("timeout", f.timeout);
    opt("deadline", f.deadline);
    text("workspace-policy", f.workspace_policy);
    boolean("all-workspaces", f.all_workspaces);
    boolean("version", f.show_version);
    return f;
}

// Any text other than "canonical", including an empty one, selects the legacy grammar.
Grammar grammar_of(std::string_view grammar_text) {
    return grammar_text == "canonical" ? Grammar::kCanonical : Grammar::kLegacy;
}

// Walks argv once before the real parse, following the command tree through non-flag tokens,
// taking the legacy options (--check, -o/--output on download leaves, update --version) into the
// scope, rewriting --no-link as --link, and forwarding every other token.
errs::Result<ScopedArguments> scope_legacy_options(std::span<const std::string> args, const Node& root,
                                                   const Environment* environment) {
    ScopedArguments out;
    LegacyOptionScope& scope = out.scope;
    // The environment gives the starting grammar; a --grammar on the line overrides it.
    scope.grammar = env_get(environment, "VEXAMOOR_GRAMMAR");
    std::vector<const Node*> nodes{&root};
    std::vector<std::string_view> names;
    const std::size_t n = args.size();
    for (std::size_t i = 0; i < n; ++i) {
        const std::string& tok = args[i];
        // Everything from "--" on, the "--" included, is forwarded untouched and scanning stops.
        if (tok == "--") {
            out.args.insert(out.args.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
            break;
        }
        std::string_view name = tok, value;
        bool has_value = false;
        // "-oout.csv" splits into name "-o" and value "out.csv"; a bare "-o" has size 2 and is not
        // split, and "--x=y" splits at its first '='.
        if (tok.starts_with("-o") && !tok.starts_with("--") && tok.size() > 2) {
            name = std::string_view(tok).substr(0, 2);
            value = std::string_view(tok).substr(2);
            has_value = true;
        } else if (auto eq = tok.find('='); eq != std::string::npos) {
            name = std::string_view(tok).substr(0, eq);
            value = std::string_view(tok).substr(eq + 1);
            has_value = true;
        }
        // Built before the token is handled, so the route names only the command words seen so
        // far.
        const std::string route = join(names);

        // --grammar is recorded but not consumed: it falls through and is forwarded, and its
        // separate value is forwarded after it by the flag lookup below.
        if (name == "--grammar") {
            if (has_value) {
                scope.grammar = std::string(value);
            } else if (i + 1 < n) {
                scope.grammar = args[i + 1];
            }
        } else if (name == "--check" && (names.empty() || route == "version")) {
            bool check = true;
            if (has_value) {
                auto b = parse_bool(value);
                if (!b) return errs::make("--check requires true or false; use vexamoor version --check");
                check = *b;
            }
            scope.version_check = check;
            scope.version_check_supplied = true;
            continue;
        } else if (route == "workspace clone" && name == "--no-link") {
            bool no_link = true;
            if (has_value) {
                auto b = parse_bool(value);
                if (!b) return errs::make("--no-link requires true or false; use vexamoor workspace clone --help");
                no_link = *b;
            }
            out.args.push_back(no_link ? "--link=false" : "--link=true");
            continue;
        } else if ((download_destination(nodes.back()->leaf) && (name == "--output" || name == "-o")) ||
                   (route == "update" && name == "--version")) {
            std::string taken;
            if (has_value) {
                taken = std::string(value);
            } else {
                if (i + 1 >= n || args[i + 1] == "--")
                    return errs::make("option " + errs::outside(std::string(name)) + " requires an argument");
                taken = args[++i];
            }
            if (route == "update") {
                scope.update_version = std::move(taken);
            } else {
                scope.file_destination = std::move(taken);
                scope.file_destination_supplied = true;
            }
            continue;
        }

        // Anything not consumed above goes to the parser as typed.
        out.args.push_back(tok);
        // On a download route, records whether --output-file's value is empty, attached or as the
        // next token, so "--output-file=" sets the flag; the next token itself is forwarded below.
        if (scope.file_download_route && name == "--output-file") {
            if (has_value) {
                scope.file_output_empty = value.empty();
            } else if (i + 1 < n) {
                scope.file_output_empty = args[i + 1].empty();
            }
        }
        // A non-bool flag without an attached value takes the next token with it, so that value is
        // never mistaken for a command word; unknown flags take nothing.
        if (tok.starts_with("-")) {
            const Flag* f = lookup_flag(nodes, name);
            if (f && f->kind != Kind::kBool && !has_value && i + 1 < n) {
                out.args.push_back(args[++i]);
            }
            continue;
        }
        // The first child matching the token is entered: names gets the child's own name while
        // route_words keeps the typed token, and file_download_route follows each step down. A
        // token that matches no child changes nothing.
        for (const Node& child : nodes.back()->children) {
            if (!child.matches(tok)) continue;
            nodes.push_back(&child);
            names.push_back(child.name);
            scope.route_words.push_back(tok);
            scope.file_download_route = download_destination(nodes.back()->leaf);
            break;
        }
    }
    return out;
}

errs::Status resolve_common_flags(const ParseContext& parsed, CommonFlags& flags, const ResolutionFacts& facts,
                                  const Environment* environment) {
    // 1, 2: budgets.
    if (flags.deadline) {
        // The deadline is trimmed before parsing, and zero or negative durations are refused along
        // with unparseable ones.
        auto d = text::parse_duration(text::trim_space(*flags.deadline));
        if (!d || d.value() <= text::Duration::zero())
            return usage("--deadline must be a positive duration such as 90s or 5m");
    }
    if (flags.timeout) {
        auto t = positive_duration(*flags.timeout);
        if (!t) return t.error();
    }
    // 3: profile.
    flags.profile_explicit = parsed.explicit_flag("profile");
    // The environment's profile applies only when --profile was neither typed nor given a value.
    if (!flags.profile_explicit && flags.profile_name.empty()) flags.profile_name = facts.environment_profile;

    const Leaf* leaf = parsed.leaf();
    const std::string route = command_route(parsed);
    const bool workspace_given = parsed.explicit_flag("workspace");
    const bool linked = flags.workspace_policy == "linked";

    // 4: the two Workspace variables must agree where they apply.
    const std::string env_workspace = env_get(environment, "VEXAMOOR_WORKSPACE");
    const std::string env_workspace_id = env_get(environment, "VEXAMOOR_WORKSPACE_ID");
    // The agreement check applies to leaves that use the environment fallback, or to
    // Workspace-scoped leaves under the linked policy, and only when neither --all-workspaces nor
    // --workspace was typed and both variables are set.
    const bool agreement = consumes_workspace_fallback(leaf) || (linked && consumes_workspace_flag(leaf));
    if (agreement && !flags.all_workspaces && !workspace_given && !env_workspace.empty() &&
        !env_workspace_id.empty() && env_workspace != env_workspace_id) {
        return usage("VEXAMOOR_WORKSPACE and VEXAMOOR_WORKSPACE_ID disagree; set one Workspace value");
    }
    // 5: the Workspace id variable as the last environment fallback.
    if (flags.workspace_ref.empty() && !workspace_given) flags.workspace_ref = env_workspace_id;

    // The checks run in order: leaf support, then the --workspace conflict, then the sandbox
    // refusal; only after all pass is the Workspace cleared so the listing spans every Workspace.
    if (flags.all_workspaces) {
        // 6: aggregate scope.
        if (!aggregate_workspace_list(leaf))
            return usage(route + " does not support --all-workspaces; use a Workspace-filterable list command");
        if (workspace_given) return usage("--all-workspaces conflicts with --workspace");
        if (facts.sandbox)
            return clierr::NewPublic(clierr::kPermissionDenied, "bound Sandbox credentials cannot select --all-workspaces");
        flags.workspace_ref.clear();
    } else if (linked && consumes_workspace_flag(leaf) && flags.workspace_ref.empty() && !workspace_given &&
               facts.has_checkout_link) {
        // 7: the linked policy selects the checkout's Workspace.
        flags.workspace_ref = facts.checkout_link_workspace;
    }

    // 8: positional conflicts.
    for (const Value& v : parsed.values) {
        // Only positional arguments typed on the command line are compared, and only against a
        // flag that was also typed.
        if (!v.arg || v.source != Source::kCommandLine) continue;
        if (v.arg->name == "workspace" && workspace_given && v.text != flags.workspace_ref)
            return usage(route + ": positional Workspace conflicts with --workspace");
        const bool profile_positional =
            (v.arg->name == "profile" && route == "auth switch") ||
            (v.arg->name == "name" && (route == "profile show" || route == "profile use" || route == "profile delete"));
        if (profile_positional && flags.profile_explicit && v.text != flags.profile_name)
            return usage(route + ": positional profile conflicts with --profile");
    }

    // 9: routes that cannot run without a Workspace.
    if (workspace_required(leaf) && flags.workspace_ref.empty()) return usage(route + ": --workspace is required");
    return errs::ok();
}

std::string command_route(const ParseContext& parsed) { return parsed.route(); }

// Does nothing unless all is set; otherwise the first typed name, in the order given, produces an
// invalid-argument error.
errs::Status validate_all_options(const ParseContext& parsed, bool all, std::span<const std::string_view> names) {
    if (!all) return errs::ok();
    for (auto name : names)
        if (parsed.explicit_flag(name))
            return clierr::New(clierr::kInvalidArgument,
                               "--all cannot be combined with --" + errs::outside(std::string(name)));
    return errs::ok();
}

bool explicit_flag(const ParseContext& parsed, std::string_view name) { return parsed.explicit_flag(name); }

// An unparseable --timeout falls back here without error; positivity is enforced separately by
// positive_duration.
text::Duration operation_budget(const CommonFlags& flags, text::Duration fallback) {
    if (!flags.timeout) return fallback;
    auto d = text::parse_duration(text::trim_space(*flags.timeout));
    return d ? d.value() : fallback;
}

errs::Result<text::Duration> positive_duration(std::string_view value) {
    auto d = text::parse_duration(text::trim_space(value));
    if (!d || d.value() <= text::Duration::zero())
        return usage("--timeout must be a positive duration such as 90s or 5m");
    return d.value();
}

// Each predicate tests one bit of the leaf's scope mask and is false for a null leaf.
bool consumes_workspace_flag(const Leaf* leaf) { return leaf && (leaf->scope & kWorkspaceScoped); }
bool consumes_workspace_fallback(const Leaf* leaf) { return leaf && (leaf->scope & kEnvAgreement); }
bool aggregate_workspace_list(const Leaf* leaf) { return leaf && (leaf->scope & kAggregateList); }

bool operation_timeout_leaf(const Leaf* leaf) { return leaf && (leaf->scope & kOperationTimeout); }

bool workspace_required(const Leaf* leaf) { return leaf && (leaf->scope & kWorkspaceRequired); }

bool download_destination(const Leaf* leaf) { return leaf && (leaf->scope & kDownloadDestination); }

}  // namespace vexamoor::command
