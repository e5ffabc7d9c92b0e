#include "presentation/yaml_writer.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <iterator>
#include <string_view>
#include <vector>

#include "json/rewrite.h"
#include "re2/re2.h"
#include "text/text.h"

namespace vexamoor::presentation {
namespace {

constexpr int kIndent = 4;

// Plain scalars that a YAML 1.1/1.2 reader would not take as text.
bool resolves_to_non_string(std::string_view s) {
    // Every such scalar starts with one of these characters; one in ASCII that
    // starts with a letter is one of the words below in any case (beyond
    // ASCII, case folding is the expression's: "yeſ" matches). Most text is
    // ruled out here without the expression.
    if (s.empty()) return false;
    switch (s[0]) {
        case '~': case 'n': case 'N': case 't': case 'T': case 'f': case 'F': case 'y': case 'Y': case 'o':
        case 'O': case '+': case '-': case '.': case '<': case '=':
            break;
        default:
            if (s[0] < '0' || s[0] > '9') return false;
    }
    const bool ascii =
        std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii && std::isalpha(static_cast<unsigned char>(s[0]))) {
        if (s.size() > 5) return false;
        std::string lower(s);
        for (auto& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
        static constexpr std::string_view kWords[] = {"null", "true", "false", "yes", "no", "on", "off", "y", "n"};
        for (auto w : kWords) {
            if (lower == w) return true;
        }
        return false;
    }
    static const RE2 kSpecial(
        "(?i)~|null|true|false|yes|no|on|off|y|n|"
        "[-+]?(\\.inf|\\.nan)|"
        "[-+]?(0|[1-9][0-9_]*)|[-+]?0[0-7_]+|[-+]?0o[0-7_]+|[-+]?0x[0-9a-f_]+|[-+]?0b[01_]+|"
        "[-+]?([0-9][0-9_]*)?\\.[0-9_]*([eE][-+]?[0-9]+)?|[-+]?[0-9][0-9_]*[eE][-+]?[0-9]+|"
        "[-+]?[0-9][0-9_]*(:[0-5]?[0-9])+(\\.[0-9_]*)?|"
        "\\.|<<|=|"
        "[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}([Tt ].*)?");
    return RE2::FullMatch(re2::StringPiece(s.data(), s.size()), kSpecial);
}

bool yaml_printable(char32_t c) {
    return c == 0x0A || (c >= 0x20 && c <= 0x7E) || c == 0x85 || (c >= 0xA0 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD && c != 0xFEFF) || (c >= 0x10000 && c <= 0x10FFFF);
}

enum class Style { Plain, Single, Double, Literal };

struct Analysis {
    bool plain = true;
    bool single = true;
    bool literal = true;
    bool multiline = false;
    bool printable_ascii = false;  // every byte in 0x20..0x7E
};

bool first_is_indicator(char c) {
    switch (c) {
        case '#': case ',': case '[': case ']': case '{': case '}': case '&': case '*':
        case '!': case '|': case '>': case '\'': case '"': case '%': case '@': case '`':
            return true;
        default:
            return false;
    }
}

// analyze() for text of printable ASCII only (no breaks, tabs or controls,
// the usual case): the same answer from the few rules that can apply.
Analysis analyze_printable_ascii(std::string_view s) {
    Analysis a;
    a.printable_ascii = true;
    const size_t n = s.size();
    if (s.substr(0, 3) == "---" || s.substr(0, 3) == "...") a.plain = false;
    if (first_is_indicator(s[0])) a.plain = false;
    if ((s[0] == '?' || s[0] == ':' || s[0] == '-') && (n == 1 || s[1] == ' ')) a.plain = false;
    for (size_t i = 1; i < n && a.plain; ++i) {
        if (s[i] == ':' && (i + 1 == n || s[i + 1] == ' ')) a.plain = false;
        if (s[i] == '#' && s[i - 1] == ' ') a.plain = false;
    }
    if (s.front() == ' ' || s.back() == ' ') a.plain = false;
    if (s.back() == ' ') a.literal = false;
    return a;
}

Analysis analyze(std::string_view s) {
    if (!s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c <= 0x7E; })) {
        return analyze_printable_ascii(s);
    }
    Analysis a;
    if (s.empty()) {
        a.plain = false;
        a.literal = false;
        return a;
    }
    if (s.substr(0, 3) == "---" || s.substr(0, 3) == "...") a.plain = false;
    bool special = false;
    bool leading_space = false, trailing_space = false, leading_break = false, trailing_break = false;
    bool space_break = false, break_space = false;
    bool prev_space = false, prev_break = false;
    bool preceded_by_ws = true;
    size_t i = 0;
    bool first = true;
    // Each character is decoded once: the one after it is carried over.
    text::Rune r = text::decode_rune(s, 0);
    while (i < s.size()) {
        const char32_t c = r.cp;
        const size_t next_i = i + size_t(r.len);
        const bool last = next_i >= s.size();
        const text::Rune following = last ? text::Rune{0, 0, true} : text::decode_rune(s, next_i);
        const char32_t next = following.cp;
        const bool followed_by_ws = last || next == ' ' || next == '\t' || next == '\n' || next == '\r';
        if (first) {
            if (c < 0x80 && first_is_indicator(char(c))) a.plain = false;
            if ((c == '?' || c == ':' || c == '-') && followed_by_ws) a.plain = false;
        } else {
            if (c == ',' || c == '?' || c == '[' || c == ']' || c == '{' || c == '}') {
                // Flow indicators only matter in flow context; block output keeps them plain.
            }
            if (c == ':' && followed_by_ws) a.plain = false;
            if (c == '#' && preceded_by_ws) a.plain = false;
        }
        // NEL and the line and paragraph separators break lines for YAML 1.1
        // readers and not for 1.2 ones: only escaped they read the same in both.
        if (!r.valid || !yaml_printable(c) || c == 0x85 || c == 0x2028 || c == 0x2029) special = true;
        if (c == '\n') a.multiline = true;
        if (c == ' ') {
            if (first) leading_space = true;
            if (last) trailing_space = true;
            if (prev_break) break_space = true;
            prev_space = true;
            prev_break = false;
        } else if (c == '\n' || c == '\r' || c == 0x85 || c == 0x2028 || c == 0x2029) {
            if (first) leading_break = true;
            if (last) trailing_break = true;
            if (prev_space) space_break = true;
            prev_break = true;
            prev_space = false;
        } else {
            prev_space = false;
            prev_break = false;
        }
        preceded_by_ws = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        first = false;
        i = next_i;
        r = following;
    }
    if (leading_space || leading_break || trailing_space || trailing_break) a.plain = false;
    if (trailing_space) a.literal = false;
    if (break_space) {
        a.plain = false;
        a.single = false;
    }
    if (space_break || special) {
        a.plain = false;
        a.single = false;
        a.literal = false;
    }
    if (a.multiline) a.plain = false;
    return a;
}

}  // namespace

