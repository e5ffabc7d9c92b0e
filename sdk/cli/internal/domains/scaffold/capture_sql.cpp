// The SQL side of query capture: a small scanner that finds $name
// placeholders outside quoted strings, dollar-quoted strings and (nested)
// comments, the masked copy the inference patterns read, the type of each
// placeholder with the evidence that gave it, and the statement sent for
// introspection.
#include <re2/re2.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>

#include "clierr/clierr.h"
#include "domains/scaffold/capture.h"
#include "text/text.h"

namespace vexamoor::scaffold {

namespace wm = workspacemodel;

namespace {

bool asciiLetter(char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); }
bool asciiDigit(char ch) { return ch >= '0' && ch <= '9'; }
bool wordByte(char ch) { return asciiLetter(ch) || asciiDigit(ch) || ch == '_'; }

// ASCII-only uppercasing; other bytes are copied as they are, so "état" becomes "éTAT".
std::string upper(std::string_view s) {
    std::string out(s);
    for (char& ch : out) {
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    }
    return out;
}

// One lexical element at a position of the SQL.
enum class Segment { DollarQuote, Quoted, LineComment, BlockComment, Placeholder, Other };

// What `next` reports for the element starting at a position; every kind's `end` is greater than
// that position, so each scanning loop always advances.
struct Span {
    Segment kind;
    size_t end;  // just after the element
};

// Reads a '...' or "..." run from the quote at i, taking a doubled quote as an escaped one:
// "'it''s'" steps over "''" and ends at 7. Unclosed, it runs to the end of the text.
size_t quotedEnd(std::string_view sql, size_t i) {
    const char q = sql[i];
    size_t j = i + 1;
    while (j < sql.size()) {
        if (sql[j] == q) {
            if (j + 1 < sql.size() && sql[j + 1] == q) {
                j += 2;
                continue;
            }
            return j + 1;
        }
        ++j;
    }
    return sql.size();
}

// Stops at the newline without taking it, so masking leaves the line break in place.
size_t lineCommentEnd(std::string_view sql, size_t i) {
    const size_t lf = sql.find('\n', i);
    return lf == std::string_view::npos ? sql.size() : lf;
}

// The scan's block comment: recognised pairs are stepped over whole.
size_t blockCommentEnd(std::string_view sql, size_t i) {
    int depth = 1;
    size_t j = i + 2;
    while (j + 1 < sql.size() && depth > 0) {
        if (sql[j] == '/' && sql[j + 1] == '*') {
            ++depth;
            j += 2;
        } else if (sql[j] == '*' && sql[j + 1] == '/') {
            --depth;
            j += 2;
        } else {
            ++j;
        }
    }
    return depth == 0 ? j : sql.size();
}

// The masking's block comment: the pair at every position counts.
size_t maskedBlockCommentEnd(std::string_view sql, size_t i) {
    int depth = 1;
    for (size_t j = i + 2; j + 1 < sql.size(); ++j) {
        if (sql[j] == '/' && sql[j + 1] == '*') {
            ++depth;
        } else if (sql[j] == '*' && sql[j + 1] == '/') {
            if (--depth == 0) return j + 2;
        }
    }
    return sql.size();
}

// Classifies the element at i. A dollar-quote opener is tried first, so "$a$...$a$" is a quoted
// string, not the placeholder $a.
Span next(std::string_view sql, size_t i) {
    const char ch = sql[i];
    const bool more = i + 1 < sql.size();
    if (ch == '$') {
        if (const size_t end = dollarQuoteEnd(sql, i); end != 0) return {Segment::DollarQuote, end};
        // A placeholder needs a letter or '_' after '$': "$x1" is one element, while "$1" yields a
        // one-byte Other and the digit is scanned on its own.
        if (more && (asciiLetter(sql[i + 1]) || sql[i + 1] == '_')) {
            size_t j = i + 2;
            while (j < sql.size() && wordByte(sql[j])) ++j;
            return {Segment::Placeholder, j};
        }
        return {Segment::Other, i + 1};
    }
    // Single- and double-quoted runs are both stepped over whole, so a "$p" inside either is never
    // a placeholder.
    if (ch == '\'' || ch == '"') return {Segment::Quoted, quotedEnd(sql, i)};
    if (ch == '-' && more && sql[i + 1] == '-') return {Segment::LineComment, lineCommentEnd(sql, i)};
    if (ch == '/' && more && sql[i + 1] == '*') return {Segment::BlockComment, blockCommentEnd(sql, i)};
    return {Segment::Other, i + 1};
}

// Accepted type heads for validSQLType; a head may carry "(...)" or " WITH TIME ZONE".
const char* const kBaseTypes[] = {"VARCHAR", "TEXT",     "BOOLEAN", "BOOL", "INTEGER", "BIGINT",
                                  "SMALLINT", "DOUBLE",  "REAL",    "FLOAT", "DECIMAL", "NUMERIC",
                                  "DATE",     "TIME",    "TIMESTAMP", "TIMESTAMPTZ"};

// --- inference patterns ---

const std::string kTypeGroup = R"(([a-z][a-z0-9_]*(?:\s+with\s+time\s+zone)?(?:\s*\([0-9 ,]+\))?))";
// Only the opening quote of a string is captured: masking keeps it and blanks the rest, so "'abc'"
// reads as "'" and then blanks. literalType reads only this group.
const std::string kLiteralGroup =
    R"((date\s+'|timestamp\s+'|'|true\b|false\b|-?[0-9]+\.[0-9]*(?:e[-+]?[0-9]+)?\b|-?[0-9]+e[-+]?[0-9]+\b|-?[0-9]+\b))";
const std::string kOperatorGroup = R"((?:=|==|<>|!=|<=|>=|<|>))";
// Text functions are matched with the placeholder anywhere inside their parentheses;
// kPrefixFunctions only with the placeholder as the first argument.
const std::string kTextFunctions =
    "concat|contains|starts_with|ends_with|regexp_matches|strpos|instr|replace|lower|upper|lcase|ucase|trim|ltrim|"
    "rtrim|length|strip_accents";
const std::string kPrefixFunctions = "left|right|lpad|rpad|split_part|substring|substr|repeat|reverse";

// With logging off, a pattern that fails to compile just reports no match.
RE2::Options patternOptions() {
    RE2::Options o;
    o.set_log_errors(false);
    return o;
}

// The leftmost match of "(?is)" + pattern, with up to two groups.
struct Match {
    bool found = false;
    std::string g1, g2;
};

// Compiles the pattern on every call, case-insensitively and with '.' matching newlines. The
// Neighbours checks exist to skip this full-text search when it cannot match.
Match search(std::string_view masked, const std::string& pattern) {
    const RE2 re("(?is)" + pattern, patternOptions());
    Match m;
    re2::StringPiece a, b;
    // RE2 fails a match given more capture arguments than the pattern has groups, so the call is
    // chosen by group count; missing groups stay empty.
    const int groups = re.NumberOfCapturingGroups();
    re2::StringPiece input(masked.data(), masked.size());
    if (groups >= 2) {
        m.found = RE2::PartialMatch(input, re, &a, &b);
    } else if (groups == 1) {
        m.found = RE2::PartialMatch(input, re, &a);
    } else {
        m.found = RE2::PartialMatch(input, re);
    }
    if (m.found) {
        m.g1 = std::string(a);
        m.g2 = std::string(b);
    }
    return m;
}

// White-space runs as single spaces, upper case.
std::string keyword(std::string_view word) {
    // Collapses blank runs and drops leading and trailing blanks: "similar\n  to" becomes "SIMILAR
    // TO".
    std::string out;
    bool blank = false;
    for (char ch : word) {
        if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\f' || ch == '\r') {
            blank = true;
            continue;
        }
        if (blank && !out.empty()) out += ' ';
        blank = false;
        out += ch;
    }
    return upper(out);
}

