/*
 * Runs a single command line and turns it into an exit status. The grammar is chosen first, then
 * the arguments are scoped and parsed against that tree. Help, a noun typed without a verb, and
 * parse errors are each answered before any service is completed. For a runnable command, the
 * missing services are built when needed, the common flags are resolved, and --timeout and
 * --deadline become context deadlines. Deprecation notices follow, then exactly one leaf runs. Its
 * error is mapped through present_failure, which writes either the legacy text or a JSON document.
 */
#include "command/application.h"

#include <vector>

#include "clierr/clierr.h"
#include "command/exit.h"
#include "command/failure_context.h"
#include "command/grammar.h"
#include "domains/auth/auth.h"
#include "command/help.h"
#include "command/leaves.h"
#include "command/reference.h"
#include "command/cli_commands.h"
#include "text/text.h"

namespace vexamoor::command {

// Defined out of line because the header only forward-declares auth::Runtime. Returns null while
// the auth service is absent.
const auth::Runtime* bound_service(const Services& s, std::type_identity<auth::Runtime>) {
    return s.auth ? &s.auth->runtime : nullptr;
}

namespace {

// Concatenation without "literal" + std::string temporaries, which g++ 12
// at -O3 misreports as overlapping copies.
template <class... Parts>
std::string cat(const Parts&... parts) {
    // Each part must convert to std::string_view. For example, cat("a", s, "b") appends the three
    // parts in order.
    std::string s;
    (s.append(std::string_view(parts)), ...);
    return s;
}

// substr clamps at the end of s, so an s shorter than p compares unequal.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }


// A parse failure that means a noun was typed without a verb.
bool missing_verb(const ParseContext& pc) {
    // Only a ParseError with one of the two "expected" messages can count as a missing verb.
    const auto* pe = errs::as<ParseError>(pc.error);
    if (pe == nullptr) return false;
    const std::string msg = pe->message();
    if (!starts_with(msg, "expected one of ") && !starts_with(msg, "expected \"")) return false;
    // The selected node must have children, so a leaf is never treated as a noun.
    if (!pc.selected().has_children()) return false;
    if (canonical_route(pc.nodes) == "add") return false;
    // The noun was the last word typed: anything after it, a flag included,
    // makes this an ordinary usage error.
    for (auto it = pc.path.rbegin(); it != pc.path.rend(); ++it) {
        // Scans from the end for the last command word. For `vexamoor app`, remaining is 0, so the
        // result is true. For `vexamoor app --x`, remaining is 1, so it is false.
        if (it->type == Element::kCommand) return it->remaining == 0;
    }
    return false;
}

// The parser's own report of a refused command line, for the legacy
// presentation. The error line is redacted like every legacy error text.
std::string usage_report(const ParseContext& pc, const FailureContext& fc) {
    // Secrets are redacted first. Then every control byte, a newline included, becomes a space, so
    // the error stays on one line.
    std::string text = fc.redact_secrets(errs::text(pc.error));
    for (char& c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 32 || u == 127) c = ' ';
    }
    const std::string route = canonical_route(pc.nodes);
    // With an empty route the hint reads `Run "vexamoor --help"`, without a doubled space.
    return cat(usage_line(pc.nodes), "\nRun \"vexamoor", route.empty() ? "" : " ", route,
               " --help\" for more information.\n\nvexamoor: error: ", text, "\n");
}

// The four retained leaves whose syntax the grammar switches, with the
// spelling and replacement their notice prints.
struct SwitchableLeaf {
    std::string_view route, spelling, replacement;
};
// run_context prints these notices only in the legacy grammar, and only for the route that
// matches.
constexpr SwitchableLeaf kSwitchable[] = {
    {"credential grant", "credential grant CREDENTIAL WORKSPACE",
     "--grammar canonical credential grant create CREDENTIAL WORKSPACE"},
    {"lakehouse schema", "lakehouse schema LAKEHOUSE", "--grammar canonical lakehouse schema show LAKEHOUSE"},
    {"billing plan", "billing plan", "--grammar canonical billing plan show"},
    {"billing usage", "billing usage", "--grammar canonical billing usage list"},
};

}  // namespace

// env_ falls back to the application's own process_env_ when no environment is given.
Application::Application(iox::Reader& input, int input_fd, iox::Writer& output, iox::Writer& errors,
                         Services services, const Environment* environment)
    : input_(input, input_fd),
      output_(output),
      errors_(errors),
      services_(std::move(services)),
      env_(environment ? environment : &process_env_) {
    // A silent default lets the help path call notice() without a null check.
    if (!services_.update_notices) services_.update_notices = std::make_shared<SilentUpdateNotices>();
}

