// The lookup cache in cache.json: per profile, the discovery of its host and
// the ids of Workspace names. Advisory: reads never fail (any problem is a
// miss) and entries are trusted only for the host, and for Workspace names the
// Tenant, they were recorded for.
#include <algorithm>
#include <cctype>

#include "domains/profile/profile.h"
#include "domains/profile/records.h"

namespace vexamoor::profile {


namespace {

// This bound applies per profile entry's Workspace-name table, and trim_workspace_lookups enforces
// it after each insert.
constexpr size_t kMaxWorkspaces = 64;

std::string trim_slashes(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

// An empty stored host never matches, even an empty request. A freshly created entry therefore
// counts as another host, and entry_for resets it.
bool same_lookup_host(const std::string& stored, const std::string& requested) {
    if (stored.empty()) return false;
    return trim_slashes(stored) == trim_slashes(requested);
}

// Trims ASCII whitespace and lowercases byte by byte, so "  Finance " and " X " become "finance"
// and "x".
std::string workspace_lookup_key(const std::string& name) {
    size_t b = 0, e = name.size();
    auto space = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f'; };
    while (b < e && space(name[b])) ++b;
    while (e > b && space(name[e - 1])) --e;
    std::string key = name.substr(b, e - b);
    for (auto& ch : key) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return key;
}

// Sorts by resolved_at ascending and erases the surplus from the front. Example: 65 names, where
// ws0 has time 6000 and ws1..ws64 have 1001..1064. drop is 1, so ws1 goes, even though ws0 was
// inserted first.
void trim_workspace_lookups(std::map<std::string, records::WorkspaceLookupEntry>& table) {
    if (table.size() <= kMaxWorkspaces) return;
    std::vector<std::pair<timeutil::Time, std::string>> order;
    for (const auto& [k, v] : table) order.emplace_back(v.resolved_at, k);
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const size_t drop = table.size() - kMaxWorkspaces;
    for (size_t i = 0; i < drop; ++i) table.erase(order[i].second);
}

}  // namespace

// A read failure, parse failure or schema_version other than 1 all give an empty cache. A foreign
// or corrupt file is then simply overwritten by the next mutate_lookup.
Store::Lookup Store::load_lookup() {
    Lookup empty;
    auto data = files_->ReadFile(path("cache.json"));
    if (!data.ok()) return empty;
    auto parsed = json::decode_text<records::LookupCache>(*data);
    if (!parsed.ok() || parsed->schema_version != 1) return empty;
    Lookup out;
    // Lookup derives from records::LookupCache, and only its base part is filled from the file.
    static_cast<records::LookupCache&>(out) = std::move(*parsed);
    return out;
}

// With no home, nothing is written and the call succeeds. Otherwise the cache is reloaded, changed
// and rewritten inside cache.lock, so concurrent writers do not drop each other's edits. The lock
// context carries a two-second timeout; a held lock fails with ErrLockUnavailable. The file is
// written even when change alters nothing.
errs::Status Store::mutate_lookup(const ctx::Context& c, const std::function<void(Lookup&)>& change) {
    if (home_.empty()) return {};
    return with_lock(c.with_timeout(std::chrono::seconds(2)), "cache.lock", [&]() -> errs::Status {
        Lookup cache = load_lookup();
        change(cache);
        cache.schema_version = 1;
        // Only the base record is serialized, and schema_version is forced to 1 on every write.
        const std::string text = records::indented(json::to_json(static_cast<const records::LookupCache&>(cache)));
        return files_->WriteAtomic(path("cache.json"), text, 0600);
    });
}

namespace {

// The profile's entry for the host, when the cache has one.
std::optional<records::ProfileLookupCache> read_lookup(const std::string& home, const records::LookupCache& cache,
                                                       const std::string& profile, const std::string& host) {
    // Checks the name again, so an invalid profile can never index the map.
    if (home.empty() || !ValidateName(profile).ok()) return std::nullopt;
    auto it = cache.profiles.find(profile);
    if (it == cache.profiles.end() || !same_lookup_host(it->second.host, host)) return std::nullopt;
    return it->second;
}

}  // namespace

// An entry counts only when fetched_at is not earlier than oldest (equal is accepted, one
// nanosecond later is not) and both URLs are non-empty. Synthesized is not stored, so results
// always report false.
std::optional<ports::PlatformDiscovery> Store::CachedDiscovery(const std::string& profile, const std::string& host,
                                                               const timeutil::Time& oldest) {
    if (home_.empty() || !ValidateName(profile).ok()) return std::nullopt;
    auto entry = read_lookup(home_, load_lookup(), profile, host);
    if (!entry || !entry->discovery) return std::nullopt;
    const auto& d = *entry->discovery;
    if (d.fetched_at < oldest || d.control_plane.empty() || d.git.empty()) return std::nullopt;
    ports::PlatformDiscovery out;
    out.ControlPlane = d.control_plane;
    out.Git = d.git;
    out.Synthesized = false;
    return out;
}

namespace {

// The profile's entry, replaced by a fresh one for another host.
records::ProfileLookupCache& entry_for(records::LookupCache& cache, const std::string& profile,
                                       const std::string& host) {
    // operator[] creates an empty entry for a new profile. Its empty host never matches, so it is
    // reset and given the trimmed host.
    auto& entry = cache.profiles[profile];
    if (!same_lookup_host(entry.host, host)) {
        entry = records::ProfileLookupCache{};
        entry.host = trim_slashes(host);
    }
    return entry;
}

}  // namespace

errs::Status Store::RememberDiscovery(const ctx::Context& c, const std::string& profile, const std::string& host,
                                      const ports::PlatformDiscovery& d, const timeutil::Time& fetched) {
    // The name is validated before mutate_lookup, so a bad name fails even on a Store with no
    // home.
    VX_RETURN_IF_ERROR(ValidateName(profile));
    return mutate_lookup(c, [&](Lookup& cache) {
        auto& entry = entry_for(cache, profile, host);
        entry.discovery = records::DiscoveryLookup{d.ControlPlane, d.Git, fetched.utc()};
    });
}

// The profile is not validated. An unknown profile leaves the map unchanged, but the file is still
// rewritten.
errs::Status Store::ForgetDiscovery(const ctx::Context& c, const std::string& profile) {
    return mutate_lookup(c, [&](Lookup& cache) {
        if (auto it = cache.profiles.find(profile); it != cache.profiles.end()) it->second.discovery.reset();
    });
}

std::optional<std::string> Store::CachedWorkspace(const std::string& profile, const std::string& host,
                                                  const std::string& tenant, const std::string& name,
                                                  const timeutil::Time& oldest) {
    // An empty tenant is always a miss, because names are trusted only for the Tenant they were
    // recorded under.
    if (home_.empty() || !ValidateName(profile).ok() || tenant.empty()) return std::nullopt;
    auto entry = read_lookup(home_, load_lookup(), profile, host);
    if (!entry || entry->tenant_id != tenant) return std::nullopt;
    auto it = entry->workspaces.find(workspace_lookup_key(name));
    // An entry counts only when its id is non-empty and resolved_at is not earlier than oldest.
    if (it == entry->workspaces.end() || it->second.workspace_id.empty() || it->second.resolved_at < oldest) {
        return std::nullopt;
    }
    return it->second.workspace_id;
}

errs::Status Store::RememberWorkspace(const ctx::Context& c, const std::string& profile, const std::string& host,
                                      const std::string& tenant, const std::string& name, const std::string& id,
                                      const timeutil::Time& resolved) {
    // An empty tenant or id returns success before name validation and without touching the file.
    if (tenant.empty() || id.empty()) return {};
    VX_RETURN_IF_ERROR(ValidateName(profile));
    return mutate_lookup(c, [&](Lookup& cache) {
        auto& entry = entry_for(cache, profile, host);
        // A different Tenant clears all names. The discovery on the same entry is kept, because
        // entry_for reset nothing for the same host.
        if (entry.tenant_id != tenant || entry.workspaces.empty()) {
            entry.tenant_id = tenant;
            entry.workspaces.clear();
        }
        entry.workspaces[workspace_lookup_key(name)] = records::WorkspaceLookupEntry{id, resolved.utc()};
        // Trimming runs after the insert, so a new name dated earlier than all 64 others is itself
        // the one removed.
        trim_workspace_lookups(entry.workspaces);
    });
}

errs::Status Store::ForgetWorkspace(const ctx::Context& c, const std::string& profile, const std::string& name) {
    return mutate_lookup(c, [&](Lookup& cache) {
        if (auto it = cache.profiles.find(profile); it != cache.profiles.end()) {
            it->second.workspaces.erase(workspace_lookup_key(name));
        }
    });
}

errs::Status Store::ForgetLookups(const ctx::Context& c, const std::string& profile) {
    // Removes the whole profile entry, both its discovery and its names.
    return mutate_lookup(c, [&](Lookup& cache) { cache.profiles.erase(profile); });
}

}  // namespace vexamoor::profile
