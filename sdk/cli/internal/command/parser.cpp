// The declarative parser: one pass over the words selects commands and binds
// flags and arguments; then the environment and defaults fill what the command
// line left out, and the declarations are checked.
#include "command/parser.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>

#include "text/text.h"
#include "uuid/uuid.h"

namespace vexamoor::command {
namespace {

// Returns the error from the enclosing function when expr yields a non-null one. The
// if-initialiser keeps e_ scoped to that one statement, so the macro can appear many times in a
// function.
#define VX_TRY_(expr)           \
    if (auto e_ = (expr); e_) { \
        return e_;              \
    }

// Wraps the message in a ParseError, the type of every failure this parser returns.
errs::Error fail(errs::Message message) { return std::make_shared<ParseError>(std::move(message)); }

// Quotes text for messages, escaping only double quotes and backslashes: a"b becomes "a\"b".
std::string quoted(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::string flag_spelling(const Flag& f) { return "--" + std::string(f.name); }

// Names a value as the user sees it: "--name" for a flag, "<name>" for an argument.
std::string describe(const Value& v) {
    return v.flag ? flag_spelling(*v.flag) : "<" + std::string(v.arg->name) + ">";
}

// Text that goes to the platform must be valid UTF-8: a JSON body would carry
// U+FFFD in place of the bytes typed. Local paths and file references may
// hold any bytes. The value itself is never echoed.
errs::Error check_text(const Value& v, std::string_view value) {
    // Path and existing-directory kinds, and flags or arguments declared local, accept any bytes.
    const bool local = v.kind() == Kind::kPath || v.kind() == Kind::kExistingDir ||
                       (v.flag ? v.flag->local : v.arg->local);
    if (local || text::valid_utf8(value)) return nullptr;
    return fail(errs::Message::own(describe(v)) + " must be valid UTF-8");
}

// True when value equals one of the alternatives for_each_alias yields; the comparison is exact
// and case-sensitive.
bool enum_allows(std::string_view enums, std::string_view value) {
    bool ok = false;
    for_each_alias(enums, [&](std::string_view e) { ok = ok || e == value; });
    return ok;
}

// Quotes the alternatives and joins them with commas for "must be one of" messages.
std::string enum_list(std::string_view enums) {
    std::string out;
    for_each_alias(enums, [&](std::string_view e) {
        if (!out.empty()) out += ",";
        out += quoted(e);
    });
    return out;
}

// One leading plus is dropped and a second is refused; a minus is left to from_chars. The whole
// text must parse as an int64: "+7" gives 7 and "-3" gives -3, while "++7", "7x", "" and
// out-of-range text give nothing.
std::optional<std::int64_t> parse_int(std::string_view s) {
    std::string_view digits = s;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty() || digits.front() == '+') return std::nullopt;
    std::int64_t v = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec != std::errc() || p != digits.data() + digits.size()) return std::nullopt;
    return v;
}

// Builds one ParseContext. The constructor enters the root, then run walks the words, fills the
// values and checks them. run moves the context out, so it can be called only once per Parser.
class Parser {
public:
    Parser(const Node& root, std::vector<std::string_view> args, const ParseOptions& options)
        : options_(options) {
        ctx_.args = std::move(args);
        enter(root, {}, 0);
    }

    ParseContext run() {
        ctx_.error = trace();
        // --help anywhere overrides any error the walk found. Values are still filled for the help
        // text, but finish is skipped so missing arguments don't hide the help.
        if (ctx_.help) {
            ctx_.error = nullptr;
            resolve_unset();
            return std::move(ctx_);
        }
        // Only a clean walk reaches finish, which checks required values and fills the rest.
        if (!ctx_.error) ctx_.error = finish();
        // After a failure the values the command line left out still read
        // from the environment and defaults where they can, for the failure's
        // presentation.
        if (ctx_.error) (void)resolve_unset();
        return std::move(ctx_);
    }

private:
    // Held by reference, so the options must outlive the parser; parse keeps them alive for the
    // whole run.
    const ParseOptions& options_;
    ParseContext ctx_;
    std::size_t next_arg_ = 0;  // next positional of the selected node

