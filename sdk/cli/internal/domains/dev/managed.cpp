// Managed mode: the launch file, the registration and the lease it holds
// while the loop runs.
#include "domains/dev/managed.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "clierr/clierr.h"
#include "domains/dev/run.h"
#include "json/value.h"
#include "ports/failure.h"
#include "urlx/url.h"
#include "uuid/uuid.h"

namespace vexamoor::dev {

namespace {

using namespace std::chrono_literals;

// Used when handshakeTimeout is zero or negative. It bounds the dial, the handshake write and the
// reply read together.
constexpr auto kDefaultHandshakeTimeout = std::chrono::milliseconds(15s);
// The WebSocket close code for a normal closure. Every close this file sends uses it, each with
// its own reason text.
constexpr int kNormalClosure = 1000;

errs::Error publicFailure(int code, errs::Message message) { return ports::NewPublicFailure(code, std::move(message)); }

// Overwrites a secret's bytes before its memory goes back to the heap.
void wipe(std::string& secret) {
    // explicit_bzero overwrites the bytes in a way the compiler may not drop as a dead store.
    // clear() then leaves the string empty.
    if (!secret.empty()) ::explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

// One JSON value decoded into target, refusing keys target does not declare;
// only white space may follow it.
template <class T>
errs::Status decodeManagedJSON(std::string_view bytes, T& target) {
    // parse_first gives the first JSON value and whether anything other than white space follows
    // it. Strict decoding then refuses keys the target does not declare.
    VX_ASSIGN_OR_RETURN(json::FirstValue first, json::parse_first(bytes));
    if (first.trailing) return errs::make("managed JSON contains trailing data");
    if (auto e = json::from_json(first.value, target, json::DecodeOptions{.strict = true})) return e;
    return {};
}

// Whether a credential is 1 to 8192 characters, each from "!" to "~".
bool validCredential(std::string_view credential) {
    // The range "!" to "~" is printable ASCII without the space. An empty credential or one over
    // 8192 characters is refused.
    if (credential.empty() || credential.size() > kManagedCredentialMaxChars) return false;
    for (const char ch : credential) {
        if (ch < '!' || ch > '~') return false;
    }
    return true;
}

bool isUnreserved(char c) {
    // The unreserved characters, which need no escape anywhere in a URL.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Whether a written path is already in escaped form: every byte may stand
// in a path as it is ("%" starts an escape that unescape checks).
bool writtenEscaped(std::string_view path) {
    for (const char c : path) {
        // The allowed set is the unreserved characters plus the sub-delimiters, ":", "@", "/", "%"
        // and the brackets. A space or any non-ASCII byte means the path was written unescaped.
        if (!isUnreserved(c) && std::string_view("/%!$&'()*+,;=:@[]").find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

// The ends of the two tasks of a registered run, each reported once.
struct managedTasks {
    // Shared through a shared_ptr by the loop thread, the reader thread and runManaged's wait.
    // Every field is read and written under mu.
    std::mutex mu;
    std::condition_variable cv;
    // An empty optional means the loop has not ended. An engaged ok Status means it ended without
    // error.
    std::optional<errs::Status> loopResult;
    // Stays empty until the reader ends. runManaged tests its truth to see that the reader has
    // ended.
    errs::Error readerError;

    void loopEnded(errs::Status result) {
        std::lock_guard lk(mu);
        loopResult = std::move(result);
        // Wakes runManaged's wait so the end is seen before the wait slice runs out.
        cv.notify_all();
    }
    void readerEnded(errs::Error err) {
        std::lock_guard lk(mu);
        readerError = std::move(err);
        cv.notify_all();
    }
};

// An empty error is not a cancellation.
bool isCancellation(const errs::Error& err) { return err && errs::is(err, ctx::Canceled()); }

}  // namespace

bool validManagedUUID(std::string_view text) {
    auto parsed = uuid::parse(text);
    // Text is accepted only when it parses and is exactly what uuid::str() renders for it. Any
    // other spelling of the same UUID is refused.
    return parsed.ok() && parsed->str() == text;
}

std::string environmentValue(const std::vector<std::string>& environment, std::string_view name) {
    // Walks from the end so that a later duplicate entry wins.
    for (auto it = environment.rbegin(); it != environment.rend(); ++it) {
        const std::string& entry = *it;
        // The '=' check stops a name such as "NAME" from matching "NAMEX=1". "NAME=" passes and
        // yields "", the same as when no entry is found.
        if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=') {
            return entry.substr(name.size() + 1);
        }
    }
    return {};
}

errs::Status managedLaunch::validate() const {
    // All rules are checked together and any failure gives one generic error. The allocation
    // generation and session incarnation must be at least 1.
    const bool valid = SchemaVersion == 1 && ProcessClass == kManagedProcessClass && validCredential(Credential) &&
                       AllocationGeneration > 0 && SessionIncarnation > 0 && validManagedUUID(TenantID) &&
                       validManagedUUID(WorkspaceID) && validManagedUUID(SandboxSessionID) &&
                       validManagedUUID(CreateAttemptID);
    if (!valid) return errs::make("managed Studio launch file breaks its rules");
    return {};
}

errs::Result<std::string> managedRegistrationURL(std::string_view text) {
    // Every rejection gives the same message, so the caller cannot tell which rule failed.
    const auto invalid = [] { return publicFailure(clierr::kFailure, "managed Studio registration URL is invalid"); };
    auto parsed = urlx::parse(text);
    if (!parsed.ok()) return invalid();
    urlx::URL u = std::move(parsed).value();
    // Only a secure WebSocket with a host is accepted, and any user information, query or fragment
    // is refused.
    if (u.scheme != "wss" || u.hostname().empty() || u.has_user || u.has_query || u.has_fragment) return invalid();
    // The path in escaped form: as written when that already is one,
    // otherwise the decoded path escaped afresh.
    std::string decoded;
    // unescape fails on a malformed escape, which is refused even when the written path is used.
    // The decoded path is used only when the written path is not in escaped form.
    if (!urlx::unescape(u.path, decoded)) return invalid();
    const std::string escaped = writtenEscaped(u.path) ? u.path : urlx::escape_path(decoded);
    const std::string_view prefix = kManagedRegistrationPathPrefix;
    // The prefix is compared on the escaped form. A path shorter than the prefix fails the
    // comparison.
    if (escaped.compare(0, prefix.size(), prefix) != 0) return invalid();
    const std::string_view segment = std::string_view(escaped).substr(prefix.size());
    // Exactly one segment may follow the prefix.
    if (segment.find('/') != std::string_view::npos) return invalid();
    std::string name;
    // Checking the decoded segment catches an escaped slash, such as "%2F", that the written form
    // hid. It also refuses the empty, "." and ".." names.
    if (!urlx::unescape(segment, name) || name.empty() || name == "." || name == ".." ||
        name.find('/') != std::string::npos) {
        return invalid();
    }
    // The returned URL carries the normalised path, not the one written in the launch file.
    u.path = escaped;
    return u.str();
}

errs::Result<managedLaunch> managedRuntime::readLaunch(const std::string& path) const {
    // Every open, read or size failure gives this one message, so no file detail leaks into the
    // error.
    const auto unreadable = [] { return publicFailure(clierr::kFailure, "read managed Studio launch file"); };
    auto opened = files->Open(path);
    if (!opened.ok()) return unreadable();
    std::unique_ptr<ports::ReadableFile> file = std::move(opened).value();
    // Closes the file on every return path below, and Close's result is ignored.
    struct closer {
        ports::ReadableFile& file;
        ~closer() { (void)file.Close(); }
    } closeOnReturn{*file};

    auto info = file->Stat();
    // A launch file must be regular, carry no group or other permission bits, and be at most 65536
    // bytes as reported by Stat.
    if (!info.ok() || !info->is_regular() || (info->perm() & 077) != 0 || info->size > kManagedLaunchMaxBytes) {
        return publicFailure(clierr::kFailure, "managed Studio launch file is not a bounded regular file");
    }
    // One byte past the limit shows a file that grew after its size was read.
    std::string bytes(static_cast<size_t>(kManagedLaunchMaxBytes) + 1, '\0');
    size_t have = 0;
    while (have < bytes.size()) {
        auto got = file->Read(bytes.data() + have, bytes.size() - have);
        if (!got.ok()) {
            // The partial contents may hold the credential, so they are wiped on every early exit.
            wipe(bytes);
            return unreadable();
        }
        if (*got == 0) break;
        have += *got;
    }
    // An empty file is refused, and so is one that read back larger than the limit.
    if (have == 0 || have > static_cast<size_t>(kManagedLaunchMaxBytes)) {
        wipe(bytes);
        return unreadable();
    }

    managedLaunch launch;
    // Only the bytes actually read are decoded, never the zero padding after them.
    const bool decoded = decodeManagedJSON(std::string_view(bytes.data(), have), launch).ok();
    wipe(bytes);
    if (!decoded || !launch.validate().ok()) {
        // A launch that decoded but broke a rule may still hold a credential, so it is wiped
        // before the record is dropped.
        wipe(launch.Credential);
        return publicFailure(clierr::kFailure, "managed Studio launch file is invalid");
    }
    return launch;
}

errs::Result<managedConnection> managedRuntime::connect(const ctx::Context& c,
                                                        const std::vector<std::string>& environment) const {
    // The launch file path comes from the given environment list, not from the process
    // environment.
    const std::string path = environmentValue(environment, kManagedLaunchFileVar);
    if (path.empty()) {
        return ports::NewFailure(clierr::kFailure,
                                 errs::outside(std::string(kManagedLaunchFileVar)) + " is required for managed Studio");
    }
    // readLaunch has already wiped its copies on failure, so its error is returned as it is.
    VX_ASSIGN_OR_RETURN(managedLaunch launch, readLaunch(path));
    auto url = managedRegistrationURL(launch.RegistrationURL);
    if (!url.ok()) {
        wipe(launch.Credential);
        return url.error();
    }

    ports::Headers headers;
    {
        // The block keeps the local bearer string's lifetime to adding the header, and it is wiped
        // right after.
        std::string authorization = "Bearer " + launch.Credential;
        headers.add("Authorization", authorization);
        wipe(authorization);
    }
    const auto timeout = handshakeTimeout > std::chrono::milliseconds::zero() ? handshakeTimeout
                                                                              : kDefaultHandshakeTimeout;
    // One deadline covers the dial, the handshake write and the reply read together.
    const ctx::Context registering = c.with_timeout(timeout);
    ports::DialResult dialed = dialer->Dial(registering, *url, headers);
    // The credential has done its work: it is kept neither in the request
    // headers nor in this copy of the launch record.
    headers.del("Authorization");
    wipe(launch.Credential);

    // Only a failed dial with a handshake response yields a status. A 401 becomes auth required, a
    // 403 permission denied, and any other failure a network error.
    if (dialed.error || !dialed.socket) {
        const int status = dialed.error && dialed.handshake ? dialed.handshake->StatusCode : 0;
        if (status == 401) return publicFailure(clierr::kAuthRequired, "managed Studio registration was refused");
        if (status == 403) return publicFailure(clierr::kPermissionDenied, "managed Studio registration was refused");
        return publicFailure(clierr::kNetwork, "could not connect to managed Studio registration");
    }
    std::unique_ptr<ports::WebSocket> socket = std::move(dialed.socket);
    // From here on, every failure closes the socket with the reason "managed_registration_failed"
    // before returning.
    const auto failed = [&socket](int code, errs::Message message) {
        (void)socket->Close(kNormalClosure, "managed_registration_failed");
        return publicFailure(code, std::move(message));
    };

    // The handshake repeats the launch identity but carries neither the credential nor the URL.
    const managedRegistrationHandshake handshake{.ProtocolVersion = 1,
                                                 .TenantID = launch.TenantID,
                                                 .WorkspaceID = launch.WorkspaceID,
                                                 .SandboxSessionID = launch.SandboxSessionID,
                                                 .AllocationGeneration = launch.AllocationGeneration,
                                                 .SessionIncarnation = launch.SessionIncarnation,
                                                 .CreateAttemptID = launch.CreateAttemptID,
                                                 .ProcessClass = launch.ProcessClass};
    if (!socket->Write(registering, ports::MessageType::Text, json::compact(json::to_json(handshake))).ok()) {
        return failed(clierr::kNetwork, "could not send the managed Studio registration handshake");
    }

    auto reply = socket->Read(registering);
    if (!reply.ok()) {
        // A timeout is recognised from the read error or from the registering context's own
        // deadline. Any other read failure is reported as a refusal.
        const bool timedOut =
            errs::is(reply.error(), ctx::DeadlineExceeded()) || errs::is(registering.err(), ctx::DeadlineExceeded());
        if (timedOut) return failed(clierr::kNetwork, "managed Studio registration timed out");
        return failed(clierr::kAuthRequired, "managed Studio registration was refused");
    }
    managedRegistrationAccepted accepted;
    // The reply must be one text message that decodes strictly, with the registered type and
    // protocol version 1. A malformed registration ID is reported on its own.
    if (reply->first != ports::MessageType::Text || !decodeManagedJSON(reply->second, accepted).ok() ||
        accepted.Type != kManagedRegisteredType || accepted.ProtocolVersion != 1) {
        return failed(clierr::kNetwork, "managed Studio registration returned an invalid response");
    }
    if (!validManagedUUID(accepted.RegistrationID)) {
        return failed(clierr::kNetwork, "managed Studio registration returned an invalid identity");
    }
    // The open socket moves into the connection, where it stays as the loop's lease.
    return managedConnection{std::move(socket)};
}

errs::Status runManaged(const ctx::Context& c, const Service& service, const Options& options) {
    // Both the file and dialer adapters are needed before anything is read or dialled.
    if (!service.managed || !service.managed->files || !service.managed->dialer) {
        return publicFailure(clierr::kFailure, "managed Studio runtime adapters are unavailable");
    }
    VX_ASSIGN_OR_RETURN(managedConnection connection, service.managed->connect(c, service.environment));
    // Shared, so that the reader thread and stop can both use the socket.
    const std::shared_ptr<ports::WebSocket> socket = std::move(connection.socket);

    // Derived from the caller's context, so cancelling it stops the loop without touching the
    // caller's context.
    const ctx::Context running = c.with_cancel();
    auto tasks = std::make_shared<managedTasks>();
    // The loop runs on a copy marked managed, and it never opens a browser.
    Options loopOptions = options;
    loopOptions.Managed = true;
    loopOptions.OpenBrowser = false;
    // service is captured by reference. This holds because every path after this point joins the
    // thread in stop before returning.
    std::thread loopTask(
        [&service, running, loopOptions, tasks] { tasks->loopEnded(service.runLoop(running, loopOptions)); });
    // Whatever the platform sends after the reply is read and ignored; the
    // first failed read, the platform's close among them, ends the lease.
    // The reads have a context of their own, ended only after the socket was
    // closed here: a read that saw the caller's cancellation first would cut
    // the connection before the close frame with its reason went out.
    const ctx::Context reading = ctx::Context::background().with_cancel();
    std::thread readerTask([socket, reading, tasks] {
        while (true) {
            auto message = socket->Read(reading);
            if (!message.ok()) {
                tasks->readerEnded(message.error());
                return;
            }
        }
    });
    // Closing the socket ends a pending read, so the reader is gone soon
    // after; the loop is always waited for.
    const auto stop = [&](const char* reason) {
        running.cancel();
        (void)socket->Close(kNormalClosure, reason);
        reading.cancel();
        loopTask.join();
        readerTask.join();
    };

    enum class ended { caller, reader, loop };
    ended first = ended::caller;
    {
        // Caller cancellation never signals cv, so c.done() is polled once per kWaitSlice. When
        // several ends are present, the caller wins over the reader, and the reader over the loop.
        std::unique_lock lk(tasks->mu);
        while (true) {
            if (c.done()) {
                first = ended::caller;
                break;
            }
            if (tasks->readerError) {
                first = ended::reader;
                break;
            }
            if (tasks->loopResult) {
                first = ended::loop;
                break;
            }
            tasks->cv.wait_for(lk, kWaitSlice);
        }
    }

    switch (first) {
        case ended::caller:
            stop("managed_dev_stopped");
            return {};
        case ended::reader: {
            stop("managed_registration_lost");
            errs::Error why;
            {
                std::lock_guard lk(tasks->mu);
                // Both threads are joined at this point, so the error read here is final.
                why = tasks->readerError;
            }
            // Losing the connection while the caller is stopping, or through a cancellation,
            // counts as a clean stop.
            if (c.done() || isCancellation(why)) return {};
            return publicFailure(clierr::kNetwork, "managed Studio registration connection was lost");
        }
        case ended::loop:
            break;
    }
    stop("managed_dev_stopped");
    errs::Status result;
    {
        std::lock_guard lk(tasks->mu);
        // The loop thread has been joined, so its result is set.
        result = *tasks->loopResult;
    }
    // When the caller stopped, a loop that ended cleanly or by cancellation is a success.
    if (c.done() && (result.ok() || isCancellation(result.error()))) return {};
    if (!result.ok()) return result;
    // A loop that returns without error while the lease still holds is reported as an unexpected
    // exit.
    return publicFailure(clierr::kFailure, "managed development process exited unexpectedly");
}

}  // namespace vexamoor::dev