// Writes a document from what it meets in document order (the events of a
// JSON reader, or the walk of a value): scalars, the bounds of each sequence
// and mapping, and each member's key before its value. An empty collection
// shows in flow style, which is known only when it closes; everything else is
// written as it comes.
class YamlEmitter final : public json::Events {
public:
    std::string out;
    // Numbers as the tagged scalars of yaml_number_value rather than as written.
    bool tag_numbers = false;
    // Where whole lines of out go once it holds `block` bytes; the sink's
    // first failure stops the handing over.
    std::function<errs::Status(std::string_view)> sink;
    size_t block = 0;
    errs::Status sunk;

    // `remember_keys`: for a document of more than a few keys (not worth
    // setting up for one short item).
    explicit YamlEmitter(bool remember_keys) {
        if (remember_keys) keys_.resize(kKeyForms);
    }

    // The newline that ends the document.
    void finish() {
        if (column_ != 0) put_break();
    }

    // Opens a block sequence whose "-" stands at column `indent` (one item
    // of a longer sequence is the only value written into it).
    void open_sequence_at(int indent) { frames_.push_back(Frame{indent, true, false}); }
    void close_sequence_at() { frames_.pop_back(); }

    void value(const json::Value& v) {
        switch (v.kind()) {
            case json::Kind::Null: null(); return;
            case json::Kind::Bool: boolean(v.as_bool()); return;
            case json::Kind::Number: number(v.as_number().text); return;
            case json::Kind::String: string(v.as_string()); return;
            case json::Kind::Array:
                begin_array();
                for (const auto& item : v.as_array()) value(item);
                end_array();
                return;
            case json::Kind::Object:
                begin_object();
                for (const auto& m : v.as_object()) {
                    key(m.key);
                    value(m.value);
                }
                end_object();
                return;
        }
    }