    // The deepest command entered so far; the root is always present.
    const Node& current() const { return *ctx_.nodes.back(); }

    // Makes node the selected command. A path element records the word typed (empty for a default
    // verb) and how many words follow. One Value per flag and argument is added at this depth, and
    // earlier Values stay, so outer flags remain bindable after descending. Positional counting
    // restarts for the new node.
    void enter(const Node& node, std::string_view word, std::size_t remaining) {
        ctx_.nodes.push_back(&node);
        const std::size_t depth = ctx_.nodes.size() - 1;
        if (depth > 0) ctx_.path.push_back({Element::kCommand, &node, nullptr, nullptr, word, remaining});
        for (const Flag& f : node.flags()) {
            Value v;
            v.flag = &f;
            v.depth = depth;
            ctx_.values.push_back(std::move(v));
        }
        for (const Arg& a : node.args()) {
            Value v;
            v.arg = &a;
            v.depth = depth;
            ctx_.values.push_back(std::move(v));
        }
        next_arg_ = 0;
    }

    // Linear search by declaration pointer; the result is null only when no entered node declares
    // it.
    Value* value_of(const Flag* f) {
        for (auto& v : ctx_.values)
            if (v.flag == f) return &v;
        return nullptr;
    }
    Value* value_of(const Arg* a) {
        for (auto& v : ctx_.values)
            if (v.arg == a) return &v;
        return nullptr;
    }

    // A child of node that names word, or null.
    static const Node* child_named(const Node& node, std::string_view word) {
        for (const Node& c : node.children)
            if (c.matches(word)) return &c;
        return nullptr;
    }
    // The first child marked default_verb; it receives words and flags that its noun doesn't know.
    static const Node* default_verb(const Node& node) {
        for (const Node& c : node.children)
            if (c.default_verb) return &c;
        return nullptr;
    }

    // One left-to-right pass. Tokens starting with "-" (but not "-" alone) are flags until "--";
    // after it every token is a word. A word that names no child of a noun with a default verb
    // enters that verb and is reread as its first argument.
    errs::Error trace() {
        const auto& args = ctx_.args;
        const std::size_t n = args.size();
        bool positional_only = false;
        for (std::size_t i = 0; i < n; ++i) {
            std::string_view tok = args[i];
            if (!positional_only && tok == "--") {
                positional_only = true;
                continue;
            }
            if (!positional_only && tok.size() > 1 && tok.front() == '-') {
                // Help is noted and the walk goes on; a later bad token still stops the walk with
                // an error, which run then discards.
                if (tok == "--help" || tok == "-h") {
                    ctx_.help = true;
                    continue;
                }
                VX_TRY_(flag_token(i));
                continue;
            }
            // A word: a command of the current node, else a positional argument.
            const Node& node = current();
            // After "--" a word never selects a command, even one spelled like a child.
            if (!positional_only && node.has_children()) {
                if (const Node* child = child_named(node, tok)) {
                    enter(*child, tok, n - i - 1);
                    continue;
                }
                if (const Node* dv = default_verb(node)) {
                    enter(*dv, {}, n - i);
                    // remaining is n - i, counting this word too, since it is reread as an
                    // argument.
                    --i;  // the word is the default verb's first argument
                    continue;
                }
                // A noun with children but no arguments of its own rejects the stray word and
                // lists its commands. A noun with arguments takes the word as a positional.
                if (node.args().empty())
                    return fail("unexpected argument " + errs::outside(std::string(tok)) + ": " +
                                errs::Message::own(expected_commands(node)));
            }
            VX_TRY_(positional(tok, n - i - 1));
        }
        return nullptr;
    }

    // Binds the word to the next declared argument of the selected node. A list argument takes
    // this word and every later one, since next_arg_ stays on it.
    errs::Error positional(std::string_view tok, std::size_t remaining) {
        auto args = current().args();
        // More words than declared arguments is an error naming the extra word.
        if (next_arg_ >= args.size()) return fail("unexpected argument " + errs::outside(std::string(tok)));
        const Arg& a = args[next_arg_];
        Value* v = value_of(&a);
        if (a.kind == Kind::kList) {
            VX_TRY_(check_text(*v, tok));
            v->list.emplace_back(tok);
        } else {
            VX_TRY_(assign(*v, tok));
            ++next_arg_;
        }
        v->set = true;
        v->source = Source::kCommandLine;
        ctx_.path.push_back({Element::kArgument, nullptr, nullptr, &a, {}, remaining});
        return nullptr;
    }

