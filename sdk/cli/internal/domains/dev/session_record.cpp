/*
 * Writes, removes and guards a running loop's session record below a checkout root. Every path is
 * reached by opening the root and then stepping through one directory entry at a time with walk,
 * each step opened from the handle already held. writeStudioMetadata creates the directories
 * first, then the ignore file, then writes the record under a temporary name and renames it to the
 * final one. removeStudioMetadata walks the same entries without creating any and drops every
 * error.
 */
#include "domains/dev/session_record.h"

#include <memory>
#include <vector>

#include "errs/syserr.h"
#include "json/value.h"

namespace vexamoor::dev {

namespace {

using Dir = std::unique_ptr<ports::DirectoryHandle>;

// Opens each of names below dir in turn, making missing ones when asked; a
// link anywhere on the way fails to open.
errs::Result<Dir> walk(Dir dir, const std::vector<std::string>& names, bool create) {
    for (const auto& name : names) {
        if (create) {
            auto made = dir->MkdirAt(name, 0700);
            // An existing directory (EEXIST) is not a failure, so the same walk serves the first
            // write and every later one.
            if (!made.ok() && errs::errno_of(made.error()) != EEXIST) return made.error();
        }
        VX_ASSIGN_OR_RETURN(Dir next, dir->OpenAt(name));
        (void)dir->Close();
        dir = std::move(next);
    }
    return dir;
}

errs::Result<Dir> open_root(ports::PrivateFiles& files, const std::string& root) {
    return files.OpenDirectory(root);
}

errs::Status ensure_ignored_in(ports::DirectoryHandle& vexamoor) {
    // Anything already there, even a dangling link, counts as the file.
    if (vexamoor.LstatAt(".gitignore").ok()) return errs::ok();
    // CreateAt can still report EEXIST when an entry appears between the LstatAt and this call;
    // that case also leaves the entry as it is.
    auto created = vexamoor.CreateAt(".gitignore", 0600);
    if (!created.ok()) {
        if (errs::errno_of(created.error()) == EEXIST) return errs::ok();
        return created.error();
    }
    auto& f = *created.value();
    auto st = f.Write("*\n");
    auto closed = f.Close();
    // A failed write takes priority over a failed close, and the file is closed either way;
    // write_record keeps the same order.
    if (!st.ok()) return st;
    return closed;
}

errs::Status write_record(ports::DirectoryHandle& sessions, const std::string& name, const std::string& data) {
    VX_ASSIGN_OR_RETURN(auto f, sessions.CreateAt(name, 0600));
    auto st = f->Write(data);
    // Chmod sets exactly 0600 after creation, whatever the umask took from the mode given to
    // CreateAt.
    if (st.ok()) st = f->Chmod(0600);
    auto closed = f->Close();
    if (!st.ok()) return st;
    return closed;
}

}  // namespace

std::string sessionRecordPath(const std::string& instanceID) {
    // For instance "studio-0123456789abcdef" gives
    // ".vexamoor/dev/sessions/studio-0123456789abcdef.json".
    return std::string(kSessionsDir) + "/" + instanceID + ".json";
}

std::string encodeStudioMetadata(const studioMetadata& m) {
    json::Value v = json::Value::object();
    v.set("url", m.url);
    v.set("token", m.token);
    v.set("protocol_version", m.protocolVersion);
    v.set("studio_instance_id", m.studioInstanceID);
    v.set("pid", static_cast<long long>(m.pid));
    // The instant is converted to UTC, so a time with a one-hour offset still ends in "Z". The
    // fraction loses its trailing zeros: 120000000 ns gives ".12", 5 ns gives ".000000005", and
    // zero gives no fraction.
    v.set("started_at", m.startedAt.utc().rfc3339_nano());
    return json::write(v, {.escape_html = true, .indent = "  "});
}

errs::Status writeStudioMetadata(ports::PrivateFiles& files, const std::string& root, const studioMetadata& m) {
    auto sessions = [&]() -> errs::Result<Dir> {
        VX_ASSIGN_OR_RETURN(Dir r, open_root(files, root));
        return walk(std::move(r), {".vexamoor", "dev", "sessions"}, true);
    }();
    // The message begins with "create " and the sessions path; the link tests match on that
    // prefix.
    if (!sessions.ok()) {
        return errs::wrap(
            "create " + errs::outside(std::string(kSessionsDir)) + ": " + errs::text_parts(sessions.error()),
            sessions.error());
    }
    // This runs only after the walk has made .vexamoor, which ensureVexaMoorIgnored requires, and
    // before the record exists.
    VX_RETURN_IF_ERROR(ensureVexaMoorIgnored(files, root));

    const std::string path = sessionRecordPath(m.studioInstanceID);
    const std::string final_name = m.studioInstanceID + ".json";
    const std::string temp_name = final_name + ".tmp";
    // The record goes under the temporary name first. A link already at that name makes this write
    // fail.
    auto written = write_record(*sessions.value(), temp_name, encodeStudioMetadata(m));
    if (!written.ok()) {
        return errs::wrap("write " + errs::outside(path) + ": " + errs::text_parts(written.error()), written.error());
    }
    // The rename replaces whatever entry holds the final name, a link included, rather than
    // writing through it. A rename failure is returned unwrapped.
    auto renamed = sessions.value()->RenameAt(temp_name, final_name);
    (void)sessions.value()->Close();
    return renamed;
}

void removeStudioMetadata(ports::PrivateFiles& files, const std::string& root, const std::string& instanceID) {
    auto r = open_root(files, root);
    if (!r.ok()) return;
    // Because create is false, a missing directory ends the call quietly, so a second removal is
    // harmless.
    auto sessions = walk(std::move(r).value(), {".vexamoor", "dev", "sessions"}, false);
    if (!sessions.ok()) return;
    (void)sessions.value()->RemoveAt(instanceID + ".json");
    (void)sessions.value()->Close();
}

errs::Status ensureVexaMoorIgnored(ports::PrivateFiles& files, const std::string& root) {
    auto dir = [&]() -> errs::Result<Dir> {
        VX_ASSIGN_OR_RETURN(Dir r, open_root(files, root));
        // Nothing is created here, so a missing .vexamoor comes back as an error.
        return walk(std::move(r), {".vexamoor"}, false);
    }();
    errs::Status st = dir.ok() ? ensure_ignored_in(*dir.value()) : errs::Status(dir.error());
    if (dir.ok()) (void)dir.value()->Close();
    // A failed walk and a failed write get the same ".gitignore" prefix.
    if (!st.ok()) return errs::wrap("write .vexamoor/.gitignore: " + errs::text_parts(st.error()), st.error());
    return errs::ok();
}

}  // namespace vexamoor::dev