    void null() override {
        begin_node();
        scalar_raw("null", 4);
    }
    void boolean(bool b) override {
        begin_node();
        scalar_raw(b ? "true" : "false", b ? 4 : 5);
    }
    void number(std::string_view text) override {
        begin_node();
        if (!tag_numbers) {
            scalar_raw(text, text.size());
            return;
        }
        // A short scan in place of find_first_of's library calls.
        const bool integer =
            std::none_of(text.begin(), text.end(), [](char c) { return c == '.' || c == 'e' || c == 'E'; });
        const std::string_view tag = integer ? "!!int " : "!!float ";
        if (!whitespace_) put(' ');
        out += tag;
        out += text;
        column_ += int(tag.size() + text.size());
        whitespace_ = false;
        indention_ = false;
    }
    void string(std::string_view s) override {
        begin_node();
        text(s, node_indent());
    }
    void begin_array() override { begin_collection(/*sequence=*/true); }
    void end_array() override { end_collection("[]"); }
    void begin_object() override { begin_collection(/*sequence=*/false); }
    void end_object() override { end_collection("{}"); }
    void key(std::string_view k) override {
        Frame& f = frames_.back();
        f.filled = true;
        write_indent(f.indent);
        if (keys_.empty()) {
            std::string text;
            const size_t width = key_form(k, text);
            scalar_raw(text, width);
        } else {
            // The same few keys come back in every element of a long list:
            // each is looked at once, and its written form reused.
            KeyForm& form = keys_[key_slot(k)];
            if (!form.used || !same_text(form.key, k)) {
                form.used = true;
                form.key.assign(k);
                form.text.clear();
                form.width = key_form(k, form.text);
            }
            scalar_raw(form.text, form.width);
        }
        write_indicator(":", false, false, false);
    }

private:
    // An open block collection: the column of its "-" or keys, and whether
    // anything went into it yet.
    struct Frame {
        int indent;
        bool sequence;
        bool filled;
    };
    std::vector<Frame> frames_;

    struct KeyForm {
        bool used = false;
        std::string key;
        std::string text;
        size_t width = 0;
    };
    static constexpr size_t kKeyForms = 64;
    std::vector<KeyForm> keys_;

