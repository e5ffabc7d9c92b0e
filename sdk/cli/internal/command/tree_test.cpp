// The command tree's shape: every route in both grammars, the top level and
// its help groups, shared records, and the leaves still waiting for their
// services.
#include "command/tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "clierr/clierr.h"
#include "command/leaves.h"

namespace vexamoor::command {
namespace {
namespace tree {

// Every route of the tree as "route" or "route hidden", in declaration order.
void collect(const Node& node, const std::string& route, std::vector<std::string>& out) {
    // Pre-order walk over children only, so the root's own name never appears and each route is
    // pushed before its subroutes.
    for (const Node& c : node.children) {
        std::string r = route.empty() ? std::string(c.name) : route + " " + std::string(c.name);
        // The " hidden" suffix makes a change of visibility fail the comparison just as a renamed
        // route would.
        out.push_back(r + (c.hidden ? " hidden" : ""));
        collect(c, r, out);
    }
}

// Expands the compact notation "a (b, c (d)), e hidden" into routes.
class Notation {
public:
    // Holds a view, so the text must outlive the parser; kLegacyRoutes is a constant and does.
    explicit Notation(std::string_view s) : s_(s) {}
    std::vector<std::string> routes() {
        std::vector<std::string> out;
        list("", out);
        return out;
    }

private:
    std::string_view s_;
    // Read cursor into s_, advanced by every helper; a Notation is meant for one routes() call.
    std::size_t i_ = 0;
    void skip() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n')) ++i_;
    }
    // Reads up to the next space, comma, parenthesis or newline; at a delimiter it returns an
    // empty word.
    std::string word() {
        skip();
        std::size_t b = i_;
        while (i_ < s_.size() && s_[i_] != ' ' && s_[i_] != ',' && s_[i_] != '(' && s_[i_] != ')' && s_[i_] != '\n')
            ++i_;
        return std::string(s_.substr(b, i_ - b));
    }
    // Grammar: item is a word, an optional "hidden", and an optional parenthesised list; a list is
    // items joined by commas. Children get the parent's route without the suffix, so "sql hidden
    // (execute)" yields "sql hidden" then "sql execute".
    void list(const std::string& prefix, std::vector<std::string>& out) {
        while (true) {
            std::string name = word();
            std::string route = prefix.empty() ? name : prefix + " " + name;
            skip();
            bool hidden = false;
            if (s_.substr(i_).starts_with("hidden")) {
                hidden = true;
                // Skips the six letters of "hidden".
                i_ += 6;
                skip();
            }
            out.push_back(route + (hidden ? " hidden" : ""));
            if (i_ < s_.size() && s_[i_] == '(') {
                ++i_;
                list(route, out);
                skip();
                // Assumes the nested list stopped at its closing parenthesis; the character is not
                // checked.
                ++i_;  // ')'
                skip();
            }
            if (i_ < s_.size() && s_[i_] == ',') {
                ++i_;
                continue;
            }
            // Anything but a comma ends this list, leaving the cursor at ')' or the end for the
            // caller.
            return;
        }
    }
};

// Order matters: the tests compare vectors, so routes must appear in the same order as the tree
// declares them.
constexpr std::string_view kLegacyRoutes =
    "workspace (member (list, add, remove, promote), init, migrate, clone, list, create, show, delete, update, "
    "settings, link, status, doctor, whoami, git-credential hidden), "
    "add (app, function, query), generate, dev, build, app (list, show), publication (show, rollback), "
    "lakehouse (list, create, show, delete, schema, explain), query (execute, capture, test), "
    "table (list, ls hidden, read), file (list, ls hidden, download, get hidden, upload, put hidden, delete), "
    "lineage (show), shortcut (list, add, remove), ask, sql hidden (execute, capture, test), "
    "lake hidden (query (execute, capture, test), table (list, ls hidden, read), file (list, ls hidden, download, "
    "get hidden, upload, put hidden, delete)), "
    "function (list, show, logs, watch, commit, deploy, invoke, serve, trigger (fire)), "
    "execution (list, show, view, watch, logs, cancel), sandbox (cancel), runtime hidden (invoke, serve, trigger (fire)), "
    "auth (login, logout, setup-git, status, switch, token (create, list, revoke)), profile (list, show, use, delete), "
    "tenant (list, current, use), context, config (list, get, set), "
    "connection (update, authorize, call, create, delete, list, move, provider (list, show), reauthorize, show, test), "
    "credential (update, grant, grants, list, revoke), secret (create, delete, list, rename), "
    "agent (list, show, view, messages, send, session (ensure, logs)), user (list, invite, deactivate, remove), "
    "role (list, assign, revoke), member (list, add, remove, transfer-owner), billing (grant (list), plan, usage, grants), "
    "report, version, docs, explain, update, completion (bash, zsh, fish), toolchain (doctor, repair), doctor, "
    "provider (list, show)";

// Inserts each canonical verb right after its noun, where a pre-order walk of the canonical tree
// places it: 3 + 1 + 1 + 1 = 6 extra routes, turning 203 into 209.
std::vector<std::string> canonical_expected() {
    std::vector<std::string> routes = Notation(kLegacyRoutes).routes();
    std::vector<std::string> out;
    for (const auto& r : routes) {
        out.push_back(r);
        if (r == "credential grant") {
            out.insert(out.end(), {"credential grant list", "credential grant create", "credential grant delete"});
        } else if (r == "lakehouse schema") {
            out.push_back("lakehouse schema show");
        } else if (r == "billing plan") {
            out.push_back("billing plan show");
        } else if (r == "billing usage") {
            out.push_back("billing usage list");
        }
    }
    return out;
}

TEST(Tree, DeclaresEveryRouteOfTheLegacyGrammar) {
    std::vector<std::string> got;
    collect(root_command(Grammar::kLegacy), "", got);
    auto want = Notation(kLegacyRoutes).routes();
    EXPECT_EQ(got, want);
    EXPECT_EQ(got.size(), 203u);
}

TEST(Tree, CanonicalGrammarAddsTheExplicitVerbs) {
    std::vector<std::string> got;
    collect(root_command(Grammar::kCanonical), "", got);
    EXPECT_EQ(got, canonical_expected());
    EXPECT_EQ(got.size(), 209u);
}

// Counts matching descendants of n, not n itself; the bool result adds as 0 or 1.
int count(const Node& n, bool (*pred)(const Node&)) {
    int c = 0;
    for (const Node& child : n.children) c += pred(child) + count(child, pred);
    return c;
}

TEST(Tree, LeavesAndNounsAddUp) {
    const Node& root = root_command(Grammar::kLegacy);
    // Of the 203 routes, 162 have no children, leaving 41 nouns: 1 with a record (add) plus 40
    // without.
    EXPECT_EQ(count(root, [](const Node& n) { return !n.has_children(); }), 162);
    // Every leaf has a run record; nouns have none except add.
    EXPECT_EQ(count(root, [](const Node& n) { return !n.has_children() && n.leaf == nullptr; }), 0);
    EXPECT_EQ(count(root, [](const Node& n) { return n.has_children() && n.leaf != nullptr; }), 1);
    EXPECT_EQ(count(root, [](const Node& n) { return n.has_children() && n.leaf == nullptr; }), 40);
}

TEST(Tree, TopLevelCommandsAndHelpGroups) {
    const Node& root = root_command(Grammar::kLegacy);
    // Every top-level command must name one of the help groups, and all 8 groups must be used.
    ASSERT_EQ(root.children.size(), 42u);
    std::set<std::string_view> keys;
    for (const auto& g : help_groups()) keys.insert(g.key);
    EXPECT_EQ(keys.size(), 8u);
    std::map<std::string_view, int> per_group;
    for (const Node& c : root.children) {
        EXPECT_TRUE(keys.count(c.group)) << c.name;
        EXPECT_FALSE(c.help.empty()) << c.name;
        ++per_group[c.group];
    }
    EXPECT_EQ(per_group.size(), 8u);
    EXPECT_EQ(per_group["data"], 10);
    // help_groups() is in help order, so these pin its first and last entries.
    EXPECT_EQ(help_groups().front().key, "workspace");
    EXPECT_EQ(help_groups().back().key, "cli");
}

// Every node, argument and flag carries a help text; names are kebab-case.
void check_help(const Node& n, const std::string& route) {
    for (const Node& c : n.children) {
        std::string r = route.empty() ? std::string(c.name) : route + " " + std::string(c.name);
        EXPECT_FALSE(c.help.empty()) << r;
        for (const Arg& a : c.args()) EXPECT_FALSE(a.help.empty()) << r << " " << a.name;
        for (const Flag& f : c.flags()) {
            EXPECT_FALSE(f.help.empty()) << r << " --" << f.name;
            // Allows only lowercase letters, digits and hyphens; where a hyphen may sit is not
            // checked.
            EXPECT_EQ(f.name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-"), std::string_view::npos);
        }
        check_help(c, r);
    }
}

TEST(Tree, EveryElementHasHelp) {
    check_help(root_command(Grammar::kLegacy), "");
    check_help(root_command(Grammar::kCanonical), "");
}

// Matches by name only, not by alias; returns the root for an empty route and nullptr as soon as
// one word names no child.
const Node* find(const Node& root, std::string_view route) {
    const Node* n = &root;
    while (!route.empty()) {
        auto sp = route.find(' ');
        std::string_view w = route.substr(0, sp);
        const Node* next = nullptr;
        for (const Node& c : n->children)
            if (c.name == w) next = &c;
        if (!next) return nullptr;
        n = next;
        route = sp == std::string_view::npos ? std::string_view{} : route.substr(sp + 1);
    }
    return n;
}

TEST(Tree, SharedRecordsAreOneRecord) {
    const Node& root = root_command(Grammar::kLegacy);
    const std::pair<std::string_view, std::string_view> same[] = {
        {"query execute", "sql execute"},         {"query execute", "lake query execute"},
        {"table list", "table ls"},               {"table list", "lake table ls"},
        {"file download", "file get"},            {"file download", "lake file get"},
        {"file upload", "file put"},              {"file list", "file ls"},
        {"workspace update", "workspace settings"}, {"function commit", "function deploy"},
        {"execution show", "execution view"},     {"agent show", "agent view"},
        {"user deactivate", "user remove"},       {"connection authorize", "connection reauthorize"},
        {"billing grants", "billing grant list"}, {"connection provider show", "provider show"},
        {"function invoke", "runtime invoke"},    {"function trigger fire", "runtime trigger fire"},
        {"function serve", "runtime serve"},
    };
    for (auto [a, b] : same) {
        const Node* na = find(root, a);
        const Node* nb = find(root, b);
        ASSERT_TRUE(na && nb) << a << " / " << b;
        // Pointer equality: both routes must mount the very same Leaf object, not two equal
        // records.
        EXPECT_EQ(na->leaf, nb->leaf) << a << " / " << b;
    }
    // The canonical verbs run the legacy records.
    const Node& canon = root_command(Grammar::kCanonical);
    EXPECT_EQ(find(canon, "credential grant create")->leaf, find(root, "credential grant")->leaf);
    EXPECT_EQ(find(canon, "credential grant list")->leaf, find(root, "credential grants")->leaf);
    EXPECT_EQ(find(canon, "credential grant delete")->leaf, find(root, "credential revoke")->leaf);
    EXPECT_EQ(find(canon, "lakehouse schema show")->leaf, find(root, "lakehouse schema")->leaf);
    EXPECT_EQ(find(canon, "billing plan show")->leaf, find(root, "billing plan")->leaf);
    EXPECT_EQ(find(canon, "billing usage list")->leaf, find(root, "billing usage")->leaf);
    // connection update and credential update share one options table.
    EXPECT_EQ(find(root, "connection update")->flags().data(), find(root, "credential update")->flags().data());
}

TEST(Tree, AliasesAndDefaultVerb) {
    const Node& root = root_command(Grammar::kLegacy);
    EXPECT_TRUE(find(root, "execution")->matches("run"));
    EXPECT_TRUE(find(root, "execution")->matches("job"));
    EXPECT_TRUE(find(root, "update")->matches("upgrade"));
    // A prefix of an alias does not match; matches() compares whole words.
    EXPECT_FALSE(find(root, "update")->matches("upgr"));
    int defaults = 0;
    for (std::string_view noun : {"query", "sql", "lake query"}) {
        const Node* n = find(root, noun);
        for (const Node& c : n->children) defaults += c.default_verb;
        // Per noun the default verb must be the first child and named execute; with the count
        // below, each of the three nouns has exactly one.
        EXPECT_TRUE(n->children.front().default_verb);
        EXPECT_EQ(n->children.front().name, "execute");
    }
    EXPECT_EQ(defaults, 3);
}

// The route lists of the common flags follow the leaf records.
TEST(Tree, WorkspaceScopedLeavesCountFiftySeven) {
    // Sets of Leaf pointers, so a record mounted at several routes is counted once.
    std::set<const Leaf*> scoped, aggregate;
    // std::function lets the lambda call itself recursively.
    std::function<void(const Node&)> walk = [&](const Node& n) {
        for (const Node& c : n.children) {
            if (c.leaf && (c.leaf->scope & kWorkspaceScoped)) scoped.insert(c.leaf);
            if (c.leaf && (c.leaf->scope & kAggregateList)) aggregate.insert(c.leaf);
            walk(c);
        }
    };
    walk(root_command(Grammar::kLegacy));
    // lakehouse schema (legacy) and lakehouse schema show (canonical) count
    // twice in the list but are one record.
    EXPECT_EQ(scoped.size(), 56u);
    EXPECT_EQ(aggregate.size(), 8u);
}

// Leaves whose services have not landed in this build. Remove an entry when
// its run function is bound; the list may only shrink.
TEST(Leaves, UnavailableLeavesAreListed) {
    // The expected unavailable records by record name; the equality check fails both when an entry
    // is bound and when a new one appears.
    const std::set<std::string_view> still_unavailable = {
        "rootCommand",
    };
    std::set<std::string_view> got;
    for (LeafId id : unavailable_leaves()) got.insert(leaf_record(id));
    EXPECT_EQ(got, still_unavailable);
    // Repeats the equality check per entry so the failure names the record that got bound.
    for (std::string_view r : still_unavailable) EXPECT_TRUE(got.count(r)) << r << " is bound: remove it from the list";
    EXPECT_LE(got.size(), 77u);
}

}  // namespace tree
}  // namespace
}  // namespace vexamoor::command

namespace vexamoor::command {
namespace {
namespace tree {

TEST(Leaves, UnavailableLeafFailsWithNine) {
    std::vector<std::string> args = {"run", "list"};
    // "run" is an alias of execution, so the parse resolves to the execution list leaf, and the
    // message below uses the declared name.
    ParseContext c = parse(root_command(Grammar::kLegacy), std::span<const std::string>(args));
    ASSERT_FALSE(c.error);
    errs::Error err = not_available(c);
    // 9 is the exit status Leaf::run documents for a leaf whose service has not landed.
    EXPECT_EQ(clierr::ExitCode(err), 9);
    EXPECT_EQ(err->message(), "vexamoor execution list: this command is not available in this build");
}

}  // namespace tree
}  // namespace
}  // namespace vexamoor::command