// Maps the captured literal to a type: "date '" gives DATE, "'" VARCHAR, "-3" BIGINT, while "2.5"
// and "1e5" give DOUBLE because of the '.' or 'e'.
inferredType literalType(std::string literal) {
    for (char& ch : literal) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    if (literal.starts_with("date")) return {"DATE", "compared with a DATE literal"};
    if (literal.starts_with("timestamp")) return {"TIMESTAMP", "compared with a TIMESTAMP literal"};
    if (literal == "'") return {"VARCHAR", "compared with a string literal"};
    if (literal == "true" || literal == "false") return {"BOOLEAN", "compared with a boolean literal"};
    if (literal.find('.') == std::string::npos && literal.find('e') == std::string::npos) {
        return {"BIGINT", "compared with an integer literal"};
    }
    return {"DOUBLE", "compared with a decimal literal"};
}

struct namingRule {
    const char* pattern;
    const char* type;
};
// Tried in order and the first match wins: "page_size" is BIGINT by the first rule, "is_date"
// BOOLEAN before the DATE rule, "c3_id" VARCHAR, "created_at" TIMESTAMP.
const namingRule kNamingRules[] = {
    {"^(limit|offset|page|page_size|top_n)$|_(limit|offset|count|index|page|size)$", "BIGINT"},
    {"^(is|has|include|exclude|only|show)_", "BOOLEAN"},
    {"^(date|day)$|_(date|day)$", "DATE"},
    {"_at$", "TIMESTAMP"},
    {"^(id|q|query|term|search|filter|text|name|email|slug|status|category|kind|bucket|skill|code|key|label|title|"
     "location)$|_(id|name|email|slug|status|category|kind|code|key|label|title|sha256|term|text|uuid)$",
     "VARCHAR"},
};

