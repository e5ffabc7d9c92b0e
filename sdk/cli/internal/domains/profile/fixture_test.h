// Shared fixture of the profile store tests: a store over the real file
// adapter and locker in a scratch configuration directory, with a scripted
// keyring behind the port.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "adapters/filesystem/locker.h"
#include "adapters/filesystem/os.h"
#include "domains/profile/profile.h"
#include "ports/failure.h"

namespace vexamoor::profile::testing {

// A keyring that can be switched unavailable or made to fail otherwise.
class FakeKeyring final : public ports::Keyring {
public:
    // Secrets are keyed by account alone. Load and Store check the service with EXPECT_EQ instead
    // of storing it, and Delete ignores it.
    std::map<std::string, std::string> items;  // account -> secret
    // When false, every method returns ErrSecretStoreUnavailable. The one exception is Store with
    // store_failure set, which returns that failure first.
    bool available = true;
    errs::Error store_failure;  // returned by Store when set
    // Counts every Load, Store and Delete, whether it succeeds or fails. A test can use it to
    // check that a path never reached the keyring.
    int calls = 0;

    errs::Result<std::string> Load(const ctx::Context&, const std::string& service, const std::string& account) override {
        ++calls;
        EXPECT_EQ(service, "vexamoor-cli");
        // Availability is checked before the lookup, so an unavailable keyring hides items it
        // still holds.
        if (!available) return ports::ErrSecretStoreUnavailable();
        auto it = items.find(account);
        if (it == items.end()) return ports::ErrSecretNotFound();
        return it->second;
    }
    errs::Status Store(const ctx::Context&, const std::string& service, const std::string& account,
                       const std::string& secret) override {
        ++calls;
        EXPECT_EQ(service, "vexamoor-cli");
        // store_failure is checked before availability, so a set failure wins even when the
        // keyring is also unavailable. On either failure the item map is left unchanged.
        if (store_failure) return store_failure;
        if (!available) return ports::ErrSecretStoreUnavailable();
        items[account] = secret;
        return {};
    }
    errs::Status Delete(const ctx::Context&, const std::string&, const std::string& account) override {
        ++calls;
        if (!available) return ports::ErrSecretStoreUnavailable();
        // Erasing an absent account is a no-op, so deleting a secret that was never stored still
        // succeeds.
        items.erase(account);
        return {};
    }
};

// Reads the whole file in binary mode, so the bytes come back exactly as written, with no newline
// translation.
inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Creates parent directories and truncates any old content. The chmod runs after writing, so the
// final mode does not depend on the umask at creation. The default 0600 passes the store's check
// that no group or other bits are set.
inline void spit(const std::string& path, const std::string& data, mode_t mode = 0600) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
    ::chmod(path.c_str(), mode);
}

// lstat reports a symlink's own mode rather than its target's. The 07777 mask keeps the
// permission, setuid, setgid and sticky bits, so a file written with 0600 compares equal to 0600u.
inline mode_t mode_of(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// Each test gets a fresh directory from mkdtemp, and the destructor removes it. home is only a
// path under root; this constructor does not create it.
class StoreTest : public ::testing::Test {
protected:
    StoreTest() {
        // mkdtemp overwrites the trailing XXXXXX in place, so the template must be a writable
        // array, not a string literal.
        char tmpl[] = "/tmp/vx-profile-XXXXXX";
        root = ::mkdtemp(tmpl);
        home = root + "/config";
    }
    ~StoreTest() override {
        std::error_code ec;
        // The error_code overload keeps a failed cleanup from throwing out of the destructor.
        std::filesystem::remove_all(root, ec);
    }
    // Builds a Store that shares the fixture's os, locker and reader. The pending owner is the
    // current uid as a decimal string, and ReadPendingLogin compares each record's owner against
    // it.
    std::unique_ptr<Store> make(ports::Keyring* k) {
        return std::make_unique<Store>(home, &os, &locker, k,
                                       std::vector<Option>{WithPendingStorage(&reader, std::to_string(::getuid()))});
    }
    // The Store is built lazily on first use with the fake keyring, then reused for the rest of
    // the test.
    Store& store() {
        if (!store_) store_ = make(&keyring);
        return *store_;
    }
    std::string file(const std::string& name) const { return home + "/" + name; }

    const ctx::Context bg = ctx::Context::background();
    std::string root, home;
    filesystem::OS os;
    filesystem::Locker locker{std::chrono::milliseconds(10)};
    filesystem::PrivateReader reader;
    FakeKeyring keyring;
    // It is declared last, so it is destroyed first, before the os, locker, reader and keyring
    // that it points to.
    std::unique_ptr<Store> store_;
};

}  // namespace vexamoor::profile::testing
