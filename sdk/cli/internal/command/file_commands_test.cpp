// The file group in two tables: command lines decoded into leaf records, and
// records run against the real lake service over recording fakes of its
// platform, Workspace selection and transfer port. Also the reconciliation of
// a retained -o/--output destination with --output-file.
#include "command/file_commands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "command/leaf_testing.h"
#include "command/mutation.h"
#include "domains/lake/lake.h"
#include "domains/lake/lake_testing.h"

namespace vexamoor::command {
namespace {
namespace file_commands {

using testing::describe;
using testing::LeafRun;
using testing::parse_line;
namespace fake = lake::testing;

// Returns the working directory, or an empty string when getcwd fails (for example when the path
// does not fit the 4096-byte buffer); the expected strings use it to spell the absolute paths the
// parser makes from relative ones.
std::string cwd() {
    char buf[4096];
    return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

// ---- argv -> record ----

TEST(FileCommands, CommandLinesDecodeIntoRecords) {
    // Each describe instance renders a decoded record as key=value text for comparison with the
    // case strings; an absent output-file renders as a bare -, while a typed "-" renders quoted.
    const auto list = &describe<kFileListFields>;
    const auto download = &describe<kFileDownloadFields>;
    const auto upload = &describe<kFileUploadFields>;
    const auto del = &describe<kFileDeleteFields>;
    // Copied into a std::string so the expected record text can be built by concatenation.
    const std::string id = fake::kFileID;
    const testing::DecodeCase cases[] = {
        {{"file", "list", "sales"}, list, R"(lakehouse="sales" all=false page=1 size=100)"},
        {{"file", "ls", "sales", "--all"}, list, R"(lakehouse="sales" all=true page=1 size=100)"},
        {{"lake", "file", "list", "sales", "--page", "2", "--size=10"}, list,
         R"(lakehouse="sales" all=false page=2 size=10)"},
        {{"file", "download", "sales", id}, download, R"(lakehouse="sales" file-id=")" + id + R"(" output-file=-)"},
        {{"file", "get", "sales", id, "--output-file", "/tmp/out.csv"}, download,
         R"(lakehouse="sales" file-id=")" + id + R"(" output-file="/tmp/out.csv")"},
        // A relative path is made absolute and clean; "-" and "" stay as typed.
        {{"file", "download", "sales", id, "--output-file", "./in/../out.csv"}, download,
         R"(lakehouse="sales" file-id=")" + id + R"(" output-file=")" + cwd() + R"(/out.csv")"},
        {{"file", "download", "sales", id, "--output-file", "-"}, download,
         R"(lakehouse="sales" file-id=")" + id + R"(" output-file="-")"},
        {{"file", "download", "sales", id, "--output-file="}, download,
         R"(lakehouse="sales" file-id=")" + id + R"(" output-file="")"},
        {{"file", "upload", "sales", "data/x.csv"}, upload, R"(lakehouse="sales" source="data/x.csv" path="")"},
        {{"file", "put", "sales", "x.csv", "--path", "in/x.csv"}, upload,
         R"(lakehouse="sales" source="x.csv" path="in/x.csv")"},
        {{"file", "delete", "sales", id}, del, R"(lakehouse="sales" file-id=")" + id + R"(" yes=false)"},
        {{"file", "delete", "sales", id, "--yes"}, del, R"(lakehouse="sales" file-id=")" + id + R"(" yes=true)"},
        // Refused by the parser before any record exists.
        {{"file", "download", "sales"}, download, "error"},
        {{"file", "upload", "sales"}, upload, "error"},
        {{"file", "delete", "sales", id, "--force"}, del, "error"},
        {{"file", "list", "sales", "--page", "x"}, list, "error"},
    };
    // A case whose expectation is "error" must be refused by the parser; every other case must
    // decode to exactly the given text.
    testing::expect_decodes(cases);
    // Decoding alone does not prove the leaves can run, so each leaf is also checked for a bound
    // run function, with its record name printed on failure.
    for (const Leaf* l : {&kFileList, &kFileDownload, &kFileUpload, &kFileDelete}) {
        EXPECT_NE(l->run, nullptr) << l->record;
    }
}

// ---- record -> run ----

const std::string kID = fake::kFileID;
// kResolved holds the two calls that every run reaching the service logs first: the Workspace
// selection (finance, work, set on the flags in the loop below) and the lookup of the lakehouse.
const std::string kLake = fake::kSales;
const fake::Log kResolved = {"select-optional finance work", "get " + kLake};

// Builds an expected log as the two resolution calls followed by the given calls.
fake::Log resolved_then(std::initializer_list<std::string> calls) {
    fake::Log out = kResolved;
    out.insert(out.end(), calls);
    return out;
}

// Builds a fake file record in kLake; Filename is the text after the last '/', so "in/b/c.bin"
// gives "c.bin", and a path with no slash gives npos + 1, which wraps to 0 and keeps the whole
// path.
ports::LakeFile file(std::string id, std::string path, std::optional<int64_t> size) {
    ports::LakeFile f;
    f.ID = std::move(id);
    f.LakehouseID = kLake;
    f.Path = std::move(path);
    f.Filename = f.Path.substr(f.Path.rfind('/') + 1);
    f.SizeBytes = size;
    return f;
}

using Run = std::function<errs::Status(RuntimeContext&, lake::Service&)>;

// One run case: output and schema default to table and legacy, the three retained/empty fields are
// copied into the run context before the run, and calls is compared only when the case fails or
// lists calls.
struct RunCase {
    std::string name;
    Run run;
    std::string output = "table";
    std::string schema = "legacy";
    std::string retained{};  // a retained -o/--output destination
    bool retained_supplied = false;
    bool output_file_empty = false;
    int exit = 0;
    std::string failure{};
    std::string out{};
    std::string err{};
    fake::Log calls{};
};

// The stderr text every case that supplies a retained -o/--output destination expects.
const std::string kRetainedNotice =
    "Deprecated: download -o/--output PATH; use --output-file PATH and put format flags before file. Legacy "
    "meanings remain for two subsequent stable releases and at least 30 days, until an announced breaking "
    "release.\n";

// Runs a download of kID from kLake with only the --output-file value varying between cases.
errs::Status download(RuntimeContext& rt, lake::Service& s, std::optional<std::string> output_file) {
    return run_file_download(rt, s, {.lakehouse = kLake, .file_id = kID, .output_file = std::move(output_file)});
}

// Each case runs one record against a fresh fake platform and checks exit status, error text,
// stdout, stderr and, where asked, the logged calls.
TEST(FileCommands, RecordsRunAgainstTheService) {
    // The download-url call that every download logs right after resolution.
    const std::string url_then = "download-url " + kLake + " " + kID;
    // The suffix the fakes log on every transfer and source-size call, giving the byte limit
    // passed to them.
    const std::string limit = " limit=268435456";
    const RunCase cases[] = {
        {.name = "list",
         .run = [](RuntimeContext& rt, lake::Service& s) {
             // Page 1 with size 10 reaches the service as page=1 size=10; the second file has no
             // size, so the table shows "-" in its size_bytes column.
             return run_file_list(rt, s, ParseContext{}, {.lakehouse = kLake, .all = false, .page = 1, .size = 10});
         },
         .out = "id                                    path        filename  size_bytes\n"
                "f0000000-0000-4000-8000-000000000001  in/a.csv    a.csv     12\n"
                "f0000000-0000-4000-8000-000000000002  in/b/c.bin  c.bin     -\n",
         .calls = resolved_then({"files " + kLake + " page=1 size=10"})},
        {.name = "list as yaml",
         .run = [](RuntimeContext& rt, lake::Service& s) {
             // With all set and page and size left at their defaults, the request is still logged
             // as page=1 size=100, and the file with no size renders as null in YAML.
             return run_file_list(rt, s, ParseContext{}, {.lakehouse = kLake, .all = true});
         },
         .output = "yaml",
         .out = "-   filename: a.csv\n    id: f0000000-0000-4000-8000-000000000001\n    path: in/a.csv\n"
                "    size_bytes: 12\n"
                "-   filename: c.bin\n    id: f0000000-0000-4000-8000-000000000002\n    path: in/b/c.bin\n"
                "    size_bytes: null\n",
         .calls = resolved_then({"files " + kLake + " page=1 size=100"})},
        {.name = "the bytes to standard output, and nothing else",
         .run = [](RuntimeContext& rt, lake::Service& s) { return download(rt, s, std::nullopt); },
         .output = "json",
         .schema = "v1",
         .out = "hello, lake\n",
         .calls = resolved_then({url_then, "transfer-download-to https://storage.test/get" + limit})},
        {.name = "--output-file",
         .run = [](RuntimeContext& rt, lake::Service& s) { return download(rt, s, "/tmp/out.csv"); },
         .out = "Wrote 12 bytes to /tmp/out.csv.\n",
         .calls = resolved_then({url_then, "transfer-download https://storage.test/get -> /tmp/out.csv" + limit})},
        {.name = "--output-file under v1 json",
         .run = [](RuntimeContext& rt, lake::Service& s) { return download(rt, s, "/tmp/out.csv"); },
         .output = "json",
         .schema = "v1",
         .out = R"({"schema_version":1,"action":"file.download","result":{"file_id":")" + kID +
                R"(","output_file":"/tmp/out.csv","size_bytes":12}})" "\n"},
        {.name = "--output-file under legacy yaml",
         .run = [](RuntimeContext& rt, lake::Service& s) { return download(rt, s, "/tmp/out.csv"); },
         .output = "yaml",
         .out = "Wrote 12 bytes to /tmp/out.csv.\n",
         .err = kLegacyResultNotice},
        {.name = "--output-file given empty",
         .run = [](RuntimeContext& rt, lake::Service& s) { return download(rt, s, ""); },
         .exit = 2,
         .failure = "--output-file requires a non-empty destination path",
         .calls = {}},
        {.name = "--output-file given empty as the framework saw it",
         .run = [](RuntimeContext& rt, lake::Service& s) { return download(rt, s, "/tmp/x"); },
         .output_file_empty = true,
         .exit = 2,
         .failure = "--output-file requires a non-empty destination path",
         .calls = {}},
        {.name = "a retained destination alone prints its line whatever the schema",
         .run = [](RuntimeContext& rt, lake::Service& s) { return download(rt, s, std::nullopt); },
         .output = "json",
         .schema = "v1",
         .retained = "out.csv",
         .retained_supplied = true,
         .out = "Wrote 12 bytes to out.csv.\n",
         .err = kRetainedNotice,
         .calls = resolved_then({url_then, "transfer-download https://storage.test/get -> out.csv" + limit})},
        {.name = "a retained destination that agrees with --output-file",
         .run = [](RuntimeContext& rt, lake::Service& s) { return download(rt, s, cwd() + "/out.csv"); },
         .retained = "./out.csv",
         .retained_supplied = true,
         .out = "Wrote 12 bytes to " + cwd() + "/out.csv.\n",
         .err = kRetainedNotice},
        {.name = "a retained destination that disagrees",
         .run = [](RuntimeContext& rt, lake::Service& s) { return download(rt, s, "/tmp/b.csv"); },
         .retained = "/tmp/a.csv",
         .retained_supplied = true,
         .exit = 2,
         .failure = "conflicting download destinations: legacy --output targets \"/tmp/a.csv\"; --output-file "
                    "targets \"/tmp/b.csv\"; use only --output-file PATH",
         .calls = {}},
        {.name = "delete without --yes",
         .run = [](RuntimeContext& rt, lake::Service& s) {
             // The refusal comes before any resolution, so the expected log is empty and is
             // checked because the exit status is nonzero.
             return run_file_delete(rt, s, {.lakehouse = "sales", .file_id = kID, .yes = false});
         },
         .exit = 2,
         .failure = "refusing to delete without --yes",
         .calls = {}},
        {.name = "delete",
         .run = [](RuntimeContext& rt, lake::Service& s) {
             // A confirmed delete resolves the lakehouse and then logs a single delete-file call.
             return run_file_delete(rt, s, {.lakehouse = kLake, .file_id = kID, .yes = true});
         },
         .out = "Deleted file " + kID + ".\n",
         .calls = resolved_then({"delete-file " + kLake + " " + kID})},
        {.name = "delete under v1 yaml",
         .run = [](RuntimeContext& rt, lake::Service& s) {
             // Under schema v1 the YAML output is the versioned envelope, with the deleted file
             // and the lakehouse reference in result.
             return run_file_delete(rt, s, {.lakehouse = kLake, .file_id = kID, .yes = true});
         },
         .output = "yaml",
         .schema = "v1",
         .out = "schema_version: 1\naction: file.delete\nresult:\n    file_id: " + kID + "\n    lakehouse_ref: " +
                kLake + "\n"},
        {.name = "upload",
         .run = [](RuntimeContext& rt, lake::Service& s) {
             // The expected log shows the source size logged before the Workspace selection, then
             // initiate, transfer, complete and register in that order, with the given path used
             // for the registration.
             return run_file_upload(rt, s, {.lakehouse = kLake, .source = "/data/x.csv", .path = "in/x.csv"});
         },
         .out = "Uploaded x.csv -> in/x.csv (" + kID + ").\n",
         .calls = {"source-size /data/x.csv" + limit, "select-optional finance work", "get " + kLake,
                   "initiate " + kLake + " x.csv text/csv",
                   "transfer-upload https://storage.test/put text/csv /data/x.csv" + limit,
                   "complete " + fake::kUploadID, "register " + kLake + " in/x.csv"}},
        {.name = "upload under v1 json",
         .run = [](RuntimeContext& rt, lake::Service& s) {
             // An empty path falls back to the source's base name, so both filename and path in
             // the v1 result are "x.csv".
             return run_file_upload(rt, s, {.lakehouse = kLake, .source = "/data/x.csv", .path = ""});
         },
         .output = "json",
         .schema = "v1",
         .out = R"({"schema_version":1,"action":"file.upload","result":{"file_id":")" + kID +
                R"(","filename":"x.csv","path":"x.csv","size_bytes":12}})" "\n"},
        {.name = "upload under legacy json",
         .run = [](RuntimeContext& rt, lake::Service& s) {
             // Legacy schema with JSON output still prints the human line and adds
             // kLegacyResultNotice on stderr.
             return run_file_upload(rt, s, {.lakehouse = kLake, .source = "/data/x.csv", .path = ""});
         },
         .output = "json",
         .out = "Uploaded x.csv -> x.csv (" + kID + ").\n",
         .err = kLegacyResultNotice},
    };
    // A new Platform per case keeps the call log and the fake's state from leaking between cases.
    for (const auto& c : cases) {
        fake::Platform p;
        p.api.lakehouses = {fake::lakehouse(kLake, "sales", "sales")};
        // The first file has 12 bytes and the second no size, which the list cases render as 12
        // and - (or null).
        p.api.files = {file(kID, "in/a.csv", 12), file("f0000000-0000-4000-8000-000000000002", "in/b/c.bin", {})};
        LeafRun run;
        // These two values are what make the selection call read "select-optional finance work" in
        // kResolved.
        run.flags.workspace_ref = "finance";
        run.flags.profile_name = "work";
        run.flags.output = c.output;
        run.flags.result_schema = c.schema;
        errs::Status st;
        // The three context fields are set directly inside the run, which is where a retained
        // -o/--output and an empty --output-file as the framework saw it reach the run functions.
        const int status = run.run([&](RuntimeContext& rt) {
            rt.file_destination = c.retained;
            rt.file_destination_supplied = c.retained_supplied;
            rt.file_output_empty = c.output_file_empty;
            st = c.run(rt, p.service);
            return st;
        });
        EXPECT_EQ(status, c.exit) << c.name;
        // An ok status maps to "", so success cases leave failure empty.
        EXPECT_EQ(st.ok() ? "" : errs::text(st.error()), c.failure) << c.name;
        EXPECT_EQ(run.out.str(), c.out) << c.name;
        EXPECT_EQ(run.err.str(), c.err) << c.name;
        // Successful cases with no listed calls skip the log check; any failing case must match
        // its calls exactly, which for most of them means an empty log.
        if (c.exit != 0 || !c.calls.empty()) {
            EXPECT_EQ(p.log, c.calls) << c.name;
        }
    }
}