    // Splits a flag token and binds it. "--name=value" and "-ovalue" carry their value inline;
    // otherwise a non-boolean flag takes the next word, even one starting with "-". i is advanced
    // past a consumed value.
    errs::Error flag_token(std::size_t& i) {
        const auto& args = ctx_.args;
        std::string_view tok = args[i];
        std::string_view name = tok;
        std::string_view value;
        bool has_value = false;
        if (tok.starts_with("--")) {
            auto eq = tok.find('=');
            if (eq != std::string_view::npos) {
                name = tok.substr(0, eq);
                value = tok.substr(eq + 1);
                has_value = true;
            }
        } else if (tok.size() > 2) {  // -ovalue
            name = tok.substr(0, 2);
            value = tok.substr(2);
            has_value = true;
        }
        bool negated = false;
        // lookup_flag searches the entered nodes, innermost first.
        const Flag* f = lookup_flag(ctx_.nodes, name, &negated);
        if (!f) {
            // Flags of a noun's default verb may come before its first argument.
            if (const Node* dv = default_verb(current())) {
                const Node* probe[] = {dv};
                // Only the default verb is probed. If it knows the flag, the verb is entered and
                // the lookup is repeated over the whole stack, so f comes from the entered node.
                if (lookup_flag(probe, name, &negated)) {
                    enter(*dv, {}, args.size() - i);
                    f = lookup_flag(ctx_.nodes, name, &negated);
                }
            }
        }
        if (!f) return fail("unknown flag " + errs::outside(std::string(name)));
        Value* v = value_of(f);
        // Booleans never consume the next word: "--x" is true, "--x=false" is false, "--no-x" is
        // false, and "--no-x=true" is rejected as an unknown flag.
        if (f->kind == Kind::kBool) {
            bool b = true;
            if (has_value) {
                auto parsed = parse_bool(value);
                if (!parsed) {
                    return fail(errs::Message::own(flag_spelling(*f)) + ": invalid boolean value " +
                                errs::outside(quoted(value)));
                }
                b = *parsed;
            }
            if (negated) {
                if (has_value) return fail("unknown flag " + errs::outside(std::string(tok)));
                b = false;
            }
            v->text = b ? "true" : "false";
        } else {
            if (!has_value) {
                // A bare "--name" at the end of the line has no word to take.
                if (i + 1 >= args.size()) return fail(errs::Message::own(flag_spelling(*f)) + ": expected a value");
                value = args[++i];
            }
            if (f->kind == Kind::kList) {
                VX_TRY_(check_text(*v, value));
                // Repeated list flags accumulate: "--tag a --tag b" gives two entries.
                append_list(*v, value);
            } else {
                VX_TRY_(assign(*v, value));
            }
        }
        v->set = true;
        v->source = Source::kCommandLine;
        ctx_.path.push_back({Element::kFlag, nullptr, f, nullptr, {}, args.size() - i - 1});
        return nullptr;
    }

    // Splits value into its alternatives, unless the flag is declared no_split, in which case the
    // value is kept whole as one entry.
    static void append_list(Value& v, std::string_view value) {
        if (v.flag && v.flag->no_split) {
            v.list.emplace_back(value);
            return;
        }
        for_each_alias(value, [&](std::string_view part) { v.list.emplace_back(part); });
    }

    // A value in the options takes precedence over HOME; with neither, the result is empty.
    std::string home() const {
        if (!options_.home.empty()) return options_.home;
        const char* h = std::getenv("HOME");
        return h ? h : "";
    }
    // The same precedence applies to the working directory. A getcwd failure, including a path
    // longer than the 4096-byte buffer, gives an empty string.
    std::string working_directory() const {
        if (!options_.working_directory.empty()) return options_.working_directory;
        std::string buf(4096, '\0');
        if (::getcwd(buf.data(), buf.size()) == nullptr) return {};
        // Trims the buffer at the terminating NUL that getcwd wrote.
        buf.resize(std::char_traits<char>::length(buf.c_str()));
        return buf;
    }

