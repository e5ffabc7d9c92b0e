// Stored profiles for end-to-end runs (header only, for tests): a profile of
// the fake platform whose credential sits in the keyring the executable's own
// helper reaches (a real secret service on a private session bus).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "adapters/filesystem/locker.h"
#include "adapters/filesystem/os.h"
#include "adapters/keyring/helper.h"
#include "adapters/keyring/keyring.h"
#include "ctx/context.h"
#include "domains/profile/profile.h"
#include "testsupport/e2e/e2e_support.h"
#include "timeutil/time.h"

namespace vexamoor::e2e {

// The fake platform's own Tenant and user, to which every token it was
// seeded with belongs.
inline constexpr const char* kFakeTenant = "7d9f2a10-3b4c-4d5e-8f60-718293a4b5c6";
inline constexpr const char* kFakeUser = "2c4e6a8b-1d3f-4a5b-9c7e-0f2a4c6e8b1d";

// The keyring as the executable reaches it (its own helper, the real service),
// for a test's own reads and writes: bounded by two minutes, which a busy
// machine does not reach (the executable's own 5 s bound is its business).
inline std::unique_ptr<keyring::KeyringStore> test_keyring() {
    return std::make_unique<keyring::KeyringStore>(std::make_shared<keyring::PlatformBackend>(vexamoor_path()),
                                                   std::chrono::minutes(2));
}

// Stores profile `name` of the platform at `host` in the configuration home
// `config`, with a credential of `kind` ("pat" or "oauth") holding `token`,
// and makes it the active profile. The secret must land in the keyring.
inline void store_keyring_profile(const std::string& config, const std::string& host, const std::string& name,
                                  const std::string& kind, const std::string& token) {
    const auto c = ctx::Context::background();
    filesystem::OS os;
    filesystem::Locker locker(std::chrono::milliseconds(10));
    auto keyring = test_keyring();
    profile::Store store(config, &os, &locker, keyring.get());
    profile::Profile p;
    p.Name = name;
    p.Host = host;
    p.TenantID = kFakeTenant;
    p.TenantSlug = "acme";
    p.TenantName = "Acme Corp";
    p.SharedUserID = kFakeUser;
    p.TenantUserID = "0a1b2c3d-4e5f-4a6b-9c7d-8e9f0a1b2c3d";
    p.TenantIdentityID = "5e6f7a8b-9c0d-4e1f-a2b3-c4d5e6f7a8b9";
    p.CredentialKind = profile::CredentialKind(kind);
    ASSERT_TRUE(store.Put(c, p).ok());
    profile::Credential cred;
    cred.AccessToken = token;
    cred.Kind = profile::CredentialKind(kind);
    cred.TenantID = kFakeTenant;
    if (kind == "oauth") {
        cred.RefreshToken = "vxe2e-refresh";
        cred.ExpiresAt = timeutil::Time::now().add_nanos(int64_t(3600) * 1000000000);
    }
    const auto st = store.StoreCredential(c, name, cred);
    ASSERT_TRUE(st.ok()) << errs::text(st.error());
    ASSERT_TRUE(store.Use(c, name).ok());
    // The secret went to the keyring, not to the fallback file.
    ASSERT_FALSE(std::filesystem::exists(config + "/credentials.json"));
    ASSERT_NE(read_file(config + "/config.json").find("\"keyring\""), std::string::npos)
        << read_file(config + "/config.json");
}

}  // namespace vexamoor::e2e
