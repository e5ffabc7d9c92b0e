// The probes of one diagnosis and Diagnose itself: what each probe reads or
// calls, and the Check it gives. Nothing here writes, refreshes or repairs.
#include <algorithm>
#include <exception>
#include <mutex>

#include "clierr/clierr.h"
#include "domains/doctor/doctor.h"
#include "domains/doctor/proto.h"
#include "domains/doctor/python.h"
#include "text/text.h"

namespace vexamoor::doctor {

namespace {

// The whole diagnosis runs under this one deadline. The per-probe limits below are carved out of
// it.
constexpr auto kDiagnosticBudget = std::chrono::seconds(45);
// Limits the one shared Workspace selection, whichever probe asks first.
constexpr auto kSelectionLimit = std::chrono::seconds(5);
constexpr auto kListingLimit = std::chrono::seconds(5);
// At most this many Connections are probed. Any more are counted, reported and left out.
constexpr std::size_t kMaxConnections = 20;

// A single shared error instance. isBudgetExhausted matches it with errs::is, which is how
// selection failures caused by time are told apart from real ones.
const errs::Error& budgetExhausted() {
    static const errs::Error& e = errs::immortal(errs::make("diagnostic observation budget exhausted"));
    return e;
}

// Stands in for a dependency left null, so each probe reports a plain error instead of
// dereferencing it.
errs::Error absent(std::string_view what) {
    return clierr::New(clierr::kUnsupported, errs::outside(std::string(what)) + " is not available in this build");
}

Check make(std::string status, std::string detail, std::string remedy = "") {
    Check c;
    c.Status = std::move(status);
    c.Detail = std::move(detail);
    c.Remedy = std::move(remedy);
    return c;
}

// The finding for a failed call, or the budget check once the context ended.
Check failed(const ctx::Context& c, Check finding) { return c.done() ? BudgetCheck() : std::move(finding); }

// The once-only Workspace selection of a diagnosis.
class SharedSelection {
public:
    // Holds a copy of the diagnosis budget context, so the selection's own timeout is derived from
    // it whichever probe runs first.
    SharedSelection(workspace::Selector* selector, ctx::Context budget, std::string reference, std::string profile)
        : selector_(selector),
          budget_(std::move(budget)),
          reference_(std::move(reference)),
          profile_(std::move(profile)) {}

    // The selection, computed by the first asker; a crash is raised in each asker.
    const errs::Result<workspace::Selection>& get() {
        // Concurrent probes block here until the first one finishes, so Select runs at most once
        // per diagnosis.
        std::call_once(once_, [this] {
            try {
                compute();
            } catch (...) {
                // The exception is stored rather than left to escape call_once. Otherwise answer_
                // would stay empty and later callers would dereference nothing.
                crash_ = std::current_exception();
            }
        });
        // Every caller sees the same crash, not only the one that computed.
        if (crash_) std::rethrow_exception(crash_);
        return *answer_;
    }
    int calls() const { return calls_; }

private:
    void compute() {
        // Derived from the budget, so the selection ends at 5 s or when the 45 s budget ends,
        // whichever is first.
        const ctx::Context c = budget_.with_timeout(kSelectionLimit);
        ++calls_;
        auto got = selector_ == nullptr ? errs::Result<workspace::Selection>(absent("Workspace selection"))
                                        : selector_->Select(c, reference_, profile_, false);
        // Whatever Select returned, a context that has ended turns the answer into the budget
        // error, so callers report the budget check.
        if (c.done()) got = budgetExhausted();
        c.cancel();
        // Stored before call_once completes, so every later get() finds a value.
        answer_.emplace(std::move(got));
    }

    workspace::Selector* selector_;
    ctx::Context budget_;
    std::string reference_;
    std::string profile_;
    std::once_flag once_;
    std::exception_ptr crash_;
    std::optional<errs::Result<workspace::Selection>> answer_;
    int calls_ = 0;
};

bool isBudgetExhausted(const errs::Error& e) { return errs::is(e, budgetExhausted()); }

std::string orPlaceholder(const std::string& s, const char* placeholder) { return s.empty() ? placeholder : s; }

}  // namespace

// Keeps only the outcome of the git call, dropping its value.
errs::Status NativeGitOf::VerifyRemote(const ctx::Context& c, const std::string& root, const std::string& url) {
    auto r = g_.VerifyRemote(c, root, url);
    if (!r.ok()) return r.error();
    return errs::ok();
}

// Copies the two git flags into the doctor's own type.
errs::Result<HelperConfiguration> NativeGitOf::InspectHelper(const ctx::Context& c, const std::string& root,
                                                             const std::string& url) {
    VX_ASSIGN_OR_RETURN(const git::HelperConfiguration h, g_.InspectHelper(c, root, url));
    return HelperConfiguration{h.Configured, h.UseHTTPPath};
}

// One diagnosis: the request, the Workspace reference and the shared selection.
struct Service::Run {
    const Dependencies& d;
    const Request& req;
    std::string reference;
    std::string install_url;
    // Shared by reference, so the workspace, git_helper and connections probes reuse one
    // selection.
    SharedSelection& selection;

