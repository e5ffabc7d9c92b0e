/*
 * Moves files over HTTP: Upload PUTs a regular file, Download replaces a destination file, and
 * DownloadTo streams a download into a writer. validate_url runs before any request is sent. Each
 * request goes through the client built in the constructor, and a per-call sink answers its begin
 * and data callbacks. Downloads go through fetch, where DownloadSink enforces the byte limit and
 * records its own failure. That recorded failure takes precedence over the exchange's status.
 * Downloads are written to a temporary file first: renamed into place by Download, or read back
 * into the writer by DownloadTo.
 */
#include "adapters/filetransfer/filetransfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "adapters/filesystem/sysfile.h"
#include "clierr/clierr.h"
#include "errs/syserr.h"
#include "ports/failure.h"
#include "text/text.h"

namespace vexamoor::filetransfer {
namespace {

// Cap on how much of an upload's answer is read; past it UploadAnswer stops the exchange with
// enough(), which Upload does not count as a failure.
constexpr int64_t kUploadAnswerBytes = 65536;
constexpr char kTempPrefix[] = ".vexamoor-download-";

// Shared by SourceSize and DownloadSink, so both an oversized source and an oversized download are
// reported as invalid arguments.
errs::Error too_large(int64_t size, int64_t limit) {
    return ports::NewFailure(clierr::kInvalidArgument, "file transfer requires " +
                                                           errs::Message::own(std::to_string(size)) +
                                                           " bytes, exceeding the configured " +
                                                           errs::Message::own(std::to_string(limit)) + "-byte limit");
}

// Examples: "a/b.txt" gives "a", "b.txt" gives ".", "/b" gives "/".
std::string dir_of(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Creates "<dir>/.vexamoor-download-<random>" readable and writable by the owner.
errs::Result<std::pair<int, std::string>> create_temp(const std::string& dir) {
    // mkostemp replaces the six trailing X's in place, so name holds the real path on success; the
    // error message shows a "*" pattern instead.
    std::string name = dir + "/" + kTempPrefix + "XXXXXX";
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return errs::path_error("open", dir + "/" + kTempPrefix + "*", errno);
    return std::make_pair(fd, name);
}

bool is_2xx(int status) { return status >= 200 && status <= 299; }

// Reads and drops at most the first 64 KiB of an upload's answer.
class UploadAnswer final : public httpclient::Sink {
public:
    // Only the status is kept; Upload checks it after the exchange ends.
    errs::Status begin(int s, const ports::Headers&) override {
        status = s;
        return {};
    }
    errs::Status data(std::string_view bytes) override {
        seen += static_cast<int64_t>(bytes.size());
        // For example, a first chunk of 65537 bytes already stops the read.
        if (seen > kUploadAnswerBytes) return enough();
        return {};
    }
    // A single static error object is returned on every call, so Upload can tell this deliberate
    // stop apart from a real transfer error.
    static const errs::Error& enough() {
        static const errs::Error& e = errs::immortal(errs::make("enough of the answer was read"));
        return e;
    }
    int status = 0;
    int64_t seen = 0;
};

// Writes a download's body to out and keeps at most limit bytes; any error it raises is stored in
// failure so fetch can report it in preference to the exchange's own status.
class DownloadSink final : public httpclient::Sink {
public:
    DownloadSink(iox::Writer& out, int64_t limit) : out_(out), limit_(limit) {}
    errs::Status begin(int status, const ports::Headers& headers) override {
        if (!is_2xx(status)) {
            failure = ports::NewFailure(clierr::kNetwork,
                                        "file download returned HTTP " + errs::Message::own(std::to_string(status)));
            return failure;
        }
        std::string length = headers.get("Content-Length");
        // Content-Length is used only when it is all digits and at most 18 characters, so stoll
        // cannot overflow; other values are ignored and the limit is enforced in data instead.
        if (!length.empty() && length.size() < 19 &&
            length.find_first_not_of("0123456789") == std::string::npos) {
            int64_t announced = std::stoll(length);
            if (announced > limit_) {
                failure = too_large(announced, limit_);
                return failure;
            }
        }
        return {};
    }
    errs::Status data(std::string_view bytes) override {
        // Copy at most the limit plus one byte.
        const int64_t room = limit_ == INT64_MAX ? INT64_MAX - count : limit_ + 1 - count;
        const bool over = static_cast<int64_t>(bytes.size()) > room;
        std::string_view part = over ? bytes.substr(0, static_cast<size_t>(room)) : bytes;
        if (!part.empty()) {
            auto st = out_.write(part);
            if (!st.ok()) {
                failure = ports::NewPublicFailure(clierr::kNetwork, "file download was interrupted");
                return failure;
            }
            // count grows only after a successful write, so it matches what out has received.
            count += static_cast<int64_t>(part.size());
        }
        if (count > limit_) {
            failure = too_large(count, limit_);
            return failure;
        }
        // Reached only when the limit is INT64_MAX and the chunk would push count past it.
        if (over) {
            failure = ports::NewPublicFailure(clierr::kNetwork, "file download was interrupted");
            return failure;
        }
        return {};
    }
    errs::Error failure;
    int64_t count = 0;

private:
    iox::Writer& out_;
    int64_t limit_;
};

}  // namespace

errs::Error validate_url(const std::string& url) {
    auto invalid = [] { return ports::NewPublicFailure(clierr::kNetwork, "the platform returned an invalid file transfer URL"); };
    for (unsigned char ch : url) {
        if (ch < 0x21 || ch == 0x7f) return invalid();
    }
    if (url.find('#') != std::string::npos) return invalid();
    auto colon = url.find(':');
    if (colon == std::string::npos || colon == 0) return invalid();
    std::string scheme = text::ascii_lower(url.substr(0, colon));
    if (scheme != "http" && scheme != "https") return invalid();
    std::string_view rest = std::string_view(url).substr(colon + 1);
    if (!rest.starts_with("//")) return invalid();
    rest.remove_prefix(2);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?"));
    if (authority.find('@') != std::string_view::npos) return invalid();
    std::string_view host = authority;
    // A bracketed IPv6 host is kept with its brackets, so a colon inside it is not taken as a port
    // separator.
    if (host.starts_with("[")) {
        auto close = host.find(']');
        if (close == std::string_view::npos) return invalid();
        host = host.substr(0, close + 1);
    } else {
        host = host.substr(0, host.find(':'));
    }
    if (host.empty()) return invalid();
    return nullptr;
}

Client::Client(std::chrono::milliseconds timeout) : http_(httpclient::New(timeout)) {}

std::unique_ptr<Client> New(std::chrono::milliseconds timeout) { return std::make_unique<Client>(timeout); }

// stat follows symlinks, so a link to a regular file is accepted; its size must not exceed limit.
errs::Result<int64_t> Client::SourceSize(const std::string& path, int64_t limit) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        return ports::NewFailure(clierr::kInvalidArgument, "could not read upload source: " +
                                                               errs::text_parts(errs::path_error("stat", path, errno)));
    }
    if (!S_ISREG(st.st_mode)) return ports::NewPublicFailure(clierr::kInvalidArgument, "upload source is not a regular file");
    if (st.st_size > limit) return too_large(st.st_size, limit);
    return static_cast<int64_t>(st.st_size);
}

