// The token file owner: creation and checks of the file, its rotation task,
// the children's environment and the clean-up.
#include "domains/runtimecredential/owner.h"

#include "clierr/clierr.h"
#include "errs/syserr.h"
#include "ports/failure.h"
#include "ports/files.h"
#include "text/text.h"

namespace vexamoor::runtimecredential {
namespace {

// Rotation is scheduled this long before the session's expiry.
constexpr std::chrono::seconds kMargin{60};
// This is the maximum number of Resolve calls in one refresh.
constexpr int kAttempts = 3;
// Children get this variable, pointing at the token file. It is also removed from the inherited
// environment before being set.
constexpr const char* kTokenFileVariable = "VEXAMOOR_TOKEN_FILE";

// Walks from `path` up to "/" looking for the root's file.
errs::Result<bool> existingPathHasAncestor(ports::Filesystem& files, const ports::FileInfo& root, std::string path) {
    // Device and inode are compared rather than strings, so another spelling of the root still
    // matches. A Stat error ends the walk with that error. The walk ends at "/".
    while (true) {
        auto st = files.Stat(path);
        if (!st.ok()) return st.error();
        if (st->dev == root.dev && st->ino == root.ino) return true;
        if (path == "/") return false;
        path = text::parent_path(path);
    }
}

// later - earlier, clamped to about a century either way so that far or
// zero times cannot overflow.
std::chrono::nanoseconds until(const timeutil::Time& later, const timeutil::Time& earlier) {
    // This is about 3.15e9 seconds.
    constexpr int64_t kLimit = int64_t(100) * 365 * 24 * 3600;
    int64_t sec = later.unix_seconds() - earlier.unix_seconds();
    if (sec > kLimit) sec = kLimit;
    if (sec < -kLimit) sec = -kLimit;
    // The nanosecond parts are added after clamping and may be negative. For example, 1 s and
    // -300000000 ns give 0.7 s.
    return std::chrono::seconds(sec) + std::chrono::nanoseconds(later.nanoseconds() - earlier.nanoseconds());
}

}  // namespace

// Gives, for example: local runtime credential refresh failed after 3 attempts for profile "p":
// followed by the cause text.
std::string RefreshError::message() const {
    return "local runtime credential refresh failed after " + std::to_string(Attempts) + " attempts for profile " +
           text::quote(Profile) + ": " + errs::text(Cause);
}

// Tests whether the file that path finally resolves to lies under root. An empty root means no
// Workspace, so the answer is false. A Stat or Canonical error is returned as an error, not as
// false.
errs::Result<bool> pathWithin(ports::Filesystem& files, const std::string& root, const std::string& path) {
    if (root.empty()) return false;
    auto r = files.Stat(root);
    if (!r.ok()) return r.error();
    auto canonical = files.Canonical(path);
    if (!canonical.ok()) return canonical.error();
    return existingPathHasAncestor(files, *r, *canonical);
}

// Tests where the path's own name sits, not where it resolves to. Only the parent of the cleaned
// absolute path is canonicalised, so a link placed inside the Workspace is caught even when it
// points outside. A relative path is first joined to the working directory.
errs::Result<bool> pathLocationWithin(ports::Filesystem& files, const std::string& root, const std::string& path) {
    if (root.empty()) return false;
    auto r = files.Stat(root);
    if (!r.ok()) return r.error();
    std::string abs = path;
    if (abs.empty() || abs[0] != '/') {
        auto cwd = files.WorkingDirectory();
        if (!cwd.ok()) return cwd.error();
        abs = text::join_path(*cwd, abs);
    }
    auto canonical = files.Canonical(text::parent_path(text::clean_path(abs)));
    if (!canonical.ok()) return canonical.error();
    return existingPathHasAncestor(files, *r, *canonical);
}

errs::Result<Authority> authorityFrom(ports::Filesystem& files, const auth::Session& s) {
    Authority a;
    a.host = s.Host;
    while (!a.host.empty() && a.host.back() == '/') a.host.pop_back();
    a.tenantID = s.TenantID;
    a.tenantSlug = s.TenantSlug;
    if (!s.BoundWorkspaceID.empty()) {
        a.workspaceID = s.BoundWorkspaceID;
    } else if (s.Link) {
        a.workspaceID = s.Link->WorkspaceID;
    }
    if (!s.WorkspaceRoot.empty()) {
        // The root is canonicalised so that later checks stat the real directory. A failure here
        // aborts.
        auto root = files.Canonical(s.WorkspaceRoot);
        if (!root.ok()) return root.error();
        a.workspaceRoot = *root;
    }
    return a;
}

// Entries without '=' and both token variables are dropped; the order of the rest is kept.
std::vector<std::string> ScrubEnvironment(const std::vector<std::string>& environment) {
    std::vector<std::string> out;
    for (const auto& entry : environment) {
        const auto eq = entry.find('=');
        if (eq == std::string::npos) continue;
        const auto name = std::string_view(entry).substr(0, eq);
        if (name == "VEXAMOOR_TOKEN" || name == kTokenFileVariable) continue;
        out.push_back(entry);
    }
    return out;
}

errs::Result<std::unique_ptr<Owner>> Owner::Start(const ctx::Context& c, ports::Filesystem* files, Resolver* resolver,
                                                  const std::string& profile,
                                                  std::vector<std::string> environment, const auth::Session& session,
                                                  std::vector<Adjustment> adjustments) {
    // A token of only whitespace is refused before anything is created.
    if (text::trim_space(session.Token).empty()) {
        return ports::NewPublicFailure(clierr::kAuthRequired, "the local runtime credential is empty");
    }
    auto authority = authorityFrom(*files, session);
    // The underlying error is replaced by a public message.
    if (!authority.ok()) return ports::NewPublicFailure(clierr::kAuthRequired, "could not validate the local runtime authority");

    std::unique_ptr<Owner> o(new Owner(c.with_cancel(), files));
    o->environment_ = std::move(environment);
    o->resolver_ = resolver;
    o->profileName_ = profile;
    o->authority_ = *authority;
    // Adjustments run after the fields above are set and before any file is checked or written.
    for (auto& adjust : adjustments) adjust(*o);
    // Closes the owner, which cancels rotation and removes any owned directory, then returns the
    // error.
    auto give_up = [&](errs::Error e) -> errs::Error {
        (void)o->Close();
        return e;
    };

    const std::string& root = o->authority_.workspaceRoot;
    // The token file belongs to the platform. The owner only validates it; it never writes it,
    // never starts rotation, and Close removes nothing because ownedDirectory_ stays empty.
    if (session.CredentialKind.str() == "env" && !session.EnvironmentTokenFile.empty()) {
        const std::string& path = session.EnvironmentTokenFile;
        const std::string var = kTokenFileVariable;
        if (path.empty() || path[0] != '/') {
            return give_up(ports::NewFailure(clierr::kAuthRequired,
                                             errs::outside(var) + " must be an absolute platform-owned path"));
        }
        auto canonical = files->Canonical(path);
        errs::Result<bool> within =
            canonical.ok() ? pathWithin(*files, root, *canonical) : errs::Result<bool>(canonical.error());
        // The location check runs only when the target check succeeded; otherwise the earlier
        // error is carried forward.
        errs::Result<bool> located = within.ok() ? pathLocationWithin(*files, root, path) : within;
        if (!canonical.ok() || !within.ok() || !located.ok()) {
            return give_up(ports::NewFailure(clierr::kAuthRequired,
                                             "could not validate the platform-owned " + errs::outside(var) + " path"));
        }
        // The path is rejected if either its target or its name lies inside the Workspace.
        if (*within || *located) {
            return give_up(ports::NewFailure(clierr::kAuthRequired, "the platform-owned " + errs::outside(var) +
                                                                        " path must be outside the Workspace"));
        }
        o->tokenPath_ = path;
        return o;
    }

    auto dir = files->MakePrivateTempDir("vexamoor-runtime-credential-");
    if (!dir.ok()) {
        return give_up(
            errs::wrap("create local runtime credential directory: " + errs::text_parts(dir.error()), dir.error()));
    }
    const std::string tmpl = *dir;
    // This is recorded before the checks, so give_up removes the directory if a check fails.
    o->ownedDirectory_ = tmpl;
    auto inside = pathWithin(*files, root, tmpl);
    if (!inside.ok()) {
        return give_up(ports::NewPublicFailure(clierr::kFailure, "could not validate the local runtime credential directory"));
    }
    if (*inside) {
        return give_up(ports::NewPublicFailure(clierr::kFailure, "the local runtime credential directory resolved inside the Workspace"));
    }
    o->tokenPath_ = tmpl + "/token";
    if (auto st = files->WriteAtomic(o->tokenPath_, session.Token, 0600); !st.ok()) {
        return give_up(errs::wrap("write local runtime credential: " + errs::text_parts(st.error()), st.error()));
    }
    // Only OAuth sessions rotate. The thread holds a raw pointer to the owner, which stays valid
    // because Close, run from the destructor, joins the thread first.
    if (session.CredentialKind.str() == "oauth") {
        Owner* self = o.get();
        o->worker_ = std::thread([self, session] { self->rotate(session); });
    }
    return o;
}

Owner::~Owner() { (void)Close(); }

std::vector<std::string> Owner::Environment() const {
    auto env = ScrubEnvironment(environment_);
    // Children inherit the environment without either token variable, plus the path of the current
    // token file.
    env.push_back(std::string(kTokenFileVariable) + "=" + tokenPath_);
    return env;
}

// Only the first error is ever stored. sent_ stays set after PollError takes the error, so later
// failures are dropped.
void Owner::send(errs::Error err) {
    std::lock_guard<std::mutex> g(mu_);
    if (sent_) return;
    sent_ = true;
    pending_ = std::move(err);
    arrived_.notify_all();
}

errs::Error Owner::PollError() {
    std::lock_guard<std::mutex> g(mu_);
    // Takes the pending error and clears it; the result is null when none is waiting.
    return std::exchange(pending_, nullptr);
}

errs::Error Owner::WaitError(const ctx::Context& c) {
    std::unique_lock<std::mutex> g(mu_);
    while (!pending_ && !c.done()) arrived_.wait_for(g, std::chrono::milliseconds(20));
    return std::exchange(pending_, nullptr);
}

errs::Status Owner::Close() {
    // call_once makes Close idempotent. The first call cancels rotation, joins the worker and
    // removes the directory; every call returns the stored removal error, if any.
    std::call_once(closeOnce_, [this] {
        rotation_.cancel();
        if (worker_.joinable()) worker_.join();
        if (!ownedDirectory_.empty()) {
            if (auto st = files_->RemoveAll(ownedDirectory_); !st.ok()) closeErr_ = st.error();
        }
    });
    if (closeErr_) return closeErr_;
    return {};
}

void Owner::rotate(auth::Session session) {
    bool first = true;
    // Rotation continues only while the refreshed session is still OAuth.
    while (session.CredentialKind.str() == "oauth") {
        // For expiry in 10 minutes, the delay is 9 minutes. An expired token gives a negative
        // delay, which means refresh now.
        auto delay = until(session.ExpiresAt, now()) - std::chrono::nanoseconds(kMargin);
        // After the first refresh the delay never drops below minRotationInterval, so a
        // short-lived token cannot cause a tight loop. The first pass may refresh at once.
        if (!first && delay < minRotationInterval) delay = minRotationInterval;
        if (delay > std::chrono::nanoseconds::zero()) {
            if (!wait(rotation_, delay)) return;
        } else if (rotation_.done()) {
            return;
        }
        auto next = refresh(rotation_, session);
        if (!next.ok()) {
            // Failures caused by cancellation are not reported to the owner's waiters.
            if (!rotation_.done()) send(next.error());
            return;
        }
        session = std::move(*next);
        first = false;
    }
}

errs::Status Owner::validateRefreshedSession(const auth::Session& s) const {
    // A refreshed session must have a non-blank token, an OAuth expiry still in the future, and
    // the same authority as at start.
    if (text::trim_space(s.Token).empty()) return errs::make("the resolved runtime credential was empty");
    if (s.CredentialKind.str() == "oauth" && !(s.ExpiresAt > now())) {
        return errs::make("the resolved OAuth runtime credential was already expired");
    }
    auto a = authorityFrom(*files_, s);
    if (!a.ok()) {
        return errs::wrap("could not validate the resolved runtime authority: " + errs::text_parts(a.error()),
                          a.error());
    }
    if (!(*a == authority_)) return errs::make("the resolved runtime authority changed during credential refresh");
    return {};
}

errs::Result<auth::Session> Owner::refresh(const ctx::Context& c, const auth::Session& current) {
    errs::Error last;
    int attempts = 0;
    // The backoff starts at 250 ms and doubles, so with three attempts the waits are 250 ms then
    // 500 ms.
    std::chrono::nanoseconds delay = std::chrono::milliseconds(250);
    while (true) {
        ++attempts;
        auto s = resolver_->Resolve(c, profileName_);
        // Resolve failures and validation failures are retried alike.
        errs::Error err = s.ok() ? validateRefreshedSession(*s).error() : s.error();
        if (!err) {
            // A failed token write is not retried; it ends the refresh at once as a RefreshError.
            if (auto st = files_->WriteAtomic(tokenPath_, s->Token, 0600); !st.ok()) {
                auto cause = errs::wrap("replace runtime token: " + errs::text_parts(st.error()), st.error());
                return errs::Error(std::make_shared<RefreshError>(profileName_, attempts, cause));
            }
            return std::move(*s);
        }
        last = err;
        if (attempts >= kAttempts) break;
        const auto left = until(current.ExpiresAt, now());
        if (left <= std::chrono::nanoseconds::zero()) break;
        auto d = delay;
        // A retry never waits past the current token's expiry. If 250 ms is at least the time
        // left, half of it is used; 200 ms left gives 100 ms.
        if (d >= left) d = left / 2;
        if (d <= std::chrono::nanoseconds::zero()) break;
        // Cancellation during backoff returns the context's error, not a RefreshError.
        if (!wait(c, d)) return c.err() ? c.err() : ctx::Canceled();
        delay *= 2;
    }
    // The count of attempts made and the last error are wrapped together.
    return errs::Error(std::make_shared<RefreshError>(profileName_, attempts, last));
}

}  // namespace vexamoor::runtimecredential
