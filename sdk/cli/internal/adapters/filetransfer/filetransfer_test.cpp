// Lake file transfers against a loopback server: URL checks before any
// request, source size limits, uploads, downloads that replace the
// destination whole (mode 0600) or leave it untouched, and cancellation.
#include "adapters/filetransfer/filetransfer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "ports/failure.h"
#include "testsupport/http_server.h"
#include "testsupport/waits.h"

namespace vexamoor::filetransfer {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testsupport::Exchange;
using testsupport::HttpServer;

// Each instance makes a fresh directory with mkdtemp, which fills in the XXXXXX of the mutable
// template in place, and the destructor deletes the directory and everything in it. names() lets
// tests assert that a download left no staging file beside its destination.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "vx-transfer-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~TempDir() { fs::remove_all(path); }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(path)) out.push_back(e.path().filename().string());
        // The directory iterator yields entries in no set order, so the names are sorted before
        // tests compare them with a fixed list.
        std::sort(out.begin(), out.end());
        return out;
    }
};

// Binary mode writes the bytes exactly as given, and the temporary stream is flushed and closed at
// the end of the statement, before the test reads the file again.
void write_file(const fs::path& p, const std::string& data) { std::ofstream(p, std::ios::binary) << data; }
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The failure's exit code, whether its text is public, and its text.
struct Seen {
    int code;
    bool is_public;
    std::string text;
};
// An error that is not a ports::Failure maps to code -1, not public, with its plain text. For a
// Failure, the text counts as public only when the safe message equals the message. A missing safe
// message becomes "", so a non-empty message is then private, as in the over-limit SourceSize
// case.
Seen seen(const errs::Error& e) {
    const auto* f = errs::as<ports::Failure>(e);
    if (!f) return {-1, false, errs::text(e)};
    return {f->code(), f->safe_message().value_or("") == f->message(), f->message()};
}

// Every write fails. DownloadTo must then report its own code-1 failure instead of passing on this
// writer's text.
class FailingWriter final : public iox::Writer {
public:
    errs::Status write(std::string_view) override { return errs::make("broken pipe"); }
};

// The seven URLs are: a non-http scheme, an empty host, user info, a fragment, no scheme, a scheme
// without slashes, and the empty string. Each must fail both Upload and DownloadTo with code 6 and
// the same public text.
TEST(Urls, InvalidTransferUrlsFailBeforeAnyRequest) {
    HttpServer srv;
    TempDir dir;
    write_file(dir.path / "src", "abc");
    const std::string port = std::to_string(srv.port());
    auto client = New(5s);
    for (const std::string& url : std::vector<std::string>{"ftp://127.0.0.1:" + port + "/x", "http:///x", "http://user:pw@127.0.0.1:" + port + "/",
                                   "http://127.0.0.1:" + port + "/x#frag", "127.0.0.1/x", "http:127.0.0.1/x", ""}) {
        auto up = client->Upload(ctx::Context::background(), url, "text/plain", (dir.path / "src").string(), 10);
        ASSERT_FALSE(up.ok()) << url;
        auto s = seen(up.error());
        EXPECT_EQ(s.code, 6) << url;
        EXPECT_TRUE(s.is_public);
        EXPECT_EQ(s.text, "the platform returned an invalid file transfer URL");
        iox::StringWriter out;
        auto down = client->DownloadTo(ctx::Context::background(), url, out, 10);
        ASSERT_FALSE(down.ok());
        EXPECT_EQ(seen(down.error()).text, "the platform returned an invalid file transfer URL");
    }
    // Zero requests on the live server shows the URL checks run before any connection is opened.
    EXPECT_EQ(srv.request_count(), 0u);
    // An uppercase scheme with a query is accepted, and so is a bracketed IPv6 host with a port;
    // validate_url returns null for these.
    EXPECT_EQ(validate_url("HTTP://127.0.0.1:" + port + "/x?a=b"), nullptr);
    EXPECT_EQ(validate_url("https://[::1]:443/x"), nullptr);
}

