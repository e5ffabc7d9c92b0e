// Captured Function OpenAPI documents: a small OpenAPI 3.1 loader and checker
// of our own (local "$ref" only, resolution cycle-safe and bounded), the
// canonical form written to the Build output (keys sorted by byte, numbers
// as written, <>& and U+2028/U+2029 raw), and the MCP shape rule.
#pragma once

#include <string>
#include <string_view>

#include "errs/result.h"
#include "json/value.h"

namespace vexamoor::functionbuild {

// A loaded document: every object's members sorted by key (the last of
// repeated keys kept), every "$ref" local and resolvable.
class OpenAPIDocument {
public:
    explicit OpenAPIDocument(json::Value root) : root_(std::move(root)) {}
    const json::Value& root() const { return root_; }
    // v itself, or what its "$ref" (followed through further references)
    // points at; null for a reference that does not resolve.
    const json::Value* resolve(const json::Value& v) const;

private:
    json::Value root_;
};

// Loads a decoded document: a reference that is not a fragment of this
// document, or that does not resolve, or a cycle of references, is an error.
errs::Result<OpenAPIDocument> loadOpenAPIDocument(json::Value doc);
// The structural rules the engine relies on: paths, operations, parameters,
// request bodies, media types, components and schema types.
errs::Status validateOpenAPIDocument(const OpenAPIDocument& doc);

struct CanonicalOpenAPI {
    std::string bytes;
    OpenAPIDocument document;
};

// Decodes one JSON object (numbers kept as written), checks the version
// ("3.1.x"), info and paths, loads and validates it, and writes it in
// canonical form with one line feed at the end.
errs::Result<CanonicalOpenAPI> canonicalOpenAPI(std::string_view bytes);
// The same for a document already decoded (numbers kept as written).
errs::Result<CanonicalOpenAPI> canonicalOpenAPIValue(json::Value decoded);

// Whether the operation declares a JSON request body ("application/json")
// whose schema's declared types include "object" (references resolved).
bool operationHasObjectRequestBody(const OpenAPIDocument& doc, const json::Value* operation);

}  // namespace vexamoor::functionbuild