    // Empty text and "-" pass through untouched. "~" and "~/…" expand from home, relative paths
    // are joined to the working directory, and the result is cleaned. With home "/h", "~/a/../b"
    // gives "/h/b"; in "/w/", "x/./y" gives "/w/x/y".
    std::string expand_path(std::string_view p) const {
        if (p.empty() || p == "-") return std::string(p);
        std::string out;
        if (p == "~" || p.starts_with("~/")) {
            out = home() + std::string(p.substr(1));
        } else {
            out = std::string(p);
        }
        if (!out.empty() && out.front() != '/') {
            std::string wd = working_directory();
            if (!wd.empty()) out = wd + (wd.back() == '/' ? "" : "/") + out;
        }
        return clean(out);
    }

    // Lexical cleaning of an absolute path: no "." or ".." elements, no
    // repeated or trailing slashes.
    static std::string clean(const std::string& p) {
        // ".." above the root is dropped: "/../a" becomes "/a", "/a/./b//c/" becomes "/a/b/c", and
        // an empty result becomes "/".
        std::vector<std::string_view> parts;
        std::string_view rest = p;
        while (!rest.empty()) {
            auto slash = rest.find('/');
            std::string_view part = rest.substr(0, slash);
            if (part == "..") {
                if (!parts.empty()) parts.pop_back();
            } else if (!part.empty() && part != ".") {
                parts.push_back(part);
            }
            if (slash == std::string_view::npos) break;
            rest.remove_prefix(slash + 1);
        }
        std::string out;
        for (auto part : parts) {
            out += '/';
            out += part;
        }
        return out.empty() ? "/" : out;
    }

    // Stores one value, converted and checked by the declared kind.
    errs::Error assign(Value& v, std::string_view value) {
        // Enum membership is checked on the raw text before any conversion, so the value is
        // compared exactly as typed.
        const std::string_view enums = v.flag ? v.flag->enums : v.arg->enums;
        if (!enums.empty() && !enum_allows(enums, value))
            return fail(errs::Message::own(describe(v)) + " must be one of " + errs::Message::own(enum_list(enums)) +
                        " but got " + errs::outside(quoted(value)));
        switch (v.kind()) {
            case Kind::kInt: {
                auto n = parse_int(value);
                if (!n) {
                    return fail(errs::Message::own(describe(v)) + ": expected a valid integer but got " +
                                errs::outside(quoted(value)));
                }
                // The integer is stored in canonical decimal form: "+007" becomes "7".
                v.text = std::to_string(*n);
                return nullptr;
            }
            case Kind::kBool: {
                auto b = parse_bool(value);
                if (!b) {
                    return fail(errs::Message::own(describe(v)) + ": invalid boolean value " +
                                errs::outside(quoted(value)));
                }
                v.text = *b ? "true" : "false";
                return nullptr;
            }
            case Kind::kUuid: {
                // The canonical string replaces the typed form; the decode table shows a braced,
                // upper-case id stored in lower case without braces.
                auto id = uuid::parse(value);
                if (!id) {
                    return fail(errs::Message::own(describe(v)) + ": expected a UUID but got " +
                                errs::outside(quoted(value)));
                }
                v.text = id->str();
                return nullptr;
            }
            case Kind::kPath:
                // Paths are stored expanded, with no existence check.
                v.text = expand_path(value);
                return nullptr;
            case Kind::kExistingDir: {
                v.text = expand_path(value);
                struct stat st{};
                // The expanded path must exist and be a directory; the messages quote the value as
                // typed, not as expanded.
                if (::stat(v.text.c_str(), &st) != 0)
                    return fail(errs::Message::own(describe(v)) + ": directory " + errs::outside(quoted(value)) +
                                " does not exist");
                if (!S_ISDIR(st.st_mode))
                    return fail(errs::Message::own(describe(v)) + ": " + errs::outside(quoted(value)) +
                                " exists but is not a directory");
                return nullptr;
            }
            // Strings and every other kind are checked for UTF-8 and stored verbatim.
            default:
                VX_TRY_(check_text(v, value));
                v.text = std::string(value);
                return nullptr;
        }
    }

