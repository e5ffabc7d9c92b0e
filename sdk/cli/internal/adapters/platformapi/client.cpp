// Client construction and the send path of every operation method.
#include "adapters/platformapi/client.h"

namespace vexamoor::platformapi {
namespace {

// The transport of a client built without one: it refuses every request, so
// that a missing option is a visible failure and never a silent connection.
class NoTransport final : public HttpRequestDoer {
public:
    errs::Result<ports::HTTPResponse> Do(const ctx::Context&, const ports::HTTPRequest&) override {
        return errs::make("platformapi: no HTTP transport configured");
    }
};

}  // namespace

ClientOptionFn WithHTTPClient(HttpRequestDoer* doer) {
    return [doer](ClientBase& c) -> errs::Status {
        c.Doer = doer;
        return {};
    };
}

errs::Status ClientBase::init(std::string server, const std::vector<ClientOptionFn>& options) {
    Server = std::move(server);
    for (const auto& opt : options) VX_RETURN_IF_ERROR(opt(*this));
    if (Server.empty() || Server.back() != '/') Server += '/';
    if (!Doer) {
        static NoTransport none;
        Doer = &none;
    }
    return {};
}

errs::Status ClientBase::applyEditors(const ctx::Context& c, ports::HTTPRequest& req, const Editors& editors) const {
    for (const auto& e : RequestEditors) VX_RETURN_IF_ERROR(e(c, req));
    for (const auto& e : editors) VX_RETURN_IF_ERROR(e(c, req));
    return {};
}

errs::Result<ports::HTTPResponse> ClientBase::send(const ctx::Context& c, errs::Result<ports::HTTPRequest> req,
                                                   const Editors& editors) const {
    if (!req.ok()) return req.error();
    VX_RETURN_IF_ERROR(applyEditors(c, *req, editors));
    // Whatever an editor set must still be one header line each.
    for (const auto& [name, value] : req->Header.fields()) VX_RETURN_IF_ERROR(detail::check_header(name, value));
    return Doer->Do(c, *req);
}

}  // namespace vexamoor::platformapi
