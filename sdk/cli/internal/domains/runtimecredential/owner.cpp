// The token file owner: creation and checks of the file, its rotation task,
// the children's environment and the clean-up.
#include "domains/runtimecredential/owner.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "errs/syserr.h"
#include "ports/failure.h"
#include "text/text.h"

namespace vexamoor::runtimecredential {
namespace {

constexpr std::chrono::seconds kMargin{60};
constexpr int kAttempts = 3;
constexpr const char* kTokenFileVariable = "VEXAMOOR_TOKEN_FILE";

std::string trim(const std::string& s) {
    const auto ws = " \t\n\r\v\f";
    const auto b = s.find_first_not_of(ws);
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

errs::Result<std::string> canonicalExistingPath(const std::string& path) {
    char buf[PATH_MAX];
    if (!::realpath(path.c_str(), buf)) return errs::path_error("realpath", path, errno);
    return std::string(buf);
}

errs::Result<struct stat> stat_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errs::path_error("stat", path, errno);
    return st;
}

// Walks from `path` up to "/" looking for the root's file.
errs::Result<bool> existingPathHasAncestor(const struct stat& root, std::string path) {
    while (true) {
        auto st = stat_of(path);
        if (!st.ok()) return st.error();
        if (st->st_dev == root.st_dev && st->st_ino == root.st_ino) return true;
        if (path == "/") return false;
        auto parent = std::filesystem::path(path).parent_path().string();
        path = parent.empty() ? "/" : parent;
    }
}

// later - earlier, clamped to about a century either way so that far or
// zero times cannot overflow.
std::chrono::nanoseconds until(const timeutil::Time& later, const timeutil::Time& earlier) {
    constexpr int64_t kLimit = int64_t(100) * 365 * 24 * 3600;
    int64_t sec = later.unix_seconds() - earlier.unix_seconds();
    if (sec > kLimit) sec = kLimit;
    if (sec < -kLimit) sec = -kLimit;
    return std::chrono::seconds(sec) + std::chrono::nanoseconds(later.nanoseconds() - earlier.nanoseconds());
}

std::string temp_dir() {
    const char* t = ::getenv("TMPDIR");
    return t && *t ? t : "/tmp";
}

}  // namespace

std::string RefreshError::message() const {
    return "local runtime credential refresh failed after " + std::to_string(Attempts) + " attempts for profile " +
           text::quote(Profile) + ": " + errs::text(Cause);
}

errs::Result<bool> pathWithin(const std::string& root, const std::string& path) {
    if (root.empty()) return false;
    auto r = stat_of(root);
    if (!r.ok()) return r.error();
    auto canonical = canonicalExistingPath(path);
    if (!canonical.ok()) return canonical.error();
    return existingPathHasAncestor(*r, *canonical);
}

errs::Result<bool> pathLocationWithin(const std::string& root, const std::string& path) {
    if (root.empty()) return false;
    auto r = stat_of(root);
    if (!r.ok()) return r.error();
    std::filesystem::path abs(path);
    if (abs.is_relative()) {
        std::error_code ec;
        abs = std::filesystem::absolute(abs, ec);
        if (ec) return errs::sys(ec.value());
    }
    auto parent = abs.lexically_normal().parent_path().string();
    auto canonical = canonicalExistingPath(parent.empty() ? "/" : parent);
    if (!canonical.ok()) return canonical.error();
    return existingPathHasAncestor(*r, *canonical);
}

errs::Result<Authority> authorityFrom(const auth::Session& s) {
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
        auto root = canonicalExistingPath(s.WorkspaceRoot);
        if (!root.ok()) return root.error();
        a.workspaceRoot = *root;
    }
    return a;
}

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

