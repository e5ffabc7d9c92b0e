// The cli commands: the build's identity and the verified release check, the
// self-update, the offline documentation topics and the push-rejection
// catalogue.
#include "command/cli_commands.h"

#include <chrono>

#include "clierr/clierr.h"
#include "command/tree_tables.h"
#include "domains/docs/docs.h"
#include "domains/release/release.h"
#include "domains/version/version.h"
#include "presentation/renderer.h"
#include "text/text.h"
#include "workspace-model/rejection/rejection.h"

namespace vexamoor::command {

// ---- the tree's entries ----
namespace {
using namespace tables;

constexpr Flag kVersionFlags[] = {
    {.name = "check", .help = "Compare with the verified stable release through a five-second signed check.",
     .kind = K::kBool}};
// The channel is optional text limited to the listed values; run_update treats it as unset unless
// typed.
constexpr Flag kUpdateFlags[] = {
    {.name = "channel", .help = "Release channel to update from: ${enum}.", .kind = K::kOptText,
     .enums = "stable,beta,nightly"}};
constexpr Arg kDocsArgs[] = {{.name = "topic", .help = "Topic to read; omit to list the topics.", .required = false}};
constexpr Flag kDocsFlags[] = {
    {.name = "raw", .help = "Print the document's Markdown unchanged, whatever the output format.", .kind = K::kBool}};
constexpr Arg kExplainArgs[] = {{.name = "code", .help = "Push rejection code, such as git_ref_not_allowed."}};
}  // namespace

// The version (its --check, taken out before parsing, needs the wired release
// service), the documentation and the rejection catalogue answer from what
// the executable embeds.
constexpr Leaf kVersion = unwired_when(
    make_leaf<kVersionFields, run_version>({LeafId::kVersion, "versionCommand", {}, kVersionFlags}), always_unwired);
// Unlike version, docs and explain, update is not marked always_unwired.
constexpr Leaf kUpdate = make_leaf<kUpdateFields, run_update>({LeafId::kUpdate, "updateCommand", {}, kUpdateFlags});
constexpr Leaf kDocs = unwired_when(
    make_leaf<kDocsFields, run_docs>({LeafId::kDocs, "docsCommand", kDocsArgs, kDocsFlags}), always_unwired);
constexpr Leaf kExplain = unwired_when(
    make_leaf<kExplainFields, run_explain>({LeafId::kExplain, "explainCommand", kExplainArgs}), always_unwired);

// ---- run functions ----
namespace {

// Used only for non-table formats; the table forms are written by hand below.
presentation::Renderer renderer(RuntimeContext& rt) { return presentation::Renderer{rt.output, rt.flags.output}; }
bool table(const RuntimeContext& rt) { return rt.flags.output == presentation::kTable; }

// Writes each piece in turn; the first failed write ends the output.
errs::Status write_lines(iox::Writer& out, std::initializer_list<std::string> pieces) {
    // Stops at the first failed write and returns its status; later pieces are not written.
    for (const auto& p : pieces) VX_RETURN_IF_ERROR(out.write(p));
    return {};
}

errs::Status write_check(iox::Writer& out, const release::CheckResult& r) {
    VX_RETURN_IF_ERROR(write_lines(out, {"Installed: " + r.Installed + " (source " + r.Source + ")\n",
                                         "Latest stable: " + r.Latest + " (source " + r.LatestSource + ")\n",
                                         "Status: " + r.Status + "\n", "Platform: " + r.Platform + "\n"}));
    // An empty upgrade command gets its own sentence instead of a blank "Upgrade command:" line.
    VX_RETURN_IF_ERROR(out.write(r.UpgradeCommand.empty() ? std::string("No signed upgrade is available for this platform.\n")
                                                          : "Upgrade command: " + r.UpgradeCommand + "\n"));
    // Installation details are optional; without them the report ends after the upgrade line.
    if (!r.Installation) return {};
    const ports::Installation& in = *r.Installation;
    VX_RETURN_IF_ERROR(write_lines(out, {"Executable: " + in.Executable + "\n", "Installation: " + in.Status + "\n"}));
    for (const auto& c : in.Candidates) {
        VX_RETURN_IF_ERROR(out.write("PATH: " + c.Path + " -> " + c.Target + " (" + c.Kind + ")\n"));
    }
    for (const auto& h : in.Hints) VX_RETURN_IF_ERROR(out.write(h + "\n"));
    return {};
}

struct TopicRecord {
    std::string Topic;
    std::string Content;
    // The second names are the keys under which JSON and YAML render these fields.
    VX_FIELDS(TopicRecord, VX_F(Topic, "topic"), VX_F(Content, "content"))
};

struct TopicsRecord {
    std::vector<std::string> Topics;
    VX_FIELDS(TopicsRecord, VX_F(Topics, "topics"))
};

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    // Separator only between items: {"a","b","c"} gives "a, b, c", and an empty list gives "".
    for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i];
    return out;
}

}  // namespace

