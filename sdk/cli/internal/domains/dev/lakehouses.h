// The Lakehouse catalogue the loop offers its Apps and the choice of the
// default Lakehouse among it.
#pragma once

#include <string>
#include <vector>

#include "errs/result.h"

namespace vexamoor::dev {

struct lakehouseCatalogEntry {
    std::string id;
    std::string slug;
    std::string name;
    std::string sqlCatalogAlias;  // the slug
};

// Sorts by slug, then id (byte order).
void sortCatalog(std::vector<lakehouseCatalogEntry>& catalog);

// With a reference: the slug of the one entry whose id, slug, name or
// alias equals it ignoring case (code 2 when none or several match).
// Without: the slug of a catalogue of exactly one entry, else "".
errs::Result<std::string> selectDefaultLakehouse(const std::vector<lakehouseCatalogEntry>& catalog,
                                                 const std::string& requested);

}  // namespace vexamoor::dev