errs::Result<int64_t> Client::Upload(const ctx::Context& c, const std::string& url, const std::string& content_type,
                                     const std::string& source, int64_t limit) {
    if (auto e = validate_url(url)) return e;
    VX_ASSIGN_OR_RETURN(int64_t size, SourceSize(source, limit));
    // The body length sent is the size measured by SourceSize.
    int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return ports::NewFailure(
            clierr::kInvalidArgument,
            "could not open upload source: " + errs::text_parts(errs::path_error("open", source, errno)));
    }
    httpclient::FileBody body{fd, size};
    httpclient::StreamRequest req;
    req.method = "PUT";
    req.url = url;
    req.headers.set("Content-Type", content_type);
    req.file = &body;
    UploadAnswer answer;
    auto st = http_->Exchange(c, req, answer);
    ::close(fd);
    // Stopping after 64 KiB of the answer is not a failure; only the status received matters.
    if (!st.ok() && st.error() != UploadAnswer::enough()) {
        if (httpclient::is_build_error(st.error())) return ports::NewPublicFailure(clierr::kInvalidArgument, "invalid upload URL");
        return ports::NewPublicFailure(clierr::kNetwork, "file upload was interrupted");
    }
    if (!is_2xx(answer.status)) {
        return ports::NewFailure(clierr::kNetwork,
                                 "file upload returned HTTP " + errs::Message::own(std::to_string(answer.status)));
    }
    return size;
}

// Checking sink.failure first keeps the specific message, such as an HTTP status or too-large
// size, instead of the generic interruption.
errs::Result<int64_t> Client::fetch(const ctx::Context& c, const std::string& url, iox::Writer& out, int64_t limit) {
    if (auto e = validate_url(url)) return e;
    httpclient::StreamRequest req;
    req.url = url;
    DownloadSink sink(out, limit);
    auto st = http_->Exchange(c, req, sink);
    if (sink.failure) return sink.failure;
    if (!st.ok()) {
        if (httpclient::is_build_error(st.error())) return ports::NewPublicFailure(clierr::kInvalidArgument, "invalid download URL");
        return ports::NewPublicFailure(clierr::kNetwork, "file download was interrupted");
    }
    return sink.count;
}