    // Later conditions override earlier ones: an unavailable credential replaces the ok finding,
    // and a pending login replaces both. The inspection data is attached whatever the status.
    Check profile(const ctx::Context& c) const {
        const std::string remedy = "Run vexamoor auth status; sign in yourself with vexamoor auth login if needed.";
        if (d.Auth == nullptr) return failed(c, make("error", "Could not inspect the selected profile or stored credential.", remedy));
        auto [inspection, err] = d.Auth->InspectLocal(c, req.Profile);
        if (err) return failed(c, make("error", "Could not inspect the selected profile or stored credential.", remedy));
        const std::string expiry =
            inspection.ExpiresAt ? "expires " + inspection.ExpiresAt->rfc3339() : std::string("expiry unknown");
        Check check = make("ok", "Profile " + inspection.Profile + ": " + inspection.CredentialKind + ", " + expiry +
                                     "; local metadata only.");
        if (inspection.CredentialStatus != "available") {
            check = make("error", "Stored credential is missing, expired, or being replaced.", remedy);
        }
        if (inspection.PendingLogin) {
            check = make("error", "A device login is pending or has expired; stored credentials have not been replaced.",
                         "Run vexamoor auth status to resume, or vexamoor auth login to restart an expired authorization.");
        }
        check.Data = inspection;
        return check;
    }

    // A session bound to a Workspace with no shared user ID is not verified here; the Workspace
    // and Connection probes cover it.
    Check authentication(const ctx::Context& c) const {
        auto session = d.Auth == nullptr ? errs::Result<auth::Session>(absent("authentication"))
                                         : d.Auth->ResolveForInspection(c, req.Profile);
        if (!session.ok()) {
            return failed(c, make("error", "Live issuer, identity, Tenant or checkout verification failed.",
                                  "Run vexamoor auth status; doctor does not refresh credentials or complete pending logins."));
        }
        if (!session->BoundWorkspaceID.empty() && session->SharedUserID.empty()) {
            return make("skipped", "Injected credentials are verified by the selected Workspace and Connection endpoints.");
        }
        return make("ok", "Live identity and Tenant authority verified with the current credential.");
    }

    // Works from the checkout scope already discovered and makes no calls. The binding data is
    // attached on every path.
    Check checkout(const ctx::Context&) const {
        const Scope& s = d.Scope;
        Checkout data;
        if (!s.Root.empty()) data.Root = s.Root;
        if (s.Link) data.WorkspaceID = s.Link->WorkspaceID;
        data.Linked = s.Link.has_value();
        data.Injected = !s.BoundWorkspace.empty();
        Check check = make("ok", "Local checkout binding is present; live authority is checked separately.");
        if (!s.Root.empty() && s.Link) {
            check.Detail = "Checkout " + s.Root + " is linked to Workspace " + s.Link->WorkspaceID + ".";
        }
        // Order matters: a discovery error wins over being outside a checkout, which wins over a
        // missing link.
        if (s.DiscoveryError) {
            check = make("error", "The current checkout context could not be inspected.",
                         "Move to an accessible directory and run vexamoor workspace status.");
        } else if (s.Root.empty()) {
            check = make("skipped", "Outside a Workspace checkout.");
        } else if (!s.Link) {
            check = make("warn", "The checkout is not linked to a Workspace.",
                         "Run vexamoor workspace link <workspace> after configuring its canonical Git remote.");
        }
        check.Data = data;
        return check;
    }

