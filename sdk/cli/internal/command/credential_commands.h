// The credential and secret command groups and the two static-update leaves
// (`credential update`, `connection update`), which share runStaticUpdate.
// The records, their binding to the tree and the run functions; the tables
// and Leaf objects are in credential_commands.cpp.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "command/leaf.h"

namespace vexamoor::connection {
// Forward declarations suffice because every run function takes its service by reference.
class Service;
}
namespace vexamoor::credential {
class Service;
}
namespace vexamoor::secret {
class Service;
}

namespace vexamoor::command {

// Serves "credential update" and "connection update".
struct staticUpdateCommand {
    // The required positional credential or Connection reference, passed straight to the service.
    std::string reference;
    // nullopt means the flag was absent, distinct from an empty value; the tests show name=-
    // versus name="".
    std::optional<std::string> name;
    std::optional<std::string> base_url;
    // Empty means no host change, since run_static_update only sets AllowedHosts when this is
    // non-empty.
    std::vector<std::string> allowed_host;
    std::optional<std::string> inject_header;
    std::vector<std::string> field;
    // Only "" or "-" survives run_static_update's check.
    std::string values_from;
};
// Each entry maps a tree parameter name to its member. Decoded records are described in this
// order.
inline constexpr std::array kStaticUpdateFields{
    field("reference", &staticUpdateCommand::reference),
    field("name", &staticUpdateCommand::name),
    field("base-url", &staticUpdateCommand::base_url),
    field("allowed-host", &staticUpdateCommand::allowed_host),
    field("inject-header", &staticUpdateCommand::inject_header),
    field("field", &staticUpdateCommand::field),
    field("values-from", &staticUpdateCommand::values_from),
};

struct credentialListCommand {};
// Zero-length table for a leaf with no arguments or flags.
inline constexpr std::array<Field<credentialListCommand>, 0> kCredentialListFields{};

// Serves "credential grant" and "credential grant create".
struct credentialGrantCommand {
    std::string credential;
    std::string workspace;
};
inline constexpr std::array kCredentialGrantFields{
    field("credential", &credentialGrantCommand::credential),
    field("workspace", &credentialGrantCommand::workspace),
};

// Serves "credential grants" and "credential grant list".
struct credentialGrantsCommand {
    std::string credential;
};
inline constexpr std::array kCredentialGrantsFields{field("credential", &credentialGrantsCommand::credential)};

// Serves "credential revoke" and "credential grant delete".
struct credentialRevokeCommand {
    std::string credential;
    std::string workspace;
    // True skips the confirmation prompt; decoded from -y or --yes.
    bool yes = false;
};
inline constexpr std::array kCredentialRevokeFields{
    field("credential", &credentialRevokeCommand::credential),
    field("workspace", &credentialRevokeCommand::workspace),
    field("yes", &credentialRevokeCommand::yes),
};

struct secretCreateCommand {
    std::string name;
    std::vector<std::string> field;
    // Matches the flag's declared default. "strict" limits the non-blank check to parsed values.
    std::string values_policy = "legacy";
    // "-" reads stdin and "@path" a file through the secret service; empty means no bulk input.
    std::string values_from;
};
inline constexpr std::array kSecretCreateFields{
    field("name", &secretCreateCommand::name),
    field("field", &secretCreateCommand::field),
    field("values-policy", &secretCreateCommand::values_policy),
    field("values-from", &secretCreateCommand::values_from),
};

struct secretListCommand {};
inline constexpr std::array<Field<secretListCommand>, 0> kSecretListFields{};

struct secretRenameCommand {
    std::string secret_id;
    std::string new_name;
};
inline constexpr std::array kSecretRenameFields{
    field("secret-id", &secretRenameCommand::secret_id),
    field("new-name", &secretRenameCommand::new_name),
};

struct secretDeleteCommand {
    std::string secret_id;
    bool yes = false;
};
inline constexpr std::array kSecretDeleteFields{
    field("secret-id", &secretDeleteCommand::secret_id),
    field("yes", &secretDeleteCommand::yes),
};

// Each run function takes its record by value. The update runners hand it to run_static_update by
// reference.
errs::Status run_credential_update(RuntimeContext& rt, credential::Service& svc, staticUpdateCommand cmd);
errs::Status run_connection_update(RuntimeContext& rt, connection::Service& svc, staticUpdateCommand cmd);
errs::Status run_credential_list(RuntimeContext& rt, credential::Service& svc, credentialListCommand cmd);
errs::Status run_credential_grant(RuntimeContext& rt, credential::Service& svc, credentialGrantCommand cmd);
errs::Status run_credential_grants(RuntimeContext& rt, credential::Service& svc, credentialGrantsCommand cmd);
errs::Status run_credential_revoke(RuntimeContext& rt, credential::Service& svc, credentialRevokeCommand cmd);
errs::Status run_secret_create(RuntimeContext& rt, secret::Service& svc, secretCreateCommand cmd);
errs::Status run_secret_list(RuntimeContext& rt, secret::Service& svc, secretListCommand cmd);
errs::Status run_secret_rename(RuntimeContext& rt, secret::Service& svc, secretRenameCommand cmd);
errs::Status run_secret_delete(RuntimeContext& rt, secret::Service& svc, secretDeleteCommand cmd);

}  // namespace vexamoor::command
