// The lake service's Lakehouse files over recording fakes: paging checks,
// file id checks, download destinations, the upload conversation and what
// stops it, lake paths and content types.
#include <gtest/gtest.h>

#include "domains/lake/lake.h"
#include "domains/lake/lake_testing.h"

namespace vexamoor::lake {
namespace {

using namespace testing;

const FileRequest kFile{.Lakehouse = kSales, .Workspace = "finance", .Profile = "work"};

// Every operation resolves the Lakehouse first, by id here.
const Log kResolved = {"select-optional finance work", "get " + kSales};

Log resolved_then(std::initializer_list<std::string> calls) {
    Log out = kResolved;
    out.insert(out.end(), calls);
    return out;
}

void seed(Platform& p) { p.api.lakehouses = {lakehouse(kSales, "sales", "sales")}; }

TEST(LakeFilePaths, RemotePath) {
    const struct {
        std::string requested;
        std::string want;  // the lake path, or the failure
    } cases[] = {
        {"", "report.csv"},
        {"in/report.csv", "in/report.csv"},
        {"in//daily/./report.csv/", "in/daily/report.csv"},
        {"in/tmp/../report.csv", "in/report.csv"},
        {"a/b/../../c", "c"},
        {"dir/", "dir"},  // the whole destination: the base name is not added
        {"/etc/passwd", "2 --path must be a relative Lakehouse file path"},
        {"//x", "2 --path must be a relative Lakehouse file path"},
        {std::string("in/\0x", 5), "2 --path must be a relative Lakehouse file path"},
        {".", "2 --path must stay within the Lakehouse files area"},
        {"./", "2 --path must stay within the Lakehouse files area"},
        {"..", "2 --path must stay within the Lakehouse files area"},
        {"a/..", "2 --path must stay within the Lakehouse files area"},
        {"../x", "2 --path must stay within the Lakehouse files area"},
        {"a/../../x", "2 --path must stay within the Lakehouse files area"},
        {"a/b/../../../x", "2 --path must stay within the Lakehouse files area"},
        {"..x/y", "..x/y"},
    };
    for (const auto& cs : cases) {
        auto got = remotePath(cs.requested, "report.csv");
        EXPECT_EQ(got.ok() ? *got : failure_text(got.error()), cs.want) << cs.requested;
    }
}

TEST(LakeFilePaths, BaseNamesAndContentTypes) {
    const struct {
        std::string path, base;
    } bases[] = {
        {"report.csv", "report.csv"}, {"/data/in/report.csv", "report.csv"}, {"data/in/", "in"},
        {"/", "/"},                   {"///", "/"},                           {"", "."},
    };
    for (const auto& b : bases) EXPECT_EQ(base_name(b.path), b.base) << b.path;

    const struct {
        std::string name, type;
    } types[] = {
        {"report.csv", "text/csv"},  // the table's character set is dropped
        {"REPORT.CSV", "text/csv"},
        {"page.HTML", "text/html"},
        {"data.parquet", "application/vnd.apache.parquet"},
        {"archive.tar.gz", "application/gzip"},
        {"photo.JpEg", "image/jpeg"},
        {"image.svg", "image/svg+xml"},
        {"README", "application/octet-stream"},
        {"weird.unknownext", "application/octet-stream"},
        {"trailing.", "application/octet-stream"},
        {".csv", "text/csv"},
    };
    for (const auto& t : types) EXPECT_EQ(content_type_for(t.name), t.type) << t.name;
}

TEST(LakeFiles, ListingChecksPagingFirst) {
    const struct {
        int64_t page, size;
        bool all;
        std::string want;  // the calls after resolution, or the failure
    } cases[] = {
        {0, 10, false, "2 --page must be positive and --size must be between 1 and 100"},
        {1, 0, false, "2 --page must be positive and --size must be between 1 and 100"},
        {1, 101, false, "2 --page must be positive and --size must be between 1 and 100"},
        {1, 101, true, "2 --page must be positive and --size must be between 1 and 100"},
        {3, 100, false, "files " + kSales + " page=3 size=100"},
        {1, 100, true, "files " + kSales + " page=1 size=100,files " + kSales + " page=2 size=100"},
    };
    for (const auto& cs : cases) {
        Platform p;
        seed(p);
        p.api.per_page = 100;
        p.api.files.resize(150);
        auto got = p.service.Files(ctx::Context::background(),
                                   {.File = kFile, .Page = cs.page, .Size = cs.size, .All = cs.all});
        if (!got.ok()) {
            EXPECT_EQ(failure_text(got.error()), cs.want);
            EXPECT_TRUE(p.log.empty());
            continue;
        }
        std::string calls;
        for (size_t i = kResolved.size(); i < p.log.size(); ++i) calls += (calls.empty() ? "" : ",") + p.log[i];
        EXPECT_EQ(calls, cs.want);
        EXPECT_EQ(got->size(), cs.all ? 150u : 0u);
    }
}

TEST(LakeFiles, ListingEveryPageStopsAtTheBound) {
    Platform p;
    seed(p);
    p.api.per_page = 100;
    p.api.files.resize(10001);
    auto got = p.service.Files(ctx::Context::background(), {.File = kFile, .All = true});
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(failure_text(got.error()),
              "2 --all exceeds the 10000-record limit; request individual pages or offsets");
}

TEST(LakeFiles, FileIDsAreCheckedBeforeTheLakehouse) {
    const std::string upper = "F0000000-0000-4000-8000-000000000001";
    for (const std::string& id : {std::string("not-a-uuid"), std::string("")}) {
        Platform p;
        seed(p);
        iox::StringWriter out;
        auto del = p.service.DeleteFile(ctx::Context::background(), {.File = kFile, .FileID = id});
        auto get = p.service.DownloadFile(ctx::Context::background(), {.File = kFile, .FileID = id, .Output = &out});
        EXPECT_EQ(failure_text(del.error()), "2 file id \"" + id + "\" is not a UUID");
        EXPECT_EQ(failure_text(get.error()), "2 file id \"" + id + "\" is not a UUID");
        EXPECT_EQ(errs::find_safe_message(del.error()), "");
        EXPECT_TRUE(p.log.empty());
    }
    // A UUID in another spelling goes to the platform as given.
    Platform p;
    seed(p);
    ASSERT_TRUE(p.service.DeleteFile(ctx::Context::background(), {.File = kFile, .FileID = upper}).ok());
    EXPECT_EQ(p.log, resolved_then({"delete-file " + kSales + " " + upper}));
}

TEST(LakeFiles, DownloadGoesToTheDestinationOrTheOutput) {
    Platform p;
    seed(p);
    p.service.runtime.MaxFileBytes = 4096;
    iox::StringWriter out;
    auto to_file = p.service.DownloadFile(ctx::Context::background(),
                                          {.File = kFile, .FileID = kFileID, .Destination = "/tmp/x", .Output = &out});
    ASSERT_TRUE(to_file.ok());
    EXPECT_EQ(*to_file, 12);
    EXPECT_EQ(out.str(), "") << "a destination file takes the bytes";
    EXPECT_EQ(p.log, resolved_then({"download-url " + kSales + " " + kFileID,
                                    "transfer-download https://storage.test/get -> /tmp/x limit=4096"}));

    p.log.clear();
    auto to_out = p.service.DownloadFile(ctx::Context::background(), {.File = kFile, .FileID = kFileID, .Output = &out});
    ASSERT_TRUE(to_out.ok());
    EXPECT_EQ(out.str(), "hello, lake\n");
    EXPECT_EQ(p.log.back(), "transfer-download-to https://storage.test/get limit=4096");

    auto nowhere = p.service.DownloadFile(ctx::Context::background(), {.File = kFile, .FileID = kFileID});
    EXPECT_EQ(failure_text(nowhere.error()), "1 download output is unavailable");

    Service bare = p.service;
    bare.transfer = nullptr;
    p.log.clear();
    auto no_port = bare.DownloadFile(ctx::Context::background(), {.File = kFile, .FileID = kFileID, .Output = &out});
    EXPECT_EQ(failure_text(no_port.error()), "1 file transfer is unavailable");
    auto no_port_up = bare.UploadFile(ctx::Context::background(), {.File = kFile, .Source = "/tmp/x.csv"});
    EXPECT_EQ(failure_text(no_port_up.error()), "1 file transfer is unavailable");
    EXPECT_TRUE(p.log.empty());

    p.transfer.fail["download"] = platform_failure(6, "file download was interrupted");
    auto cut = p.service.DownloadFile(ctx::Context::background(), {.File = kFile, .FileID = kFileID, .Output = &out});
    EXPECT_EQ(failure_text(cut.error()), "6 file download was interrupted");
}

TEST(LakeFiles, UploadIsOneConversationInOrder) {
    Platform p;
    seed(p);
    p.service.runtime.MaxFileBytes = 1000;
    auto got = p.service.UploadFile(ctx::Context::background(),
                                    {.File = kFile, .Source = "/home/me/data/Daily.CSV/", .Path = "in/./today.csv"});
    ASSERT_TRUE(got.ok()) << errs::text(got.error());
    EXPECT_EQ(got->Size, 12);
    EXPECT_EQ(got->Record.ID, kFileID);
    EXPECT_EQ(p.log, (Log{"source-size /home/me/data/Daily.CSV/ limit=1000", "select-optional finance work",
                          "get " + kSales, "initiate " + kSales + " Daily.CSV text/csv",
                          "transfer-upload https://storage.test/put text/csv /home/me/data/Daily.CSV/ limit=1000",
                          "complete " + kUploadID, "register " + kSales + " in/today.csv"}));
    ASSERT_TRUE(p.api.registered);
    EXPECT_EQ(p.api.registered->Filename, "Daily.CSV");
    EXPECT_EQ(p.api.registered->ContentType, "text/csv");
    EXPECT_EQ(p.api.registered->SizeBytes, 12);
    EXPECT_EQ(p.api.registered->FileID, kUploadID);

    Platform plain;
    seed(plain);
    auto named = plain.service.UploadFile(ctx::Context::background(), {.File = kFile, .Source = "notes"});
    ASSERT_TRUE(named.ok());
    EXPECT_EQ(named->Record.Path, "notes");
    EXPECT_EQ(plain.api.registered->ContentType, "application/octet-stream");
}

TEST(LakeFiles, UploadStopsAtTheFirstFailure) {
    const struct {
        std::string name;
        std::function<void(Platform&)> arrange;
        std::string source, path;
        std::string want;
        std::string last_call;  // the last call made
    } cases[] = {
        {"the source is refused before the Lakehouse is resolved",
         [](Platform& p) { p.transfer.fail["size"] = platform_failure(2, "upload source is not a regular file"); },
         "/tmp", "", "2 upload source is not a regular file", "source-size /tmp limit=268435456"},
        {"a source without a name", [](Platform&) {}, "/", "", "2 upload source has no filename", "get " + kSales},
        {"a path outside the files area", [](Platform&) {}, "/tmp/x.csv", "../x",
         "2 --path must stay within the Lakehouse files area", "get " + kSales},
        {"the source grew while it was sent", [](Platform& p) { p.transfer.upload_size = 13; }, "/tmp/x.csv", "",
         "2 upload source changed while it was being transferred",
         "transfer-upload https://storage.test/put text/csv /tmp/x.csv limit=268435456"},
        {"initiate fails",
         [](Platform& p) { p.api.fail["initiate"] = platform_failure(8, "quota exhausted"); }, "/tmp/x.csv", "",
         "8 quota exhausted", "initiate " + kSales + " x.csv text/csv"},
        {"the transfer fails",
         [](Platform& p) { p.transfer.fail["upload"] = platform_failure(6, "file upload returned HTTP 403"); },
         "/tmp/x.csv", "", "6 file upload returned HTTP 403",
         "transfer-upload https://storage.test/put text/csv /tmp/x.csv limit=268435456"},
        {"complete fails",
         [](Platform& p) { p.api.fail["complete"] = platform_failure(1, "the server returned HTTP 400"); },
         "/tmp/x.csv", "", "1 the server returned HTTP 400", "complete " + kUploadID},
        {"register fails",
         [](Platform& p) { p.api.fail["register"] = platform_failure(4, "the server returned HTTP 404"); },
         "/tmp/x.csv", "", "4 the server returned HTTP 404", "register " + kSales + " x.csv"},
    };
    for (const auto& cs : cases) {
        Platform p;
        seed(p);
        cs.arrange(p);
        auto got = p.service.UploadFile(ctx::Context::background(),
                                        {.File = kFile, .Source = cs.source, .Path = cs.path});
        ASSERT_FALSE(got.ok()) << cs.name;
        EXPECT_EQ(failure_text(got.error()), cs.want) << cs.name;
        EXPECT_EQ(p.log.back(), cs.last_call) << cs.name;
        if (cs.name != "register fails") {
            EXPECT_FALSE(p.api.registered) << cs.name;
        }
    }
}

}  // namespace
}  // namespace vexamoor::lake
