/*
 * Reads JSON text and writes Value trees back out as text. One Parser class reads in four ways.
 * With neither emit_ nor events_ set, it builds Values, gathering elements and members on
 * thread-local stacks. With emit_ set, it copies unchanged runs of the source into the output and
 * writes afresh only the places that differ. With events_ set, it reports what it meets to an
 * Events sink. Each public entry point builds one Parser per call, and check walks with a sink
 * that ignores everything. The writer turns a Value into compact or indented text, and
 * sorted_members orders object keys.
 */
#include "json/value.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>

#include "json/rewrite.h"
#include "json/write_encoded.h"
#include "text/text.h"

namespace vexamoor::json {

// A NaN or infinity leaves the Value in its default null state, because JSON has no text for them.
// Because no precision is given, to_chars writes the shortest text that reads back to the same
// double.
Value::Value(double d) {
    if (!std::isfinite(d)) return;
    // Shortest round-trip text; plain notation between 1e-6 and 1e21, as
    // encoders conventionally write floats, exponent notation outside.
    char buf[64];
    const double a = std::fabs(d);
    std::to_chars_result r;
    // Zero always takes fixed notation and gives "0". For example, 1e-7 has a magnitude below
    // 1e-6, so it is written in scientific form as "1e-07", and 2.5 is written in fixed form as
    // "2.5".
    if (a != 0 && (a < 1e-6 || a >= 1e21)) {
        r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    } else {
        r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    }
    std::string s(buf, r.ptr);
    // "1e-07" -> "1e-7"
    if (auto e = s.find('e'); e != std::string::npos && e + 2 < s.size() && s[e + 2] == '0') {
        s.erase(e + 2, 1);
    }
    v_ = Number{std::move(s)};
}

// from_chars must consume the whole text. "3" gives 3, but "1.0" and "1e3" stop early and give
// nullopt, and a value outside the int64 range sets ec and also gives nullopt.
std::optional<int64_t> Value::to_int64() const {
    if (!is_number()) return std::nullopt;
    const auto& t = as_number().text;
    int64_t v;
    auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
    return v;
}

// As for to_int64. A leading '-' is not accepted by the unsigned from_chars, so "-1" gives nullopt
// rather than wrapping around.
std::optional<uint64_t> Value::to_uint64() const {
    if (!is_number()) return std::nullopt;
    const auto& t = as_number().text;
    uint64_t v;
    auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
    return v;
}

// A text that does not parse as a whole gives nullopt, and so does a magnitude beyond double, such
// as "1e400", which from_chars reports as out of range.
std::optional<double> Value::to_double() const {
    if (!is_number()) return std::nullopt;
    const auto& t = as_number().text;
    double v;
    auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    if (r.ptr != t.data() + t.size()) return std::nullopt;
    if (r.ec == std::errc::result_out_of_range) return std::nullopt;
    return v;
}

// The search runs from the last member backward, so with a duplicate key the later member wins. In
// {"k":1,"k":"dup"}, find("k") returns "dup". Any non-object gives nullptr.
const Value* Value::find(std::string_view key) const {
    if (!is_object()) return nullptr;
    const auto& o = as_object();
    for (auto it = o.rbegin(); it != o.rend(); ++it) {
        if (it->key == key) return &it->value;
    }
    return nullptr;
}

// Shares the const search; the cast is sound because this object is non-const.
Value* Value::find(std::string_view key) {
    return const_cast<Value*>(static_cast<const Value*>(this)->find(key));
}

// A null Value first becomes an empty object. An existing key (the last of any duplicates) is
// overwritten where it stands, so member order is kept; a new key is appended at the end. The
// returned reference points into this object's storage.
Value& Value::set(std::string key, Value v) {
    if (is_null()) v_ = Object{};
    if (Value* existing = find(key)) {
        *existing = std::move(v);
        return *existing;
    }
    auto& o = as_object();
    o.push_back(Member{std::move(key), std::move(v)});
    return o.back().value;
}

// A null Value first becomes an empty array, so elements can be pushed onto a default Value.
void Value::push_back(Value v) {
    if (is_null()) v_ = Array{};
    as_array().push_back(std::move(v));
}

bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

// Applies the same grammar as Parser::number to a whole string. "0", "-1.5" and "2E+3" pass. "",
// "-", "01", "1." and ".5" fail: a leading zero ends the integer part, so "01" leaves '1' unread
// and i never reaches n.
bool is_number_text(std::string_view t) {
    size_t i = 0;
    const size_t n = t.size();
    auto digit = [&](size_t k) { return k < n && t[k] >= '0' && t[k] <= '9'; };
    if (i < n && t[i] == '-') ++i;
    if (!digit(i)) return false;
    if (t[i] == '0') {
        ++i;
    } else {
        while (digit(i)) ++i;
    }
    if (i < n && t[i] == '.') {
        ++i;
        if (!digit(i)) return false;
        while (digit(i)) ++i;
    }
    if (i < n && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
        if (!digit(i)) return false;
        while (digit(i)) ++i;
    }
    return i == n;
}

namespace {

// Elements and members of the open arrays and objects wait on one stack each
// and move into a container of the exact size when it closes: one allocation
// per container, none wasted on growth. The stacks serve every parse on the
// thread (a long document read piece by piece reuses them).
struct Scratch {
    std::vector<Value> elements;
    std::vector<Member> members;
};

// Each thread has its own stacks. Parsers that run one after another on a thread reuse the
// capacity, and each Parser works only above the heights it found at construction.
Scratch& thread_scratch() {
    thread_local Scratch scratch;
    return scratch;
}

class Parser {
public:
    // The base heights record what earlier parsers on this thread left on the stacks, so this
    // parse never touches entries below them.
    Parser(std::string_view s, const ParseOptions& o)
        : s_(s),
          opts_(o),
          elements_(thread_scratch().elements),
          members_(thread_scratch().members),
          elements_base_(elements_.size()),
          members_base_(members_.size()) {}
    // What a failed parse left on the stacks goes.
    ~Parser() {
        // After a successful parse the stacks are already back at the base, because each closed
        // container erases its own slice. After a failure, open containers leave entries above the
        // base, and these lines remove them.
        elements_.erase(elements_.begin() + std::ptrdiff_t(elements_base_), elements_.end());
        members_.erase(members_.begin() + std::ptrdiff_t(members_base_), members_.end());
    }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    errs::Result<Value> run() {
        Value v;
        if (auto e = whole(v)) return e;
        return v;
    }