// Where $name occurs in the masked SQL (compared case-insensitively, as the
// patterns do) and what stands right before and after each occurrence. Every
// context pattern needs a particular neighbour of the placeholder, so a
// pattern whose neighbour occurs nowhere is not searched: the search over the
// whole text is the expensive part, and its answer would be no.
class Neighbours {
public:
    // Records one Around for each "$name" in the masked text. The byte before '$' is not checked,
    // but the name must end at a non-word byte.
    Neighbours(std::string_view masked, std::string_view name) {
        const auto lower = [](char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; };
        const auto blank = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\f' || ch == '\r'; };
        // Updated before the '$' test, so each occurrence sees the last parenthesis before it; '('
        // there means it is inside an unclosed group, which is what the text-function pattern
        // needs.
        char paren = 0;  // the last ( or ) so far
        for (size_t i = 0; i < masked.size(); ++i) {
            const char ch = masked[i];
            if (ch == '(' || ch == ')') paren = ch;
            if (ch != '$' || i + 1 + name.size() > masked.size()) continue;
            bool same = true;
            for (size_t k = 0; k < name.size() && same; ++k) same = lower(masked[i + 1 + k]) == lower(name[k]);
            const size_t end = i + 1 + name.size();
            // Rejects longer names sharing the prefix: for name "a", "$ab" is skipped.
            if (!same || (end < masked.size() && wordByte(masked[end]))) continue;
            Around a;
            a.paren = paren;
            // Skips blanks backwards: in "( $p", before is '(' and blankBefore is true. In "limit
            // $p", wordBefore is "limit".
            size_t b = i;
            while (b > 0 && blank(masked[b - 1])) --b;
            a.blankBefore = b < i;
            a.before = b > 0 ? masked[b - 1] : 0;
            a.before2 = b > 1 ? masked[b - 2] : 0;
            size_t w = b;
            while (w > 0 && wordByte(masked[w - 1])) --w;
            for (size_t k = w; k < b; ++k) a.wordBefore += lower(masked[k]);
            // Mirrors the backward scan: after, after2 and wordAfter come from the first non-blank
            // byte after the name.
            size_t f = end;
            while (f < masked.size() && blank(masked[f])) ++f;
            a.blankAfter = f > end;
            a.after = f < masked.size() ? masked[f] : 0;
            a.after2 = f + 1 < masked.size() ? masked[f + 1] : 0;
            for (size_t k = f; k < masked.size() && wordByte(masked[k]); ++k) a.wordAfter += lower(masked[k]);
            around_.push_back(std::move(a));
        }
    }
    struct Around {
        char before = 0, before2 = 0, after = 0, after2 = 0, paren = 0;
        bool blankBefore = false, blankAfter = false;
        std::string wordBefore, wordAfter;  // lower case
        bool wordBeforeIn(std::initializer_list<std::string_view> words) const {
            return std::find(words.begin(), words.end(), wordBefore) != words.end();
        }
        bool wordAfterIn(std::initializer_list<std::string_view> words) const {
            return std::find(words.begin(), words.end(), wordAfter) != words.end();
        }
    };
    // Some occurrence satisfies the test.
    template <class F>
    bool any(F test) const {
        // True when at least one occurrence passes; with no occurrences every gate fails and no
        // pattern is searched.
        return std::any_of(around_.begin(), around_.end(), test);
    }

private:
    std::vector<Around> around_;
};

