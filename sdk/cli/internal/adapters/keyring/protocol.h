// The keyring helper's wire protocol: one readiness line, one request frame
// from the parent and one response frame from the helper, each a compact JSON
// object followed by exactly one line feed and bounded in size.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "errs/result.h"

namespace vexamoor::keyring {

// The marker argument, the environment switches and the lock file of helper mode.
inline constexpr std::string_view kHelperMarker = "__vexamoor_internal_native_keyring_helper_v1__";
inline constexpr std::string_view kHelperEnv = "VEXAMOOR_INTERNAL_NATIVE_KEYRING_HELPER";
inline constexpr std::string_view kHelperLockEnv = "VEXAMOOR_INTERNAL_NATIVE_KEYRING_LOCK";
inline constexpr std::string_view kLockFileName = "native-keyring.lock";
inline constexpr std::string_view kReadyLine = "READY\n";
inline constexpr size_t kFrameLimit = 65536;  // closing line feed included
inline constexpr int kProtocolVersion = 1;

struct HelperRequest {
    int version = 0;
    std::string operation;  // "get", "set" or "delete"
    std::string service;
    std::string account;
    std::string secret;  // only with "set"
    // How long the parent still waits for the answer, in milliseconds (0:
    // not said). The helper gives up then, and lets its lock go.
    uint32_t timeout_ms = 0;
};

struct HelperResponse {
    int version = 0;
    std::string status;  // "ok", "not_found" or "unavailable"
    std::string value;   // only with "ok" for "get"
};

// The payload of a frame: at least two bytes, exactly one line feed at the
// end, and no white space around the payload.
errs::Result<std::string_view> StrictFrame(std::string_view frame);

// The frame of a request or response (the version is written as given).
std::string EncodeRequestFrame(const HelperRequest& req);
std::string EncodeResponseFrame(const HelperResponse& resp);

// Checks a whole received request (at most kFrameLimit bytes) the way the
// helper does, in order: frame, strict JSON, version, completeness, operation.
errs::Result<HelperRequest> DecodeRequestFrame(std::string_view frame);

// Decodes a response frame strictly; any failure reads "native keyring helper
// returned an invalid response".
errs::Result<HelperResponse> DecodeResponseFrame(std::string_view frame);

// Whether a response status fits the operation; the parent's refusal text otherwise.
errs::Status CheckStatus(const std::string& operation, const HelperResponse& resp);

}  // namespace vexamoor::keyring
