// The desktop secret service: a readiness test over the session bus (run in
// the calling process) and the one keyring operation of a helper process (a
// read over the session bus; anything else, and a read that cannot be
// settled that way, through libsecret, loaded on first use). The bus is
// spoken to directly; libsecret is not linked into the executable.
#pragma once

#include <optional>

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

// The secret of the first item matching a "get" request, read over an
// encrypted transfer session (transfer.h) without libsecret: "ok" with it, or
// "not_found" when no item matches. Nothing when the read cannot be settled
// that way (the secret service refused a call or the algorithm, the item is
// locked, the context ended): libsecret then decides.
std::optional<HelperResponse> ReadSecretOverBus(const ctx::Context& c, const HelperRequest& req);

// Performs one request against the secret service and turns the outcome into
// a response status ("ok", "not_found", "unavailable"), within the request's
// time ("unavailable" once it has passed). A service or account holding a
// NUL, and a secret that is not UTF-8, are "unavailable".
HelperResponse RunSecretServiceOperation(const HelperRequest& req);

}  // namespace vexamoor::keyring