    // depth is the nesting at which the value sits inside the larger document, so max_depth is
    // counted from the document's top. offset changes only on success; text after the value is
    // left for the caller.
    errs::Result<Value> run_at(size_t& offset, int depth) {
        i_ = offset;
        skip_ws();
        if (at_end()) return errs::make("unexpected end of JSON input");
        Value v;
        if (auto e = value(v, depth)) return e;
        offset = i_;
        return v;
    }

    // Checks the one value of the text as run() does and appends its compact
    // form to out instead of building it.
    errs::Status run_compact(std::string& out) {
        // whole() sets mark_ at the value's first character and value_end_ just past it. After
        // replace and emit_string have written the gaps, the run from mark_ to value_end_ is still
        // pending, and it is appended here. Surrounding white space is excluded.
        emit_ = &out;
        Value unused;
        if (auto e = whole(unused)) return e;
        out.append(s_.data() + mark_, value_end_ - mark_);
        return {};
    }

    // Appends the compact form of the one value at offset (white space
    // before it skipped) as run_at reads it; offset then lies just past it.
    errs::Status run_compact_at(std::string& out, size_t& offset, int depth) {
        i_ = offset;
        // skip_blanks rather than skip_ws, so that leading white space does not count as a gap;
        // mark_ is set after it.
        skip_blanks();
        if (at_end()) return errs::make("unexpected end of JSON input");
        emit_ = &out;
        mark_ = i_;
        Value unused;
        if (auto e = value(unused, depth)) return e;
        out.append(s_.data() + mark_, i_ - mark_);
        offset = i_;
        return {};
    }

