// Installation inspection over scratch install trees: links to the running
// executable, an earlier copy on the search path that shadows it, the
// migration hints of Python-launcher and uv-tool installs, thin evidence.
#include "adapters/filesystem/installation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "json/value.h"

namespace vexamoor::filesystem {
namespace {

namespace fs = std::filesystem;

class InstallTree : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "vx-install-XXXXXX").string();
        root = fs::canonical(::mkdtemp(tmpl.data()));
        exe = root / "real" / "vexamoor";
        // The content only needs a first line without a python shebang so that it classifies as
        // "executable".
        make_file(exe, "\x7f" "ELF binary", 0755);
    }
    void TearDown() override { fs::remove_all(root); }

    void make_file(const fs::path& p, const std::string& data, unsigned mode) {
        fs::create_directories(p.parent_path());
        // The temporary stream is flushed and closed at the end of this statement, before chmod
        // runs.
        std::ofstream(p, std::ios::binary) << data;
        ::chmod(p.c_str(), mode);
    }
    fs::path dir(const std::string& name) {
        fs::create_directories(root / name);
        return root / name;
    }
    // Uses the fixture's executable and a fixed installer URL, so hint texts containing the URL
    // can be compared exactly.
    ports::Installation inspect(const std::string& path, const ctx::Context& c = ctx::Context::background()) {
        return InstallationInspector(exe.string(), path, "https://example.test/install.sh").Inspect(c);
    }

    fs::path root, exe;
};

// Literal copies of the inspector's hint texts, compared character for character.
const char kEvidence[] =
    "Executable/PATH evidence is incomplete. Run `type -a vexamoor` in your shell; shell aliases and cached "
    "commands are not visible to the CLI.";
const char kShadow[] =
    "PATH selects a different executable. Put the intended installation directory first in PATH, then run "
    "`hash -r` and `type -a vexamoor`.";

TEST_F(InstallTree, LinkToTheRunningExecutableIsOk) {
    fs::path bin = dir("bin");
    fs::create_symlink(exe, bin / "vexamoor");
    // The missing first entry is an ENOENT and raises no doubt; the repeated bin entry resolves to
    // the same candidate and is skipped.
    auto r = inspect("/nonexistent:" + bin.string() + ":" + bin.string());
    EXPECT_EQ(r.Status, "ok");
    ASSERT_TRUE(r.Shadowed.has_value());
    EXPECT_FALSE(*r.Shadowed);
    EXPECT_TRUE(r.Hints.empty());
    ASSERT_EQ(r.Candidates.size(), 1u);  // the repeated entry is examined once
    EXPECT_EQ(r.Candidates[0].Path, (bin / "vexamoor").string());
    EXPECT_EQ(r.Candidates[0].Target, exe.string());
    EXPECT_EQ(r.Candidates[0].Kind, "executable");
}

TEST_F(InstallTree, AnEarlierCopyShadowsTheRunningOne) {
    fs::path old = dir("old");
    make_file(old / "vexamoor", "old build", 0755);
    fs::path bin = dir("bin");
    fs::create_symlink(exe, bin / "vexamoor");
    fs::path noexec = dir("noexec");
    make_file(noexec / "vexamoor", "not executable", 0644);
    fs::create_directories(dir("isdir") / "vexamoor");
    // noexec (mode 0644) and isdir (a directory) are skipped without candidates, so old becomes
    // the first candidate and bin the second.
    auto r = inspect(noexec.string() + ":" + (root / "isdir").string() + ":" + old.string() + ":" + bin.string());
    EXPECT_EQ(r.Status, "warning");
    EXPECT_EQ(r.Shadowed, true);
    EXPECT_EQ(r.Hints, std::vector<std::string>{kShadow});
    ASSERT_EQ(r.Candidates.size(), 2u);
    EXPECT_EQ(r.Candidates[0].Path, (old / "vexamoor").string());
}