errs::Status run_version(RuntimeContext& rt, const Releases& releases, versionCommand cmd) {
    // Either the parsed flag or the runtime's version_check asks for the signed check; with
    // neither, only the embedded build identity is printed and no release service is needed.
    if (!cmd.check && !rt.version_check) {
        const version::Info info = version::Service().Current();
        if (!table(rt)) return renderer(rt).value(info);
        return rt.output.write("vexamoor " + info.Version + " (source " + info.Source + ", " + info.OS + "/" +
                               info.Arch + ", " + info.Toolchain + ")\n");
    }
    // Both a release configuration and a service are required before the network is contacted.
    if (!releases.configured || !releases.service) {
        return clierr::NewPublic(clierr::kNetwork, "version check unavailable; use a signed CLI release");
    }
    // The check is bounded at five seconds; the derived context is cancelled once Check returns so
    // its deadline does not outlive the call.
    const ctx::Context limited = rt.context.with_timeout(std::chrono::seconds(5));
    auto result = releases.service->Check(limited);
    limited.cancel();
    // Wrapped as a network failure, keeping the underlying error's text.
    if (!result.ok()) return clierr::New(clierr::kNetwork, "version check failed: " + errs::text(result.error()));
    if (!table(rt)) return renderer(rt).value(*result);
    return write_check(rt.output, *result);
}

errs::Status run_update(RuntimeContext& rt, const Releases& releases, updateCommand cmd) {
    // The version comes from the runtime context, not the record, so the conflict with a typed
    // --channel is checked here before anything else.
    if (!rt.update_version.empty() && cmd.channel) {
        return clierr::NewPublic(clierr::kInvalidArgument, "choose either --version or --channel, not both");
    }
    // Without release configuration the service's own configuration check
    // refuses the update with a plain error; without a service there is no
    // installer either.
    if (!releases.service) return errs::make("current executable path or installer is unavailable");
    const release::Selection selection{.Version = rt.update_version,
                                       .Channel = rt.update_version.empty() ? cmd.channel.value_or("") : ""};
    VX_ASSIGN_OR_RETURN(release::Result r, releases.service->Update(rt.context, selection));
    if (!table(rt)) return renderer(rt).value(r);
    return rt.output.write("Updated vexamoor from " + r.PreviousVersion + " to " + r.Version + " (source " +
                           r.SourceCommit + ").\n");
}

errs::Status run_docs(RuntimeContext& rt, const docs::Service& documentation, docsCommand cmd) {
    // The topic list is read even when a topic is asked for, so a not-found error can name every
    // available topic.
    VX_ASSIGN_OR_RETURN(std::vector<std::string> topics, documentation.Topics());
    if (!cmd.topic) {
        if (!table(rt)) return renderer(rt).value(TopicsRecord{topics});
        VX_RETURN_IF_ERROR(rt.output.write("Available topics:\n"));
        for (const auto& t : topics) VX_RETURN_IF_ERROR(rt.output.write("  - " + t + "\n"));
        return rt.output.write("\nRun `vexamoor docs <topic>` to read one.\n");
    }
    VX_ASSIGN_OR_RETURN(std::optional<std::string> doc, documentation.Read(*cmd.topic));
    if (!doc) {
        return clierr::New(clierr::kNotFound, "no doc for " + text::quote(*cmd.topic) + ". Available: " + joined(topics));
    }
    // --raw writes the Markdown plus a newline whatever the format; table output writes it
    // unchanged, and other formats wrap it with its topic.
    if (cmd.raw) return rt.output.write(*doc + "\n");
    if (table(rt)) return rt.output.write(*doc);
    return renderer(rt).value(TopicRecord{*cmd.topic, *doc});
}

errs::Status run_explain(RuntimeContext& rt, explainCommand cmd) {
    // An unknown code returns no value, and the error then lists every known code.
    const std::optional<rejection::Rejection> r = rejection::Explain(cmd.code);
    if (!r) {
        return clierr::New(clierr::kNotFound, "unknown rejection code " + text::quote(cmd.code) +
                                                  ". Available codes: " + joined(rejection::Codes()));
    }
    if (!table(rt)) return renderer(rt).value(*r);
    return rt.output.write(r->Message + "\n");
}

}  // namespace vexamoor::command
