// Pieces the authentication service's source files share: refusals, the
// profile's refresh lock and the context of writes that must not be
// interrupted.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "clierr/clierr.h"
#include "ctx/context.h"
#include "domains/profile/profile.h"
#include "errs/result.h"
#include "ports/files.h"
#include "ports/records_identity.h"

namespace vexamoor::auth::internal {

// A public refusal with exit status 3.
inline errs::Error refuse(errs::Message message) {
    return clierr::NewPublic(clierr::kAuthRequired, std::move(message));
}

inline constexpr const char* kUpdatingBusy = "another process is updating profile ";

// What a device-code poll adds to its interval when the server answers
// slow_down.
inline constexpr std::chrono::seconds kSlowDownStep{5};

// Releases a held lock on every way out.
struct Held {
    std::unique_ptr<ports::Lock> lock;
    Held() = default;
    explicit Held(std::unique_ptr<ports::Lock> l) : lock(std::move(l)) {}
    Held(Held&&) = default;
    Held& operator=(Held&&) = delete;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
        if (lock) (void)lock->Release();
    }
};

// The profile's refresh lock, waited for at most `wait`. A wait ended by the
// command's own cancellation or deadline is exit status 6; a lock that stayed
// busy is exit status 3 with `busy` followed by the quoted profile name.
errs::Result<Held> take_refresh_lock(const ctx::Context& c, profile::Store& store, std::chrono::nanoseconds wait,
                                     const std::string& name, const char* busy);

// The context of writes that follow a spent device code or refresh token:
// not cancellable, bounded like a lock wait.
ctx::Context persist_context();

// The refusal of a token answer that lacks a token or part of the identity.
errs::Error incomplete_bundle();

// The OAuth profile and credential that a token answer describes.
profile::Profile oauth_profile(const std::string& name, const std::string& host, const ports::TenantIdentity& id);
profile::Credential oauth_credential(const ports::TokenBundle& b);

}  // namespace vexamoor::auth::internal
