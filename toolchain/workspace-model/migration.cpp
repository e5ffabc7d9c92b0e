// Function identity migration: a contract 1 declaration gains its contract 2
// id keyword by one insertion at the byte offset the extractor reports.
#include "text/text.h"
#include "workspace-model/extract.h"

namespace vexamoor::workspacemodel {

// The identity is checked first, so a refused identity never looks for an interpreter. The source
// must then be UTF-8 before the extractor runs on it alone. The result is the source with a line
// break and `    id="<identity>",` inserted at the reported offset, which the tests show falls
// just after the declaration's opening parenthesis. Every other byte is kept.
errs::Result<std::string> AddFunctionIdentity(const ctx::Context& c, const Ports& p, std::string_view source,
                                              std::string_view slug, std::string_view identity) {
    if (!ValidIdentity(identity)) {
        return errs::make("Function identity " + errs::outside(text::quote(identity)) + " is not a canonical UUID");
    }
    const std::string refused = "Function source is not a migratable Contract v1 declaration: ";
    if (!text::valid_utf8(source)) return errs::make(errs::Message::own(refused + std::string(kSourceNotUTF8)));
    auto python = resolveExtractorPython(c, p, "");
    if (!python.ok()) return errs::wrap_prefix("resolve the governed Function extractor", python.error());
    auto results = runExtractor(c, p, *python, "", 1, {{std::string(slug), std::string(source)}});
    if (!results.ok()) {
        return errs::wrap_prefix("locate the Function declaration for identity migration", results.error());
    }
    const extractorResult& r = results->front();
    if (!r.declaration) return errs::make(errs::Message::own(refused) + findingText(r.findings.front()));
    // The extractor reports the offset in bytes of the source; both substr calls split the source
    // there without copying it twice.
    const size_t offset = size_t(*r.declaration_open_paren_offset);
    // One CR LF anywhere in the source makes the inserted break CR LF. Otherwise the break is LF,
    // even in a source whose lines end in a lone CR.
    const std::string_view lineBreak = source.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
    std::string out;
    // The 16 spare bytes cover the fixed text: at most two for the line break, eight for `
    // id="` and two for `",`.
    out.reserve(source.size() + identity.size() + 16);
    out.append(source.substr(0, offset));
    out.append(lineBreak);
    out.append("    id=\"");
    out.append(identity);
    out.append("\",");
    out.append(source.substr(offset));
    return out;
}

}  // namespace vexamoor::workspacemodel
