/*
 * Gathers the key/value input of a command from two sources and bounds every file read. merge
 * reads the --values-from document from the stream ("-") or through the injected FileReader
 * ("@path"), decodes it with DecodeObject, and overlays each --field in command-line order. Read
 * and ReadLegacy are merge with strict set or cleared. ReadFile opens, stats, reads and always
 * closes a file, keeping the first failure. Failures are rebuilt from fixed phrases chosen by
 * errno, so the message never includes the operating system's text; an ended context is the one
 * error passed back unchanged.
 */
#include "domains/valueinput/valueinput.h"

#include <cerrno>

#include "clierr/clierr.h"
#include "errs/syserr.h"
#include "json/value.h"
#include "text/text.h"

namespace vexamoor::valueinput {
namespace {

// EACCES and EPERM share one phrase, and every errno not listed here falls to the generic I/O
// phrase.
std::string reason_for(const errs::Error& err) {
    switch (errs::errno_of(err)) {
        case EACCES:
        case EPERM: return "permission denied";
        case ENOENT: return "file does not exist";
        case EBADF: return "file is closed";
        case EINVAL: return "invalid file operation";
        default: return "input/output error";
    }
}

// For example, kind "input", path "in.json", op "open" and ENOENT give: could not read input file
// "in.json": open: file does not exist.
errs::Error file_failure(const std::string& kind, const std::string& path, const std::string& op,
                         const errs::Error& cause) {
    return clierr::New(clierr::kInvalidArgument, "could not read " + kind + " file " + text::quote(path) + ": " + op + ": " +
                              reason_for(cause));
}

// For example, flag "--input" and limit 10 give "--input exceeds the 10-byte limit".
errs::Error size_failure(const std::string& flag, int64_t limit) {
    return clierr::New(clierr::kInvalidArgument, flag + " exceeds the " + std::to_string(limit) + "-byte limit");
}

// Unlike the two builders above, this goes through NewPublic.
errs::Error public2(const std::string& msg) { return clierr::NewPublic(clierr::kInvalidArgument, msg); }

// Every strict decoding failure gives this one message, whether the cause is bad JSON, a
// non-string value, or a blank, padded or repeated key.
const char* kObjectMessage =
    "--values-from must contain one JSON object of string values with non-blank unique keys without "
    "surrounding whitespace";


// The document is applied before the fields, so under the legacy policy a field overrides a
// document key with the same name.
errs::Result<Merged> merge(iox::Reader& in, const std::string& values_from, const std::vector<std::string>& fields,
                           const FileReader& read_file, bool strict) {
    Merged m;
    if (!values_from.empty()) {
        std::string data;
        if (values_from == "-") {
            // One byte past the limit is enough to know the input is too large.
            char buf[65536];
            while (int64_t(data.size()) <= kMaxValuesBytes) {
                const size_t want = std::min<size_t>(sizeof buf, size_t(kMaxValuesBytes + 1) - data.size());
                auto n = in.read(buf, want);
                // Other read errors become a fixed message that drops the reader's own text.
                if (!n.ok()) return ContextEnded(n.error()) ? n.error() : public2("could not read --values-from input");
                if (*n == 0) break;
                data.append(buf, *n);
            }
        } else if (values_from[0] != '@' || values_from == "@") {
            // Accepts only "-" or "@" followed by a non-empty path, so "@" alone and a bare
            // "file.json" both fail here.
            return public2("--values-from must be '-' or '@file'");
        } else {
            auto got = read_file(values_from.substr(1), kMaxValuesBytes);
            if (!got.ok()) {
                // Errors that already carry a CLI class, such as ReadFile's fixed-reason failures,
                // and an ended context are passed on as they are. Any other error from the reader
                // is replaced with the generic message.
                if (clierr::find(got.error()) || ContextEnded(got.error())) return got.error();
                return public2("could not read --values-from input");
            }
            data = std::move(*got);
        }
        // This check also catches a FileReader that returns more bytes than the limit it was
        // given.
        if (int64_t(data.size()) > kMaxValuesBytes) return size_failure("--values-from", kMaxValuesBytes);
        // The legacy policy also tries strict decoding first, so legacy_used is set only when the
        // fallback below is actually needed.
        auto strict_values = DecodeObject(data);
        if (strict_values.ok()) {
            m.values = std::move(*strict_values);
        } else if (strict) {
            return strict_values.error();
        } else {
            // The lenient parse accepts "null" as an empty document and keeps padded keys as they
            // stand. For a repeated key, the assignment below lets the later value win.
            auto v = json::parse(data);
            if (!v.ok() || !(v->is_object() || v->is_null())) {
                return public2("--values-from must contain one JSON object of string values");
            }
            if (v->is_object()) {
                for (const auto& member : v->as_object()) {
                    if (!member.value.is_string()) {
                        return public2("--values-from must contain one JSON object of string values");
                    }
                    m.values[member.key] = member.value.as_string();
                }
            }
            m.legacy_used = true;
        }
    }
    std::map<std::string, bool> seen;
    // The keys are trimmed here, so under the legacy policy a document key " a" and a field "a=2"
    // count as a repeat.
    for (const auto& [k, v] : m.values) seen[text::trim_space(k)] = true;
    for (const auto& field : fields) {
        const size_t eq = field.find('=');
        // The key is the trimmed text before the first '=' and the value is everything after it,
        // untrimmed. So "x=a=b" gives x → "a=b", and " y =v" gives y → "v".
        const std::string key = eq == std::string::npos ? std::string() : text::trim_space(std::string_view(field).substr(0, eq));
        if (eq == std::string::npos || key.empty()) return public2("--field values must use a non-blank key=value");
        std::string value = field.substr(eq + 1);
        const bool repeat = seen.count(key) || m.values.count(key);
        // Under the strict policy, a key already supplied by the document or by an earlier field
        // fails, so "a=1" followed by "a=2" is rejected.
        if (strict && seen.count(key)) {
            return public2("duplicate field input; supply each key once across --values-from and --field");
        }
        if (!strict && repeat) m.legacy_used = true;
        m.values[key] = std::move(value);
        seen[key] = true;
    }
    return m;
}

}  // namespace

bool ContextEnded(const errs::Error& err) {
    return errs::is(err, ctx::Canceled()) || errs::is(err, ctx::DeadlineExceeded());
}

errs::Result<std::string> ReadFile(const ctx::Context& c, ports::FileOpener* opener, const std::string& path,
                                   int64_t limit, const std::string& kind, const std::string& flag) {
    if (!opener) return clierr::New(clierr::kInvalidArgument, kind + " file access is unavailable");
    auto opened = opener->Open(path);
    if (!opened.ok()) return file_failure(kind, path, "open", opened.error());
    auto& f = *opened;
    errs::Error failure;
    std::string data;
    auto info = f->Stat();
    if (!info.ok()) {
        failure = file_failure(kind, path, "stat", info.error());
    } else if (info->is_regular() && info->size > limit) {
        failure = size_failure(flag, limit);
    } else {
        char buf[65536];
        while (true) {
            const size_t want = std::min<size_t>(sizeof buf, size_t(limit + 1) - data.size());
            if (want == 0) break;
            auto n = f->ReadWithin(c, buf, want);
            if (!n.ok()) {
                failure = ContextEnded(n.error()) ? n.error() : file_failure(kind, path, "read", n.error());
                break;
            }
            if (*n == 0) break;
            data.append(buf, *n);
        }
        if (!failure && int64_t(data.size()) > limit) failure = size_failure(flag, limit);
    }
    auto closed = f->Close();
    // A close failure is reported only when nothing failed earlier, so a read error takes priority
    // over a close error.
    if (!failure && !closed.ok()) failure = file_failure(kind, path, "close", closed.error());
    if (failure) return failure;
    return data;
}

errs::Result<Values> DecodeObject(std::string_view data) {
    // The parse options limit nesting and reject invalid UTF-8. A nested object such as
    // {"a":{"b":"c"}} and trailing content such as {"a":"1"} {} both fail with kObjectMessage.
    auto v = json::parse(data, {.max_depth = 2, .reject_invalid_utf8 = true});
    if (!v.ok() || !v->is_object()) return public2(kObjectMessage);
    Values out;
    for (const auto& m : v->as_object()) {
        // The out.count check turns a key that repeats inside the document into a failure rather
        // than letting the last value win.
        if (!m.value.is_string() || m.key.empty() || text::trim_space(m.key) != m.key || out.count(m.key)) {
            return public2(kObjectMessage);
        }
        out[m.key] = m.value.as_string();
    }
    return out;
}

errs::Result<Merged> Read(iox::Reader& in, const std::string& values_from, const std::vector<std::string>& fields,
                          const FileReader& read_file) {
    return merge(in, values_from, fields, read_file, true);
}

errs::Result<Merged> ReadLegacy(iox::Reader& in, const std::string& values_from,
                                const std::vector<std::string>& fields, const FileReader& read_file) {
    return merge(in, values_from, fields, read_file, false);
}

}  // namespace vexamoor::valueinput
