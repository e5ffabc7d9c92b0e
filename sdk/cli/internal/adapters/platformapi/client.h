// The client core shared by every operation: the base URL, the transport and
// the request editors, and the one send path (editors, header checks, Do).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "adapters/platformapi/wire.h"

namespace vexamoor::platformapi {

class ClientBase;
// Changes a client under construction; an error refuses the construction.
using ClientOptionFn = std::function<errs::Status(ClientBase&)>;

class ClientBase {
public:
    // The base URL, always ending in "/" after construction.
    std::string Server;
    // The transport; never null after construction. Not owned: it must outlive
    // the client (a client lives for one platform call).
    HttpRequestDoer* Doer = nullptr;
    // Editors run on every request before the per-call ones.
    std::vector<RequestEditorFn> RequestEditors;

protected:
    errs::Status init(std::string server, const std::vector<ClientOptionFn>& options);
    // Attaches the editors, checks the headers and sends the built request.
    errs::Result<ports::HTTPResponse> send(const ctx::Context& c, errs::Result<ports::HTTPRequest> req,
                                           const Editors& editors) const;
    errs::Status applyEditors(const ctx::Context& c, ports::HTTPRequest& req, const Editors& editors) const;
};

// An option that makes the client send through doer.
ClientOptionFn WithHTTPClient(HttpRequestDoer* doer);

}  // namespace vexamoor::platformapi