    // Fills unset values from the environment, then from defaults.
    errs::Error resolve_unset() {
        // Only values the command line left unset are touched; a typed flag keeps its value.
        for (Value& v : ctx_.values) {
            if (v.set) continue;
            // Only flags read the environment; arguments go straight to their defaults.
            const std::string_view env = v.flag ? v.flag->env : std::string_view{};
            if (!env.empty() && options_.environment) {
                std::string text = options_.environment->get(env);
                // An empty variable counts as absent, since ProcessEnvironment::get returns "" for
                // both unset and empty.
                if (!text.empty()) {
                    if (v.kind() == Kind::kList) {
                        if (auto err = check_text(v, text)) {
                            // The failure names the flag and the variable, with the flag's name
                            // stripped from the inner message so it appears once, as in: --size
                            // (from VAR): expected a valid integer but got "x".
                            return fail(errs::Message::own(describe(v)) + " (from " + errs::outside(std::string(env)) +
                                        "): " + errs::outside(text_after_name(err, v)));
                        }
                        append_list(v, text);
                    } else if (auto err = assign(v, text)) {
                        return fail(errs::Message::own(describe(v)) + " (from " + errs::outside(std::string(env)) +
                                    "): " + errs::outside(text_after_name(err, v)));
                    }
                    v.set = true;
                    v.source = Source::kEnvironment;
                    continue;
                }
            }
            const std::string_view def = v.flag ? v.flag->def : v.arg->def;
            if (!def.empty()) {
                if (v.kind() == Kind::kList) {
                    append_list(v, def);
                } else if (v.kind() == Kind::kPath || v.kind() == Kind::kExistingDir) {
                    // Path defaults are stored as declared, without the tilde and
                    // working-directory expansion that typed paths get.
                    v.text = std::string(def);
                } else if (auto err = assign(v, def)) {
                    return err;
                }
                v.set = true;
                v.source = Source::kDefault;
            } else if (v.kind() == Kind::kBool) {
                v.text = "false";
            } else if (v.kind() == Kind::kInt) {
                v.text = "0";
            }
        }
        return nullptr;
    }

    // Strips the leading flag or argument name and any colons and spaces after it: "--size:
    // expected…" becomes "expected…".
    static std::string text_after_name(const errs::Error& err, const Value& v) {
        std::string msg = err->message();
        std::string prefix = describe(v);
        if (msg.starts_with(prefix)) {
            msg.erase(0, prefix.size());
            while (!msg.empty() && (msg.front() == ':' || msg.front() == ' ')) msg.erase(0, 1);
        }
        return msg;
    }