    // With no reference, the shared selection is never asked, so no Select call is made.
    Check workspace(const ctx::Context&) const {
        if (reference.empty()) return make("skipped", "No Workspace selected; use --workspace outside a linked checkout.");
        const auto& sel = selection.get();
        if (!sel.ok() && isBudgetExhausted(sel.error())) return BudgetCheck();
        if (!sel.ok()) {
            return make("error", "The selected Workspace could not be verified against live authority.",
                        "Run vexamoor workspace show <workspace> --profile <profile> and check the selected context.");
        }
        Check check = make("ok", "Live authority verified for Workspace " + sel->WorkspaceID + ".");
        check.Data = std::map<std::string, std::string>{{"workspace_id", sel->WorkspaceID}};
        return check;
    }

    Check git(const ctx::Context& c) const {
        auto v = d.Git == nullptr ? errs::Result<std::string>(absent("git")) : d.Git->Version(c);
        if (!v.ok()) {
            return failed(c, make("error", "Git 2.49 or newer is required for ordinary Workspace Git authentication.",
                                  "Install Git 2.49 or newer and ensure git is on PATH."));
        }
        Check check = make("ok", "Git " + *v + " supports Workspace credential authentication.");
        check.Data = std::map<std::string, std::string>{{"version", *v}};
        return check;
    }

    // Needs both a checkout and a reference. It then resolves the Workspace repository, checks the
    // checkout remote against its clone URL and inspects the helper configuration, each step
    // failing to the same finding.
    Check gitHelper(const ctx::Context& c) const {
        if (d.Scope.Root.empty() || reference.empty()) {
            return make("skipped", "Git helper inspection needs a checkout and selected Workspace.");
        }
        const Check failure = make("error", "Could not verify the checkout's canonical Git remote and helper configuration.",
                                   "Run vexamoor workspace doctor; use vexamoor auth setup-git to repair authentication.");
        const auto& sel = selection.get();
        if (!sel.ok()) return isBudgetExhausted(sel.error()) ? BudgetCheck() : failed(c, failure);
        // The repository and git ports are checked here because, unlike Auth, they are not
        // replaced by absent().
        if (d.Repositories == nullptr || d.Git == nullptr) return failed(c, failure);
        auto repo = d.Repositories->WorkspaceRepo(c, sel->Session.Host, sel->Session.Token, sel->WorkspaceID);
        if (!repo.ok()) return failed(c, failure);
        // A repository belonging to another Workspace is a definite failure, so the budget check
        // never replaces it.
        if (repo->WorkspaceID != sel->WorkspaceID) return failure;
        if (auto st = d.Git->VerifyRemote(c, d.Scope.Root, repo->CloneURL); !st.ok()) return failed(c, failure);
        auto helper = d.Git->InspectHelper(c, d.Scope.Root, repo->CloneURL);
        if (!helper.ok()) return failed(c, failure);
        // Starts as the failure and becomes ok only when the helper is both configured and
        // path-scoped. The helper data is attached either way.
        Check check = failure;
        if (helper->Configured && helper->UseHTTPPath) {
            check = make("ok", "Canonical remote and path-scoped VexaMoor helper are configured; the helper was not executed.");
        }
        check.Data = *helper;
        return check;
    }