    // Keys are short: compared in place of a library call.
    static bool same_text(std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i) {
            if (a[i] != b[i]) return false;
        }
        return true;
    }

    // Where the form of k is kept: a hash cheap enough to take for every key.
    static size_t key_slot(std::string_view k) {
        if (k.empty()) return 0;
        const auto b = [&](size_t i) { return size_t(static_cast<unsigned char>(k[i])); };
        return (k.size() * 31 + b(0) * 7 + b(k.size() / 2) * 3 + b(k.size() - 1)) % kKeyForms;
    }

    int column_ = 0;
    bool whitespace_ = true;
    bool indention_ = true;

    // The indentation of the node at hand: that of the collection it is in,
    // -1 for the document's own node.
    int node_indent() const { return frames_.empty() ? -1 : frames_.back().indent; }

    // Every node starts here: in a sequence, with its item's "-".
    void begin_node() {
        if (frames_.empty() || !frames_.back().sequence) return;
        Frame& f = frames_.back();
        f.filled = true;
        write_indent(f.indent);
        write_indicator("-", true, false, true);
    }

    void begin_collection(bool sequence) {
        begin_node();
        const int indent = node_indent();
        frames_.push_back(Frame{indent < 0 ? 0 : indent + kIndent, sequence, false});
    }

    void end_collection(std::string_view empty) {
        const bool filled = frames_.back().filled;
        frames_.pop_back();
        if (!filled) scalar_raw(empty, empty.size());
    }

    void put(char c) {
        out += c;
        ++column_;
    }
    // `width` is the text's display width when the caller knows it (text of
    // printable ASCII is as wide as it is long).
    void put_text(std::string_view s, size_t width = std::string_view::npos) {
        out += s;
        column_ += int(width != std::string_view::npos ? width : text::display_width(s));
    }
    void pad_to(int column) {
        if (column_ >= column) return;
        out.append(size_t(column - column_), ' ');
        column_ = column;
    }
    void put_break() {
        out += '\n';
        column_ = 0;
        if (sink && out.size() >= block) {
            if (sunk.ok()) sunk = sink(out);
            out.clear();
        }
    }

    void write_indent(int indent) {
        if (indent < 0) indent = 0;
        if (!indention_ || column_ > indent || (column_ == indent && !whitespace_)) put_break();
        pad_to(indent);
        whitespace_ = true;
        indention_ = true;
    }

    void write_indicator(std::string_view ind, bool need_ws, bool is_ws, bool is_indention) {
        if (need_ws && !whitespace_) put(' ');
        put_text(ind, ind.size());
        whitespace_ = is_ws;
        indention_ = indention_ && is_indention;
    }

    void scalar_raw(std::string_view s, size_t width = std::string_view::npos) {
        if (!whitespace_) put(' ');
        put_text(s, width);
        whitespace_ = false;
        indention_ = false;
    }

    // Keys are never written as literal blocks.
    static Style style_of(std::string_view s, const Analysis& a, bool is_key) {
        if (a.multiline && !is_key) {
            return a.literal ? Style::Literal : Style::Double;
        } else if (s.empty() || resolves_to_non_string(s)) {
            return Style::Double;
        } else if (a.plain) {
            return Style::Plain;
        } else if (a.single && !a.multiline) {
            return Style::Single;
        }
        return Style::Double;
    }

    // Appends to out the scalar that stands for key k; returns its width.
    static size_t key_form(std::string_view k, std::string& out) {
        const Analysis a = analyze(k);
        switch (style_of(k, a, /*is_key=*/true)) {
            case Style::Plain:
                out += k;
                return a.printable_ascii ? k.size() : text::display_width(k);
            case Style::Single: single_quoted(k, out); break;
            case Style::Double:
            case Style::Literal: double_quoted(k, out); break;
        }
        return text::display_width(out);
    }

    // A string value of a node at `indent`.
    void text(std::string_view s, int indent) {
        const Analysis a = analyze(s);
        switch (style_of(s, a, /*is_key=*/false)) {
            case Style::Plain: scalar_raw(s, a.printable_ascii ? s.size() : std::string_view::npos); return;
            case Style::Single: {
                std::string q;
                single_quoted(s, q);
                scalar_raw(q);
                return;
            }
            case Style::Double: {
                std::string q;
                double_quoted(s, q);
                scalar_raw(q);
                return;
            }
            case Style::Literal: literal(s, indent); return;
        }
    }

    static void single_quoted(std::string_view s, std::string& q) {
        q += '\'';
        for (char c : s) {
            if (c == '\'') q += "''";
            else q += c;
        }
        q += '\'';
    }

    static void double_quoted(std::string_view s, std::string& q) {
        static constexpr char hex[] = "0123456789ABCDEF";
        q += '"';
        for (size_t i = 0; i < s.size();) {
            auto r = text::decode_rune(s, i);
            const char32_t c = r.valid ? r.cp : char32_t(static_cast<unsigned char>(s[i]));
            i += size_t(r.len);
            switch (c) {
                case 0x00: q += "\\0"; continue;
                case 0x07: q += "\\a"; continue;
                case 0x08: q += "\\b"; continue;
                case 0x09: q += "\\t"; continue;
                case 0x0A: q += "\\n"; continue;
                case 0x0B: q += "\\v"; continue;
                case 0x0C: q += "\\f"; continue;
                case 0x0D: q += "\\r"; continue;
                case 0x1B: q += "\\e"; continue;
                case '"': q += "\\\""; continue;
                case '\\': q += "\\\\"; continue;
                // Not "\\N": readers that take it as the byte 0x85 rather
                // than the character read this one right as well.
                case 0x85: q += "\\x85"; continue;
                case 0x2028: q += "\\L"; continue;
                case 0x2029: q += "\\P"; continue;
                default: break;
            }
            if (r.valid && yaml_printable(c) && c != 0xFEFF) {
                text::append_utf8(q, c);
            } else if (c <= 0xFF) {
                q += "\\x";
                q += hex[c >> 4];
                q += hex[c & 15];
            } else if (c <= 0xFFFF) {
                q += "\\u";
                for (int sh = 12; sh >= 0; sh -= 4) q += hex[(c >> sh) & 15];
            } else {
                q += "\\U";
                for (int sh = 28; sh >= 0; sh -= 4) q += hex[(c >> sh) & 15];
            }
        }
        q += '"';
    }

    void literal(std::string_view s, int indent) {
        std::string header = "|";
        if (s.front() == ' ' || s.front() == '\n') header += std::to_string(kIndent);
        if (s.back() != '\n') {
            header += '-';
        } else if (s.size() < 2 || s[s.size() - 2] == '\n') {
            // The last line is empty: its break and those before it stay.
            header += '+';
        }
        write_indicator(header, true, false, false);
        const int in = indent < 0 ? kIndent : indent + kIndent;
        // Each line of the text with the break that ends it; text without a
        // final break ("|-") leaves its last line open.
        std::string_view rest(s);
        put_break();
        while (!rest.empty()) {
            const size_t nl = rest.find('\n');
            std::string_view line = rest.substr(0, nl);
            if (!line.empty()) {
                pad_to(in);
                put_text(line);
            }
            if (nl == std::string_view::npos) {
                whitespace_ = false;
                indention_ = false;
                return;
            }
            put_break();
            rest.remove_prefix(nl + 1);
        }
        // Every break of the text is written, the last one included: what
        // follows starts on the line after it, and a kept ("|+") text keeps
        // all its trailing breaks at the end of the document too.
        whitespace_ = true;
        indention_ = true;
    }
};


