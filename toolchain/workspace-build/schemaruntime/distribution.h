// Python distribution names in their normalised form, the one spelling under
// which a lockfile's packages are compared with the distributions a runtime
// reserves (the Build's runtime conflict rules and the development loop's
// runtime check).
#pragma once

#include <string>
#include <string_view>

namespace vexamoor::schemaruntime {

// Lower-cased; every run of "-", "_" and "." becomes one "-"; separators at
// the start and at the end are dropped. Any other character than a to z, 0
// to 9 and those separators makes the name invalid: the result is then empty.
// "Foo__Bar.baz" gives "foo-bar-baz".
std::string NormalizePythonDistribution(std::string_view name);

}  // namespace vexamoor::schemaruntime