errs::Status replaceToken(const std::string& path, const std::string& token) {
    const auto dir = std::filesystem::path(path).parent_path().string();
    std::string tmpl = dir + "/.token-XXXXXX";
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return errs::path_error("create", dir + "/.token-", errno);
    auto fail = [&](errs::Error e) -> errs::Status {
        ::close(fd);
        ::unlink(tmpl.c_str());
        return e;
    };
    if (::fchmod(fd, 0600) != 0) return fail(errs::path_error("chmod", tmpl, errno));
    size_t done = 0;
    while (done < token.size()) {
        ssize_t n = ::write(fd, token.data() + done, token.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errs::path_error("write", tmpl, errno));
        }
        done += size_t(n);
    }
    if (::fsync(fd) != 0) return fail(errs::path_error("sync", tmpl, errno));
    if (::close(fd) != 0) {
        const int e = errno;
        ::unlink(tmpl.c_str());
        return errs::path_error("close", tmpl, e);
    }
    if (::rename(tmpl.c_str(), path.c_str()) != 0) {
        const int e = errno;
        ::unlink(tmpl.c_str());
        return errs::path_error("rename", tmpl, e);
    }
    return {};
}

errs::Result<std::unique_ptr<Owner>> Owner::Start(const ctx::Context& c, Resolver* resolver, const std::string& profile,
                                                  std::vector<std::string> environment, const auth::Session& session,
                                                  std::vector<Adjustment> adjustments) {
    if (trim(session.Token).empty()) {
        return ports::NewPublicFailure(3, "the local runtime credential is empty");
    }
    auto authority = authorityFrom(session);
    if (!authority.ok()) return ports::NewPublicFailure(3, "could not validate the local runtime authority");

    std::unique_ptr<Owner> o(new Owner(c.with_cancel()));
    o->environment_ = std::move(environment);
    o->resolver_ = resolver;
    o->profileName_ = profile;
    o->authority_ = *authority;
    for (auto& adjust : adjustments) adjust(*o);
    auto give_up = [&](errs::Error e) -> errs::Error {
        (void)o->Close();
        return e;
    };

    const std::string& root = o->authority_.workspaceRoot;
    if (session.CredentialKind.str() == "env" && !session.EnvironmentTokenFile.empty()) {
        const std::string& path = session.EnvironmentTokenFile;
        const std::string var = kTokenFileVariable;
        if (path.empty() || path[0] != '/') {
            return give_up(ports::NewFailure(3, var + " must be an absolute platform-owned path"));
        }
        auto canonical = canonicalExistingPath(path);
        errs::Result<bool> within = canonical.ok() ? pathWithin(root, *canonical) : errs::Result<bool>(canonical.error());
        errs::Result<bool> located = within.ok() ? pathLocationWithin(root, path) : within;
        if (!canonical.ok() || !within.ok() || !located.ok()) {
            return give_up(ports::NewFailure(3, "could not validate the platform-owned " + var + " path"));
        }
        if (*within || *located) {
            return give_up(ports::NewFailure(3, "the platform-owned " + var + " path must be outside the Workspace"));
        }
        o->tokenPath_ = path;
        return o;
    }

    std::string tmpl = temp_dir() + "/vexamoor-runtime-credential-XXXXXX";
    if (!::mkdtemp(tmpl.data())) {
        auto cause = errs::path_error("mkdir", tmpl, errno);
        return give_up(errs::wrap("create local runtime credential directory: " + errs::text(cause), cause));
    }
    o->ownedDirectory_ = tmpl;
    if (::chmod(tmpl.c_str(), 0700) != 0) {
        auto cause = errs::path_error("chmod", tmpl, errno);
        return give_up(errs::wrap("secure local runtime credential directory: " + errs::text(cause), cause));
    }
    auto inside = pathWithin(root, tmpl);
    if (!inside.ok()) {
        return give_up(ports::NewPublicFailure(1, "could not validate the local runtime credential directory"));
    }
    if (*inside) {
        return give_up(ports::NewPublicFailure(1, "the local runtime credential directory resolved inside the Workspace"));
    }
    o->tokenPath_ = tmpl + "/token";
    if (auto st = replaceToken(o->tokenPath_, session.Token); !st.ok()) {
        return give_up(errs::wrap("write local runtime credential: " + errs::text(st.error()), st.error()));
    }
    if (session.CredentialKind.str() == "oauth") {
        Owner* self = o.get();
        o->worker_ = std::thread([self, session] { self->rotate(session); });
    }
    return o;
}