errs::Error invalid(errs::Message message) { return clierr::New(clierr::kInvalidArgument, std::move(message)); }
errs::Error invalidPublic(errs::Message message) {
    return clierr::NewPublic(clierr::kInvalidArgument, std::move(message));
}

}  // namespace

// Returns 0 unless pos opens "$$" or "$tag$"; otherwise the end of the matching closing tag. An
// unclosed quote runs to the end of the text: "$a$ hi $a$" gives 10.
size_t dollarQuoteEnd(std::string_view sql, size_t pos) {
    // A lone '$' at the very end cannot open a tag.
    if (pos >= sql.size() || sql[pos] != '$' || pos + 1 >= sql.size()) return 0;
    size_t j = pos + 1;
    while (j < sql.size() && wordByte(sql[j])) ++j;
    if (j >= sql.size() || sql[j] != '$') return 0;
    const std::string_view tag = sql.substr(pos, j - pos + 1);
    const size_t close = sql.find(tag, j + 1);
    return close == std::string_view::npos ? sql.size() : close + tag.size();
}

// Distinct names in order of first use, compared exactly as written, so "$Id" and "$id" are two
// entries.
std::vector<std::string> sqlParameters(std::string_view sql) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (size_t i = 0; i < sql.size();) {
        const Span s = next(sql, i);
        if (s.kind == Segment::Placeholder) {
            std::string name(sql.substr(i + 1, s.end - i - 1));
            if (seen.insert(name).second) out.push_back(std::move(name));
        }
        i = s.end;
    }
    return out;
}

// Output has the input's length and every byte kept or turned into a space. Dollar-quoted strings
// and line comments are blanked whole. Quoted runs keep only their opening quote. Block comments
// are blanked to maskedBlockCommentEnd.
std::string maskSQLLiterals(std::string_view sql) {
    std::string out(sql);
    const auto blank = [&](size_t from, size_t to) { std::fill(out.begin() + from, out.begin() + to, ' '); };
    for (size_t i = 0; i < sql.size();) {
        Span s = next(sql, i);
        switch (s.kind) {
            case Segment::DollarQuote:
            case Segment::LineComment:
                blank(i, s.end);
                break;
            case Segment::Quoted:
                blank(i + 1, s.end);
                break;
            case Segment::BlockComment:
                // The scan resumes from the masking's end, which can differ from the end `next`
                // found.
                s.end = maskedBlockCommentEnd(sql, i);
                blank(i, s.end);
                break;
            default:
                break;
        }
        i = s.end;
    }
    return out;
}

// A letter or '_' first, then letters, digits or '_'.
bool validIdentifier(std::string_view name) {
    if (name.empty() || !(asciiLetter(name[0]) || name[0] == '_')) return false;
    return std::all_of(name.begin(), name.end(), wordByte);
}

// Compares after trimming and uppercasing: "varchar(10)" and "timestamp with time zone" pass.
// "INT" and "VARCHAR (10)" fail, the latter because of the space before "(".
bool validSQLType(std::string_view type) {
    const std::string t = upper(text::trim_space(type));
    for (const char* base : kBaseTypes) {
        const std::string b(base);
        if (t == b || t.starts_with(b + "(") || t.starts_with(b + " WITH TIME ZONE")) return true;
    }
    return false;
}

// Only the exact spelled-out form is renamed; "TIME WITH TIME ZONE" stays as it is.
std::string normalizeSQLType(std::string_view type) {
    std::string t = upper(text::trim_space(type));
    if (t == "TIMESTAMP WITH TIME ZONE") return "TIMESTAMPTZ";
    return t;
}