    // As run_compact into scratch; the form is a view of the text itself
    // when nothing in it had to change.
    errs::Result<std::string_view> run_compact_form(std::string& scratch) {
        // With no gaps, the value's slice of the source is already its compact form, and the
        // returned view points into text, so it lives as long as text does. With any gap, scratch
        // holds every piece.
        scratch.clear();
        emit_ = &scratch;
        Value unused;
        if (auto e = whole(unused)) return e;
        if (gaps_ == 0) return s_.substr(mark_, value_end_ - mark_);
        scratch.append(s_.data() + mark_, value_end_ - mark_);
        return std::string_view(scratch);
    }

    // Checks the one value of the text as run() does and tells events what
    // it meets instead of building it.
    errs::Status run_events(Events& events) {
        events_ = &events;
        Value unused;
        if (auto e = whole(unused)) return e;
        return {};
    }

    // The first value is read from offset 0. The flag in FirstValue is true when anything other
    // than white space follows it. emit_ is null here, so skip_ws records nothing.
    errs::Result<FirstValue> run_first() {
        size_t end = 0;
        auto v = run_at(end, 0);
        if (!v.ok()) return v.error();
        skip_ws();
        return FirstValue{std::move(*v), !at_end()};
    }

private:
    bool at_end() const { return i_ >= s_.size(); }

    // Exactly one value surrounded by optional white space.
    errs::Error whole(Value& v) {
        // value_end_ is taken before the trailing blanks are skipped. For "  [1] \n", mark_ is 2
        // and value_end_ is 5, so the compact form is "[1]".
        skip_blanks();
        mark_ = i_;
        if (at_end()) return errs::make("unexpected end of JSON input");
        if (auto e = value(v, 0)) return e;
        value_end_ = i_;
        skip_blanks();
        if (!at_end()) return bad_char("after top-level value");
        return nullptr;
    }

    // Only the four JSON white-space characters count; anything else, such as a form feed, stops
    // the skip.
    void skip_blanks() {
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            ++i_;
        }
    }

    // White space inside the value: the compact form leaves it out.
    void skip_ws() {
        // In emit mode, each run of white space becomes a gap with an empty replacement. For "[1,
        // 2]", the space gives replace(3, 4, ""), which writes "[1,". run_compact then appends
        // "2]", giving "[1,2]".
        const size_t from = i_;
        skip_blanks();
        if (emit_ && i_ != from) replace(from, i_, {});
    }

    // For the compact form: the text from mark_ up to from goes out as it
    // is, then replacement in place of the text up to to. Everything else of
    // the text (numbers, literals, brackets, strings that need no escape) is
    // its own compact form and goes out in runs.
    void replace(size_t from, size_t to, std::string_view replacement) {
        // Flushes the pending run before the replaced span and moves mark_ past it. Every call
        // counts as a gap, even with an empty replacement, so compact_form then copies into
        // scratch.
        emit_->append(s_.data() + mark_, from - mark_);
        emit_->append(replacement);
        mark_ = to;
        ++gaps_;
    }

    // Builds the message "invalid character 'c' <context> (offset N)", with N being i_. Quote
    // characters get their own forms. A non-printable or multibyte character is quoted by
    // text::quote, and its outer double quotes are swapped for single ones.
    errs::Error bad_char(const char* context) const {
        if (at_end()) return errs::make("unexpected end of JSON input");
        const auto c = static_cast<unsigned char>(s_[i_]);
        std::string shown;
        if (c == '\'') {
            shown = "'\\''";
        } else if (c == '"') {
            shown = "'\"'";
        } else if (c >= 0x20 && c < 0x7F) {
            shown = std::string("'") + char(c) + "'";
        } else {
            auto r = text::decode_rune(s_, i_);
            shown = text::quote(std::string_view(s_.data() + i_, size_t(r.len)));
            shown = "'" + shown.substr(1, shown.size() - 2) + "'";
        }
        return errs::make("invalid character " + errs::outside(shown) + " " + errs::outside(context) + " (offset " +
                          errs::Message::own(std::to_string(i_)) + ")");
    }