// The limit is inclusive: 10 bytes pass a limit of 10 and fail a limit of 9. The symlink is
// followed to its 10-byte target. A directory is refused with public text, and a missing file
// gives code 2 with the stat error.
TEST(SourceSize, LimitsAndFileKinds) {
    TempDir dir;
    write_file(dir.path / "ten", "0123456789");
    fs::create_symlink(dir.path / "ten", dir.path / "link");
    fs::create_directory(dir.path / "sub");
    auto client = New(5s);
    EXPECT_EQ(client->SourceSize((dir.path / "ten").string(), 10).value(), 10);
    EXPECT_EQ(client->SourceSize((dir.path / "link").string(), 10).value(), 10);
    auto over = client->SourceSize((dir.path / "ten").string(), 9);
    ASSERT_FALSE(over.ok());
    auto s = seen(over.error());
    EXPECT_EQ(s.code, 2);
    EXPECT_FALSE(s.is_public);
    EXPECT_EQ(s.text, "file transfer requires 10 bytes, exceeding the configured 9-byte limit");
    auto d = client->SourceSize((dir.path / "sub").string(), 10);
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(seen(d.error()).text, "upload source is not a regular file");
    EXPECT_TRUE(seen(d.error()).is_public);
    auto m = client->SourceSize((dir.path / "missing").string(), 10);
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(seen(m.error()).code, 2);
    EXPECT_EQ(seen(m.error()).text,
              "could not read upload source: stat " + (dir.path / "missing").string() + ": no such file or directory");
}

TEST(Upload, SendsTheFileAndChecksTheStatus) {
    HttpServer srv;
    // The 200000-byte response body is ignored. Upload returns the bytes it sent (300000), not the
    // size of the response.
    srv.route("PUT", "/ok", [](Exchange& ex) { ex.respond(201, {}, std::string(200000, 'r')); });
    srv.route("PUT", "/denied", [](Exchange& ex) { ex.respond(403, {}, "no"); });
    // The Location is relative, so it resolves to the same scheme and host, which a redirect is
    // allowed to keep.
    srv.route("PUT", "/moved", [](Exchange& ex) { ex.respond(307, {{"Location", "/ok"}}); });
    TempDir dir;
    const std::string data(300000, 'u');
    write_file(dir.path / "src", data);
    auto client = New(5s);
    auto r = client->Upload(ctx::Context::background(), srv.url("/ok?sig=1"), "application/octet-stream",
                            (dir.path / "src").string(), 300000);
    ASSERT_TRUE(r.ok()) << errs::text(r.error());
    EXPECT_EQ(*r, 300000);
    auto got = srv.requests().back();
    EXPECT_EQ(got.body, data);
    EXPECT_EQ(got.header("Content-Length"), "300000");
    EXPECT_EQ(got.header("Content-Type"), "application/octet-stream");
    // Only the URL's own query reaches the server; the client must not add Authorization or
    // User-Agent headers.
    EXPECT_FALSE(got.has_header("Authorization"));
    EXPECT_FALSE(got.has_header("User-Agent"));

    // A same-host 307 repeats the PUT with the whole file.
    auto moved = client->Upload(ctx::Context::background(), srv.url("/moved"), "text/plain",
                                (dir.path / "src").string(), 300000);
    ASSERT_TRUE(moved.ok()) << errs::text(moved.error());
    EXPECT_EQ(srv.requests().back().body, data);

    auto denied = client->Upload(ctx::Context::background(), srv.url("/denied"), "text/plain",
                                 (dir.path / "src").string(), 300000);
    ASSERT_FALSE(denied.ok());
    auto s = seen(denied.error());
    EXPECT_EQ(s.code, 6);
    EXPECT_FALSE(s.is_public);
    EXPECT_EQ(s.text, "file upload returned HTTP 403");

    // The same 300000-byte file against a limit of 10 fails with the same code 2 as SourceSize
    // over its limit.
    auto over = client->Upload(ctx::Context::background(), srv.url("/ok"), "text/plain", (dir.path / "src").string(), 10);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(seen(over.error()).code, 2);

    // Nothing listens any more: the transfer was interrupted.
    const std::string gone = srv.url("/ok");
    // After stop(), the URL captured just before points at a closed port.
    srv.stop();
    auto lost = client->Upload(ctx::Context::background(), gone, "text/plain", (dir.path / "src").string(), 300000);
    ASSERT_FALSE(lost.ok());
    EXPECT_EQ(seen(lost.error()).text, "file upload was interrupted");
    EXPECT_EQ(seen(lost.error()).code, 6);
}

