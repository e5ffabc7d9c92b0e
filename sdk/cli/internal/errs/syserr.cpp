/*
 * Turns errno codes into error values: sys and last_sys build a SysError, path_error wraps one in
 * a PathError, and errno_of, is_permission and is_not_exist read the errno of the first SysError
 * in a chain.
 */
#include "errs/syserr.h"

#include <cerrno>
#include <cstring>

namespace vexamoor::errs {

SysError::SysError(int errnum) : errnum_(errnum) {
    text_ = std::strerror(errnum);
    // A lone leading capital is lowered ("No such" becomes "no such"), while two leading capitals,
    // as in an acronym, are kept.
    if (!text_.empty() && text_[0] >= 'A' && text_[0] <= 'Z' &&
        !(text_.size() > 1 && text_[1] >= 'A' && text_[1] <= 'Z')) {
        text_[0] = char(text_[0] - 'A' + 'a');
    }
}

Error sys(int errnum) { return std::make_shared<SysError>(errnum); }
Error last_sys() { return sys(errno); }

Error path_error(std::string op, std::string path, int errnum) {
    return std::make_shared<PathError>(std::move(op), std::move(path), sys(errnum));
}

int errno_of(const Error& err) {
    const auto* s = as<SysError>(err);
    return s ? s->errnum() : 0;
}

bool is_permission(const Error& err) {
    const int e = errno_of(err);
    return e == EACCES || e == EPERM;
}

bool is_not_exist(const Error& err) { return errno_of(err) == ENOENT; }

}  // namespace vexamoor::errs