Owner::~Owner() { (void)Close(); }

std::vector<std::string> Owner::Environment() const {
    auto env = ScrubEnvironment(environment_);
    env.push_back(std::string(kTokenFileVariable) + "=" + tokenPath_);
    return env;
}

void Owner::send(errs::Error err) {
    std::lock_guard<std::mutex> g(mu_);
    if (sent_) return;
    sent_ = true;
    pending_ = std::move(err);
    arrived_.notify_all();
}

errs::Error Owner::PollError() {
    std::lock_guard<std::mutex> g(mu_);
    return std::exchange(pending_, nullptr);
}

errs::Error Owner::WaitError(const ctx::Context& c) {
    std::unique_lock<std::mutex> g(mu_);
    while (!pending_ && !c.done()) arrived_.wait_for(g, std::chrono::milliseconds(20));
    return std::exchange(pending_, nullptr);
}

errs::Status Owner::Close() {
    std::call_once(closeOnce_, [this] {
        rotation_.cancel();
        if (worker_.joinable()) worker_.join();
        if (!ownedDirectory_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(ownedDirectory_, ec);
            if (ec) closeErr_ = errs::path_error("remove", ownedDirectory_, ec.value());
        }
    });
    if (closeErr_) return closeErr_;
    return {};
}

void Owner::rotate(auth::Session session) {
    bool first = true;
    while (session.CredentialKind.str() == "oauth") {
        auto delay = until(session.ExpiresAt, now()) - std::chrono::nanoseconds(kMargin);
        if (!first && delay < minRotationInterval) delay = minRotationInterval;
        if (delay > std::chrono::nanoseconds::zero()) {
            if (!wait(rotation_, delay)) return;
        } else if (rotation_.done()) {
            return;
        }
        auto next = refresh(rotation_, session);
        if (!next.ok()) {
            if (!rotation_.done()) send(next.error());
            return;
        }
        session = std::move(*next);
        first = false;
    }
}

errs::Status Owner::validateRefreshedSession(const auth::Session& s) const {
    if (trim(s.Token).empty()) return errs::make("the resolved runtime credential was empty");
    if (s.CredentialKind.str() == "oauth" && !(s.ExpiresAt > now())) {
        return errs::make("the resolved OAuth runtime credential was already expired");
    }
    auto a = authorityFrom(s);
    if (!a.ok()) return errs::wrap("could not validate the resolved runtime authority: " + errs::text(a.error()), a.error());
    if (!(*a == authority_)) return errs::make("the resolved runtime authority changed during credential refresh");
    return {};
}

errs::Result<auth::Session> Owner::refresh(const ctx::Context& c, const auth::Session& current) {
    errs::Error last;
    int attempts = 0;
    std::chrono::nanoseconds delay = std::chrono::milliseconds(250);
    while (true) {
        ++attempts;
        auto s = resolver_->Resolve(c, profileName_);
        errs::Error err = s.ok() ? validateRefreshedSession(*s).error() : s.error();
        if (!err) {
            if (auto st = replaceToken(tokenPath_, s->Token); !st.ok()) {
                auto cause = errs::wrap("replace runtime token: " + errs::text(st.error()), st.error());
                return errs::Error(std::make_shared<RefreshError>(profileName_, attempts, cause));
            }
            return std::move(*s);
        }
        last = err;
        if (attempts >= kAttempts) break;
        const auto left = until(current.ExpiresAt, now());
        if (left <= std::chrono::nanoseconds::zero()) break;
        auto d = delay;
        if (d >= left) d = left / 2;
        if (d <= std::chrono::nanoseconds::zero()) break;
        if (!wait(c, d)) return c.err() ? c.err() : ctx::Canceled();
        delay *= 2;
    }
    return errs::Error(std::make_shared<RefreshError>(profileName_, attempts, last));
}

}  // namespace vexamoor::runtimecredential
