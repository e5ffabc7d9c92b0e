/*
 * Orders the Lakehouse catalogue and picks its default Lakehouse. sortCatalog orders entries by
 * slug and breaks ties by id. selectDefaultLakehouse scans the catalogue for case-insensitive
 * matches of the requested reference. Both of its failures carry the invalid-argument code.
 */
#include "domains/dev/lakehouses.h"

#include <algorithm>

#include "clierr/clierr.h"
#include "ports/failure.h"
#include "text/casefold.h"
#include "text/text.h"

namespace vexamoor::dev {

void sortCatalog(std::vector<lakehouseCatalogEntry>& catalog) {
    std::sort(catalog.begin(), catalog.end(), [](const auto& a, const auto& b) {
        return a.slug != b.slug ? a.slug < b.slug : a.id < b.id;
    });
}

errs::Result<std::string> selectDefaultLakehouse(const std::vector<lakehouseCatalogEntry>& catalog,
                                                 const std::string& requested) {
    // With no reference, only a one-entry catalogue yields a default. Zero entries or two entries
    // give "" with no error.
    if (requested.empty()) return catalog.size() == 1 ? catalog[0].slug : std::string();
    const lakehouseCatalogEntry* found = nullptr;
    int matches = 0;
    // Matches are counted over every entry rather than stopping at the first. So a reference that
    // is one entry's name and another entry's slug counts twice and is refused as ambiguous. An
    // entry that matches on several fields still counts once.
    for (const auto& e : catalog) {
        if (text::equal_fold(requested, e.id) || text::equal_fold(requested, e.slug) ||
            text::equal_fold(requested, e.name) || text::equal_fold(requested, e.sqlCatalogAlias)) {
            ++matches;
            found = &e;
        }
    }
    if (matches == 1) return found->slug;
    if (matches == 0) {
        return ports::NewFailure(clierr::kInvalidArgument, "--lakehouse " + errs::outside(text::quote(requested)) +
                                                               " does not match a Lakehouse in the linked Workspace");
    }
    return ports::NewFailure(clierr::kInvalidArgument,
                             "--lakehouse " + errs::outside(text::quote(requested)) +
                                 " is ambiguous in the linked Workspace; use a Lakehouse slug or ID");
}

}  // namespace vexamoor::dev