    Check connections(const ctx::Context& c) const {
        // Used only for remedy text, so remedies always show a Workspace placeholder if none was
        // given.
        const std::string ws = orPlaceholder(reference, "<workspace>");
        if (reference.empty()) {
            return make("skipped", "No Workspace selected for Connection health probes.",
                        "Use --workspace and optionally --connection to select health probes.");
        }
        // A warning marked incomplete with an empty result set, stored both as Data and in the
        // shared pointer the caller reads.
        auto empty_incomplete = [](std::string detail, std::string remedy) {
            Check check = make("warn", std::move(detail), std::move(remedy));
            check.incomplete = true;
            auto results = std::make_shared<ConnectionResults>();
            check.Data = *results;
            check.connections = results;
            return check;
        };
        const auto& sel = selection.get();
        // Time has run out either during selection or before listing began; health is reported as
        // unknown, not as failed.
        if ((!sel.ok() && isBudgetExhausted(sel.error())) || c.done()) {
            return empty_incomplete(
                "Workspace discovery did not complete within the diagnostic budget; Connection health is unknown.",
                "Retry Workspace inspection, then select a smaller set of Connections.");
        }
        if (!sel.ok()) {
            return make("error", "Could not verify the selected Workspace for Connection inspection.",
                        "Run vexamoor workspace show " + ws + ".");
        }
        // Listing gets at most 5 s of what remains of the budget.
        const ctx::Context listing = c.with_timeout(kListingLimit);
        auto listed = d.Connections == nullptr
                          ? errs::Result<std::vector<ports::Connection>>(absent("Connection inspection"))
                          : d.Connections->ListForInspection(listing, *sel);
        // The end of the listing context is noted before cancel() releases it.
        const bool listing_ended = listing.done();
        listing.cancel();
        if (listing_ended) {
            return empty_incomplete("Connection discovery did not complete within the diagnostic budget; health is unknown.",
                                    "Run vexamoor connection list --workspace " + ws +
                                        ", then use repeatable --connection refs for a smaller diagnostic run.");
        }
        if (!listed.ok()) {
            return make("error", "Could not list the selected Workspace's Connections.",
                        "Run vexamoor connection list --workspace " + ws + ".");
        }

        // Explicit --connection refs are used as given; otherwise every listed Connection ID is
        // probed.
        std::vector<std::string> refs = req.Connections;
        if (refs.empty()) {
            for (const auto& conn : *listed) refs.push_back(conn.ID);
        }
        std::sort(refs.begin(), refs.end());
        auto results = std::make_shared<ConnectionResults>();
        results->Total = int64_t(refs.size());
        results->Complete = refs.size() <= kMaxConnections;
        const bool over = refs.size() > kMaxConnections;
        // Sorting first makes the kept subset stable. For 23 refs, Total is 23, Complete is false
        // and the first 20 in byte order are probed.
        if (over) refs.resize(kMaxConnections);

        std::string status = over ? "warn" : "ok";
        std::vector<Probe> nested;
        for (const std::string& ref : refs) {
            // Each nested probe gets 5000 ms. sel and listed are captured by reference, which
            // holds because they outlive the inner Inspect call.
            nested.push_back(Probe{ref, false, Duration(5000), [this, ref, &sel, &listed, ws](const ctx::Context& pc) {
                                       return connection(pc, ref, *sel, *listed, ws);
                                   }});
        }
        const Report inner = Inspect(c, false, nested);
        bool unknown_health = false;
        bool nested_incomplete = false;
        // Status only rises: any error makes the whole check an error, and a warning lifts ok to
        // warn. A warning that is not merely incomplete means a Connection's health is unknown.
        for (const Check& n : inner.Checks) {
            if (!n.Complete) results->Complete = false;
            results->Checks.push_back(n);
            if (n.Status == "error") status = "error";
            if (n.Status == "warn") {
                if (status == "ok") status = "warn";
                if (!n.incomplete) unknown_health = true;
            }
            if (n.incomplete) nested_incomplete = true;
        }
        Check check = make(status, "Connection probes completed without provider response bodies.");
        // Detail precedence: no refs, then any error, then unknown health, then incompleteness;
        // otherwise the generic text stays.
        if (refs.empty()) {
            check.Detail = "No Connections configured in the selected Workspace.";
        } else if (status == "error") {
            check.Detail = "One or more Connection health probes failed.";
            check.Remedy = "Inspect the failed Connection checks; run vexamoor connection test <ref> --probe provider --workspace " +
                           ws + " to diagnose each failure.";
        } else if (unknown_health) {
            check.Detail = "One or more Connections have unknown authentication health.";
            check.Remedy = "Inspect the individual Connection checks and their recovery guidance.";
        } else if (nested_incomplete) {
            check.Detail = "Connection health inspection is incomplete.";
        }
        // Appended with a leading space to whatever detail and remedy were chosen above.
        if (over) {
            check.Detail += " Only the first " + std::to_string(kMaxConnections) + " of " + std::to_string(results->Total) +
                            " Connections were selected.";
            check.Remedy += " Use repeatable --connection refs to inspect the remaining Connections.";
        }
        if (nested_incomplete) {
            check.Detail += " Some probes did not complete within the diagnostic budget or were cancelled; their health is unknown.";
            check.Remedy += " Retry incomplete probes in a smaller diagnostic run, or use vexamoor connection test <ref> --probe provider --workspace " +
                            ws + ".";
        }
        // The remedy may start empty, as when the aggregate was ok, so the appended text would
        // lead with a space. Trimming removes it.
        check.Remedy = text::trim_space(check.Remedy);
        // Being cut off at the limit counts as incomplete, just as timed-out probes do.
        check.incomplete = nested_incomplete || over;
        check.unverified = unknown_health || !results->Complete;
        check.Data = *results;
        check.connections = results;
        return check;
    }