// The temporary file is created in the destination's directory, so the final rename stays on the
// same filesystem and replaces the destination in a single step.
errs::Result<int64_t> Client::Download(const ctx::Context& c, const std::string& url, const std::string& destination,
                                       int64_t limit) {
    // The final rename would put a regular file in the place of a device
    // node or a named pipe (/dev/null, /dev/full as root): refused untouched.
    if (filesystem::sys::holds_special_file(destination)) {
        return ports::NewPublicFailure(clierr::kInvalidArgument, "download destination is not a regular file");
    }
    auto temp = create_temp(dir_of(destination));
    if (!temp.ok()) {
        return ports::NewFailure(clierr::kFailure,
                                 "could not create download destination: " + errs::text_parts(temp.error()));
    }
    auto [fd, temp_path] = temp.value();
    // closed is set before close is called, so the cleanup below never closes the descriptor a
    // second time, even when close fails.
    bool closed = false;
    errs::Error failure;
    int64_t count = 0;
    // The lambda lets every step stop early while sharing the cleanup that follows it.
    [&] {
        if (::fchmod(fd, 0600) != 0) {
            failure = ports::NewPublicFailure(clierr::kFailure, "could not secure download destination");
            return;
        }
        iox::FdWriter writer(fd);
        auto fetched = fetch(c, url, writer, limit);
        if (!fetched.ok()) {
            failure = fetched.error();
            return;
        }
        count = fetched.value();
        // The data is synced before the rename, so the destination name never points at bytes that
        // are not yet on disk.
        if (::fsync(fd) != 0) {
            failure = ports::NewPublicFailure(clierr::kFailure, "could not sync download destination");
            return;
        }
        closed = true;
        if (::close(fd) != 0) {
            failure = ports::NewPublicFailure(clierr::kFailure, "could not close download destination");
            return;
        }
        if (::rename(temp_path.c_str(), destination.c_str()) != 0) {
            int err = errno;
            failure = ports::NewFailure(
                clierr::kFailure, "could not replace download destination: rename " + errs::outside(temp_path) + " " +
                                      errs::outside(destination) + ": " + errs::text_parts(errs::sys(err)));
        }
    }();
    if (!closed) ::close(fd);
    // After a successful rename the temporary name no longer exists, so ENOENT is expected. A
    // cleanup error is reported only when nothing failed earlier.
    if (::unlink(temp_path.c_str()) != 0 && errno != ENOENT && !failure) {
        failure = ports::NewPublicFailure(clierr::kFailure, "could not clean up partial download");
    }
    if (failure) return failure;
    return count;
}

// The whole body is first staged in an unnamed file under TMPDIR (or /tmp), so out receives bytes
// only after the download has finished within the limit.
errs::Result<int64_t> Client::DownloadTo(const ctx::Context& c, const std::string& url, iox::Writer& out,
                                         int64_t limit) {
    const char* tmpdir = std::getenv("TMPDIR");
    std::string dir = tmpdir && *tmpdir ? tmpdir : "/tmp";
    auto temp = create_temp(dir);
    if (!temp.ok()) return ports::NewPublicFailure(clierr::kFailure, "could not stage download");
    auto [fd, temp_path] = temp.value();
    // The staged bytes need no name once the file is open.
    ::unlink(temp_path.c_str());
    // Every return below goes through finish, so the staging descriptor is always closed.
    auto finish = [fd = fd](errs::Result<int64_t> r) {
        ::close(fd);
        return r;
    };
    iox::FdWriter staging(fd);
    auto fetched = fetch(c, url, staging, limit);
    if (!fetched.ok()) return finish(fetched.error());
    const int64_t count = fetched.value();
    // lseek returns the new offset, so anything other than 0 is a failure.
    if (::lseek(fd, 0, SEEK_SET) != 0) return finish(ports::NewPublicFailure(clierr::kFailure, "could not read staged download"));
    int64_t copied = 0;
    char buf[65536];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return finish(ports::NewPublicFailure(clierr::kFailure, "could not write downloaded bytes"));
        if (n == 0) break;
        if (!out.write(std::string_view(buf, static_cast<size_t>(n))).ok()) {
            return finish(ports::NewPublicFailure(clierr::kFailure, "could not write downloaded bytes"));
        }
        copied += n;
    }
    // Copying fewer bytes than were fetched means the staged file was cut short.
    if (copied != count) return finish(ports::NewPublicFailure(clierr::kFailure, "could not write downloaded bytes"));
    return finish(count);
}

}  // namespace vexamoor::filetransfer
