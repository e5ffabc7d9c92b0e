#include "adapters/loopback/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "errs/syserr.h"

namespace vexamoor::loopback {

errs::Result<int> OS::ReserveLoopbackPort() {
    // Every failure wraps the step's message around the error that errno holds at that moment.
    const auto fail = [](std::string_view what) { return errs::wrap_prefix(errs::Message::own(std::string(what)), errs::last_sys()); };
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail("reserve loopback port");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        // The error is built before close so that errno still describes the call that failed.
        auto e = fail("reserve loopback port");
        ::close(fd);
        return e;
    }
    if (::close(fd) != 0) return fail("release reserved port");
    // sin_port is in network byte order; ntohs gives the host number.
    return static_cast<int>(ntohs(addr.sin_port));
}

}  // namespace vexamoor::loopback