// The --all rule reads which flags were typed, so it runs on a parse.
TEST(FileCommands, AllRefusesTypedPaging) {
    // An empty failure means the listing must run; the other rows must be refused.
    const struct {
        std::vector<std::string_view> argv;
        std::string failure;  // empty: runs
    } cases[] = {
        {{"file", "list", "sales", "--all", "--page", "2"}, "--all cannot be combined with --page"},
        {{"file", "list", "sales", "--all", "--size", "100"}, "--all cannot be combined with --size"},
        {{"file", "list", "sales", "--all"}, ""},
    };
    for (const auto& c : cases) {
        fake::Platform p;
        p.api.lakehouses = {fake::lakehouse(kLake, "sales", "sales")};
        // A full parse is needed because the rule asks which flags were typed; "--size 100" equals
        // the default value yet is still refused because it was typed.
        const ParseContext pc = parse_line(c.argv);
        ASSERT_FALSE(pc.error);
        LeafRun run;
        errs::Status st;
        run.run([&](RuntimeContext& rt) {
            // The record is decoded from the same parse that the --all rule inspects, as the real
            // command path does.
            st = run_file_list(rt, p.service, pc, decode<fileListCommand>(kFileListFields, pc));
            return st;
        });
        if (c.failure.empty()) {
            EXPECT_TRUE(st.ok()) << errs::text(st.error());
            continue;
        }
        EXPECT_EQ(errs::text(st.error()), c.failure);
        EXPECT_EQ(testing::exit_status(st), 2);
        // The refusal happens before the service is called, so nothing reaches the fake platform.
        EXPECT_TRUE(p.log.empty());
    }
}