    // An opening bracket raises the depth by one for the container it starts, so depth is the
    // container's own level. In events and emit modes, a string goes through string_text, which
    // avoids building a std::string when the literal is plain.
    errs::Error value(Value& out, int depth) {
        if (at_end()) return errs::make("unexpected end of JSON input");
        const char c = s_[i_];
        switch (c) {
            case '{': return object(out, depth + 1);
            case '[': return array(out, depth + 1);
            case '"': {
                if (events_ || emit_) {
                    const size_t at = i_;
                    std::string_view text;
                    bool plain = false;
                    if (auto e = string_text(text, plain)) return e;
                    if (events_) {
                        events_->string(text);
                    } else {
                        emit_string(at, text, plain);
                    }
                    return nullptr;
                }
                std::string s;
                if (auto e = string(s)) return e;
                out = Value(std::move(s));
                return nullptr;
            }
            case 't': return literal("true", Value(true), out);
            case 'f': return literal("false", Value(false), out);
            case 'n': return literal("null", Value(), out);
            default:
                if (c == '-' || (c >= '0' && c <= '9')) return number(out);
                return bad_char("looking for beginning of value");
        }
    }

    // Each character is compared in turn, so an error points at the first mismatch: "tru e"
    // reports ' ' in literal true, expecting 'e'. In emit mode nothing is written, because a
    // literal is already its own compact form.
    errs::Error literal(std::string_view word, Value v, Value& out) {
        for (size_t k = 0; k < word.size(); ++k) {
            if (at_end()) return errs::make("unexpected end of JSON input");
            if (s_[i_] != word[k]) {
                return bad_char(("in literal " + std::string(word) + " (expecting '" + word[k] + "')").c_str());
            }
            ++i_;
        }
        if (events_) {
            if (v.is_null()) {
                events_->null();
            } else {
                events_->boolean(v.as_bool());
            }
        } else if (!emit_) {
            out = std::move(v);
        }
        return nullptr;
    }

