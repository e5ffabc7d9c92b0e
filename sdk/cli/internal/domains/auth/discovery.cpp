// Platform discovery for a profile: the control-plane and Git origins,
// from the lookup cache for a week or fetched live and checked against the
// profile's host, and dropped again when a resolution that used it fails.
#include "clierr/clierr.h"
#include "ctx/context.h"
#include "domains/auth/auth.h"

namespace vexamoor::auth {

// Unless `inspection` is set, a cached document is used when it is no older than
// kDiscoveryLifetime, has both origins, and its control plane has the same origin as the profile
// host; it is returned with `cached` true. Otherwise the document is fetched live. The live result
// is remembered only for an ordinary resolution of a document that is not synthesized, so
// inspection neither reads nor writes the cache.
errs::Result<Service::Discovery> Service::discover(const ctx::Context& c, bool inspection,
                                                   const profile::Profile& p) const {
    const timeutil::Time at = now();
    if (!inspection) {
        const auto oldest = at.add_nanos(-std::chrono::nanoseconds(kDiscoveryLifetime).count());
        auto cached = store->CachedDiscovery(p.Name, p.Host, oldest);
        if (cached && !cached->ControlPlane.empty() && !cached->Git.empty() &&
            SameOrigin(cached->ControlPlane, p.Host)) {
            // A document served from the cache is always reported as not synthesized.
            cached->Synthesized = false;
            return Discovery{*cached, true};
        }
    }
    auto live = liveDiscovery(c, p);
    if (!live.ok()) return live.error();
    // The write uses `at`, the time taken before the fetch, as the fetch time. A failed write is
    // ignored and does not fail the resolution.
    if (!inspection && !live->Synthesized) {
        (void)store->RememberDiscovery(c, p.Name, p.Host, *live, at.utc());
    }
    return Discovery{std::move(*live), false};
}

errs::Result<ports::PlatformDiscovery> Service::liveDiscovery(const ctx::Context& c, const profile::Profile& p) const {
    auto d = api->Discover(c, p.Host);
    if (!d.ok()) return d.error();
    if (!SameOrigin(d->ControlPlane, p.Host)) {
        return clierr::NewPublic(clierr::kAuthRequired, "profile host disagrees with the platform's canonical issuer");
    }
    return std::move(*d);
}

// Returns the original failure in every case but one: a live fetch that ends with kAuthRequired,
// such as a host mismatch, replaces it. Cancellation, deadline, a finished context or a network
// exit status return at once and leave the cache as it is.
errs::Error Service::rediscoverAfterFailure(const ctx::Context& c, errs::Error failure,
                                            const profile::Profile& p) const {
    if (c.done() || errs::is(failure, ctx::Canceled()) || errs::is(failure, ctx::DeadlineExceeded()) ||
        clierr::ExitCode(failure) == clierr::kNetwork) {
        return failure;
    }
    (void)store->ForgetDiscovery(c, p.Name);
    auto live = liveDiscovery(c, p);
    if (live.ok()) {
        (void)store->RememberDiscovery(c, p.Name, p.Host, *live, now().utc());
        return failure;
    }
    if (clierr::ExitCode(live.error()) == clierr::kAuthRequired) return live.error();
    return failure;
}

}  // namespace vexamoor::auth