// Table of retained versus --output-file pairs, each checked against a fixed working directory or
// one whose lookup fails.
TEST(FileCommands, RetainedAndOutputFileDestinations) {
    // wd always yields /home/me/work, so a relative retained "out.csv" resolves to
    // /home/me/work/out.csv.
    const auto wd = [] { return errs::Result<std::string>(std::string("/home/me/work")); };
    // no_wd always fails, which shows when a lookup is needed: two paths already equal after
    // cleaning never call it, while a relative or "-" side does and names which side could not be
    // resolved.
    const auto no_wd = [] { return errs::Result<std::string>(errs::make("getcwd: no such file or directory")); };
    const struct {
        std::string retained, output_file;
        bool cwd_readable;
        std::string want;  // "" agrees
    } cases[] = {
        {"out.csv", "/home/me/work/out.csv", true, ""},
        {"./a/../out.csv", "/home/me/work/out.csv", true, ""},
        {"/home/me/work//out.csv", "/home/me/work/out.csv", true, ""},
        {"/home/me/work/out.csv", "/home/me/work/out.csv", false, ""},  // equal once cleaned: no lookup
        {"", "/home/me/work/out.csv", true,
         "conflicting download destinations: legacy --output targets \"raw stdout (empty legacy destination)\"; "
         "--output-file targets \"/home/me/work/out.csv\"; use only --output-file PATH"},
        {"other.csv", "/home/me/work/out.csv", true,
         "conflicting download destinations: legacy --output targets \"/home/me/work/other.csv\"; --output-file "
         "targets \"/home/me/work/out.csv\"; use only --output-file PATH"},
        {"~/out.csv", "/home/me/out.csv", true,
         "conflicting download destinations: legacy --output targets \"/home/me/work/~/out.csv\"; --output-file "
         "targets \"/home/me/out.csv\"; legacy paths keep quoted tildes literal; use only --output-file PATH"},
        {"out.csv", "/tmp/out.csv", false,
         "cannot resolve legacy download destination \"out.csv\": getcwd: no such file or directory; use only "
         "--output-file PATH"},
        {"/tmp/a.csv", "-", false,
         "cannot resolve --output-file destination \"-\": getcwd: no such file or directory; use only "
         "--output-file PATH"},
    };
    for (const auto& c : cases) {
        // An empty retained value is reported as raw stdout, and a tilde stays literal, so
        // "~/out.csv" resolves to "/home/me/work/~/out.csv" and gets a hint about tildes.
        auto st = check_download_destinations(c.retained, c.output_file,
                                              c.cwd_readable ? std::function(wd) : std::function(no_wd));
        EXPECT_EQ(st.ok() ? "" : errs::text(st.error()), c.want) << c.retained << " | " << c.output_file;
        if (!st.ok()) {
            // Every disagreement or lookup failure exits with 2 and must carry the same text as
            // its public message.
            EXPECT_EQ(testing::exit_status(st), 2);
            EXPECT_EQ(errs::find_safe_message(st.error()), c.want) << "public";
        }
    }
}

}  // namespace file_commands
}  // namespace
}  // namespace vexamoor::command