    // The caller guarantees that s_[i_] is '-' or a digit. A lone "0" ends the integer part, so in
    // "01" the '1' is left for the caller to refuse, for example "after top-level value". A number
    // in the tree keeps its exact text, so "12.50" is not normalised.
    errs::Error number(Value& out) {
        const size_t start = i_;
        auto digit = [&] { return !at_end() && s_[i_] >= '0' && s_[i_] <= '9'; };
        if (s_[i_] == '-') {
            ++i_;
            if (!digit()) return bad_char("in numeric literal");
        }
        // s_[i_] is in range here: either it was the first character, or digit() has just
        // confirmed a digit after the '-'.
        if (s_[i_] == '0') {
            ++i_;
        } else {
            while (digit()) ++i_;
        }
        if (!at_end() && s_[i_] == '.') {
            ++i_;
            if (!digit()) return bad_char("after decimal point in numeric literal");
            while (digit()) ++i_;
        }
        if (!at_end() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            ++i_;
            if (!at_end() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
            if (!digit()) return bad_char("in exponent of numeric literal");
            while (digit()) ++i_;
        }
        if (events_) {
            events_->number(s_.substr(start, i_ - start));
        } else if (!emit_) {
            out = Value(Number{std::string(s_.substr(start, i_ - start))});
        }
        return nullptr;
    }

    static int hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // The four characters must lie inside the text. Each hex digit shifts in four bits, so "00e9"
    // gives 0xE9.
    bool read_hex4(size_t at, char32_t& cp) const {
        if (at + 4 > s_.size()) return false;
        cp = 0;
        for (size_t k = at; k < at + 4; ++k) {
            const int h = hex(s_[k]);
            if (h < 0) return false;
            cp = (cp << 4) | char32_t(h);
        }
        return true;
    }

    // On entry i_ is at the opening quote; on success it lies just past the closing quote. A
    // closing quote that never comes gives "unexpected end of JSON input".
    errs::Error string(std::string& out) {
        ++i_;  // opening quote
        while (true) {
            if (at_end()) return errs::make("unexpected end of JSON input");
            // Copy a run of plain ASCII in one step.
            size_t run = i_;
            while (run < s_.size()) {
                const auto b = static_cast<unsigned char>(s_[run]);
                if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80) break;
                ++run;
            }
            out.append(s_.data() + i_, run - i_);
            i_ = run;
            if (at_end()) return errs::make("unexpected end of JSON input");
            const auto b = static_cast<unsigned char>(s_[i_]);
            if (b == '"') {
                ++i_;
                return nullptr;
            }
            if (b < 0x20) return bad_char("in string literal");
            // An invalid byte sequence is refused when reject_invalid_utf8 is set. Otherwise it is
            // replaced by U+FFFD and skipped by the length decode_rune reports.
            if (b >= 0x80) {
                auto r = text::decode_rune(s_, i_);
                if (!r.valid) {
                    if (opts_.reject_invalid_utf8) {
                        return errs::make("invalid UTF-8 in string (offset " + errs::Message::own(std::to_string(i_)) +
                                          ")");
                    }
                    text::append_utf8(out, 0xFFFD);
                } else {
                    out.append(s_.data() + i_, size_t(r.len));
                }
                i_ += size_t(r.len);
                continue;
            }
            // Escape.
            ++i_;
            if (at_end()) return errs::make("unexpected end of JSON input");
            const char e = s_[i_];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    char32_t cp;
                    if (!read_hex4(i_ + 1, cp)) {
                        // Point at the first character that is not a hex digit.
                        size_t k = i_ + 1;
                        while (k < s_.size() && k < i_ + 5 && hex(s_[k]) >= 0) ++k;
                        i_ = k;
                        return bad_char("in \\u hexadecimal character escape");
                    }
                    // The offset of the backslash, used in the lone-surrogate message.
                    const size_t escape_at = i_ - 1;
                    // i_ now sits on the last hex digit, and the shared ++i_ at the end of the
                    // loop steps past it.
                    i_ += 4;
                    bool lone = false;
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        char32_t lo;
                        // The i_ + 2 bound guards both index reads; read_hex4 checks its own bound
                        // for the four digits.
                        if (i_ + 2 < s_.size() && s_[i_ + 1] == '\\' && s_[i_ + 2] == 'u' &&
                            read_hex4(i_ + 3, lo) && lo >= 0xDC00 && lo <= 0xDFFF) {
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                            i_ += 6;
                        } else {
                            lone = true;
                        }
                    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                        lone = true;
                    }
                    if (lone) {
                        if (opts_.reject_lone_surrogates) {
                            return errs::make("lone surrogate in string escape (offset " +
                                              errs::Message::own(std::to_string(escape_at)) + ")");
                        }
                        // A high surrogate without a low partner, or a low surrogate standing
                        // alone, becomes U+FFFD. In that case only its own escape is consumed, and
                        // whatever follows is read on its own.
                        cp = 0xFFFD;
                    }
                    text::append_utf8(out, cp);
                    break;
                }
                default:
                    return bad_char("in string escape code");
            }
            ++i_;
        }
    }

    // The decoded text of the string at hand, for the readers that build no
    // tree: a view of the source when the literal holds only printable ASCII
    // and no escape (`plain`, the usual case), else of text_.
    errs::Error string_text(std::string_view& out, bool& plain) {
        // The scan stops at the first byte that needs decoding. A closing quote reached before any
        // such byte yields a view of the source. Otherwise the literal is decoded from the start
        // into text_, which the next string_text call reuses, so the view must be used before
        // then.
        const size_t start = i_ + 1;
        for (size_t k = start; k < s_.size(); ++k) {
            const auto b = static_cast<unsigned char>(s_[k]);
            if (b == '"') {
                out = s_.substr(start, k - start);
                plain = true;
                i_ = k + 1;
                return nullptr;
            }
            if (b == '\\' || b < 0x20 || b >= 0x80) break;
        }
        text_.clear();
        if (auto e = string(text_)) return e;
        out = text_;
        plain = false;
        return nullptr;
    }

    // The string literal that starts at `at` and ends before i_: text of
    // printable ASCII without quotes or backslashes needs no escape and goes
    // out as it stands; any other is written afresh from its decoded text.
    void emit_string(size_t at, std::string_view text, bool plain) {
        if (plain) return;
        emit_->append(s_.data() + mark_, at - mark_);
        write_string(*emit_, text, false);
        mark_ = i_;
        ++gaps_;
    }

    errs::Error too_deep() const {
        return errs::make("JSON nesting exceeds the maximum depth of " +
                          errs::Message::own(std::to_string(opts_.max_depth)));
    }

    // depth is this array's own level. With max_depth 1, "[[1]]" fails at the inner array, whose
    // depth is 2.
    errs::Error array(Value& out, int depth) {
        if (depth > opts_.max_depth) return too_deep();
        ++i_;
        // White space is skipped before the ']' test, so "[ ]" is read as empty, and in emit mode
        // it comes out as "[]".
        skip_ws();
        if (events_) events_->begin_array();
        if (!at_end() && s_[i_] == ']') {
            ++i_;
            if (events_) {
                events_->end_array();
            } else if (!emit_) {
                out = Value(Array{});
            }
            return nullptr;
        }
        // Nested containers erase their own slices when they close, so on each pass the entries
        // above base are exactly this array's elements so far.
        const size_t base = elements_.size();
        while (true) {
            skip_ws();
            Value v;
            if (auto e = value(v, depth)) return e;
            if (!emit_ && !events_) elements_.push_back(std::move(v));
            skip_ws();
            if (at_end()) return errs::make("unexpected end of JSON input");
            if (s_[i_] == ',') {
                ++i_;
                continue;
            }
            if (s_[i_] == ']') {
                ++i_;
                if (events_) {
                    events_->end_array();
                    return nullptr;
                }
                if (emit_) return nullptr;
                // The slice moves into an Array built from an exact range, and then the slice is
                // erased so that the enclosing container's base stays valid.
                const auto first = elements_.begin() + std::ptrdiff_t(base);
                out = Value(Array(std::make_move_iterator(first), std::make_move_iterator(elements_.end())));
                elements_.erase(first, elements_.end());
                return nullptr;
            }
            // A missing comma fails here: "[1 2]" reports '2' after array element.
            return bad_char("after array element");
        }
    }

    // Keys must be strings. Duplicate keys are all kept, in order, and Value::find then picks the
    // last one.
    errs::Error object(Value& out, int depth) {
        if (depth > opts_.max_depth) return too_deep();
        ++i_;
        skip_ws();
        if (events_) events_->begin_object();
        if (!at_end() && s_[i_] == '}') {
            ++i_;
            if (events_) {
                events_->end_object();
            } else if (!emit_) {
                out = Value(Object{});
            }
            return nullptr;
        }
        const size_t base = members_.size();
        while (true) {
            skip_ws();
            if (at_end()) return errs::make("unexpected end of JSON input");
            if (s_[i_] != '"') return bad_char("looking for beginning of object key string");
            std::string key;
            std::string_view key_text;  // without a tree
            bool plain_key = false;
            const size_t key_at = i_;
            // Without a tree, a key goes through string_text; in emit mode a key that needs
            // escaping is written afresh, just as a string value is.
            if (events_ || emit_) {
                if (auto e = string_text(key_text, plain_key)) return e;
                if (emit_) emit_string(key_at, key_text, plain_key);
            } else if (auto e = string(key)) {
                return e;
            }
            skip_ws();
            if (at_end()) return errs::make("unexpected end of JSON input");
            if (s_[i_] != ':') return bad_char("after object key");
            ++i_;
            skip_ws();
            // The key is reported before value() runs, because key_text may view text_, and the
            // next string read overwrites text_.
            if (events_) events_->key(key_text);
            Value v;
            if (auto e = value(v, depth)) return e;
            if (!emit_ && !events_) members_.push_back(Member{std::move(key), std::move(v)});
            skip_ws();
            if (at_end()) return errs::make("unexpected end of JSON input");
            if (s_[i_] == ',') {
                ++i_;
                continue;
            }
            if (s_[i_] == '}') {
                ++i_;
                if (events_) {
                    events_->end_object();
                    return nullptr;
                }
                if (emit_) return nullptr;
                const auto first = members_.begin() + std::ptrdiff_t(base);
                out = Value(Object(std::make_move_iterator(first), std::make_move_iterator(members_.end())));
                members_.erase(first, members_.end());
                return nullptr;
            }
            return bad_char("after object key:value pair");
        }
    }

    std::string_view s_;
    // A reference: the ParseOptions passed in must outlive the Parser, which holds for the
    // temporary Parser in each entry point below.
    const ParseOptions& opts_;
    size_t i_ = 0;
    std::vector<Value>& elements_;
    std::vector<Member>& members_;
    const size_t elements_base_;
    const size_t members_base_;
    // Where the compact form goes instead of a value (rewrite_compact): the
    // text from mark_ on has not gone out yet; gaps_ counts the places where
    // the form differs from the text; the top-level value ends at value_end_.
    std::string* emit_ = nullptr;
    size_t mark_ = 0;
    size_t value_end_ = 0;
    size_t gaps_ = 0;
    // Who hears the document instead (walk), and the decoded text of the
    // string or key at hand.
    Events* events_ = nullptr;
    std::string text_;
};

}  // namespace

