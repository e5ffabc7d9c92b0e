// Checkouts: finding the root that the working directory lies in, and the
// link file .vexamoor/link.json that binds a checkout to its Workspace (a
// linked git worktree uses its main checkout's link).

#include <cerrno>
#include <vector>

#include "clierr/clierr.h"
#include "domains/profile/profile.h"
#include "domains/profile/records.h"
#include "errs/syserr.h"
#include "text/text.h"

namespace vexamoor::profile {
namespace {

// The JSON form of link.json. tenant, tenant_id and host are dropped when empty. workspace,
// profile and version are always written, so an empty profile appears as "".
struct LinkRecord {
    std::string workspace;
    std::string tenant;
    std::string tenant_id;
    std::string profile;
    std::string host;
    int version = 0;
    VX_FIELDS(LinkRecord, VX_F(workspace, "workspace"), VX_F(tenant, "tenant", json::kOmitEmpty),
              VX_F(tenant_id, "tenant_id", json::kOmitEmpty), VX_F(profile, "profile"),
              VX_F(host, "host", json::kOmitEmpty), VX_F(version, "version"))
};

// Used as the subject of every Inspection error. The resulting message starts "could not inspect
// Workspace link for checkout" followed by the quoted path.
constexpr std::string_view kLinkSubject = "Workspace link for checkout";

}  // namespace

// Walks up from start and returns the first directory holding a .vexamoor or .git entry of any
// type. Lstat is used, so a worktree's .git file counts. An empty start, or reaching the root with
// no marker, returns "" with no error. Any Lstat error other than not-exist stops the search with
// an error.
errs::Result<std::string> Store::FindWorkspaceRoot(const std::string& start) {
    if (start.empty()) return std::string();
    std::string dir = start;
    // A relative start is joined to the working directory before cleaning, so "a/b" from /x
    // becomes /x/a/b.
    if (dir[0] != '/') {
        auto cwd = files_->WorkingDirectory();
        if (!cwd.ok()) return errs::wrap_prefix("resolve current directory", cwd.error());
        dir = *cwd + "/" + dir;
    }
    // Cleaning drops a trailing slash, so "repo/a/b/" finds the same root as "repo/a/b".
    dir = text::clean_path(dir);
    while (true) {
        // Both markers are tried at each level before moving up, so the nearest directory wins.
        // For example, repo/a/.vexamoor beats repo/.git when starting from repo/a/b.
        for (const char* marker : {".vexamoor", ".git"}) {
            // At the root, the path is built directly to avoid producing "//.git".
            auto info = files_->Lstat(dir == "/" ? std::string("/") + marker : dir + "/" + marker);
            if (info.ok()) return dir;
            if (!errs::is_not_exist(info.error())) return errs::wrap_prefix("inspect Workspace root", info.error());
        }
        const std::string up = text::parent_path(dir);
        // The parent of the root is the root itself, which ends the walk.
        if (up == dir) return std::string();
        dir = up;
    }
}

// Follows a worktree's ".git" file ("gitdir: <dir>") and that dir's commondir file to the main
// .git directory, and returns that directory's parent. Example: wt/.git holds "gitdir:
// ../main/.git/worktrees/wt" and commondir holds "../..", which gives main/.git and so main. A
// .git directory, a missing prefix or commondir, a last component other than .git, or a result
// equal to checkout all give nullopt.
std::optional<std::string> Store::mainCheckout(const std::string& checkout) {
    auto git = files_->ReadFile(checkout + "/.git");
    if (!git.ok()) return std::nullopt;
    const std::string content = text::trim_space(*git);
    // rfind at position 0 is a prefix test. The 7 on the next line is the length of "gitdir:".
    if (content.rfind("gitdir:", 0) != 0) return std::nullopt;
    // The gitdir is joined to the checkout, so a relative value resolves from the worktree.
    const std::string gitdir = text::join_path(checkout, text::trim_space(content.substr(7)));
    auto common = files_->ReadFile(gitdir + "/commondir");
    if (!common.ok()) return std::nullopt;
    // commondir is joined to the gitdir itself, so "../.." climbs out of .git/worktrees/wt.
    const std::string common_dir = text::clean_path(text::join_path(gitdir, text::trim_space(*common)));
    const auto slash = common_dir.rfind('/');
    if (slash == std::string::npos || common_dir.substr(slash + 1) != ".git") return std::nullopt;
    const std::string main = text::parent_path(common_dir);
    if (main == text::clean_path(checkout)) return std::nullopt;
    return main;
}

// Only a not-exist error falls back to the main checkout. Any other read error is reported against
// the checkout itself. When no link exists in either place, the result is an empty optional, not
// an error. subject_path switches to the main checkout, so decode errors name the file actually
// read.
errs::Result<std::optional<Link>> Store::ReadLink(const std::string& checkout) {
    std::string subject_path = checkout;
    auto data = files_->ReadFile(checkout + "/.vexamoor/link.json");
    if (!data.ok() && errs::is_not_exist(data.error())) {
        auto main = mainCheckout(checkout);
        if (!main) return std::optional<Link>();
        subject_path = *main;
        data = files_->ReadFile(*main + "/.vexamoor/link.json");
        if (!data.ok() && errs::is_not_exist(data.error())) return std::optional<Link>();
    }
    const std::string subject(kLinkSubject);
    if (!data.ok()) return clierr::Inspection(subject, subject_path, data.error());
    auto rec = json::decode_text<LinkRecord>(*data);
    if (!rec.ok()) return clierr::Inspection(subject, subject_path, rec.error());
    if (rec->workspace.empty()) {
        return clierr::Inspection(subject, subject_path, errs::make("binding has no Workspace identity"));
    }
    // An empty profile reads as kDefaultProfile ("default" in the tests) and is then checked by
    // ValidateName.
    std::string prof = rec->profile.empty() ? std::string(kDefaultProfile) : rec->profile;
    if (auto st = ValidateName(prof); !st.ok()) return clierr::Inspection(subject, subject_path, st.error());
    Link l;
    l.WorkspaceID = rec->workspace;
    l.TenantSlug = rec->tenant;
    l.TenantID = rec->tenant_id;
    l.Profile = prof;
    l.Host = rec->host;
    // A file with no version field reads as 1. WriteLink stamps 2 when the caller leaves Version
    // at 0, so the two cases stay distinguishable.
    l.Version = rec->version == 0 ? 1 : rec->version;
    return std::optional<Link>(l);
}

// The lock file link.lock lives under the store's home, not in the checkout. The profile is
// written as given, even when empty; ReadLink supplies the default. The file is replaced
// atomically with mode 0600.
errs::Status Store::WriteLink(const ctx::Context& c, const std::string& checkout, const Link& link) {
    LinkRecord r{link.WorkspaceID, link.TenantSlug, link.TenantID, link.Profile, link.Host,
                 link.Version == 0 ? 2 : link.Version};
    const std::string text = records::indented(json::to_json(r));
    return with_lock(c, "link.lock", [&]() -> errs::Status {
        return files_->WriteAtomic(checkout + "/.vexamoor/link.json", text, 0600);
    });
}

}  // namespace vexamoor::profile
