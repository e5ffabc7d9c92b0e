// Reading a lake query answer: the typed parse's checks and the rows with
// exact numbers, from one pass over the text. The answer's object is walked
// member by member and its rows one at a time, each row written in compact
// form into the result (which keeps rows as text, not trees of values) and
// checked as the typed parse would check it; the text behind the reader is
// handed back to the system as it goes, so that a large answer costs about
// its rows' text rather than its text and its rows together.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "adapters/platformapi/call_helpers.h"
#include "adapters/platformapi/generated.h"
#include "adapters/platformapi/lake_query.h"
#include "adapters/platformapi/wire.h"
#include "json/rewrite.h"

namespace vexamoor::platformapi {
namespace {

constexpr json::ParseOptions kParse{.max_depth = kMaxJSONDepth, .reject_invalid_utf8 = false};
// Below this the text is read in place; above it, it moves to pages of its own.
constexpr size_t kReleasedAbove = 1 << 20;
// The text is handed back in steps of at least this much.
constexpr size_t kReleaseStep = 1 << 20;

// The answer's text in pages of its own, given back from the front as a
// forward reader passes them. When no pages can be had, the text stays where
// it is and nothing is given back early.
class ReleasingText {
public:
    explicit ReleasingText(std::string text) : kept_(std::move(text)) {
        if (kept_.size() < kReleasedAbove) return;
        page_ = size_t(::sysconf(_SC_PAGESIZE));
        size_ = (kept_.size() + page_ - 1) / page_ * page_;
        void* p = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return;
        base_ = static_cast<char*>(p);
        std::memcpy(base_, kept_.data(), kept_.size());
        length_ = kept_.size();
        std::string().swap(kept_);
    }
    ~ReleasingText() {
        if (base_ != nullptr && released_ < size_) ::munmap(base_ + released_, size_ - released_);
    }
    ReleasingText(const ReleasingText&) = delete;
    ReleasingText& operator=(const ReleasingText&) = delete;

    std::string_view view() const { return base_ ? std::string_view(base_, length_) : std::string_view(kept_); }

    // Nothing before offset is read again.
    void release_before(size_t offset) {
        if (base_ == nullptr) return;
        const size_t upto = offset / page_ * page_;
        if (upto < released_ + kReleaseStep) return;
        if (::munmap(base_ + released_, upto - released_) == 0) released_ = upto;
    }

private:
    std::string kept_;
    char* base_ = nullptr;
    size_t size_ = 0, length_ = 0, page_ = 0, released_ = 0;
};

bool member_is(const std::string& key, std::string_view name) { return ascii_equal_fold(key, name); }

// One member of the answer's object as the exact reading takes it (rows given
// as a whole value); false when it cannot be read with exact numbers.
bool exact_member(const std::string& key, json::Value& v, LakeAnswer& out) {
    if (member_is(key, "columns")) {
        if (v.is_null()) {
            out.columns.clear();
            return true;
        }
        if (!v.is_array()) return false;
        std::vector<std::string> cols;
        for (const auto& x : v.as_array()) {
            if (x.is_null()) {
                cols.emplace_back();
            } else if (x.is_string()) {
                cols.push_back(x.as_string());
            } else {
                return false;
            }
        }
        out.columns = std::move(cols);
    } else if (member_is(key, "rows")) {
        return read_rows(std::move(v), out.rows);
    } else if (member_is(key, "row_count")) {
        if (v.is_null()) return true;
        if (!v.is_number()) return false;
        auto n = v.to_int64();
        if (!n) return false;
        out.row_count = *n;
    }
    return true;
}

// The typed parse of a member other than the rows: the answer record holding
// only that member through the generated decoder.
errs::Error typed_member(const json::Member& m) {
    if (!member_is(m.key, "columns") && !member_is(m.key, "row_count") && !member_is(m.key, "rows")) return nullptr;
    json::Object one{m};
    LakeQueryResponse r;
    return WireCodec<LakeQueryResponse>::decode(json::Value(std::move(one)), r);
}

// A document that is not an object: null is an empty answer, anything else is
// refused by the typed parse.
LakeAnswerReading read_whole(std::string_view text) {
    LakeAnswerReading out;
    auto doc = json::parse(text, kParse);
    if (!doc.ok()) {
        out.typed = doc.error();
        return out;
    }
    LakeQueryResponse r;
    out.typed = WireCodec<LakeQueryResponse>::decode(*doc, r);
    if (doc->is_null()) out.exact.emplace();
    return out;
}

// What the typed parse (std::vector<AnyJSON>) refuses of one row, checked on
// the row's compact text: a row that is neither an array nor null. Every
// number JSON allows is a cell, whatever its magnitude.
class RowCheck final : public json::Events {
public:
    errs::Error error;