TEST_F(InstallTree, PythonLauncherAndUvToolGetTheMigrationHints) {
    fs::path venv = dir("venv/bin");
    make_file(venv / "vexamoor", "#!/opt/venv/bin/python3.12\nimport sys\n", 0755);
    fs::path tool = dir("uvtools/vexamoor");
    make_file(tool / "uv-receipt.toml", "[tool]\n", 0644);
    make_file(tool / "bin" / "vexamoor", "anything", 0755);
    fs::path bin = dir("bin");
    fs::create_symlink(exe, bin / "vexamoor");

    // The uv tool's executable content is irrelevant: the receipt two levels above it decides
    // "uv_tool" before the file is read.
    auto r = inspect(venv.string() + ":" + (tool / "bin").string() + ":" + bin.string());
    ASSERT_EQ(r.Candidates.size(), 3u);
    EXPECT_EQ(r.Candidates[0].Kind, "python_launcher");
    EXPECT_EQ(r.Candidates[1].Kind, "uv_tool");
    EXPECT_EQ(r.Status, "warning");
    EXPECT_EQ(r.Shadowed, true);
    // Order follows the code: the uninstall hint and the install hint with the URL come first, the
    // shadow hint last.
    ASSERT_EQ(r.Hints.size(), 3u);
    EXPECT_TRUE(r.Hints[0].starts_with("A Python/uv entry exists on PATH. Run `uv tool list`;"));
    EXPECT_EQ(r.Hints[1],
              "Install the signed CLI with `curl -fsSL https://example.test/install.sh | sh`, then run `hash -r` and "
              "`type -a vexamoor`.");
    EXPECT_EQ(r.Hints[2], kShadow);

    // Not shadowing, but a Python entry later on the path still warns.
    auto later = inspect(bin.string() + ":" + venv.string());
    // bin comes first, so nothing is shadowed, yet the Python hints alone raise the status to
    // "warning".
    EXPECT_EQ(later.Status, "warning");
    EXPECT_EQ(later.Shadowed, false);
    EXPECT_EQ(later.Hints.size(), 2u);

    // A first line without python is an ordinary executable.
    EXPECT_EQ(installation_kind((tool / "uv-receipt.toml").string()), "executable");
    // Opened non-blocking, the FIFO returns at once; fstat shows it is not a regular file, so
    // nothing is read and the kind is "unknown".
    fs::path fifo = root / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0755), 0);
    EXPECT_EQ(installation_kind(fifo.string()), "unknown");
}

TEST_F(InstallTree, IncompleteEvidenceIsUnknown) {
    // An empty PATH gives no entries, no candidates and no shadow verdict.
    auto empty = inspect("");
    EXPECT_EQ(empty.Status, "unknown");
    EXPECT_TRUE(empty.Candidates.empty());
    EXPECT_FALSE(empty.Shadowed.has_value());
    EXPECT_EQ(empty.Hints, std::vector<std::string>{kEvidence});
    // An absent Shadowed serializes as null and the empty candidate list as an empty array.
    auto doc = json::write(json::to_json(empty));
    EXPECT_NE(doc.find("\"path_candidates\":[]"), std::string::npos) << doc;
    EXPECT_NE(doc.find("\"shadowed\":null"), std::string::npos) << doc;

    fs::path bin = dir("bin");
    fs::create_symlink(exe, bin / "vexamoor");
    std::string path = bin.string();
    // One real entry plus 256 missing ones makes 257; only the first 256 are walked, which still
    // finds the bin candidate.
    for (int i = 0; i < 256; ++i) path += ":/nonexistent" + std::to_string(i);
    auto many = inspect(path);  // 257 entries
    EXPECT_EQ(many.Status, "unknown");
    EXPECT_EQ(many.Candidates.size(), 1u);
    EXPECT_FALSE(many.Shadowed.has_value());
    // Cutting at the last ':' drops one entry, leaving exactly 256, which is within the limit.
    path.resize(path.rfind(':'));
    EXPECT_EQ(inspect(path).Status, "ok");  // 256 entries pass

    // A context cancelled before Inspect stops the walk before the first entry.
    auto c = ctx::Context::background().with_cancel();
    c.cancel();
    EXPECT_EQ(inspect(bin.string(), c).Status, "unknown");

    // With no executable path there is nothing to compare, yet the bin candidate is still listed.
    InstallationInspector no_exe("", bin.string());
    auto r = no_exe.Inspect(ctx::Context::background());
    EXPECT_EQ(r.Status, "unknown");
    EXPECT_EQ(r.Candidates.size(), 1u);

    // An empty entry stands for the working directory.
    const fs::path cwd = fs::current_path();
    // ":" gives two empty entries that both resolve against the working directory, so it is
    // switched to bin around the call and the two collapse into one candidate.
    fs::current_path(bin);
    auto here = inspect(":");
    fs::current_path(cwd);
    ASSERT_EQ(here.Candidates.size(), 1u);
    EXPECT_EQ(here.Candidates[0].Path, (bin / "vexamoor").string());
}

}  // namespace
}  // namespace vexamoor::filesystem