std::string yaml_document(const json::Value& v) {
    YamlEmitter e(/*remember_keys=*/true);
    e.value(v);
    e.finish();
    return std::move(e.out);
}

std::string yaml_sequence_item(const json::Value& item, int indent) {
    YamlEmitter e(/*remember_keys=*/false);
    e.open_sequence_at(indent);
    e.value(item);
    e.close_sequence_at();
    e.finish();
    return std::move(e.out);
}

YamlDocument::YamlDocument(size_t expected_size) : e_(std::make_unique<YamlEmitter>(/*remember_keys=*/true)) {
    e_->out.reserve(expected_size);
}
YamlDocument::~YamlDocument() = default;

void YamlDocument::begin_mapping() { e_->begin_object(); }
void YamlDocument::key(std::string_view k) { e_->key(k); }
void YamlDocument::end_mapping() { e_->end_object(); }
void YamlDocument::value(const json::Value& v) { e_->value(v); }

errs::Status YamlDocument::exact_json(std::string_view text) {
    e_->tag_numbers = true;
    auto st = json::walk(text, *e_);
    e_->tag_numbers = false;
    return st;
}

void YamlDocument::stream_to(std::function<errs::Status(std::string_view)> sink, size_t block) {
    e_->sink = std::move(sink);
    e_->block = block;
    e_->out.reserve(block + 4096);
}

errs::Status YamlDocument::streamed() const { return e_->sunk; }

std::string YamlDocument::finish() {
    e_->finish();
    return std::move(e_->out);
}

}  // namespace vexamoor::presentation