// Tries evidence in a fixed order (casts, row limits, text context, comparison with a literal, use
// as a condition, the name alone). The first hit gives the type and its evidence; with none, the
// returned type is empty.
inferredType inferParameterType(std::string_view masked, const std::string& name) {
    // The "\b" stops "$id" from matching inside "$id2". The (?i) flag makes the name match
    // case-insensitively, like Neighbours.
    const std::string P = "\\$" + RE2::QuoteMeta(name) + "\\b";
    const std::string dollar = "$" + name;
    using A = Neighbours::Around;
    const Neighbours at(masked, name);
    const auto openParen = [](const A& a) { return a.before == '('; };

    // A: explicit casts, when the type is one of ours.
    if (at.any(openParen)) {
        // A cast to a type outside kBaseTypes, such as "CAST($x AS int)", is ignored and later
        // rules still run. "cast($d as timestamp with time zone)" gives TIMESTAMPTZ.
        if (Match m = search(masked, R"(\b(?:try_)?cast\s*\(\s*)" + P + R"(\s+as\s+)" + kTypeGroup + R"(\s*\))");
            m.found && validSQLType(m.g1)) {
            const std::string t = normalizeSQLType(m.g1);
            return {t, "CAST(" + dollar + " AS " + t + ")"};
        }
    }
    if (at.any([](const A& a) { return a.after == ':' && a.after2 == ':'; })) {
        // "$n::numeric(10,2)" gives NUMERIC(10,2) with evidence "$n::NUMERIC(10,2)".
        if (Match m = search(masked, P + R"(\s*::\s*)" + kTypeGroup); m.found && validSQLType(m.g1)) {
            const std::string t = normalizeSQLType(m.g1);
            return {t, dollar + "::" + t};
        }
    }
    // B: row limits.
    if (at.any([](const A& a) { return a.blankBefore && a.wordBeforeIn({"limit", "offset"}); })) {
        // "LIMIT $n" gives BIGINT; the evidence keeps the keyword uppercased.
        if (Match m = search(masked, R"(\b(limit|offset)\s+)" + P); m.found) {
            return {"BIGINT", upper(m.g1) + " " + dollar};
        }
    }
    // C: text context.
    if (at.any([](const A& a) { return a.blankAfter && a.wordAfterIn({"not", "like", "ilike", "glob", "similar"}); })) {
        // The gate's "not" and "similar" stand for "NOT LIKE" and "SIMILAR TO" after the
        // placeholder.
        if (Match m = search(masked, P + R"(\s+(?:not\s+)?(i?like|glob|similar\s+to)\b)"); m.found) {
            return {"VARCHAR", dollar + " " + keyword(m.g1)};
        }
    }
    // "to" is the word just before the placeholder in "SIMILAR TO $p".
    if (at.any([](const A& a) { return a.blankBefore && a.wordBeforeIn({"like", "ilike", "glob", "to"}); })) {
        if (Match m = search(masked, R"(\b(i?like|glob|similar\s+to)\s+)" + P); m.found) {
            return {"VARCHAR", keyword(m.g1) + " " + dollar};
        }
    }
    if (at.any([](const A& a) { return a.before == '|' && a.before2 == '|'; })) {
        if (Match m = search(masked, R"((\|\|)\s*)" + P); m.found) return {"VARCHAR", keyword(m.g1) + " " + dollar};
    }
    if (at.any([](const A& a) { return a.after == '|' && a.after2 == '|'; })) {
        if (Match m = search(masked, P + R"(\s*(\|\|))"); m.found) return {"VARCHAR", dollar + " " + keyword(m.g1)};
    }
    if (at.any([](const A& a) { return a.paren == '('; })) {
        // "[^()]*" allows no parenthesis between the function's "(" and the placeholder, so the
        // gate needs '(' as the last parenthesis before it.
        if (Match m = search(masked, R"(\b()" + kTextFunctions + R"()\s*\([^()]*)" + P); m.found) {
            return {"VARCHAR", keyword(m.g1) + "(... " + dollar + " ...)"};
        }
    }
    if (at.any(openParen)) {
        // Only the first argument counts: "left($s, 3)" matches, "left(col, $n)" does not.
        if (Match m = search(masked, R"(\b()" + kPrefixFunctions + R"()\s*\(\s*)" + P); m.found) {
            return {"VARCHAR", keyword(m.g1) + "(" + dollar + ", ...)"};
        }
    }
    // D: comparison with a literal.
    const auto operatorAfter = [](const A& a) { return a.after == '=' || a.after == '<' || a.after == '>' || a.after == '!'; };
    // "$p != 1" has '!' after the placeholder. In "1 != $p" the byte before it is '=', so '!' is
    // not needed before.
    const auto operatorBefore = [](const A& a) { return a.before == '=' || a.before == '<' || a.before == '>'; };
    // Each pattern's capture group 1 is the literal; its gate tests the neighbour the pattern
    // needs next to the placeholder.
    const struct {
        std::string pattern;
        std::function<bool(const A&)> possible;
    } D[] = {
        {P + R"(\s*)" + kOperatorGroup + R"(\s*)" + kLiteralGroup, operatorAfter},
        {R"((?:^|[^a-z0-9_']))" + kLiteralGroup + R"(\s*)" + kOperatorGroup + R"(\s*)" + P, operatorBefore},
        {P + R"(\s+(?:not\s+)?between\s+)" + kLiteralGroup,
         [](const A& a) { return a.blankAfter && a.wordAfterIn({"not", "between"}); }},
        {P + R"(\s+(?:not\s+)?in\s*\(\s*)" + kLiteralGroup,
         [](const A& a) { return a.blankAfter && a.wordAfterIn({"not", "in"}); }},
        {R"(\b(?:coalesce|ifnull)\s*\(\s*)" + P + R"(\s*,\s*)" + kLiteralGroup, openParen},
    };
    // Patterns run in table order and the first match decides, e.g. "$p = 'x'" gives VARCHAR.
    for (const auto& d : D) {
        if (!at.any(d.possible)) continue;
        if (Match m = search(masked, d.pattern); m.found) return literalType(m.g1);
    }
    // E: a condition (but not the upper bound of a BETWEEN).
    const auto after = [](const A& a) { return a.blankBefore && a.wordBeforeIn({"and"}); };
    const auto condition = [](const A& a) {
        return a.blankBefore && a.wordBeforeIn({"where", "and", "or", "not", "when"});
    };
    // "x BETWEEN 1 AND $hi" is excluded as an upper bound. "WHERE $flag AND y" is a condition,
    // since the placeholder must be followed by and, or, then, ')', ';' or the end of text.
    if (at.any(condition) && !(at.any(after) && search(masked, R"(\bbetween\s+\S+\s+and\s+)" + P).found) &&
        search(masked, R"(\b(?:where|and|or|not|when)\s+)" + P + R"(\s*(?:\band\b|\bor\b|\bthen\b|\)|;|$))").found) {
        return {"BOOLEAN", dollar + " is used as a condition"};
    }
    // F: the name alone.
    std::string lower = name;
    // Lowercased because the naming patterns are compiled without (?i).
    for (char& ch : lower) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    // Compiled once on first use, in kNamingRules order, so index i here matches kNamingRules[i].
    static const std::vector<std::unique_ptr<RE2>> naming = [] {
        std::vector<std::unique_ptr<RE2>> out;
        for (const auto& rule : kNamingRules) out.push_back(std::make_unique<RE2>(rule.pattern));
        return out;
    }();
    for (size_t i = 0; i < naming.size(); ++i) {
        if (RE2::PartialMatch(lower, *naming[i])) {
            return {kNamingRules[i].type, "naming convention for " + dollar};
        }
    }
    return {};
}

