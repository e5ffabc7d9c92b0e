// Rewriting JSON text without building its value: for large documents that
// are only checked and written out again.
#pragma once

#include <string>
#include <string_view>

#include "errs/result.h"
#include "json/value.h"

namespace vexamoor::json {

// Appends to out the compact form of the one JSON value in text, byte for
// byte what write(parse(text, opts)) makes, without building the value (a
// large document costs no tree). Fails as parse fails; out then ends with
// part of the form.
errs::Status rewrite_compact(std::string& out, std::string_view text, const ParseOptions& opts = {});

// Appends the compact form of one value of a larger document, as parse_at
// reads it at offset, `depth` arrays and objects deep; on success offset is
// just past the value. Fails as parse_at fails.
errs::Status rewrite_compact_at(std::string& out, std::string_view text, size_t& offset, int depth,
                                const ParseOptions& opts = {});

// The same compact form as a view: of text itself when the value is already
// written that way (as machine-written JSON usually is: nothing is copied),
// else of scratch, which then holds the form. Fails as parse fails.
errs::Result<std::string_view> compact_form(std::string_view text, std::string& scratch,
                                            const ParseOptions& opts = {});

// What a reader meets in a JSON document, in document order: the scalars, the
// bounds of each array and object (an empty one opens and closes at once) and
// each member's key before its value. Strings and keys come decoded, numbers
// as their exact text; a view lives until the call returns.
class Events {
public:
    virtual ~Events() = default;
    virtual void null() = 0;
    virtual void boolean(bool b) = 0;
    virtual void number(std::string_view text) = 0;
    virtual void string(std::string_view s) = 0;
    virtual void begin_array() = 0;
    virtual void end_array() = 0;
    virtual void begin_object() = 0;
    virtual void key(std::string_view k) = 0;
    virtual void end_object() = 0;
};

// Reads the one JSON value in text as parse reads it and tells events what it
// meets instead of building the value. Fails as parse fails; events then
// heard part of the document.
errs::Status walk(std::string_view text, Events& events, const ParseOptions& opts = {});

// Whether text is the one JSON value that parse reads, failing as parse
// fails, without building the value or keeping anything of it.
errs::Status check(std::string_view text, const ParseOptions& opts = {});

}  // namespace vexamoor::json