// Each entry point builds a temporary Parser, whose destructor trims the thread's stacks back to
// their heights at construction, whether the call succeeds or fails.
errs::Result<Value> parse(std::string_view text, const ParseOptions& opts) {
    return Parser(text, opts).run();
}

// offset is written only when the value reads without error.
errs::Result<Value> parse_at(std::string_view text, size_t& offset, int depth, const ParseOptions& opts) {
    return Parser(text, opts).run_at(offset, depth);
}

errs::Result<FirstValue> parse_first(std::string_view text, const ParseOptions& opts) {
    return Parser(text, opts).run_first();
}

errs::Status rewrite_compact(std::string& out, std::string_view text, const ParseOptions& opts) {
    return Parser(text, opts).run_compact(out);
}

errs::Status rewrite_compact_at(std::string& out, std::string_view text, size_t& offset, int depth,
                                const ParseOptions& opts) {
    return Parser(text, opts).run_compact_at(out, offset, depth);
}

errs::Result<std::string_view> compact_form(std::string_view text, std::string& scratch, const ParseOptions& opts) {
    return Parser(text, opts).run_compact_form(scratch);
}

errs::Status walk(std::string_view text, Events& events, const ParseOptions& opts) {
    return Parser(text, opts).run_events(events);
}

namespace {

// Hears a walk and keeps nothing of it.
class Unheard final : public Events {
public:
    void null() override {}
    void boolean(bool) override {}
    void number(std::string_view) override {}
    void string(std::string_view) override {}
    void begin_array() override {}
    void end_array() override {}
    void begin_object() override {}
    void key(std::string_view) override {}
    void end_object() override {}
};

}  // namespace