// Types come from the committed schema first, then --param flags override them, and placeholders
// with no type are inferred. The parameters are returned in committed order, then in order of
// first use.
errs::Result<capturedParameters> captureParameters(std::string_view sql, const std::vector<std::string>& params,
                                                   const std::vector<wm::QueryParameter>& committed) {
    struct typed {
        std::string type, evidence;
        bool required = false;
        bool committedRequired = false;  // the required flag came from the schema
    };
    std::map<std::string, typed> types;
    for (const auto& p : committed) {
        // Committed entries with a bad name or type are ignored, so their placeholders fall
        // through to inference.
        if (!validIdentifier(p.name) || !validSQLType(p.type)) continue;
        types[p.name] = typed{normalizeSQLType(p.type), "committed schema", p.required, true};
    }
    std::vector<std::string> flagged;
    for (const auto& raw : params) {
        const size_t eq = raw.find('=');
        if (eq == std::string::npos) return invalidPublic("--param must be name=TYPE");
        const std::string name = raw.substr(0, eq);
        const std::string type = raw.substr(eq + 1);
        if (!validIdentifier(name) || text::trim_space(type).empty()) {
            return invalidPublic("--param must be name=TYPE");
        }
        if (!validSQLType(type)) return invalidPublic("--param TYPE must be a supported SQL scalar type");
        // A --param replaces any committed type and evidence; a repeated name keeps the last type.
        typed& t = types[name];
        t.type = normalizeSQLType(type);
        t.evidence = "--param";
        // A committed required flag survives; only otherwise does a --param make the parameter
        // required.
        if (!t.committedRequired) t.required = true;
        flagged.push_back(name);
    }
    const std::vector<std::string> placeholders = sqlParameters(sql);
    const std::string masked = maskSQLLiterals(sql);
    std::vector<std::string> unknown;
    for (const auto& name : placeholders) {
        // Names already typed by the schema or --param are not inferred.
        if (auto it = types.find(name); it != types.end() && !it->second.type.empty()) continue;
        inferredType found = inferParameterType(masked, name);
        if (found.type.empty()) {
            unknown.push_back(name);
            continue;
        }
        // Every inferred parameter is required.
        types[name] = typed{std::move(found.type), std::move(found.evidence), true, false};
    }
    // All untyped placeholders are reported at once, each with the flag that would type it.
    if (!unknown.empty()) {
        std::vector<std::string> names, flags;
        for (const auto& n : unknown) {
            names.push_back("$" + n);
            flags.push_back("--param " + n + "=TYPE");
        }
        return invalid("cannot infer a safe type for " + text::join(names, ", ") + "; pass " + text::join(flags, " "));
    }
    const std::set<std::string> present(placeholders.begin(), placeholders.end());
    // Checked only after typing succeeds, so an unknown placeholder is reported before a stray
    // --param.
    for (const auto& name : flagged) {
        if (!present.count(name)) return invalid("--param " + name + " does not occur as a SQL placeholder");
    }
    std::vector<std::string> order;
    std::set<std::string> listed;
    // Committed names keep their committed position, but only if they still occur in the SQL.
    for (const auto& p : committed) {
        if (present.count(p.name) && listed.insert(p.name).second) order.push_back(p.name);
    }
    for (const auto& name : placeholders) {
        if (listed.insert(name).second) order.push_back(name);
    }
    capturedParameters out;
    for (const auto& name : order) {
        // Every name in order occurs in the SQL and got a type above, so this lookup finds an
        // entry.
        const typed& t = types[name];
        out.parameters.push_back(wm::QueryParameter{name, t.type, t.required});
        out.inferences.push_back(ParameterInference{name, t.type, t.evidence});
    }
    return out;
}

