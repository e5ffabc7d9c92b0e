// The update notice after the bare help: the "stable" channel document is
// read at most once a freshness period (trusted as it is: no manifest or
// signature is read for a notice), the answer is kept in a small private
// record in the user cache directory under its own lock, and no failure ever
// shows: every problem means that no notice is due.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ctx/context.h"
#include "errs/result.h"
#include "json/record.h"
#include "ports/files.h"
#include "ports/failure.h"
#include "ports/http.h"
#include "timeutil/time.h"
#include "urlx/url.h"

namespace vexamoor::release {

// The largest update-check record read or written.
inline constexpr int64_t kUpdateNoticeCacheLimit = 2048;

// The user cache directory: XDG_CACHE_HOME when set, else HOME + "/.cache";
// an error when neither is known or the result is blank or relative.
struct CacheDirectory {
    std::string path;
    errs::Error error;
};
CacheDirectory UserCacheDir(const std::function<std::string(const char* name)>& getenv);

struct UpdateNoticeConfig {
    std::string Origin;
    std::string CurrentVersion;
    std::string CachePath;  // <cache>/vexamoor/update-checks/v1/stable.json
    std::chrono::nanoseconds FreshFor = std::chrono::hours(24);
    std::chrono::nanoseconds FailureBackoff = std::chrono::hours(1);
    std::chrono::nanoseconds Timeout = std::chrono::milliseconds(750);
    errs::Error InitializationError;  // a notifier with one stays silent
};

UpdateNoticeConfig DefaultUpdateNoticeConfig(std::string origin, std::string current_version,
                                             const CacheDirectory& cache_dir);

struct UpdateNotice {
    std::string CurrentVersion;
    std::string AvailableVersion;
};

// The update-check record, followed by one line break in its file.
struct updateNoticeCache {
    int64_t SchemaVersion = 0;
    timeutil::Time CheckedAt;
    timeutil::Time NextCheckAt;
    std::string StableVersion;  // absent after a failed attempt
    VX_FIELDS(updateNoticeCache, VX_F(SchemaVersion, "schema_version"), VX_F(CheckedAt, "checked_at"),
              VX_F(NextCheckAt, "next_check_at"), VX_F(StableVersion, "stable_version", json::kOmitEmpty))
};

class UpdateNotifier;
using NoticeOption = std::function<void(UpdateNotifier&)>;
// Replaces the system clock.
NoticeOption WithNoticeClock(std::function<timeutil::Time()> now);

class UpdateNotifier {
public:
    // files: inspection and atomic writes of the record; reader: opens the
    // record without following a link or blocking, as a private regular file.
    UpdateNotifier(ports::HTTPClient* http, ports::Filesystem* files, ports::FileOpener* reader,
                   ports::Locker* locker, UpdateNoticeConfig config, std::vector<NoticeOption> options = {});

    // The notice and whether it is due. Never fails.
    std::pair<UpdateNotice, bool> Notice(const ctx::Context& c);

    // The steps of a notice.
    bool valid() const;
    std::optional<updateNoticeCache> readCache(const timeutil::Time& now);
    bool validateCache(const updateNoticeCache& record, const timeutil::Time& now) const;
    errs::Result<std::string> fetchStable(const ctx::Context& c);
    void writeCache(const updateNoticeCache& record);
    std::optional<UpdateNotice> available(std::string_view stable) const;

    const UpdateNoticeConfig& config() const { return config_; }

private:
    friend NoticeOption WithNoticeClock(std::function<timeutil::Time()> now);

    ports::HTTPClient* http_;
    ports::Filesystem* files_;
    ports::FileOpener* reader_;
    ports::Locker* locker_;
    UpdateNoticeConfig config_;
    std::function<timeutil::Time()> now_;
    std::optional<urlx::URL> origin_;
};

UpdateNotifier NewUpdateNotifier(ports::HTTPClient* http, ports::Filesystem* files, ports::FileOpener* reader,
                                 ports::Locker* locker, UpdateNoticeConfig config,
                                 std::vector<NoticeOption> options = {});

}  // namespace vexamoor::release