    // "expected "x"" or "expected one of "a",  "b",  ..." (at most five names).
    static std::string expected_commands(const Node& node) {
        // Hidden commands are left out; after five names the rest become ",  ...".
        std::vector<std::string> names;
        for (const Node& c : node.children)
            if (!c.hidden) names.push_back(quoted(c.name));
        if (names.size() == 1) return "expected " + names.front();
        std::string msg = "expected one of ";
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i == 5) {
                msg += ",  ...";
                break;
            }
            if (i > 0) msg += ",  ";
            msg += names[i];
        }
        return msg;
    }

    // Checks run in this order: a noun that cannot run, required positionals, resolve_unset,
    // required flags, exclusive groups. Filling values before the flag checks lets the environment
    // or a default satisfy a required flag.
    errs::Error finish() {
        const Node& node = current();
        // A noun without a run operation needs one of its commands.
        if (node.has_children() && !node.leaf) return fail(errs::Message::own(expected_commands(node)));
        // Required positional arguments.
        std::string missing;
        for (const Arg& a : node.args()) {
            const Value* v = value_of(&a);
            // A list argument counts as present only with at least one entry. All missing
            // arguments are reported together, e.g. expected "<workspace> <user>".
            const bool present = a.kind == Kind::kList ? !v->list.empty() : v->set;
            if (a.required && !present) {
                if (!missing.empty()) missing += ' ';
                missing += "<" + std::string(a.name) + ">";
            }
        }
        if (!missing.empty()) return fail("expected " + errs::Message::own(quoted(missing)));

        VX_TRY_(resolve_unset());

        // Required flags, then mutually exclusive groups.
        std::string missing_flags;
        for (const Value& v : ctx_.values) {
            if (!v.flag || !v.flag->required) continue;
            const bool present = v.kind() == Kind::kList ? !v.list.empty() : v.set;
            if (!present) {
                if (!missing_flags.empty()) missing_flags += ", ";
                missing_flags += flag_spelling(*v.flag);
            }
        }
        // Every missing flag is listed at once: "missing flags: --a, --b".
        if (!missing_flags.empty()) return fail("missing flags: " + errs::Message::own(missing_flags));
        for (const Value& a : ctx_.values) {
            // Only values typed on the command line can conflict; a value filled from the
            // environment or a default never does.
            if (!a.flag || a.flag->xor_group.empty() || a.source != Source::kCommandLine) continue;
            for (const Value& b : ctx_.values) {
                if (&b == &a || !b.flag || b.flag->xor_group != a.flag->xor_group) continue;
                // Requiring b to sit after a reports each pair once, with the flag entered earlier
                // named first.
                if (b.source == Source::kCommandLine && &b > &a)
                    return fail(errs::Message::own(flag_spelling(*a.flag)) + " and " +
                                errs::Message::own(flag_spelling(*b.flag)) + " can't be used together");
            }
        }
        return nullptr;
    }
};

}  // namespace

// Unset and empty variables both read as "".
std::string ProcessEnvironment::get(std::string_view name) const {
    const char* v = std::getenv(std::string(name).c_str());
    return v ? v : "";
}

// Nodes are searched from the last entered back to the root, so a command's own flag shadows a
// same-named flag of an enclosing noun. A long token matches the name, any alias, or "no-" plus
// the name when the flag is negatable. A short token must be exactly "-" plus the short letter, so
// "--" alone matches nothing.
const Flag* lookup_flag(std::span<const Node* const> nodes, std::string_view token, bool* negated) {
    if (negated) *negated = false;
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
        for (const Flag& f : (*it)->flags()) {
            if (token.size() > 2 && token.starts_with("--")) {
                std::string_view n = token.substr(2);
                if (n == f.name) return &f;
                bool alias = false;
                for_each_alias(f.aliases, [&](std::string_view a) { alias = alias || a == n; });
                if (alias) return &f;
                if (f.negatable && n.starts_with("no-") && n.substr(3) == f.name) {
                    if (negated) *negated = true;
                    return &f;
                }
            } else if (token.size() == 2 && token[0] == '-' && f.short_name != 0 && token[1] == f.short_name) {
                return &f;
            }
        }
    }
    return nullptr;
}

// Only the listed spellings count; anything else, such as "yes", is not a boolean.
std::optional<bool> parse_bool(std::string_view s) {
    if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") return true;
    if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") return false;
    return std::nullopt;
}

// "${enum}" becomes the alternatives joined by commas, and "${name}" becomes the value of every
// command_vars entry with that name; unknown names stay literal. An unclosed "${" stops the scan
// and the rest is copied as is. With alternatives a and b, "one of ${enum}" gives "one of a,b".
std::string interpolate_help(std::string_view help, std::string_view enums) {
    std::string out;
    out.reserve(help.size());
    while (!help.empty()) {
        auto open = help.find("${");
        if (open == std::string_view::npos) break;
        auto close = help.find('}', open);
        if (close == std::string_view::npos) break;
        out.append(help.substr(0, open));
        std::string_view var = help.substr(open + 2, close - open - 2);
        bool known = false;
        if (var == "enum") {
            for_each_alias(enums, [&, first = true](std::string_view e) mutable {
                if (!first) out += ',';
                first = false;
                out.append(e);
            });
            known = true;
        } else {
            for (const auto& hv : command_vars()) {
                if (hv.name == var) {
                    out.append(hv.value);
                    known = true;
                }
            }
        }
        if (!known) out.append(help.substr(open, close - open + 1));
        help.remove_prefix(close + 1);
    }
    out.append(help);
    return out;
}