// The destination already exists with mode 0644 and the content "old". After the 302 to /file, it
// must hold exactly the 1000000-byte body with mode 0600, and no other file may remain in the
// directory. The limit equals the body size, so the inclusive bound is met exactly.
TEST(Download, ReplacesTheDestinationWholeWithMode0600) {
    HttpServer srv;
    const std::string body(1000000, 'd');
    srv.route("GET", "/file", [&](Exchange& ex) { ex.respond(200, {}, body); });
    srv.route("GET", "/redirect", [](Exchange& ex) { ex.respond(302, {{"Location", "/file"}}); });
    TempDir dir;
    const fs::path dest = dir.path / "out.bin";
    write_file(dest, "old");
    ::chmod(dest.c_str(), 0644);
    auto client = New(5s);
    auto r = client->Download(ctx::Context::background(), srv.url("/redirect"), dest.string(), 1000000);
    ASSERT_TRUE(r.ok()) << errs::text(r.error());
    EXPECT_EQ(*r, 1000000);
    EXPECT_EQ(read_file(dest), body);
    // Masking with perms::all keeps only the nine read/write/execute bits.
    EXPECT_EQ(fs::status(dest).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"out.bin"});
}

TEST(Download, FailuresLeaveTheDestinationAndNoTemporaryFile) {
    HttpServer srv;
    // /announced goes through respond, while /streamed writes a raw answer with no Content-Length
    // and closes the connection, so its size shows only while counting. Both send 11 bytes against
    // a limit of 10 and must give the same message. /exact sends exactly 10 and succeeds. /cut
    // promises 10 bytes but sends 3 and closes, which counts as an interrupted download.
    srv.route("GET", "/announced", [](Exchange& ex) { ex.respond(200, {}, std::string(11, 'x')); });
    srv.route("GET", "/streamed", [](Exchange& ex) {
        ex.write_raw("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(11, 'x'));
    });
    srv.route("GET", "/exact", [](Exchange& ex) {
        ex.write_raw("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(10, 'x'));
    });
    srv.route("GET", "/missing", [](Exchange& ex) { ex.respond(404, {}, "gone"); });
    srv.route("GET", "/cut", [](Exchange& ex) {
        ex.write_raw("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
    });
    TempDir dir;
    const fs::path dest = dir.path / "keep";
    write_file(dest, "old contents");
    auto client = New(5s);
    struct Case {
        std::string path;
        int code;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"/announced", 2, "file transfer requires 11 bytes, exceeding the configured 10-byte limit"},
        {"/streamed", 2, "file transfer requires 11 bytes, exceeding the configured 10-byte limit"},
        {"/missing", 6, "file download returned HTTP 404"},
        {"/cut", 6, "file download was interrupted"},
    };
    for (const auto& c : cases) {
        auto r = client->Download(ctx::Context::background(), srv.url(c.path), dest.string(), 10);
        ASSERT_FALSE(r.ok()) << c.path;
        auto s = seen(r.error());
        EXPECT_EQ(s.code, c.code) << c.path;
        EXPECT_EQ(s.text, c.text);
        // After each failure, the old destination must keep its contents, and the directory must
        // hold nothing but it.
        EXPECT_EQ(read_file(dest), "old contents");
        EXPECT_EQ(dir.names(), std::vector<std::string>{"keep"});
    }
    auto exact = client->Download(ctx::Context::background(), srv.url("/exact"), dest.string(), 10);
    ASSERT_TRUE(exact.ok()) << errs::text(exact.error());
    EXPECT_EQ(read_file(dest), std::string(10, 'x'));

    // The destination's parent directory does not exist, so creating the file fails with code 1.
    // Only the prefix is checked because more of the path follows it in the message.
    auto nowhere = client->Download(ctx::Context::background(), srv.url("/exact"), "/nonexistent/dir/f", 10);
    ASSERT_FALSE(nowhere.ok());
    EXPECT_EQ(seen(nowhere.error()).code, 1);
    EXPECT_TRUE(seen(nowhere.error()).text.starts_with("could not create download destination: open /nonexistent/dir/"));
}

// A download replaces regular files only: a named pipe or a device in the
// destination's place, or behind a link there, is refused before the
// request and left as it was (a rename had swapped /dev/full for a file).
TEST(Download, SpecialFileDestinationsAreRefusedUntouched) {
    HttpServer srv;
    TempDir dir;
    const fs::path fifo = dir.path / "fifo";
    const fs::path null_link = dir.path / "null";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink("/dev/null", null_link);
    auto client = New(5s);
    for (const fs::path& dest : {fifo, null_link}) {
        // No route "/never" exists on the server, so only the refusal of the destination can end
        // these calls.
        auto r = client->Download(ctx::Context::background(), srv.url("/never"), dest.string(), 10);
        ASSERT_FALSE(r.ok()) << dest;
        EXPECT_EQ(seen(r.error()).code, 2) << dest;
        EXPECT_EQ(seen(r.error()).text, "download destination is not a regular file") << dest;
    }
    // symlink_status inspects the entries themselves rather than their targets: the FIFO is still
    // a FIFO and the link is still a link.
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(null_link)));
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"fifo", "null"}));
}

