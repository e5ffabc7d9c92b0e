// Result<T>: either a value or an Error. Status (Result<void>) carries only the
// error. Failures travel up as values; nothing throws across package lines.
#pragma once

#include <cassert>
#include <optional>
#include <utility>

#include "errs/error.h"

namespace vexamoor::errs {

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
    Result(Error error) : error_(std::move(error)) { assert(error_); }  // NOLINT

    bool ok() const { return !error_; }
    explicit operator bool() const { return ok(); }

    const Error& error() const { return error_; }

    T& value() & { assert(ok()); return *value_; }
    const T& value() const& { assert(ok()); return *value_; }
    T&& value() && { assert(ok()); return std::move(*value_); }

    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    T value_or(T fallback) const& { return ok() ? *value_ : std::move(fallback); }

private:
    std::optional<T> value_;
    Error error_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)) {}  // NOLINT: null means success
    bool ok() const { return !error_; }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return error_; }

private:
    Error error_;
};

using Status = Result<void>;

inline Status ok() { return {}; }

}  // namespace vexamoor::errs

// Propagates the error of a Result or Status expression out of the enclosing
// function (which must return something constructible from an Error).
#define VX_RETURN_IF_ERROR(expr)                                  \
    do {                                                          \
        auto&& vx_status_ = (expr);                               \
        if (!vx_status_.ok()) return vx_status_.error();          \
    } while (0)

// Evaluates a Result expression and binds its value to `lhs`, or returns its error.
#define VX_CONCAT_INNER_(a, b) a##b
#define VX_CONCAT_(a, b) VX_CONCAT_INNER_(a, b)
#define VX_ASSIGN_OR_RETURN(lhs, expr) \
    VX_ASSIGN_OR_RETURN_IMPL_(VX_CONCAT_(vx_result_, __LINE__), lhs, expr)
#define VX_ASSIGN_OR_RETURN_IMPL_(tmp, lhs, expr) \
    auto tmp = (expr);                            \
    if (!tmp.ok()) return tmp.error();            \
    lhs = std::move(tmp).value()