    Check connection(const ctx::Context& c, const std::string& ref, const workspace::Selection& sel,
                     const std::vector<ports::Connection>& listed, const std::string& ws) const {
        // Resolves the ref against the already listed Connections, so nothing is fetched again per
        // ref.
        auto matched = connection::MatchConnection(listed, ref);
        if (!matched.ok()) {
            const int code = clierr::ExitCode(matched.error());
            // Exit codes 2 and 4 give a warning marked unverified; any other resolution failure is
            // an error.
            Check check = make(code == 2 || code == 4 ? "warn" : "error",
                               "The Connection ref could not be resolved in the selected Workspace.",
                               "Run vexamoor connection list --workspace " + ws + " and choose an unambiguous ref.");
            check.unverified = check.Status == "warn";
            return check;
        }
        return inspectConnection(c, sel, *matched);
    }

    // d.Connections is non-null here, since listing could only succeed through it. Each probe
    // allows the provider 4 s.
    Check inspectConnection(const ctx::Context& c, const workspace::Selection& sel, const ports::Connection& conn) const {
        const connection::ProbeRequest probe{conn.ID, req.Profile, sel.WorkspaceID, req.Bucket,
                                             std::chrono::seconds(4)};
        auto report = d.Connections->ProbeForInspection(c, probe, sel, conn);
        // Once the context has ended, only a definite failure survives: an identified, unhealthy
        // report that, when configured, has at least one observed status outside 200 to 299.
        // Anything else becomes the budget check.
        if (c.done()) {
            // A late answer counts only as a definite failure.
            bool definite = report.ok() && !report->ConnectionID.empty() && report->Healthy.has_value() &&
                            !*report->Healthy;
            if (definite && report->Configured) {
                definite = std::any_of(report->Probes.begin(), report->Probes.end(),
                                       [](const connection::ProbeObservation& o) {
                                           return o.Status.has_value() && (*o.Status < 200 || *o.Status > 299);
                                       });
            }
            if (!definite) return BudgetCheck();
        }
        const std::string remedy = "Run vexamoor connection test " + conn.ID + " --probe provider --workspace " +
                                   orPlaceholder(sel.WorkspaceID, "<workspace>") + "; add --bucket for S3.";
        // Starts as unknown health. A failed call with exit code 2 keeps the warning; any other
        // failed call is an error.
        Check check = make("warn", "Connection authentication health is unknown.", remedy);
        if (!report.ok()) {
            if (clierr::ExitCode(report.error()) != 2) {
                check = make("error", "Connection probe or authority verification failed.", remedy);
            }
        } else {
            if (!report->Configured) {
                check = make("error", "Connection is unconfigured or its probe failed.", remedy);
            } else if (report->Connected && report->AuthVerified && report->Healthy == std::optional<bool>(true)) {
                check = make("ok", "Fresh authenticated Connection probe succeeded.");
            } else if (report->Healthy == std::optional<bool>(false)) {
                check = make("error", "Connection is unconfigured or its probe failed.", remedy);
            }
            check.Data = *report;
        }
        // Only warnings are unverified; ok and error findings are definite.
        check.unverified = check.Status == "warn";
        return check;
    }

    Check toolchain(const ctx::Context& c) const {
        // An override engine is never executed, so the result is always a warning marked
        // unverified.
        if (d.Scope.BuildOverride) {
            Check check = make("warn",
                               "An explicit standalone Build engine overrides the managed cache; its runtime tools were not executed or verified.",
                               "Inspect VEXAMOOR_WORKSPACE_BUILD and this host's pinned toolchain.");
            check.unverified = true;
            return check;
        }
        const std::string attention = "The managed Build toolchain needs attention.";
        const std::string repair =
            "Run vexamoor toolchain doctor; use vexamoor toolchain repair to prepare its exact signed cache.";
        // Outside a checkout a toolchain problem is only a warning; inside one it is an error.
        const std::string level = d.Scope.Root.empty() ? "warn" : "error";
        // Without a toolchain inspector (a build that has no managed toolchain
        // cache yet) nothing can be verified: the toolchain needs attention.
        if (d.Toolchains == nullptr) return make(level, attention, repair);
        const BuildToolchainReport report = d.Toolchains->Doctor(c);
        // An interrupted validation is reported as running out of time, not as an unhealthy
        // toolchain.
        if (report.DiagnosticCode == "toolchain_validation_interrupted") return BudgetCheck();
        Check check = make("ok", "Managed Build toolchain " + report.CLIVersion + " (" + report.OS + "/" + report.Arch +
                                     "): " + report.State + ".");
        if (!report.Healthy) check = make(level, attention, repair);
        check.Data = report;
        return check;
    }

