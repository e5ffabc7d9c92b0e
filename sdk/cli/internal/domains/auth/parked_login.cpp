// The device login split over several processes: one command parks the
// authorization in the profile's pending-login file and returns the URL and
// code at once; each later poll advances it by at most one platform poll,
// honouring the next poll time, and once the user approved finishes the
// login exactly as the interactive one does. Every step runs under the
// profile's refresh lock, so two processes never advance the same login.
#include "clierr/clierr.h"
#include "domains/auth/auth.h"
#include "domains/auth/internal.h"
#include "ports/failure.h"
#include "text/text.h"
#include "urlx/url.h"

namespace vexamoor::auth {
namespace {

using internal::kSlowDownStep;
using internal::refuse;

// Bounds each platform and store call made while beginning or polling, through the derived context
// op; the refresh lock is still taken with the caller's context c, so its wait is governed by c
// and refresh_lock_wait rather than this limit.
constexpr std::chrono::seconds kOperationLimit{30};
// Used when the platform sends an interval below one nanosecond, so the first poll still waits
// five seconds instead of being due at once.
constexpr std::chrono::seconds kDefaultInterval{5};

// Reported with every "pending" status, both when a login is first parked and when a poll finds
// the user has not yet approved.
constexpr const char* kPendingHint =
    "Sign in yourself at the URL, then poll auth status; accepted pending login is not authenticated.";
constexpr const char* kDeniedHint = "Authorization was denied or expired; run auth login again.";
constexpr const char* kExpiredHint = "Device authorization expired; run auth login again.";

// Built from the profile name alone, so the same command is shown whether the login was reused,
// restarted or redeemed.
std::string poll_command(const std::string& name) { return "vexamoor auth status --profile " + name; }

DeviceLoginStatus status_of(const profile::PendingLogin& p, const std::string& name, std::string state,
                            std::string hint) {
    DeviceLoginStatus s;
    s.State = std::move(state);
    s.Profile = name;
    s.URL = p.URL;
    s.UserCode = p.UserCode;
    s.ExpiresAt = p.ExpiresAt;
    s.Interval = std::chrono::duration_cast<std::chrono::seconds>(p.Interval).count();
    s.NextPollAt = p.NextPollAt;
    s.PollCommand = poll_command(name);
    s.Hint = std::move(hint);
    return s;
}

// Checks values read back from the pending-login file before they are used: an interval from 1 ns
// to 1 h, a host and Git origin, and a set expiry and next poll time. DeviceCode is not required
// here because a redeemed login has it cleared.
bool usable(const profile::PendingLogin& p) {
    return p.Interval >= std::chrono::nanoseconds(1) && p.Interval <= std::chrono::hours(1) && !p.Host.empty() &&
           !p.GitOrigin.empty() && !p.ExpiresAt.is_zero() && !p.NextPollAt.is_zero();
}

// Adds a duration in whole nanoseconds, the unit used for every expiry and next-poll time in this
// file.
timeutil::Time after(const timeutil::Time& t, std::chrono::nanoseconds d) { return t.add_nanos(d.count()); }

// Whether a URL that is shown to the user would show the device code: as
// written, or percent- or form-encoded in part or whole.
bool shows_code(std::string_view url, std::string_view code) {
    // Three passes: the text as written, then two lenient unescapes with different flags; only one
    // pass need match. With code "device-code", the path "%64%65vice%2dcode" matches only after
    // unescaping.
    return url.find(code) != std::string_view::npos ||
           urlx::unescape_lenient(url, false).find(code) != std::string::npos ||
           urlx::unescape_lenient(url, true).find(code) != std::string::npos;
}

// Both absent, or equal in every field.
bool same_profile(const std::optional<profile::Profile>& a, const std::optional<profile::Profile>& b) {
    // Absent on one side only counts as a change, which PollDeviceLogin treats as the profile
    // having been written since the login began.
    if (!a || !b) return !a && !b;
    return *a == *b;
}

}  // namespace

bool PendingHostMatches(std::string_view requested, std::string_view parked) {
    std::string host(requested);
    while (!host.empty() && host.back() == '/') host.pop_back();
    host = text::trim_space(host);
    if (!host.starts_with("http://") && !host.starts_with("https://")) host = "https://" + host;
    auto u = urlx::parse(host);
    if (!u.ok()) return false;
    return SameOrigin(u->str(), parked);
}

// The user code is compared for exact equality with the device code, while each URL is searched
// for the code in any of its encodings.
errs::Status ValidateShownChallenge(const ports::DeviceAuthorization& a) {
    // The device code is the credential being granted: neither the user code
    // nor either URL that is printed may show it. An empty one shows nothing.
    if (!a.DeviceCode.empty() &&
        (a.UserCode == a.DeviceCode || shows_code(a.VerificationURI, a.DeviceCode) ||
         shows_code(a.VerificationURIComplete, a.DeviceCode))) {
        return refuse("platform returned an invalid device authorization challenge");
    }
    return {};
}

// Bounds a fresh challenge before it is parked and printed: an http or https verification URI with
// a host, no user part, at most 2048 bytes and no CR, LF or tab; a device code of 1 to 4096 bytes;
// and a user code of 1 to 128 bytes. The complete URL is checked only for showing the device code.
errs::Status ValidatePendingChallenge(const ports::DeviceAuthorization& a) {
    const auto invalid = [] { return refuse("platform returned an invalid device authorization challenge"); };
    const std::string& uri = a.VerificationURI;
    auto u = urlx::parse(uri);
    if (!u.ok() || u->hostname().empty() || u->has_user || (u->scheme != "http" && u->scheme != "https") ||
        uri.size() > 2048 || uri.find_first_of("\r\n\t") != std::string::npos) {
        return invalid();
    }
    if (a.DeviceCode.empty() || a.DeviceCode.size() > 4096 || a.UserCode.empty() || a.UserCode.size() > 128) {
        return invalid();
    }
    // Bytes are read as unsigned, so bytes of 0x80 and above pass; only ASCII controls and DEL are
    // refused.
    for (unsigned char ch : a.UserCode) {
        if (ch < 0x20 || ch == 0x7f) return invalid();
    }
    VX_RETURN_IF_ERROR(ValidateShownChallenge(a));
    // A zero or negative interval is accepted here because BeginDeviceLogin replaces it with
    // kDefaultInterval; only the upper bound of 60 s is enforced.
    if (a.ExpiresIn <= std::chrono::nanoseconds(0) || a.ExpiresIn > std::chrono::hours(1) ||
        a.Interval > std::chrono::seconds(60)) {
        return invalid();
    }
    return {};
}

errs::Result<DeviceLoginStatus> Service::BeginDeviceLogin(const ctx::Context& c, const LoginDeviceRequest& req) const {
    // Startup errors are reported before the environment-credential check, the reverse of
    // PollDeviceLogin, which reports nothing while such a credential is set.
    if (auto e = startupErrors()) return e;
    if (environmentCredential()) {
        return refuse("pending device login requires a local saved profile; unset the environment credential first");
    }
    // An empty profile option means the default profile; the name is validated before it is used
    // to locate any file or lock.
    const std::string name = req.Profile.empty() ? std::string(profile::kDefaultProfile) : req.Profile;
    VX_RETURN_IF_ERROR(profile::ValidateName(name));
    VX_RETURN_IF_ERROR(checkLoginRequest(name, req.RequestedTenant));

    const ctx::Context op = c.with_timeout(kOperationLimit);
    // held keeps the lock until return, so reading, clearing and writing the pending file happen
    // as one step and two processes cannot both start a login for this profile.
    VX_ASSIGN_OR_RETURN(internal::Held held,
                        internal::take_refresh_lock(c, *store, refresh_lock_wait, name, internal::kUpdatingBusy));

    auto parked = store->ReadPendingLogin(name);
    if (!parked.ok()) return parked.error();
    // A parked login is reused only when no restart was asked for and it has not expired. For
    // example, one parked at T with a 600 s lifetime is reused at T+599 s, but at T+601 s it is
    // cleared and a new code is issued.
    if (*parked && !req.Restart && now() < (*parked)->ExpiresAt) {
        const profile::PendingLogin& p = **parked;
        const bool redeemed = p.Bundle.has_value();
        std::string hint = "Existing login retained for host " + text::quote(p.Host) + " and Tenant " +
                           text::quote(p.Tenant.empty() ? "chosen during sign-in" : p.Tenant) + ".";
        // Differing host or Tenant options are only reported; the parked host and Tenant stay in
        // force until a restart.
        if (!PendingHostMatches(req.Host, p.Host) || req.RequestedTenant != p.Tenant) {
            hint += " New host/Tenant options were not applied.";
        }
        hint += " Continue with its auth status command, or repeat auth login --no-wait with --restart to replace it.";
        if (redeemed) {
            hint += " The code was already redeemed; finish credential setup with " + poll_command(name) + ".";
        }
        DeviceLoginStatus s = status_of(p, name, redeemed ? "finalizing" : "pending", std::move(hint));
        // A redeemed login's code is spent, so URL and code are blanked and only the poll command
        // is useful.
        if (redeemed) {
            s.URL.clear();
            s.UserCode.clear();
        }
        return s;
    }
    // The stale or restarted login is removed before any platform call, so if a later step fails
    // nothing remains parked.
    if (*parked) VX_RETURN_IF_ERROR(store->ClearPendingLogin(name));

    // The profile as it is now is stored with the login so a later poll can refuse to overwrite
    // one written in between.
    auto previous = existingProfile(op, name);
    if (!previous.ok()) return previous.error();
    auto d = api->Discover(op, req.Host);
    if (!d.ok()) return d.error();
    VX_RETURN_IF_ERROR(checkLoginHost(d->ControlPlane));
    auto device = api->StartDevice(op, d->ControlPlane);
    if (!device.ok()) return device.error();
    hold(device->DeviceCode);
    // Validated before anything is written, so a refused challenge leaves no pending file behind.
    VX_RETURN_IF_ERROR(ValidatePendingChallenge(*device));

    const timeutil::Time at = now().utc();
    profile::PendingLogin p;
    p.Profile = name;
    p.Host = d->ControlPlane;
    p.GitOrigin = d->Git;
    p.Tenant = req.RequestedTenant;
    p.DeviceCode = device->DeviceCode;
    p.UserCode = device->UserCode;
    p.URL = device->VerificationURI;
    p.CompleteURL = device->VerificationURIComplete;
    // With a platform interval of 0 and a lifetime of 600 s, parked at T: Interval 5 s, NextPollAt
    // T+5 s, ExpiresAt T+600 s.
    p.Interval = device->Interval < std::chrono::nanoseconds(1) ? kDefaultInterval : device->Interval;
    p.ExpiresAt = after(at, device->ExpiresIn);
    p.NextPollAt = after(at, p.Interval);
    p.Previous = std::move(*previous);
    VX_RETURN_IF_ERROR(store->WritePendingLogin(name, p));
    return status_of(p, name, "pending", kPendingHint);
}

// Returns an empty optional when there is nothing to report: an environment credential, no parked
// login, or a login just finished. Otherwise it returns the state, or an error when a step fails.
errs::Result<std::optional<DeviceLoginStatus>> Service::PollDeviceLogin(const ctx::Context& c,
                                                                        const std::string& profile) const {
    using Status = std::optional<DeviceLoginStatus>;
    if (environmentCredential()) return Status();
    if (auto e = startupErrors()) return e;
    auto selected = selectedProfile(c, profile);
    if (!selected.ok()) return selected.error();
    const std::string name = *selected;
    {
        auto look = store->ReadPendingLogin(name);
        if (!look.ok()) return look.error();
        if (!*look) return Status();
    }

    const ctx::Context op = c.with_timeout(kOperationLimit);
    VX_ASSIGN_OR_RETURN(internal::Held held,
                        internal::take_refresh_lock(c, *store, refresh_lock_wait, name, internal::kUpdatingBusy));
    // Read again under the lock, since another process may have advanced, finished or cleared the
    // login in between.
    auto parked = store->ReadPendingLogin(name);
    if (!parked.ok()) return parked.error();
    if (!*parked) return Status();
    profile::PendingLogin p = std::move(**parked);
    hold(p.DeviceCode);
    if (p.Bundle) hold(*p.Bundle);
    // An unusable file is refused but not cleared.
    if (!usable(p)) return refuse("invalid pending login; restart auth login");
    // Tenant and host are checked again against the current settings, because the file may have
    // been written under different ones.
    VX_RETURN_IF_ERROR(checkLoginRequest(name, p.Tenant));
    VX_RETURN_IF_ERROR(checkLoginHost(p.Host));

    auto current = existingProfile(op, name);
    if (!current.ok()) return current.error();
    // The login is cleared and refused when the profile changed since it began, so finishing
    // cannot overwrite that newer profile.
    if (!same_profile(*current, p.Previous)) {
        VX_RETURN_IF_ERROR(store->ClearPendingLogin(name));
        return refuse("profile changed after device login began; restart auth login to avoid overwriting it");
    }
    const timeutil::Time at = now().utc();
    // Expiry is checked before the redeemed case, so a held bundle past the login's ExpiresAt is
    // also dropped as expired.
    if (!(at < p.ExpiresAt)) {
        VX_RETURN_IF_ERROR(store->ClearPendingLogin(name));
        return Status(status_of(p, name, "expired", kExpiredHint));
    }

    if (!p.Bundle) {
        // Before the next poll time no platform call is made, which limits each call to at most
        // one platform poll.
        if (at < p.NextPollAt) return Status(status_of(p, name, "pending", kPendingHint));
        // The next poll time is moved and saved before the request is sent, so a failed or
        // interrupted poll still waits a full interval. Polling at T+5 s with a 5 s interval
        // writes T+10 s first.
        p.NextPollAt = after(at, p.Interval);
        VX_RETURN_IF_ERROR(store->WritePendingLogin(name, p));
        auto bundle = api->PollDevice(op, p.Host, p.DeviceCode);
        if (!bundle.ok()) {
            // The interval grows by kSlowDownStep and the next poll is counted from after the
            // call; in the tests 5 s becomes 10 s.
            if (errs::is(bundle.error(), ports::ErrSlowDown())) {
                p.Interval += kSlowDownStep;
                p.NextPollAt = after(now().utc(), p.Interval);
                VX_RETURN_IF_ERROR(store->WritePendingLogin(name, p));
                return Status(status_of(p, name, "pending", kPendingHint));
            }
            // Nothing more to write: the moved next poll time was already saved.
            if (errs::is(bundle.error(), ports::ErrAuthorizationPending())) {
                return Status(status_of(p, name, "pending", kPendingHint));
            }
            // An auth-required failure means the code was refused, so the login is cleared and
            // reported as denied.
            if (clierr::ExitCode(bundle.error()) == clierr::kAuthRequired) {
                VX_RETURN_IF_ERROR(store->ClearPendingLogin(name));
                return Status(status_of(p, name, "denied", kDeniedHint));
            }
            // Any other failure is returned while the login stays parked with its moved next poll
            // time.
            return bundle.error();
        }
        // The code is spent: the bundle is kept before anything else can fail.
        hold(*bundle);
        p.Bundle = std::move(*bundle);
        // From here on a present Bundle marks the login as redeemed, so later polls skip
        // PollDevice and go straight to finishing.
        p.DeviceCode.clear();
        VX_RETURN_IF_ERROR(store->WritePendingLogin(name, p));
    }

    // Finish the login. A refreshed or switched bundle is kept at once, since
    // the platform has spent the token that produced it.
    const BundleHook save = [&](const ports::TokenBundle& b) {
        p.Bundle = b;
        return store->WritePendingLogin(name, p);
    };
    // Only auth-required failures clear the parked login, since the held bundle cannot finish;
    // other failures keep it for a later poll. A failed clear is returned instead of the original
    // failure.
    const auto finish_failed = [&](const errs::Error& e) -> errs::Error {
        if (clierr::ExitCode(e) != clierr::kAuthRequired) return e;
        if (auto cleared = store->ClearPendingLogin(name); !cleared.ok()) return cleared.error();
        return e;
    };
    // Uses the time read before polling: a bundle that expired by then is refreshed, and the new
    // pair saved, before the profile is made.
    if (!(at < p.Bundle->ExpiresAt)) {
        if (auto refreshed = refreshPendingLogin(op, p, save); !refreshed.ok()) return finish_failed(refreshed.error());
    }
    // The save hook is passed along so any bundle replaced while the profile is made is also
    // written to the pending file.
    auto made = deviceProfile(op, name, p.Host, p.Tenant, *p.Bundle, save);
    if (!made.ok()) return finish_failed(made.error());
    // This and the Git set-up are checked after the profile is made, and their failures return
    // with the login still parked.
    if (git == nullptr) return errs::make("Git set-up is not available in this build");
    VX_RETURN_IF_ERROR(git->Setup(op, p.GitOrigin));
    VX_RETURN_IF_ERROR(persistLoginLocked(made->profile, made->credential));
    // Success reports nothing, the same empty optional as when nothing is parked.
    return Status();
}

// Needs a complete held bundle; refreshes with its refresh token and verifies the result against a
// profile described from the held identity. The new pair is saved through the hook only after
// verification passes.
errs::Status Service::refreshPendingLogin(const ctx::Context& c, const profile::PendingLogin& pending,
                                          const BundleHook& save) const {
    const ports::TokenBundle& held = *pending.Bundle;
    if (!CompleteBundle(held)) return internal::incomplete_bundle();
    auto refreshed = api->Refresh(c, pending.Host, held.RefreshToken);
    if (!refreshed.ok()) return refreshed.error();
    hold(*refreshed);
    const profile::Profile described = internal::oauth_profile(pending.Profile, pending.Host, held.Identity);
    VX_RETURN_IF_ERROR(VerifyBundle(*refreshed, described, runtime.CheckoutLink));
    return save(*refreshed);
}

}  // namespace vexamoor::auth