// Walks with a sink that ignores everything, so no tree is built. Strings that need decoding are
// still decoded into the Parser's text_ buffer.
errs::Status check(std::string_view text, const ParseOptions& opts) {
    Unheard nothing;
    return walk(text, nothing, opts);
}

void write_string(std::string& out, std::string_view s, bool escape_html, bool raw_line_separators) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    size_t i = 0;
    while (i < s.size()) {
        // Copy a run of ASCII that needs no escape in one step.
        size_t run = i;
        while (run < s.size()) {
            const auto c = static_cast<unsigned char>(s[run]);
            if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\' ||
                (escape_html && (c == '<' || c == '>' || c == '&'))) {
                break;
            }
            ++run;
        }
        out.append(s.data() + i, run - i);
        i = run;
        if (i == s.size()) break;
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            const bool html = escape_html && (b == '<' || b == '>' || b == '&');
            if (b >= 0x20 && b != '"' && b != '\\' && !html) {
                out += char(b);
            } else {
                switch (b) {
                    case '"': out += "\\\""; break;
                    case '\\': out += "\\\\"; break;
                    case '\n': out += "\\n"; break;
                    case '\r': out += "\\r"; break;
                    case '\t': out += "\\t"; break;
                    case '\b': out += "\\b"; break;
                    case '\f': out += "\\f"; break;
                    default:
                        out += "\\u00";
                        out += hex[b >> 4];
                        out += hex[b & 15];
                }
            }
            ++i;
            continue;
        }
        auto r = text::decode_rune(s, i);
        if (!r.valid) {
            out += "\\ufffd";
        } else if ((r.cp == 0x2028 || r.cp == 0x2029) && !raw_line_separators) {
            out += r.cp == 0x2028 ? "\\u2028" : "\\u2029";
        } else {
            out.append(s.data() + i, size_t(r.len));
        }
        i += size_t(r.len);
    }
    out += '"';
}