    // Reports the build's own version data; no call is made.
    Check version(const ctx::Context&) const {
        const version::Info& v = d.Version;
        Check check = make("ok", "CLI " + v.Version + ", source " + v.Source + " (" + v.OS + "/" + v.Arch + ").");
        check.Data = v;
        return check;
    }

    // A newer stable release turns the finding into a warning whose remedy is the upgrade command.
    // An unsupported platform replaces everything with an error.
    Check latest(const ctx::Context& c) const {
        auto result = d.Releases == nullptr ? errs::Result<release::CheckResult>(absent("the release check"))
                                            : d.Releases->Check(c);
        if (!result.ok()) {
            return failed(c, make("error", "Could not verify the latest stable CLI release.",
                                  "Run vexamoor version --check to inspect signed release metadata."));
        }
        Check check = make("ok", "Installed " + result->Installed + "; signed stable release " + result->Latest + ".");
        if (result->UpgradeAvailable == std::optional<bool>(true)) {
            check.Status = "warn";
            check.Remedy = result->UpgradeCommand;
        }
        // Checked last, so it overrides the upgrade warning.
        if (result->Status == "unsupported_platform") {
            check = make("error", "The latest signed release does not support this platform.",
                         "Use a supported CLI platform; no upgrade artifact is available for this target.");
        }
        check.Data = *result;
        return check;
    }
};

// Runs every probe through Inspect under one 45 s context and cancels that context before
// returning.
Report Service::Diagnose(const ctx::Context& parent, const Request& req) const {
    const ctx::Context c = parent.with_timeout(kDiagnosticBudget);
    const Dependencies& d = dependencies;
    // Python mode runs only the Python probe and skips the Workspace resolution below.
    if (req.Python) {
        ports::FileTree* files = d.PythonFiles;
        const std::string root = d.Scope.Root;
        Report r = Inspect(c, req.Offline, {Probe{"python", false, Duration(0), [files, root](const ctx::Context& pc) {
                                                      return InspectPython(pc, root, files);
                                                  }}});
        c.cancel();
        return r;
    }
    // Reference precedence: the --workspace flag, then the Workspace bound to injected
    // credentials, then the linked checkout's Workspace ID.
    std::string reference = req.Workspace;
    if (reference.empty()) reference = d.Scope.BoundWorkspace;
    if (reference.empty() && d.Scope.Link) reference = d.Scope.Link->WorkspaceID;

    // Built once per diagnosis and shared by reference, so the workspace, git_helper and
    // connections probes trigger at most one Select.
    SharedSelection selection(d.Workspaces, c, reference, req.Profile);
    const Run run{d, req, reference, proto_install_url, selection};
    // Probes capture this pointer to the stack-local run, which stays valid only while Inspect
    // runs within this call.
    const Run* r = &run;
    // Turns a Run member into a Probe with its ID, network flag and duration in milliseconds.
    auto probe = [r](std::string id, bool network, int ms, Check (Run::*fn)(const ctx::Context&) const) {
        return Probe{std::move(id), network, Duration(ms), [r, fn](const ctx::Context& pc) { return (r->*fn)(pc); }};
    };
    // Copied into locals so the proto lambda captures plain values, not members of d.
    ports::FileOpener* files = d.Files;
    ports::ProcessRunner* processes = d.Processes;
    const std::string root = d.Scope.Root;
    const std::string install_url = run.install_url;
    // Probe IDs and order as listed here. git_helper and toolchain get 10000 ms and connections
    // 35000 ms, which leaves its nested 5000 ms probes room inside the 45 s budget.
    const std::vector<Probe> probes{
        probe("profile", false, 0, &Run::profile),
        probe("authentication", true, 0, &Run::authentication),
        probe("checkout", false, 0, &Run::checkout),
        probe("workspace", true, 0, &Run::workspace),
        probe("git", false, 0, &Run::git),
        probe("git_helper", true, 10000, &Run::gitHelper),
        probe("connections", true, 35000, &Run::connections),
        probe("toolchain", false, 10000, &Run::toolchain),
        Probe{"proto", false, Duration(0),
              [=](const ctx::Context& pc) { return InspectProto(pc, root, files, processes, install_url); }},
        probe("version", false, 0, &Run::version),
        probe("latest", true, 0, &Run::latest),
    };
    // The Offline flag of the request is passed through to Inspect with the full probe list.
    Report report = Inspect(c, req.Offline, probes);
    c.cancel();
    return report;
}

}  // namespace vexamoor::doctor