// DownloadTo must not pass anything to the writer unless the whole answer is accepted. "payload"
// is 7 bytes with a limit of 7, so it succeeds and returns 7. /big declares 8 bytes, /err answers
// 500, and /gz answers with a gzip-encoded body; each of the three must fail and leave its writer
// empty.
TEST(DownloadTo, TheWriterSeesOnlyAWholeAnswer) {
    HttpServer srv;
    srv.route("GET", "/ok", [](Exchange& ex) { ex.respond(200, {}, "payload"); });
    srv.route("GET", "/big", [](Exchange& ex) { ex.respond(200, {{"Content-Length", "8"}}, "payload!"); });
    srv.route("GET", "/err", [](Exchange& ex) { ex.respond(500, {}, "boom"); });
    srv.route("GET", "/gz", [](Exchange& ex) {
        ex.respond(200, {{"Content-Encoding", "gzip"}}, testsupport::gzip(std::string(5000, 'g')));
    });
    auto client = New(5s);
    iox::StringWriter out;
    auto r = client->DownloadTo(ctx::Context::background(), srv.url("/ok"), out, 7);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, 7);
    EXPECT_EQ(out.str(), "payload");
    for (const char* path : {"/big", "/err", "/gz"}) {
        iox::StringWriter none;
        auto f = client->DownloadTo(ctx::Context::background(), srv.url(path), none, 7);
        ASSERT_FALSE(f.ok()) << path;
        EXPECT_EQ(none.str(), "") << path;
    }
    // With a limit of 100, the size check passes and only the writer can fail. The writer's
    // "broken pipe" text must not appear in the result.
    FailingWriter bad;
    auto w = client->DownloadTo(ctx::Context::background(), srv.url("/ok"), bad, 100);
    ASSERT_FALSE(w.ok());
    EXPECT_EQ(seen(w.error()).code, 1);
    EXPECT_EQ(seen(w.error()).text, "could not write downloaded bytes");
}

// The handler sends 2 of the 10 announced bytes and then blocks on the gate.
TEST(Download, CancellationInterruptsTheTransfer) {
    // The body never completes, and the client would wait for it far longer
    // than the watchdog: only the cancellation ends the transfer.
    testsupport::Gate never;
    HttpServer srv;
    // release is declared after srv and never after both, so it is destroyed first and opens the
    // gate before the server shuts down; the gate itself outlives both.
    testsupport::OpenAtExit release{never};
    srv.route("GET", "/slow", [&never](Exchange& ex) {
        ex.write_raw("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nab");
        never.wait();
    });
    TempDir dir;
    // The client's own timeout is 10 minutes, and the context gives up after 100 ms.
    auto client = New(10min);
    auto c = ctx::Context::background().with_timeout(100ms);
    // Result needs a value, so it starts as an error. If the lambda never assigns it, the text
    // check below still fails.
    errs::Result<int64_t> r = errs::make("not run");
    // The second callback opens the gate, which lets a stuck handler and transfer finish.
    EXPECT_TRUE(testsupport::ends_within(
        60s, [&] { r = client->Download(c, srv.url("/slow"), (dir.path / "f").string(), 100); },
        [&] { never.open(); }))
        << "the cancellation did not interrupt the transfer";
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(seen(r.error()).text, "file download was interrupted");
    // An empty directory means neither the destination f nor any staging file was left after the
    // cancellation.
    EXPECT_TRUE(dir.names().empty());
}

}  // namespace
}  // namespace vexamoor::filetransfer
