/*
 * Reports what a changing command did and gathers its input values; each function picks between a
 * typed contract and a legacy path that may add a deprecation notice. WriteMutation renders a v1
 * document through the presentation renderer for machine formats, otherwise one text line.
 * MutationValues reads through valueinput's strict or legacy reader, depending on the policy.
 */
#include "command/mutation.h"

#include "presentation/renderer.h"

namespace vexamoor::command {

errs::Status WriteMutation(iox::Writer& out, iox::Writer& err, const std::string& format,
                           const std::string& result_schema, const std::string& action,
                           std::map<std::string, json::Any> result, const std::string& text_line) {
    // True for every format except the table one, so JSON and YAML are treated alike.
    const bool machine = format != presentation::kTable;
    // A table never gets the v1 document: a table under v1 falls through to the text line, and it
    // gets no notice either.
    if (machine && result_schema == "v1") {
        MutationResult doc;
        doc.Action = action;
        doc.Result = std::move(result);
        return presentation::Renderer{out, format}.value(doc);
    }
    if (machine) (void)err.write(kLegacyResultNotice);  // a notice that cannot be written is not a failure
    return out.write(text_line);
}

errs::Result<valueinput::Values> MutationValues(iox::Reader& input, iox::Writer& errors,
                                                const std::string& values_from,
                                                const std::vector<std::string>& fields,
                                                const valueinput::FileReader& read_file, const std::string& policy) {
    if (policy == "strict") {
        auto r = valueinput::Read(input, values_from, fields, read_file);
        if (!r.ok()) return r.error();
        return std::move(r->values);
    }
    auto r = valueinput::ReadLegacy(input, values_from, fields, read_file);
    if (!r.ok()) return r.error();
    // The legacy reader's legacy_used flag decides the notice, so a lenient read that needed no
    // leniency writes nothing.
    if (r->legacy_used) VX_RETURN_IF_ERROR(errors.write(kLegacyValuesNotice));
    return std::move(r->values);
}

}  // namespace vexamoor::command
