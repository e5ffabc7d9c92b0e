// The push-rejection catalogue: the fixed codes with which the platform
// refuses a push or source change (the Workspace Model's diagnostic codes
// among them), and the Rejection record built from a code and its context:
// kind, what is wrong, how to recover, where to read more, and one
// sanitised message line. A server rejection is trusted only when its code
// is here and its kind matches.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errs/error.h"
#include "json/record.h"

namespace vexamoor::rejection {

// Where and why a rejection happened. Every field is optional; New keeps
// only values that pass its sanitising rules.
struct Context {
    std::string Path{};           // workspace-relative source path
    int64_t Line = 0;             // line in Path; 0 = none
    std::string Ref{};            // the ref the push targeted (refs/...)
    std::string CorrelationID{};  // the server's record for support
    std::string Parameter{};      // the handler parameter concerned
    std::vector<std::string> AllowedRefs{};  // refs this credential may push to
    VX_FIELDS(Context, VX_F(Path, "path", json::kOmitEmpty), VX_F(Line, "line", json::kOmitEmpty),
              VX_F(Ref, "ref", json::kOmitEmpty), VX_F(CorrelationID, "correlation_id", json::kOmitEmpty),
              VX_F(Parameter, "parameter", json::kOmitEmpty), VX_F(AllowedRefs, "allowed_refs", json::kOmitEmpty))
};

// A rejection, usable as an error value: its text is Message. In JSON and
// YAML the six fixed keys are always written and the context's keys stand
// beside them.
class Rejection : public errs::ErrorBase {
public:
    std::string Kind;
    std::string Code;
    std::string Message;
    std::string What;
    std::string Fix;
    std::string More;
    rejection::Context Context;
    errs::Error cause;  // not serialised; New never sets it

    std::string Error() const { return Message; }
    std::string String() const { return Message; }
    errs::Error Unwrap() const { return cause; }

    std::string message() const override { return Message; }
    std::vector<errs::Error> causes() const override;

    VX_FIELDS(Rejection, VX_F(Kind, "kind"), VX_F(Code, "code"), VX_F(Message, "message"), VX_F(What, "what"),
              VX_F(Fix, "fix"), VX_F(More, "more"), VX_EMBED(Context))
};

// The record for code with the sanitised context. A code outside the
// catalogue becomes source_admission_rejected; nothing here fails.
Rejection New(std::string_view code, const Context& context = {});

// The 74 codes in ascending byte order.
std::vector<std::string> Codes();

// The record New builds for a catalogue code with an empty context; nothing
// for a code outside the catalogue (no fallback). Exact and case-sensitive.
std::optional<Rejection> Explain(std::string_view code);

// A rejection as an error value.
errs::Error AsError(Rejection r);

}  // namespace vexamoor::rejection