    void null() override { top(json::Kind::Null); }
    void boolean(bool) override { top(json::Kind::Bool); }
    void string(std::string_view) override { top(json::Kind::String); }
    void number(std::string_view) override { top(json::Kind::Number); }
    void begin_array() override {
        top(json::Kind::Array);
        ++depth_;
    }
    void end_array() override { --depth_; }
    void begin_object() override {
        top(json::Kind::Object);
        ++depth_;
    }
    void key(std::string_view) override {}
    void end_object() override { --depth_; }

private:
    // For the row itself (depth 0): refuses what is neither an array nor
    // null, in the typed parse's words; true once the row is refused.
    bool top(json::Kind kind) {
        if (depth_ != 0 || error) return error != nullptr;
        if (kind == json::Kind::Array || kind == json::Kind::Null) return false;
        json::Value sample;
        switch (kind) {
            case json::Kind::Bool: sample = json::Value(false); break;
            case json::Kind::Number: sample = json::Value(json::Number{"0"}); break;
            case json::Kind::String: sample = json::Value(std::string()); break;
            default: sample = json::Value::object(); break;
        }
        std::vector<AnyJSON> typed;
        error = WireCodec<std::vector<AnyJSON>>::decode(sample, typed);
        return true;
    }
    int depth_ = 0;
};

errs::Error check_row(std::string_view compact) {
    RowCheck check;
    if (auto st = json::walk(compact, check); !st.ok()) return st.error();
    return check.error;
}

class Walker {
public:
    explicit Walker(std::string body) : text_(std::move(body)), s_(text_.view()) {}

    LakeAnswerReading run() {
        LakeAnswerReading out;
        skip_ws();
        if (i_ >= s_.size() || s_[i_] != '{') return read_whole(s_);
        ++i_;
        out.typed = object();
        if (!out.typed && exact_) out.exact = std::move(answer_);
        return out;
    }

private:
    void skip_ws() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
    }
    // Consumes c after white space.
    bool take(char c) {
        skip_ws();
        if (i_ >= s_.size() || s_[i_] != c) return false;
        ++i_;
        return true;
    }
    errs::Error syntax() const {
        return errs::make("invalid JSON in the query answer (offset " + errs::Message::own(std::to_string(i_)) + ")");
    }

    errs::Error object() {
        if (take('}')) return end();
        while (true) {
            skip_ws();
            if (i_ >= s_.size() || s_[i_] != '"') return syntax();
            auto key = json::parse_at(s_, i_, 1, kParse);
            if (!key.ok()) return key.error();
            if (!take(':')) return syntax();
            skip_ws();
            const std::string& name = key->as_string();
            if (member_is(name, "rows") && i_ < s_.size() && s_[i_] == '[') {
                ++i_;
                if (auto e = rows()) return e;
            } else {
                auto v = json::parse_at(s_, i_, 1, kParse);
                if (!v.ok()) return v.error();
                json::Member m{name, std::move(*v)};
                if (auto e = typed_member(m)) return e;
                exact_ = exact_ && exact_member(m.key, m.value, answer_);
            }
            if (take(',')) continue;
            if (take('}')) return end();
            return syntax();
        }
    }

    // The elements of a rows array, up to its closing bracket. Each row goes
    // straight from the text into the rows' own compact text (no tree of
    // values is built for it), then is checked as the typed parse checks a
    // row: an array or null.
    errs::Error rows() {
        ports::JSONRows rows;
        rows.reserve(0, s_.size() - i_);  // the compact rows take at most what their text takes
        std::string row;
        if (!take(']')) {
            while (true) {
                row.clear();
                if (auto st = json::rewrite_compact_at(row, s_, i_, 2, kParse); !st.ok()) return st.error();
                if (auto e = check_row(row)) return e;
                if (row == "null") row = "[]";  // a null row is an empty one
                rows.push_text(row);
                text_.release_before(i_);
                if (take(',')) continue;
                if (take(']')) break;
                return syntax();
            }
        }
        answer_.rows = std::move(rows);
        return nullptr;
    }

    errs::Error end() {
        skip_ws();
        if (i_ != s_.size()) return syntax();
        return nullptr;
    }

    ReleasingText text_;
    std::string_view s_;
    size_t i_ = 0;
    LakeAnswer answer_;
    bool exact_ = true;
};

}  // namespace

LakeAnswerReading read_lake_answer(std::string body) { return Walker(std::move(body)).run(); }

}  // namespace vexamoor::platformapi
