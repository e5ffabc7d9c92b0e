// The governed Python dependency policy's pieces: where governed artifacts
// come from and which lock sources and artifacts it accepts.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "ports/files.h"

namespace vexamoor::functionbuild {

// "https://<host>/pypi/root/pypi/+simple/".
std::string governedPythonSimpleIndexURL(std::string_view host);

// A source table of exactly one entry: the governed simple index, or a
// virtual, editable or directory source inside the Workspace.
bool governedPythonSourceAllowed(ports::Filesystem& fs, const std::string& root, std::string_view host,
                                 const std::map<std::string, std::string>& source);
// A non-empty relative path whose resolved target is the real root or inside it.
bool governedPythonLocalSource(ports::Filesystem& fs, const std::string& root, std::string_view value);
// A positive size, a valid hash and a clean https URL on the governed host
// with at least two elements after /pypi/root/pypi/+f/.
bool governedPythonArtifactAllowed(std::string_view host, std::string_view url, std::string_view hash, int64_t size);
// "sha256:" and 64 lower-case hex digits.
bool validPythonArtifactHash(std::string_view hash);

}  // namespace vexamoor::functionbuild
