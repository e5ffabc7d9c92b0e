#include "workspace-model/rejection/rejection.h"

#include <algorithm>
#include <array>

namespace vexamoor::rejection {
namespace {

struct Row {
    std::string_view code;
    std::string_view kind;
};

constexpr std::string_view kSA = "source_admission";

constexpr Row kRows[] = {
    {"git_repository_denied", "internal"}, {"git_repository_purged", "internal"},
    {"git_internal_error", "internal"}, {"git_repository_unavailable", "internal"},
    {"function_extractor_unavailable", "internal"},
    {"git_ref_not_allowed", "authorization"}, {"git_authentication_required", "authorization"},
    {"git_authorization_denied", "authorization"}, {"git_grant_expired", "authorization"},
    {"git_protected_ref_delete", "authorization"}, {"git_reserved_ref", "authorization"},
    {"git_non_fast_forward", "conflict"}, {"git_conflict", "conflict"},
    {"git_size_limit", "limit"},
    {"resource_identity_kind_reuse", kSA}, {"workspace_contract_regression", kSA},
    {"workspace_contract_not_activated", kSA}, {"git_multi_ref_unsupported", kSA},
    {"git_malformed_proposal", kSA}, {"contract_v1_migration_ambiguous", kSA},
    {"source_admission_rejected", kSA}, {"bootstrap_missing", kSA}, {"bootstrap_invalid", kSA},
    {"bootstrap_parse", kSA}, {"bootstrap_contract_version_missing", kSA},
    {"bootstrap_contract_version_invalid", kSA}, {"bootstrap_contract_version_unsupported", kSA},
    {"bootstrap_toolchain_channel_invalid", kSA}, {"bootstrap_unknown_key", kSA},
    {"path_symlink_escape", kSA}, {"path_reserved", kSA}, {"path_traversal", kSA},
    {"layout_not_directory", kSA}, {"app_slug_invalid", kSA}, {"app_entrypoint_missing", kSA},
    {"app_vite_config_ambiguous", kSA}, {"app_stray_file", kSA}, {"app_metadata_invalid", kSA},
    {"app_metadata_parse", kSA}, {"app_metadata_unknown_key", kSA}, {"app_metadata_value_invalid", kSA},
    {"app_capability_unresolved", kSA}, {"app_identity_missing", kSA}, {"app_identity_invalid", kSA},
    {"app_identity_duplicate", kSA}, {"function_slug_invalid", kSA}, {"function_entrypoint_missing", kSA},
    {"function_entrypoint_invalid", kSA}, {"function_stray_file", kSA}, {"function_source_syntax", kSA},
    {"function_declaration_missing", kSA}, {"function_declaration_duplicate", kSA},
    {"function_declaration_invalid", kSA}, {"function_decorator_unsupported", kSA},
    {"function_decorator_invalid", kSA}, {"function_handler_unannotated", kSA},
    {"function_handler_signature_unsupported", kSA}, {"function_identity_missing", kSA},
    {"function_identity_invalid", kSA}, {"function_identity_duplicate", kSA},
    {"function_mcp_method_unsupported", kSA}, {"query_slug_invalid", kSA}, {"query_schema_missing", kSA},
    {"query_schema_invalid", kSA}, {"query_schema_version_unsupported", kSA}, {"query_schema_contract", kSA},
    {"query_schema_orphaned", kSA}, {"query_stray_entry", kSA}, {"query_sql_invalid", kSA},
    {"dependency_manifest_missing", kSA}, {"dependency_manifest_invalid", kSA},
    {"dependency_lockfile_missing", kSA}, {"dependency_lockfile_invalid", kSA},
    {"dependency_lockfile_drift", kSA},
};

}  // namespace

std::vector<std::string> Codes() {
    std::vector<std::string> out;
    for (const auto& r : kRows) out.emplace_back(r.code);
    std::sort(out.begin(), out.end());
    return out;
}

std::optional<Rejection> Explain(std::string_view code) {
    for (const auto& r : kRows) {
        if (r.code == code) return Rejection{std::string(r.kind), std::string(r.code)};
    }
    return std::nullopt;
}

}  // namespace vexamoor::rejection