// Writes a newline followed by indent repeated level times: with indent "  ", level 2 gives four
// spaces.
void write_newline(std::string& out, const WriteOptions& o, int level) {
    out += '\n';
    for (int k = 0; k < level; ++k) out += o.indent;
}

namespace {

void newline(std::string& out, const WriteOptions& o, int level) { write_newline(out, o, level); }

// Numbers go out as their stored text. Empty containers are always "[]" or "{}", even when
// indenting. When indenting, each element goes on its own line at level + 1, the closing bracket
// goes at level, and keys are followed by ": " instead of ":".
void write_value(std::string& out, const Value& v, const WriteOptions& o, int level) {
    switch (v.kind()) {
        case Kind::Null: out += "null"; return;
        case Kind::Bool: out += v.as_bool() ? "true" : "false"; return;
        case Kind::Number: out += v.as_number().text; return;
        case Kind::String: write_string(out, v.as_string(), o.escape_html, o.raw_line_separators); return;
        case Kind::Array: {
            const auto& a = v.as_array();
            if (a.empty()) {
                out += "[]";
                return;
            }
            out += '[';
            for (size_t k = 0; k < a.size(); ++k) {
                if (k) out += ',';
                if (!o.indent.empty()) newline(out, o, level + 1);
                write_value(out, a[k], o, level + 1);
            }
            if (!o.indent.empty()) newline(out, o, level);
            out += ']';
            return;
        }
        case Kind::Object: {
            const auto& obj = v.as_object();
            if (obj.empty()) {
                out += "{}";
                return;
            }
            out += '{';
            for (size_t k = 0; k < obj.size(); ++k) {
                if (k) out += ',';
                if (!o.indent.empty()) newline(out, o, level + 1);
                write_string(out, obj[k].key, o.escape_html, o.raw_line_separators);
                out += o.indent.empty() ? ":" : ": ";
                write_value(out, obj[k].value, o, level + 1);
            }
            if (!o.indent.empty()) newline(out, o, level);
            out += '}';
            return;
        }
    }
}

}  // namespace

void write_to(std::string& out, const Value& v, const WriteOptions& opts) { write_value(out, v, opts, 0); }
// The level lets a caller write a nested value whose indentation continues from the enclosing
// text.
void write_to(std::string& out, const Value& v, const WriteOptions& opts, int level) {
    write_value(out, v, opts, level);
}

std::string write(const Value& v, const WriteOptions& opts) {
    std::string out;
    write_value(out, v, opts, 0);
    return out;
}

// Object keys are ordered by std::map on their bytes, at every depth; arrays keep their element
// order. With duplicate keys the later member overwrites the earlier one in the map, so the last
// one survives, just as with Value::find. The map's string_view keys point into v, which outlives
// the call.
Value sorted_members(const Value& v) {
    if (v.is_array()) {
        Array a;
        a.reserve(v.as_array().size());
        for (const auto& x : v.as_array()) a.push_back(sorted_members(x));
        return Value(std::move(a));
    }
    if (v.is_object()) {
        std::map<std::string_view, const Value*> members;
        for (const auto& m : v.as_object()) members[m.key] = &m.value;
        Object o;
        o.reserve(members.size());
        for (const auto& [key, value] : members) o.push_back(Member{std::string(key), sorted_members(*value)});
        return Value(std::move(o));
    }
    return v;
}

}  // namespace vexamoor::json
