/*
 * Decides whether an update notice is due, and never reports a failure. Notice checks the
 * configuration, takes a lock file beside the cache record within the timeout budget, and then
 * answers either from a still-valid record or from one GET of the stable channel document. After a
 * fetch it writes a new record: a version kept for FreshFor, or an empty failure record kept for
 * FailureBackoff, so the channel is asked at most once per window. UserCacheDir and
 * DefaultUpdateNoticeConfig derive the record path from the environment, and any error there
 * becomes an InitializationError that keeps the notifier silent.
 */
#include "domains/release/notice.h"

#include <chrono>

#include "domains/release/metadata.h"
#include "text/text.h"

namespace vexamoor::release {
namespace {

using std::chrono::nanoseconds;

// Turns a chrono duration into the integer nanosecond count that Time::add_nanos takes.
int64_t ns(nanoseconds d) { return d.count(); }

bool blank(std::string_view s) { return text::trim_space(s).empty(); }

}  // namespace

// getenv is passed in so callers and tests can supply the environment, and an empty value counts
// as unset. Only XDG_CACHE_HOME is checked for being absolute here. HOME="relative" yields
// "relative/.cache", which DefaultUpdateNoticeConfig then rejects as "invalid argument".
CacheDirectory UserCacheDir(const std::function<std::string(const char* name)>& getenv) {
    CacheDirectory out;
    std::string dir = getenv("XDG_CACHE_HOME");
    if (dir.empty()) {
        dir = getenv("HOME");
        if (dir.empty()) {
            out.error = errs::make("neither $XDG_CACHE_HOME nor $HOME are defined");
            return out;
        }
        dir += "/.cache";
    } else if (dir[0] != '/') {
        out.error = errs::make("path in $XDG_CACHE_HOME is relative");
        return out;
    }
    out.path = dir;
    return out;
}

// The default durations are kept, and CachePath is filled only when the directory is usable, so an
// error always leaves CachePath empty. Example: path "/home/u" gives "/home/u/.cache/…"? no: a
// cache_dir of "/home/u/.cache" gives "/home/u/.cache/vexamoor/update-checks/v1/stable.json".
UpdateNoticeConfig DefaultUpdateNoticeConfig(std::string origin, std::string current_version,
                                             const CacheDirectory& cache_dir) {
    UpdateNoticeConfig c;
    c.Origin = std::move(origin);
    c.CurrentVersion = std::move(current_version);
    if (cache_dir.error) {
        c.InitializationError = cache_dir.error;
    } else if (blank(cache_dir.path) || cache_dir.path[0] != '/') {
        c.InitializationError = errs::make("invalid argument");
    } else {
        c.CachePath = text::clean_path(cache_dir.path + "/vexamoor/update-checks/v1/stable.json");
    }
    return c;
}

// The option is a friend so it can replace the private now_. Options run at the end of the
// constructor, after now_ has been set to the system clock, so this replacement wins.
NoticeOption WithNoticeClock(std::function<timeutil::Time()> now) {
    return [now = std::move(now)](UpdateNotifier& n) { n.now_ = now; };
}

UpdateNotifier::UpdateNotifier(ports::HTTPClient* http, ports::Filesystem* files, ports::FileOpener* reader,
                               ports::Locker* locker, UpdateNoticeConfig config, std::vector<NoticeOption> options)
    : http_(http), files_(files), reader_(reader), locker_(locker), config_(std::move(config)), now_(timeutil::Time::now) {
    // origin_ is parsed once and may be empty. Every later *origin_ relies on valid() having
    // passed UsableOrigin first.
    origin_ = ParseOrigin(config_.Origin);
    for (auto& o : options) o(*this);
}

UpdateNotifier NewUpdateNotifier(ports::HTTPClient* http, ports::Filesystem* files, ports::FileOpener* reader,
                                 ports::Locker* locker, UpdateNoticeConfig config, std::vector<NoticeOption> options) {
    return UpdateNotifier(http, files, reader, locker, std::move(config), std::move(options));
}

// The gate for Notice: nothing touches the lock, the files or the network unless all checks hold.
// The bounds are FreshFor in (0, 7 days], FailureBackoff in (0, FreshFor] and Timeout in (0, 2 s],
// all inclusive at the top. For example, 7 days, 7 days and 2 s pass, while 8 days or a 25 h
// back-off against 24 h fail.
bool UpdateNotifier::valid() const {
    const auto& c = config_;
    if (c.InitializationError || !http_ || !files_ || !reader_ || !locker_) return false;
    if (!IsSemver(c.CurrentVersion)) return false;  // a development build never announces
    // The lock path is derived from CachePath, so CachePath must be absolute before anything is
    // locked.
    if (c.CachePath.empty() || c.CachePath[0] != '/') return false;
    if (c.FreshFor <= nanoseconds(0) || c.FreshFor > std::chrono::hours(24 * 7)) return false;
    if (c.FailureBackoff <= nanoseconds(0) || c.FailureBackoff > c.FreshFor) return false;
    if (c.Timeout <= nanoseconds(0) || c.Timeout > std::chrono::seconds(2)) return false;
    return UsableOrigin(origin_);
}

// Any problem yields nullopt, and Notice treats nullopt as "fetch now". Lstat sees a link in the
// record's place as a link, not as its target, so it fails is_regular. Any group or other
// permission bit fails the check: 0640 & 077 is 040 and is rejected, while 0400 passes.
std::optional<updateNoticeCache> UpdateNotifier::readCache(const timeutil::Time& now) {
    auto info = files_->Lstat(config_.CachePath);
    if (!info.ok() || !info->is_regular() || (info->perm() & 077) != 0 || info->size < 1 ||
        info->size > kUpdateNoticeCacheLimit) {
        return std::nullopt;
    }
    // Opened without following a link or blocking, checked again as a
    // private regular file, and read under the record's bound.
    auto file = reader_->Open(config_.CachePath);
    if (!file.ok()) return std::nullopt;
    std::string data;
    char buf[kUpdateNoticeCacheLimit + 1];
    bool failed = false;
    while (int64_t(data.size()) <= kUpdateNoticeCacheLimit) {
        auto n = (*file)->Read(buf, sizeof buf);
        if (!n.ok()) {
            failed = true;
            break;
        }
        // A read of zero bytes is end of file.
        if (*n == 0) break;
        data.append(buf, *n);
    }
    (void)(*file)->Close();
    if (failed || data.empty() || int64_t(data.size()) > kUpdateNoticeCacheLimit) return std::nullopt;
    // Strict decoding rejects a second value, stray text, unknown keys and wrong types, so any
    // such record counts as absent.
    auto record = DecodeStrictSingle<updateNoticeCache>(data);
    if (!record.ok() || !validateCache(*record, now)) return std::nullopt;
    return std::move(record).value();
}

// A record counts only with schema 1 and both times set. CheckedAt may be at most 5 minutes ahead
// of now, and NextCheckAt must be strictly after CheckedAt. The allowed span is FreshFor when a
// version is stored and FailureBackoff when it is empty, plus 1 s. Example with FreshFor 24 h and
// a check at 09:00:00: a next check at 09:00:01 the following day is accepted, and 09:00:02 is
// rejected.
bool UpdateNotifier::validateCache(const updateNoticeCache& r, const timeutil::Time& now) const {
    if (r.SchemaVersion != 1 || r.CheckedAt.is_zero() || r.NextCheckAt.is_zero()) return false;
    // A check 4 minutes ahead of now passes, and one 10 minutes ahead fails.
    if (r.CheckedAt > now.add_nanos(ns(std::chrono::minutes(5)))) return false;
    if (!(r.NextCheckAt > r.CheckedAt)) return false;
    nanoseconds window = config_.FailureBackoff;
    if (!r.StableVersion.empty()) {
        if (!IsSemver(r.StableVersion)) return false;
        window = config_.FreshFor;
    }
    return r.NextCheckAt <= r.CheckedAt.add_nanos(ns(window + std::chrono::seconds(1)));
}

// Only status 200 counts. The body is trimmed of surrounding white space and must then be a plain
// semantic version: "1.3.0\n" gives "1.3.0", and "v1.3.0" is an error. Notice turns every error
// here into a back-off record.
errs::Result<std::string> UpdateNotifier::fetchStable(const ctx::Context& c) {
    ports::HTTPRequest req;
    req.Method = "GET";
    // The URL is the channel path joined under the origin's path, so an origin ending in "/pre/"
    // gives ".../pre/cli/channels/stable".
    req.URL = ReleaseURL(*origin_, "cli/channels/stable");
    req.MaxResponseBytes = kChannelDocumentLimit;
    VX_ASSIGN_OR_RETURN(ports::HTTPResponse resp, http_->Do(c, req));
    if (resp.StatusCode != 200) return errs::make("HTTP " + errs::Message::own(std::to_string(resp.StatusCode)));
    // A body over the limit is refused here as well, whatever the client did with
    // MaxResponseBytes.
    if (int64_t(resp.Body.size()) > kChannelDocumentLimit) return ports::ErrResponseTooLarge();
    const std::string v = text::trim_space(resp.Body);
    if (!IsSemver(v)) return errs::make("invalid stable version");
    return std::string(v);
}

// Compact JSON plus one newline, written with mode 0600 so readCache's permission check accepts it
// later. A failed write is ignored: the next call finds no usable record and fetches again.
void UpdateNotifier::writeCache(const updateNoticeCache& record) {
    std::string text = json::compact(json::to_json(record));
    text += '\n';
    (void)files_->WriteAtomic(config_.CachePath, text, 0600);
}

std::optional<UpdateNotice> UpdateNotifier::available(std::string_view stable) const {
    if (!IsSemver(stable) || !IsSemver(config_.CurrentVersion)) return std::nullopt;
    if (CompareSemver(stable, config_.CurrentVersion) <= 0) return std::nullopt;
    return UpdateNotice{config_.CurrentVersion, std::string(stable)};
}

// The steps run in a fixed order: valid, lock, read the record, fetch, write. The lock wait uses
// the budget context, so a lock held past Timeout just yields silence.
std::pair<UpdateNotice, bool> UpdateNotifier::Notice(const ctx::Context& c) {
    const std::pair<UpdateNotice, bool> none{{}, false};
    if (!valid()) return none;
    // A single budget covers both the lock wait and the HTTP request, so the request gets only the
    // time the lock left.
    const ctx::Context budget = c.with_timeout(config_.Timeout);
    auto lock = locker_->Acquire(budget, config_.CachePath + ".lock");
    if (!lock.ok()) {
        // Held does not exist yet on this path, so the budget is cancelled by hand.
        budget.cancel();
        return none;
    }
    // On every return after the lock is taken, including those after writeCache, the destructor
    // releases the lock and then cancels the budget.
    struct Held {
        std::unique_ptr<ports::Lock>& lock;
        const ctx::Context& budget;
        ~Held() {
            (void)lock->Release();
            budget.cancel();
        }
    } held{*lock, budget};

    // The clock is read once, after the lock is held. That single UTC instant is used for the
    // validity checks and for both new record times.
    const timeutil::Time now = now_().utc();
    auto announce = [&](std::string_view version) {
        auto n = available(version);
        return n ? std::pair<UpdateNotice, bool>{*n, true} : none;
    };
    // The record answers only while now is strictly before NextCheckAt. With FreshFor 24 h, a call
    // at +23:59:59 answers from the record, and a call at exactly +24 h fetches again.
    if (auto record = readCache(now); record && now < record->NextCheckAt) {
        // Within the record's period: no request, and a failure record never announces.
        if (record->StableVersion.empty()) return none;
        return announce(record->StableVersion);
    }
    auto stable = fetchStable(budget);
    if (!stable.ok()) {
        writeCache({.SchemaVersion = 1, .CheckedAt = now, .NextCheckAt = now.add_nanos(ns(config_.FailureBackoff)),
                    .StableVersion = {}});
        return none;
    }
    // The fetched version is stored even when it is not newer, so later calls within FreshFor stay
    // silent without asking the channel again.
    writeCache({.SchemaVersion = 1, .CheckedAt = now, .NextCheckAt = now.add_nanos(ns(config_.FreshFor)),
                .StableVersion = *stable});
    return announce(*stable);
}

}  // namespace vexamoor::release
