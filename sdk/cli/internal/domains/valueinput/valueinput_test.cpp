// Merging --values-from and --field under both policies, and bounded file reads.
#include "domains/valueinput/valueinput.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "clierr/clierr.h"
#include "errs/syserr.h"

namespace vexamoor::valueinput {
namespace {

// This reader returns a plain error with no CLI class, so a case that unexpectedly reads a file
// would show the generic "could not read --values-from input".
FileReader no_files = [](const std::string&, int64_t) -> errs::Result<std::string> {
    return errs::make("unexpected file read");
};

// Outcome serves as both the expected and the actual result; an empty err means success.
struct Outcome {  // NOLINT
    Values values;
    bool legacy = false;
    std::string err = {};
};

// The stream text goes in through a StringReader. On failure, only the error message is kept and
// the values are left empty.
Outcome run(bool strict, const std::string& stdin_text, const std::string& from, std::vector<std::string> fields,
            const FileReader& files = no_files) {
    iox::StringReader in(stdin_text);
    auto r = strict ? Read(in, from, fields, files) : ReadLegacy(in, from, fields, files);
    if (!r.ok()) return {{}, false, r.error()->message()};
    return {r->values, r->legacy_used, ""};
}

const std::string kLong =
    "--values-from must contain one JSON object of string values with non-blank unique keys without surrounding "
    "whitespace";

// Each case runs under both policies. legacy_used is compared only for the legacy run.
TEST(Merge, BothPolicies) {
    struct Case {
        const char* name;
        std::string in, from;
        std::vector<std::string> fields;
        Outcome strict, legacy;
    };
    // Some cases show how the policies differ: "null document" is rejected as strict but yields no
    // values under legacy, with the flag set. "spaced key" keeps " a" and "a" as separate keys
    // under legacy.
    const Case cases[] = {
        {"merge", R"({"a":"1"})", "-", {"b=2"}, {{{"a", "1"}, {"b", "2"}}}, {{{"a", "1"}, {"b", "2"}}}},
        {"repeat", R"({"a":"1"})", "-", {"a=2"},
         {{}, false, "duplicate field input; supply each key once across --values-from and --field"},
         {{{"a", "2"}}, true}},
        {"number value", R"({"a":1})", "-", {}, {{}, false, kLong},
         {{}, false, "--values-from must contain one JSON object of string values"}},
        {"spaced key", R"({" a":"1"})", "-", {"a=2"}, {{}, false, kLong}, {{{" a", "1"}, {"a", "2"}}, true}},
        {"duplicate in document", R"({"a":"1","a":"2"})", "-", {}, {{}, false, kLong}, {{{"a", "2"}}, true}},
        {"null document", "null", "-", {}, {{}, false, kLong}, {{}, true}},
        {"nested", R"({"a":{"b":"c"}})", "-", {}, {{}, false, kLong},
         {{}, false, "--values-from must contain one JSON object of string values"}},
        {"trailing value", R"({"a":"1"} {})", "-", {}, {{}, false, kLong},
         {{}, false, "--values-from must contain one JSON object of string values"}},
        {"fields only", "", "", {"k=", "x=a=b", " y =v"}, {{{"k", ""}, {"x", "a=b"}, {"y", "v"}}},
         {{{"k", ""}, {"x", "a=b"}, {"y", "v"}}}},
        {"blank key", "", "", {"=x"}, {{}, false, "--field values must use a non-blank key=value"},
         {{}, false, "--field values must use a non-blank key=value"}},
        {"no equals", "", "", {"noequals"}, {{}, false, "--field values must use a non-blank key=value"},
         {{}, false, "--field values must use a non-blank key=value"}},
        {"repeated field", "", "", {"a=1", "a=2"},
         {{}, false, "duplicate field input; supply each key once across --values-from and --field"},
         {{{"a", "2"}}, true}},
        {"bare at", "", "@", {}, {{}, false, "--values-from must be '-' or '@file'"},
         {{}, false, "--values-from must be '-' or '@file'"}},
        {"no at", "", "file.json", {}, {{}, false, "--values-from must be '-' or '@file'"},
         {{}, false, "--values-from must be '-' or '@file'"}},
    };
    for (const auto& c : cases) {
        auto s = run(true, c.in, c.from, c.fields);
        EXPECT_EQ(s.err, c.strict.err) << c.name << " strict";
        EXPECT_EQ(s.values, c.strict.values) << c.name << " strict";
        auto l = run(false, c.in, c.from, c.fields);
        EXPECT_EQ(l.err, c.legacy.err) << c.name << " legacy";
        EXPECT_EQ(l.values, c.legacy.values) << c.name << " legacy";
        EXPECT_EQ(l.legacy, c.legacy.legacy) << c.name << " legacy used";
    }
}

TEST(Merge, SizeBoundOnStandardInput) {
    std::string exact = R"({"a":")";
    // The document is the 6-byte prefix, filler x's and the closing quote and brace, which
    // together make exactly kMaxValuesBytes. Adding one space makes valid JSON one byte too long.
    exact += std::string(size_t(kMaxValuesBytes) - exact.size() - 2, 'x') + "\"}";
    ASSERT_EQ(exact.size(), size_t(kMaxValuesBytes));
    EXPECT_EQ(run(true, exact, "-", {}).err, "");
    auto over = run(true, exact + " ", "-", {});
    EXPECT_EQ(over.err, "--values-from exceeds the 1048576-byte limit");
    iox::StringReader in(exact + " ");
    auto r = Read(in, "-", {}, no_files);
    EXPECT_EQ(*errs::find_safe_message(r.error()), "");  // message only
}

TEST(Merge, FileReadFailures) {
    // A reader error that already carries class 2 must reach the user with its text intact.
    FileReader denied = [](const std::string&, int64_t) -> errs::Result<std::string> {
        return clierr::New(2, "could not read values file \"x\": open: permission denied");
    };
    EXPECT_EQ(run(true, "", "@x", {}, denied).err, "could not read values file \"x\": open: permission denied");
    // A plain error from the reader must be replaced by the generic message, so "disk on fire"
    // never appears.
    FileReader broken = [](const std::string&, int64_t) -> errs::Result<std::string> {
        return errs::make("disk on fire");
    };
    EXPECT_EQ(run(true, "", "@x", {}, broken).err, "could not read --values-from input");
    FileReader good = [](const std::string& path, int64_t limit) -> errs::Result<std::string> {
        // merge must strip the '@' and pass the values limit.
        EXPECT_EQ(path, "v.json");
        EXPECT_EQ(limit, kMaxValuesBytes);
        return std::string(R"({"token":"s3cr3t"})");
    };
    EXPECT_EQ(run(true, "", "@v.json", {}, good).values, (Values{{"token", "s3cr3t"}}));
}

// A file opener over scripted files, recording whether files get closed.
struct FakeFile : ports::ReadableFile {
    std::string data;
    // Every FakeFile defaults to a regular file, so the stat size check in ReadFile applies unless
    // a case sets another mode.
    mode_t mode = S_IFREG | 0600;
    // A nonzero errno makes the matching operation fail with errs::sys of that value.
    int read_errno = 0, stat_errno = 0, close_errno = 0;
    size_t pos = 0;
    // This points into the FakeOpener that created the file, so the test can see the close after
    // ReadFile has destroyed the file.
    bool* closed;
    // The flag is set even when the close then reports failure.
    errs::Status Close() override {
        *closed = true;
        return close_errno ? errs::Status(errs::sys(close_errno)) : errs::Status();
    }
    // Data is served from pos onward and returns 0 at the end, which ends ReadFile's loop.
    errs::Result<size_t> Read(char* buf, size_t n) override {
        if (read_errno) return errs::sys(read_errno);
        const size_t k = std::min(n, data.size() - pos);
        std::copy(data.begin() + long(pos), data.begin() + long(pos + k), buf);
        pos += k;
        return k;
    }
    errs::Result<ports::FileInfo> Stat() override {
        if (stat_errno) return errs::sys(stat_errno);
        ports::FileInfo i;
        i.mode = mode;
        // The size comes from the scripted data, which lets a case trip the up-front size check in
        // ReadFile.
        i.size = int64_t(data.size());
        return i;
    }
};

struct FakeOpener : ports::FileOpener {
    int open_errno = 0;
    FakeFile proto;
    bool closed = false;
    errs::Result<std::unique_ptr<ports::ReadableFile>> Open(const std::string&) override {
        // The open error names a different path from the one requested; the expected messages name
        // only "in.json", with a fixed reason.
        if (open_errno) return errs::path_error("open", "/secret/path", open_errno);
        // Each Open copies proto, so the per-case settings apply to the file that ReadFile
        // receives.
        auto f = std::make_unique<FakeFile>(proto);
        f->closed = &closed;
        return std::unique_ptr<ports::ReadableFile>(std::move(f));
    }
};

TEST(ReadFile, FixedReasonsNeverTheSystemText) {
    EXPECT_EQ(ReadFile(ctx::Context::background(), nullptr, "p", 10, "values", "--values-from").error()->message(),
              "values file access is unavailable");
    struct Case {
        const char* name;
        int open_errno, stat_errno, read_errno, close_errno;
        std::string data;
        mode_t mode;
        std::string want;
    };
    // Each case fails at most one stage, except the last, which fails both read and close. With
    // limit 10, "regular too big" is refused by the stat check, while "pipe too big" passes stat
    // as a FIFO and is refused by the read loop.
    const Case cases[] = {
        {"ok", 0, 0, 0, 0, "0123456789", S_IFREG, ""},
        {"missing", ENOENT, 0, 0, 0, "", S_IFREG, "could not read input file \"in.json\": open: file does not exist"},
        {"denied", EACCES, 0, 0, 0, "", S_IFREG, "could not read input file \"in.json\": open: permission denied"},
        {"stat", 0, EIO, 0, 0, "", S_IFREG, "could not read input file \"in.json\": stat: input/output error"},
        {"read", 0, 0, EBADF, 0, "x", S_IFREG, "could not read input file \"in.json\": read: file is closed"},
        {"close", 0, 0, 0, EINVAL, "x", S_IFREG, "could not read input file \"in.json\": close: invalid file operation"},
        {"regular too big", 0, 0, 0, 0, "01234567890", S_IFREG, "--input exceeds the 10-byte limit"},
        {"pipe too big", 0, 0, 0, 0, "01234567890", S_IFIFO, "--input exceeds the 10-byte limit"},
        {"read failure wins over close", 0, 0, EIO, EINVAL, "x", S_IFREG,
         "could not read input file \"in.json\": read: input/output error"},
    };
    for (const auto& c : cases) {
        FakeOpener o;
        o.open_errno = c.open_errno;
        o.proto.stat_errno = c.stat_errno;
        o.proto.read_errno = c.read_errno;
        o.proto.close_errno = c.close_errno;
        o.proto.data = c.data;
        o.proto.mode = c.mode;
        auto r = ReadFile(ctx::Context::background(), &o, "in.json", 10, "input", "--input");
        if (c.want.empty()) {
            ASSERT_TRUE(r.ok()) << c.name;
            EXPECT_EQ(*r, c.data);
        } else {
            ASSERT_FALSE(r.ok()) << c.name;
            EXPECT_EQ(r.error()->message(), c.want) << c.name;
            // Every failure from ReadFile maps to exit code 2 and carries no safe message.
            EXPECT_EQ(clierr::ExitCode(r.error()), 2);
            EXPECT_EQ(*errs::find_safe_message(r.error()), "") << c.name;
        }
        // When open fails no file exists, so the closed flag is checked only when open succeeds.
        if (!c.open_errno) {
            EXPECT_TRUE(o.closed) << c.name;
        }
    }
}

// A read that waits (a named pipe nobody writes to) and is then cancelled
// or runs out of time ends with the context's own error, not as a fault of
// the file: Ctrl-C stays a cancellation and --timeout stays a timeout.
TEST(ReadFile, AnEndedContextIsPassedOn) {
    // Each kind of context ending is checked directly and through Read.
    for (const errs::Error& ending : {ctx::Canceled(), ctx::DeadlineExceeded()}) {
        FakeOpener o;
        o.proto.data = "{}";
        // FIFO mode skips the stat size check, so the outcome depends only on the read seeing the
        // ended context.
        o.proto.mode = S_IFIFO;
        // One context is cancelled right after creation; the other is given a timeout built from
        // an empty duration.
        const ctx::Context c = ending == ctx::Canceled() ? ctx::Context::background().with_cancel()
                                                         : ctx::Context::background().with_timeout({});
        if (ending == ctx::Canceled()) c.cancel();
        auto r = ReadFile(c, &o, "in.json", 10, "values", "--values-from");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), ending);
        EXPECT_TRUE(o.closed);
        iox::StringReader in("");
        // Through Read the same error must survive, because merge passes on an ended context
        // instead of replacing it with the generic message.
        auto merged = Read(in, "@in.json", {},
                           [&](const std::string& path, int64_t limit) {
                               return ReadFile(c, &o, path, limit, "values", "--values-from");
                           });
        ASSERT_FALSE(merged.ok());
        EXPECT_EQ(merged.error(), ending);
    }
}

}  // namespace
}  // namespace vexamoor::valueinput
