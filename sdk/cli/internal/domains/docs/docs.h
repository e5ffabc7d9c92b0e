// The offline documentation: Markdown topics built into the executable, one
// file per topic under "content", so that people and agents can read them
// without a network connection.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "embedfs/embedfs.h"
#include "errs/result.h"

namespace vexamoor::docs {

// The topics built into this executable.
const embedfs::FS& embedded_content();

class Service {
public:
    Service() : tree_(&embedded_content()) {}
    // Serves the topics of another tree; it must outlive the service.
    explicit Service(const embedfs::FS& tree) : tree_(&tree) {}

    // Topic names in ascending byte order.
    errs::Result<std::vector<std::string>> Topics() const;
    // The topic's whole Markdown text, found by its name ignoring case;
    // nullopt when there is no such topic.
    errs::Result<std::optional<std::string>> Read(std::string_view topic) const;

private:
    const embedfs::FS* tree_;
};

// Whether a and b are equal under simple Unicode case folding, for names
// made of ASCII: besides ASCII letters, U+017F (long s) folds to s and
// U+212A (Kelvin sign) to k.
bool equal_fold(std::string_view a, std::string_view b);

}  // namespace vexamoor::docs
