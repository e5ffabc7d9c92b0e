#include "command/mutation.h"

#include "presentation/renderer.h"

namespace vexamoor::command {

errs::Status WriteMutation(iox::Writer& out, iox::Writer& err, const std::string& format,
                           const std::string& result_schema, const std::string& action,
                           std::map<std::string, json::Any> result, const std::string& text_line) {
    const bool machine = format != presentation::kTable;
    if (machine && result_schema == "v1") {
        MutationResult doc;
        doc.Action = action;
        doc.Result = std::move(result);
        return presentation::Renderer{out, format}.value(doc);
    }
    if (machine) (void)err.write(kLegacyResultNotice);  // a notice that cannot be written is not a failure
    return out.write(text_line);
}

}  // namespace vexamoor::command