int Application::run_context(const ctx::Context& process, std::span<const std::string> raw) {
    std::vector<std::string> args(raw.begin(), raw.end());
    // Computed before the empty-args substitution, so no arguments at all still counts as bare
    // help.
    const bool bare_help = args.empty() || (args.size() == 1 && (args[0] == "--help" || args[0] == "-h"));
    if (args.empty()) args = {"--help"};

    // The grammar is fixed before parsing: the legacy tree unless the command
    // line (or VEXAMOOR_GRAMMAR) selects the canonical one.
    const Node* root = &root_command(Grammar::kLegacy);
    // Scoping runs against the legacy tree first. Only a successful scope that selects the
    // canonical grammar is redone against the canonical tree. A failed scope stays legacy and is
    // reported at once.
    auto scoped = scope_legacy_options(args, *root, env_);
    if (scoped.ok() && grammar_of(scoped->scope.grammar) == Grammar::kCanonical) {
        root = &root_command(Grammar::kCanonical);
        scoped = scope_legacy_options(args, *root, env_);
    }

    // fc carries the held secrets so that every failure presentation can redact them.
    FailureContext fc = inspect_failure_context(args, *root, *env_);
    fc.held = services_.secrets.get();
    const FailureStreams streams{output_, errors_, services_.release_version};
    bool stdout_used = false;
    if (!scoped.ok()) return present_failure(streams, scoped.error(), /*usage=*/true, stdout_used, fc);
    const LegacyOptionScope& scope = scoped->scope;
    HelpOptions help_options;
    if (scope.file_download_route) {
        help_options.output_help_override = kDownloadOutputHelp;
        help_options.output_placeholder_override = "PATH";
    }

    ParseOptions parse_options;
    parse_options.environment = env_;
    const ParseContext pc = parse(*root, scoped->args, parse_options);

    if (pc.help) {
        if (auto st = write_reference_help(output_, pc.nodes, help_options); !st.ok()) {
            return present_failure(streams, st.error(), false, stdout_used, fc);
        }
        // The update notice follows only bare help in table output. It goes to the error stream,
        // and a failed write is ignored.
        if (bare_help && pc.text("output") == "table") {
            auto [notice, announce] = services_.update_notices->notice(process);
            if (announce) {
                (void)errors_.write("A new VexaMoor CLI version is available.\nRun `vexamoor update` to update from " +
                                    notice.current_version + " to " + notice.available_version + ".\n");
            }
        }
        return 0;
    }

    if (pc.error) {
        // A noun typed without a verb prints that noun's help. The help is a JSON or YAML document
        // only when JSON errors are on and the format is json or yaml. The exit status is then 0
        // under JSON errors, otherwise 2.
        if (missing_verb(pc)) {
            errs::Status st;
            if (fc.json_errors() && (fc.output_format == "json" || fc.output_format == "yaml")) {
                st = write_noun_help_document(output_, fc.output_format, pc.nodes);
            } else {
                st = write_reference_help(output_, pc.nodes, help_options);
            }
            if (!st.ok()) {
                stdout_used = true;
                return present_failure(streams, st.error(), false, stdout_used, fc);
            }
            return fc.json_errors() ? 0 : 2;
        }
        // Without JSON errors or agent result v1, the parser's own report and the legacy notice
        // are printed, and the status is 2.
        if (!fc.json_errors() && !fc.agent_result_v1()) {
            (void)errors_.write(usage_report(pc, fc));
            legacy_error_notice(errors_, fc);
            return 2;
        }
        return present_failure(streams, pc.error, /*usage=*/true, stdout_used, fc);
    }

    // Wrapping output lets fail() record whether anything was already written to standard output.
    ObservedOutput observed(output_);
    RuntimeContext rc{.flags = common_flags(pc),
                      .context = process,
                      .operation_context = std::nullopt,
                      .overall_context = std::nullopt,
                      .input = input_,
                      .output = observed,
                      .errors = errors_,
                      .file_destination = scope.file_destination,
                      .file_destination_supplied = scope.file_destination_supplied,
                      .file_output_empty = scope.file_output_empty,
                      .update_version = scope.update_version,
                      .version_check = scope.version_check,
                      .release_version = services_.release_version};
    auto fail = [&](const errs::Error& err, bool usage) {
        stdout_used = observed.started();
        return present_failure(streams, err, usage, stdout_used, fc);
    };

    // The root (--version without its check) and the leaves that say so run
    // on what the wiring made at once; everything else needs the rest first.
    const Leaf* selected = pc.leaf();
    // The root without --check, and leaves whose unwired predicate holds, run on the initial
    // wiring. Every other command completes the services first, before the flags resolve against
    // services_.facts.
    const bool unwired =
        !scope.version_check &&
        (!pc.command_selected() || (selected != nullptr && selected->unwired != nullptr && selected->unwired(pc)));
    if (!unwired) complete_services();

    if (auto st = resolve_common_flags(pc, rc.flags, services_.facts, env_); !st.ok()) return fail(st.error(), false);
    if (rc.flags.all_workspaces) rc.context = auth::WithAggregateWorkspaceScope(rc.context);

    const std::string route = pc.route();
    // An operation-scoped leaf reads --timeout itself through operation_budget. Only other leaves
    // get it as a context deadline, tagged kOperation for the mapping near the end.
    const bool operation_scoped = operation_timeout_leaf(pc.leaf());
    if (rc.flags.timeout && !operation_scoped) {
        // Checked by the common flags; an unparsable value cannot reach here.
        const auto d = text::parse_duration(text::trim_space(*rc.flags.timeout));
        if (d.ok()) {
            rc.context = rc.context.with_timeout(*d, command_timeout(CommandTimeout::kOperation));
            rc.operation_context = rc.context;
        }
    }
    if (rc.flags.deadline) {
        // When both flags are set, the deadline context derives from the timeout context.
        const auto d = text::parse_duration(text::trim_space(*rc.flags.deadline));
        if (d.ok()) {
            rc.context = rc.context.with_timeout(*d, command_timeout(CommandTimeout::kOverall));
            rc.overall_context = rc.context;
        }
    }
    // Released on every return path: nothing outlives the command.
    struct Release {
        RuntimeContext& rc;
        // Cancels the contexts made above, even when the leaf fails or the function returns early.
        ~Release() {
            if (rc.overall_context) rc.overall_context->cancel();
            if (rc.operation_context) rc.operation_context->cancel();
        }
    } release{rc};
    // Plain reads of standard input (--values-from -, --input -, a git
    // credential request) end with the command: Ctrl-C, SIGTERM, a deadline.
    input_.bind(rc.context);

    // Deprecation notices are advisory, so failures to write them are ignored.
    if (explicit_flag(pc, "workspace-policy") && rc.flags.workspace_policy == "legacy") {
        (void)errors_.write(
            "Deprecated: --workspace-policy legacy; use linked or select --workspace/--all-workspaces. Legacy defaults "
            "remain for two subsequent stable releases and at least 30 days, until an announced breaking release.\n");
    }
    if (rc.flags.timeout && operation_scoped && !rc.flags.deadline) {
        (void)errors_.write(
            "Deprecated: operation-scoped --timeout; use --deadline for one overall budget. Legacy timing remains for "
            "two subsequent stable releases and at least 30 days, until an announced breaking release.\n");
    }
    // --check is allowed only with --version at the root or with the version command.
    if (scope.version_check_supplied &&
        !((rc.flags.show_version && !pc.command_selected()) || route == "version")) {
        return fail(clierr::NewPublic(clierr::kInvalidArgument,
                                      "--check requires --version or the version command; use vexamoor version --check"),
                    true);
    }
    if (!rc.flags.show_version && !pc.command_selected()) {
        return fail(clierr::NewPublic(clierr::kInvalidArgument, "a command is required"), true);
    }

    // A failed write of the legacy-grammar warning returns its exit code directly, without the
    // failure presentation.
    if (auto st = warn_legacy_grammar(errors_, pc.typed_route()); !st.ok()) return clierr::ExitCode(st.error());
    errs::Status result;
    const Leaf* leaf = pc.leaf();
    bool notice_failed = false;
    if (grammar_of(rc.flags.grammar) == Grammar::kLegacy && leaf != nullptr) {
        for (const auto& s : kSwitchable) {
            if (route != s.route) continue;
            // A failed notice write becomes the result, and the leaf is not run.
            if (auto st = errors_.write(deprecated_spelling_notice(s.spelling, s.replacement)); !st.ok()) {
                result = st;
                notice_failed = true;
            }
        }
    }
    if (!notice_failed) {
        result = run_selected(rc, pc);
    }
    if (result.ok()) return 0;

    errs::Error err = result.error();
    // A status the leaf asked for is returned as it is. Under JSON errors, a nonzero status also
    // gets an error document.
    if (const auto* pe = errs::as<ProcessExit>(err)) {
        const int status = pe->status();
        if (fc.json_errors() && status != 0) {
            write_error_document(streams, fc.operation_document(err, status), observed.started(), fc);
        }
        return status;
    }
    // Names which budget expired. The operation context is checked first, then the overall one,
    // then the caller's context. For example, `--deadline 5s` without --timeout finds no operation
    // context, sees kOverall and reports the overall timeout. If nothing matches, the default
    // stays kOperation.
    if (errs::is(err, ctx::DeadlineExceeded())) {
        auto kind_of = [](const std::optional<ctx::Context>& c) -> int {
            if (!c) return -1;
            const auto* t = errs::as<CommandTimeout>(c->cause());
            return t ? t->kind() : -1;
        };
        int kind = CommandTimeout::kOperation;
        if (kind_of(rc.operation_context) == CommandTimeout::kOperation) kind = CommandTimeout::kOperation;
        else if (kind_of(rc.overall_context) == CommandTimeout::kOverall) kind = CommandTimeout::kOverall;
        else if (errs::is(process.err(), ctx::DeadlineExceeded())) kind = CommandTimeout::kCaller;
        err = command_timeout(kind);
    }
    return fail(err, false);
}

void Application::complete_services() {
    // complete is moved out and cleared before the call, so later command lines never run it
    // again.
    if (!services_.complete) return;
    auto complete = std::move(services_.complete);
    services_.complete = nullptr;
    complete(services_);
}

errs::Status Application::run_selected(RuntimeContext& rc, const ParseContext& pc) {
    // The root with --version reports as the version command does.
    if (!pc.command_selected()) return run_version(rc, services_.releases, versionCommand{});
    return run_leaf(rc, services_, pc);
}

}  // namespace vexamoor::command
