// The Workspace root search and the nearest interrupted source transaction.
#include "domains/dev/discovery.h"

#include "errs/syserr.h"
#include "ports/failure.h"
#include "text/text.h"

namespace vexamoor::dev {

namespace {

// The text after the last slash, or the whole string when there is none; "/a/apps" gives "apps"
// and "/" gives "".
std::string base_name(const std::string& dir) {
    const size_t slash = dir.rfind('/');
    return slash == std::string::npos ? dir : dir.substr(slash + 1);
}

// Whether dir holds a vexamoor.toml that is a regular file once followed.
bool holds_marker(ports::Filesystem& files, const std::string& dir) {
    // Stat follows links, so a vexamoor.toml that links to a regular file counts, while a
    // directory of that name does not; any Stat failure reads as no marker.
    auto info = files.Stat(text::join_path(dir, "vexamoor.toml"));
    return info.ok() && info->is_regular();
}

}  // namespace

errs::Result<std::string> FindWorkspaceRoot(ports::Filesystem& files, const std::string& start) {
    // Only this failure is built as public; every later one uses NewFailure.
    if (start.empty()) return ports::NewPublicFailure(2, "a starting directory is required");
    std::string dir = start;
    // A relative start is joined to the adapter's working directory first, so "queries/../queries"
    // under /t/co cleans to /t/co/queries.
    if (dir[0] != '/') {
        auto cwd = files.WorkingDirectory();
        if (!cwd.ok()) return ports::NewFailure(2, "resolve starting directory: " + errs::text_parts(cwd.error()));
        dir = text::join_path(*cwd, dir);
    }
    // Cleaning drops a trailing slash and dot-dot parts, which the canonical comparison below
    // depends on.
    dir = text::clean_path(dir);
    while (true) {
        if (holds_marker(files, dir)) {
            const std::string parent = text::parent_path(dir);
            // A marked directory whose parent is "apps" and whose grandparent is also marked is an
            // App's own and is passed over, so /t/co/apps/web/src climbs on to /t/co; parent !=
            // dir keeps the file-system root out of this test.
            const bool app_directory = base_name(parent) == "apps" && parent != dir &&
                                       holds_marker(files, text::parent_path(parent));
            if (!app_directory) {
                // The climb works on the unresolved path; only the found root is canonicalized,
                // and any difference, such as /t/via-link resolving to /t/co, is a code 2 failure.
                auto resolved = files.Canonical(dir);
                if (!resolved.ok()) {
                    return ports::NewFailure(
                        2, "resolve Workspace root " + errs::outside(dir) + ": " + errs::text_parts(resolved.error()));
                }
                if (text::clean_path(*resolved) != dir) {
                    return ports::NewFailure(
                        2, "Workspace root " + errs::outside(dir) + " must not contain a symlinked path component");
                }
                return dir;
            }
        }
        const std::string up = text::parent_path(dir);
        // parent_path of the root returns it unchanged, ending the climb with code 4 that quotes
        // start as passed, not the absolute path.
        if (up == dir) {
            return ports::NewFailure(
                4, "not inside a Workspace checkout -- no vexamoor.toml bootstrap marker found above " +
                       errs::outside(start));
        }
        dir = up;
    }
}

TransactionLookup FindNearestSourceTransaction(SourceTransactionRecovery& recovery, const std::string& start) {
    // start is neither made absolute nor cleaned, so "a/b" is asked as "a/b", "a", then "." before
    // stopping.
    std::string dir = start;
    while (true) {
        auto pending = recovery.HasPendingFilesAtomic(dir);
        // An inspection failure ends the climb at that directory with found false, so a pending
        // transaction higher up is never seen.
        if (!pending.ok()) return {dir, false, pending.error()};
        if (*pending) return {dir, true, nullptr};
        const std::string up = text::parent_path(dir);
        // Reaching the top with nothing pending returns an empty directory and no error.
        if (up == dir) return {};
        dir = up;
    }
}

TransactionLookup RecoverNearestSourceTransaction(SourceTransactionRecovery& recovery, const std::string& start) {
    TransactionLookup found = FindNearestSourceTransaction(recovery, start);
    // Nothing is recovered after a failed or empty search; the lookup comes back as it was, with
    // found false.
    if (found.error || !found.found) {
        found.found = false;
        return found;
    }
    auto recovered = recovery.RecoverFilesAtomic(found.directory);
    // A recovery failure keeps the directory but reports found false; otherwise found is the
    // recovery's answer, so a pending one can come back false when nothing was left to settle.
    if (!recovered.ok()) return {found.directory, false, recovered.error()};
    return {found.directory, *recovered, nullptr};
}

}  // namespace vexamoor::dev
