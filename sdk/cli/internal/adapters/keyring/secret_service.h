// The desktop secret service: a readiness test over the session bus (run in
// the calling process, loading libdbus on first use) and the one keyring
// operation of a helper process (loading libsecret on first use). Neither
// library is linked into the executable.
#pragma once

#include "adapters/keyring/protocol.h"
#include "ctx/context.h"
#include "errs/result.h"

namespace vexamoor::keyring {

inline constexpr std::string_view kLoginCollection = "/org/freedesktop/secrets/collection/login";
inline constexpr std::string_view kDefaultAlias = "/org/freedesktop/secrets/aliases/default";

// Success only when the session bus is reachable (never started here), the
// secret service answers, and the collection the helper would use is
// unlocked. Bounded by the context.
errs::Status SecretServiceReady(const ctx::Context& c);

// Starts loading libsecret on a thread of its own (no bus connection is made),
// so that the load overlaps the helper's start-up hand-shake.
void PreloadSecretService();

// Performs one request against the secret service and turns the outcome into
// a response status ("ok", "not_found", "unavailable").
HelperResponse RunSecretServiceOperation(const HelperRequest& req);

}  // namespace vexamoor::keyring