// Drops one trailing ';' found through the mask, so a ';' inside a string is kept. "SELECT 1; --
// done" becomes "SELECT 1 -- done" because the comment is blanked.
std::string statementForIntrospection(std::string_view sql) {
    const std::string masked = maskSQLLiterals(sql);
    const size_t last = masked.find_last_not_of(" \t\r\n");
    std::string out(sql);
    if (last != std::string::npos && masked[last] == ';') out.erase(last, 1);
    return out;
}

// Every listed parameter's type is checked, even for names the SQL does not use.
errs::Result<std::string> describeSQL(std::string_view sql, const std::vector<wm::QueryParameter>& parameters) {
    std::map<std::string, std::string> types;
    for (const auto& p : parameters) {
        if (!validSQLType(p.type)) {
            return invalid("Query parameter " + text::quote(p.name) + " has unsupported type " + text::quote(p.type));
        }
        types[p.name] = normalizeSQLType(p.type);
    }
    std::string out;
    out.reserve(sql.size());
    // Replaces each placeholder with a typed NULL, e.g. "$a" of type varchar gives "CAST(NULL AS
    // VARCHAR)"; all other bytes, strings and comments included, are copied unchanged.
    for (size_t i = 0; i < sql.size();) {
        const Span s = next(sql, i);
        if (s.kind == Segment::Placeholder) {
            const std::string name(sql.substr(i + 1, s.end - i - 1));
            auto it = types.find(name);
            if (it == types.end()) return invalid("Query parameter $" + name + " has no captured type");
            out += "CAST(NULL AS " + it->second + ")";
        } else {
            out.append(sql.substr(i, s.end - i));
        }
        i = s.end;
    }
    return out;
}

