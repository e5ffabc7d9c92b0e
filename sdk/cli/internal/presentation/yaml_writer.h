// A small block-style YAML writer for output: one document, four-space
// indentation, non-ASCII text kept as it is, strings quoted only where a plain
// scalar would read back as something else.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "errs/result.h"
#include "json/value.h"

namespace vexamoor::presentation {

// The value as one YAML document, ending with a newline.
std::string yaml_document(const json::Value& v);

// One item of a block sequence whose "-" stands at column `indent`, ending
// with a newline: the items of a long sequence written one after the other
// read exactly as yaml_document of the whole sequence (at indent 0, or as a
// mapping's value at indent 4).
std::string yaml_sequence_item(const json::Value& item, int indent);

class YamlEmitter;

// One document written piece by piece, so that a large value read from JSON
// text goes straight into it without standing in memory as a tree. Reads as
// yaml_document of the same document built whole.
class YamlDocument {
public:
    // `expected_size`: about how many bytes the document will take.
    explicit YamlDocument(size_t expected_size = 0);
    ~YamlDocument();
    YamlDocument(const YamlDocument&) = delete;
    YamlDocument& operator=(const YamlDocument&) = delete;

    // A mapping, its members' keys each followed by the member's value.
    void begin_mapping();
    void key(std::string_view k);
    void end_mapping();

    void value(const json::Value& v);
    // The one JSON value in text, written as value(yaml_number_value(*json::parse(text)))
    // writes it (every number tagged by its literal). Fails as json::parse
    // fails; the document is then of no use.
    errs::Status exact_json(std::string_view text);

    // Hands what is written to `sink` in blocks of about `block` bytes, each
    // ending a line, instead of keeping the whole document: finish then
    // gives only the rest. After the sink's first failure nothing more is
    // handed to it, and streamed() tells that failure.
    void stream_to(std::function<errs::Status(std::string_view)> sink, size_t block = 64 << 10);
    errs::Status streamed() const;

    // The document, ending with a newline (what was not streamed of it).
    std::string finish();

private:
    std::unique_ptr<YamlEmitter> e_;
};

}  // namespace vexamoor::presentation
