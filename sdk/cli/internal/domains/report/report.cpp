// Problem reports: the subject and body checked and read locally, then the
// detached session, then the platform.
#include "domains/report/report.h"

#include <memory>

#include "clierr/clierr.h"
#include "text/text.h"

namespace vexamoor::report {
namespace {

// Built once and used in every too-long message, as "20000" in "exceeds the 20000-byte limit".
const std::string kBodyLimit = std::to_string(kMaxBodyBytes);

errs::Error body_too_long() {
    return clierr::New(clierr::kInvalidArgument, "the report body exceeds the " + kBodyLimit + "-byte limit");
}

// Matches the C0 controls (including tab and line feed), DEL, and the C1 range.
bool control(char32_t cp) { return cp <= 0x1f || (cp >= 0x7f && cp <= 0x9f); }

// Trims first, then checks emptiness, UTF-8, length and controls in that order. A subject that is
// both too long and holds controls reports only the length. The trimmed subject is what gets sent.
errs::Result<std::string> validate_subject(const std::string& subject) {
    std::string s = text::trim_space(subject);
    if (s.empty()) return clierr::NewPublic(clierr::kInvalidArgument, "the report subject must not be empty");
    if (!text::valid_utf8(s)) return clierr::NewPublic(clierr::kInvalidArgument, "the report subject must be valid UTF-8");
    int count = 0;
    bool controls = false;
    for (size_t i = 0; i < s.size();) {
        const text::Rune r = text::decode_rune(s, i);
        controls = controls || control(r.cp);
        // Counts code points, not bytes: 200 two-byte characters are 400 bytes and still pass.
        ++count;
        i += size_t(r.len);
    }
    if (count > kMaxSubjectCodePoints) {
        return clierr::New(clierr::kInvalidArgument,
                           "the report subject exceeds the " + std::to_string(kMaxSubjectCodePoints) +
                               "-character limit");
    }
    if (controls) return clierr::New(clierr::kInvalidArgument, "the report subject must not contain control characters");
    return s;
}

// At most one byte more than the limit is read: receiving it means too long.
errs::Result<std::string> read_bounded(iox::Reader& in) {
    std::string out;
    char buf[8192];
    // Never asks for more than one byte past the limit. After two full 8192-byte reads, want is
    // 20001 - 16384 = 3617; if all of it arrives the size is 20001, the loop ends and the body is
    // refused. A body of exactly 20000 bytes gets a 1-byte request that returns 0.
    while (out.size() <= size_t(kMaxBodyBytes)) {
        const size_t want = std::min(sizeof buf, size_t(kMaxBodyBytes) + 1 - out.size());
        VX_ASSIGN_OR_RETURN(size_t n, in.read(buf, want));
        if (n == 0) return out;
        out.append(buf, n);
    }
    return body_too_long();
}

errs::Result<std::string> read_body_file(const ctx::Context& c, ports::FileOpener* files, const std::string& path) {
    // Uses the failure code, not the invalid-argument one.
    if (files == nullptr) return clierr::NewPublic(clierr::kFailure, "report body file access is unavailable");
    auto opened = files->Open(path);
    if (!opened.ok()) {
        return clierr::New(clierr::kInvalidArgument,
                           "could not read report body file " + path + ": " + errs::text(opened.error()));
    }
    std::unique_ptr<ports::ReadableFile> file = std::move(*opened);
    // The read runs in a lambda so that Close below runs on every path once the file is open.
    auto read = [&]() -> errs::Result<std::string> {
        auto info = file->Stat();
        if (!info.ok()) {
            return clierr::New(clierr::kInvalidArgument,
                               "could not inspect report body file " + path + ": " + errs::text(info.error()));
        }
        // A regular file that is too large is refused unread; other kinds
        // (pipes, devices) are bounded by the read itself.
        if (info->is_regular() && info->size > kMaxBodyBytes) return body_too_long();
        // A named pipe nobody writes to waits until Ctrl-C or the deadline.
        struct FileReader final : iox::Reader {
            const ctx::Context& c;
            ports::ReadableFile& f;
            FileReader(const ctx::Context& context, ports::ReadableFile& file) : c(context), f(file) {}
            // Passes the request's context to each ReadWithin call.
            errs::Result<size_t> read(char* buf, size_t n) override { return f.ReadWithin(c, buf, n); }
        } reader(c, *file);
        auto body = read_bounded(reader);
        // When the context has ended, its own error is returned unwrapped instead of a read
        // failure.
        if (!body.ok() && c.done()) return c.err();
        if (!body.ok()) {
            return clierr::New(clierr::kInvalidArgument,
                               "could not read report body file " + path + ": " + errs::text(body.error()));
        }
        return body;
    };
    auto body = read();
    // A close error is reported only after a good read. A failed read keeps its own error, as with
    // an oversized pipe that also fails to close.
    auto closed = file->Close();
    if (body.ok() && !closed.ok()) {
        return errs::wrap("close report body file " + path + ": " + errs::text(closed.error()), closed.error());
    }
    return body;
}

errs::Result<std::string> read_body(const ctx::Context& c, const Service& s, const std::string& value,
                                    iox::Reader* input) {
    // "-" reads standard input through the same bounded reader.
    if (value == "-") {
        if (input == nullptr) return clierr::NewPublic(clierr::kInvalidArgument, "standard input is unavailable");
        auto body = read_bounded(*input);
        if (!body.ok()) {
            return clierr::New(clierr::kInvalidArgument,
                               "could not read the report body from standard input: " + errs::text(body.error()));
        }
        return body;
    }
    if (value == "@") return clierr::NewPublic(clierr::kInvalidArgument, "--body @file requires a file path");
    // The path is the rest of the value exactly as typed, so "@ full.md" opens " full.md".
    if (!value.empty() && value[0] == '@') return read_body_file(c, s.files, value.substr(1));
    // Any other value, including the empty string, is the body itself.
    return value;
}

// Checks UTF-8, size, blankness and NUL in that order. The body is never trimmed, so surrounding
// white space is sent.
errs::Status validate_body(const std::string& body) {
    if (!text::valid_utf8(body)) return clierr::NewPublic(clierr::kInvalidArgument, "the report body must be valid UTF-8");
    // Literal bodies never pass through read_bounded, so this is their only size check.
    if (int64_t(body.size()) > kMaxBodyBytes) return body_too_long();
    if (text::trim_space(body).empty()) return clierr::NewPublic(clierr::kInvalidArgument, "the report body must not be empty");
    if (body.find('\0') != std::string::npos) {
        return clierr::NewPublic(clierr::kInvalidArgument, "the report body must not contain NUL characters");
    }
    return errs::ok();
}

}  // namespace

errs::Result<ports::ReportReceipt> Service::Submit(const ctx::Context& c, const Request& request,
                                                   iox::Reader* input) const {
    // Subject and body are fully checked before ResolveDetached. A refused report therefore
    // resolves no session and sends nothing.
    VX_ASSIGN_OR_RETURN(auto subject, validate_subject(request.Subject));
    std::string body;
    if (request.Body) {
        VX_ASSIGN_OR_RETURN(body, read_body(c, *this, *request.Body, input));
        VX_RETURN_IF_ERROR(validate_body(body));
    }
    VX_ASSIGN_OR_RETURN(auto session, auth->ResolveDetached(c, request.Profile));
    // An absent body is sent as the empty string.
    return api->SubmitReport(c, session.Host, session.Token, ports::ReportCreate{subject, body});
}

}  // namespace vexamoor::report