// Headers are matched case-insensitively; if several headers match, the last one wins. Every row
// must hold non-empty strings and a supported type.
errs::Result<std::vector<wm::QueryColumn>> captureColumns(const ports::LakeQueryResult& result) {
    int nameAt = -1, typeAt = -1;
    for (size_t i = 0; i < result.Columns.size(); ++i) {
        const std::string h = text::ascii_lower(result.Columns[i]);
        if (h == "name" || h == "column_name") nameAt = static_cast<int>(i);
        if (h == "type" || h == "data_type" || h == "column_type") typeAt = static_cast<int>(i);
    }
    if (nameAt < 0 || typeAt < 0) return invalidPublic("Query introspection did not return column_name and column_type");
    std::vector<wm::QueryColumn> out;
    std::set<std::string> names;
    // A row must reach the later of the two columns: with nameAt 0 and typeAt 2, each row needs at
    // least three cells.
    const size_t need = static_cast<size_t>(std::max(nameAt, typeAt));
    for (const auto& row : result.Rows) {
        if (row.size() <= need) return invalidPublic("Query introspection returned an incomplete column row");
        const json::Value& n = row[static_cast<size_t>(nameAt)];
        const json::Value& t = row[static_cast<size_t>(typeAt)];
        if (!n.is_string() || !t.is_string()) {
            return invalidPublic("Query introspection must return string column_name and column_type values");
        }
        if (n.as_string().empty() || t.as_string().empty()) {
            return invalidPublic("Query introspection returned an empty column name or type");
        }
        if (!validSQLType(t.as_string())) {
            return invalid("Query introspection returned unsupported column type " + text::quote(t.as_string()));
        }
        out.push_back(wm::QueryColumn{n.as_string(), normalizeSQLType(t.as_string())});
    }
    // Duplicate names are checked only after every row has passed, so a row error is reported
    // first.
    for (const auto& c : out) {
        if (!names.insert(c.name).second) {
            return invalid("Query introspection returned duplicate column " + text::quote(c.name));
        }
    }
    if (out.empty()) return invalidPublic("Query introspection returned no result columns");
    return out;
}

// Writes the parameters and the result columns as they are given, with two-space indentation and a
// trailing newline.
errs::Result<std::string> captureSchema(const std::string& slug, const std::vector<wm::QueryParameter>& parameters,
                                        const std::vector<wm::QueryColumn>& columns) {
    json::Value params = json::Value::array();
    for (const auto& p : parameters) {
        json::Value v = json::Value::object();
        v.set("name", p.name);
        v.set("type", p.type);
        v.set("required", p.required);
        params.push_back(std::move(v));
    }
    json::Value cols = json::Value::array();
    for (const auto& c : columns) {
        json::Value v = json::Value::object();
        v.set("name", c.name);
        v.set("type", c.type);
        cols.push_back(std::move(v));
    }
    json::Value result = json::Value::object();
    result.set("columns", std::move(cols));
    json::Value doc = json::Value::object();
    doc.set("schemaVersion", 1);
    doc.set("generatedBy", "authorized introspection");
    doc.set("query", slug);
    doc.set("parameters", std::move(params));
    doc.set("result", std::move(result));
    return json::write(doc, {.escape_html = true, .indent = "  "}) + "\n";
}

}  // namespace vexamoor::scaffold