// Joins the names of the entered nodes below the root with spaces, default verbs included.
std::string ParseContext::route() const {
    std::string out;
    for (std::size_t i = 1; i < nodes.size(); ++i) {
        if (i > 1) out += ' ';
        out.append(nodes[i]->name);
    }
    return out;
}

// Words after the last entered command, taken from the remaining count stored when it was entered;
// all words when no command was entered.
std::size_t ParseContext::words_after_command() const {
    for (auto it = path.rbegin(); it != path.rend(); ++it)
        if (it->type == Element::kCommand) return it->remaining;
    return args.size();
}

// Only the command words actually typed. A default verb, entered with an empty word, is left out
// here, unlike in route.
std::string ParseContext::typed_route() const {
    std::string out;
    for (const auto& e : path) {
        if (e.type != Element::kCommand || e.word.empty()) continue;
        if (!out.empty()) out += ' ';
        out.append(e.word);
    }
    return out;
}

// When several entered nodes declare the flag, the deepest wins, and ">=" makes a later value at
// the same depth win too.
const Value* ParseContext::flag(std::string_view name) const {
    const Value* best = nullptr;
    for (const auto& v : values)
        if (v.flag && v.flag->name == name && (!best || v.depth >= best->depth)) best = &v;
    return best;
}

// Looks only at the selected command's arguments; an ancestor's argument of the same name is not
// found.
const Value* ParseContext::arg(std::string_view name) const {
    const std::size_t depth = nodes.size() - 1;
    for (const auto& v : values)
        if (v.arg && v.depth == depth && v.arg->name == name) return &v;
    return nullptr;
}

// An argument shadows a flag of the same name.
const Value* ParseContext::find(std::string_view name) const {
    if (const Value* a = arg(name)) return a;
    return flag(name);
}

std::string ParseContext::text(std::string_view name) const {
    const Value* v = find(name);
    return v ? v->text : std::string();
}

// nullopt unless the command line, the environment or a default set the value; a bool or int that
// only got its fallback text still returns nullopt.
std::optional<std::string> ParseContext::optional(std::string_view name) const {
    const Value* v = find(name);
    if (!v || !v->set) return std::nullopt;
    return v->text;
}

// True only when the stored text is "true"; a missing value is false.
bool ParseContext::boolean(std::string_view name) const {
    const Value* v = find(name);
    return v && v->text == "true";
}

std::int64_t ParseContext::integer(std::string_view name) const {
    const Value* v = find(name);
    if (!v) return 0;
    // Stored integer text is already canonical; a missing value or unparsable text gives 0.
    return parse_int(v->text).value_or(0);
}

const std::vector<std::string>& ParseContext::list(std::string_view name) const {
    // The static empty list keeps the returned reference valid when the name is unknown.
    static const std::vector<std::string> kNoList;
    const Value* v = find(name);
    return v ? v->list : kNoList;
}

Source ParseContext::source(std::string_view name) const {
    const Value* v = find(name);
    return v ? v->source : Source::kNone;
}

// True only when the flag was typed; a value filled from the environment or a default does not
// count. Unlike flag(), a flag at any depth matches.
bool ParseContext::explicit_flag(std::string_view name) const {
    for (const auto& e : path)
        if (e.type == Element::kFlag && e.flag->name == name) return true;
    return false;
}

// The context keeps string_views into args, so those strings must outlive the returned context.
ParseContext parse(const Node& root, std::span<const std::string> args, const ParseOptions& options) {
    std::vector<std::string_view> views(args.begin(), args.end());
    return Parser(root, std::move(views), options).run();
}

// The views are copied but not what they point at, so the caller's storage must outlive the
// returned context.
ParseContext parse(const Node& root, std::span<const std::string_view> args, const ParseOptions& options) {
    return Parser(root, std::vector<std::string_view>(args.begin(), args.end()), options).run();
}

}  // namespace vexamoor::command

#undef VX_TRY_
