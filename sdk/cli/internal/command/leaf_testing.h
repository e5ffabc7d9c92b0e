// Test support for command groups (header only; used by *_commands_test.cpp):
// decoding a command line into a leaf record, describing a record as text
// for a table of cases and checking such a table, and a run context over
// in-memory streams.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "clierr/clierr.h"
#include "command/application.h"
#include "command/exit.h"
#include "command/leaf.h"
#include "command/parser.h"
#include "iox/io.h"

namespace vexamoor::command::testing {

// Parses a command line (without the program name) under a grammar.
inline ParseContext parse_line(std::vector<std::string_view> words, Grammar grammar = Grammar::kLegacy) {
    return parse(root_command(grammar), std::span<const std::string_view>(words));
}

// The record of a parse as "name=value" pairs in field order: texts quoted,
// optional texts "-" when absent, lists as [a,b].
template <const auto& Fields>
std::string describe(const ParseContext& pc) {
    const auto r = decode<record_of<Fields>>(Fields, pc);
    std::string out;
    for (const auto& f : Fields) {
        if (!out.empty()) out += ' ';
        out += std::string(f.name) + '=';
        if (f.boolean) out += (r.*f.boolean) ? "true" : "false";
        if (f.integer) out += std::to_string(r.*f.integer);
        if (f.text) out += '"' + r.*f.text + '"';
        if (f.optional) out += (r.*f.optional) ? '"' + *(r.*f.optional) + '"' : std::string("-");
        if (f.list) {
            out += '[';
            for (std::size_t i = 0; i < (r.*f.list).size(); ++i) out += (i ? "," : "") + (r.*f.list)[i];
            out += ']';
        }
    }
    return out;
}

// One row of an argv -> record table: a command line, the describe<> of its
// leaf, the record it decodes into ("error": the parser refuses the line),
// and the grammar it is parsed under.
struct DecodeCase {
    std::vector<std::string_view> argv;
    std::string (*decode)(const ParseContext&);
    std::string want;
    Grammar grammar = Grammar::kLegacy;
};

inline void expect_decodes(std::span<const DecodeCase> cases) {
    for (const auto& c : cases) {
        const ParseContext pc = parse_line(c.argv, c.grammar);
        std::string line;
        for (auto w : c.argv) line += std::string(w) + " ";
        if (c.want == "error") {
            EXPECT_TRUE(pc.error) << line;
            continue;
        }
        ASSERT_FALSE(pc.error) << line << errs::text(pc.error);
        EXPECT_EQ(c.decode(pc), c.want) << line;
    }
}

// The exit status a run operation's result leads to.
inline int exit_status(const errs::Status& st) {
    if (st.ok()) return 0;
    if (const auto* pe = errs::as<ProcessExit>(st.error())) return pe->status();
    return clierr::ExitCode(st.error());
}

// A run context over in-memory standard streams; set flags before run().
struct LeafRun {
    CommonFlags flags;
    std::string input;
    iox::StringWriter out, err;

    template <class Fn>
    int run(Fn&& fn) {
        iox::StringReader in_source(input);
        InputReader in(in_source);
        RuntimeContext rt{.flags = flags,
                          .context = ctx::Context::background(),
                          .operation_context = std::nullopt,
                          .overall_context = std::nullopt,
                          .input = in,
                          .output = out,
                          .errors = err};
        return exit_status(fn(rt));
    }
};

// One row of a record -> run table over a Platform of recording fakes that
// share a `calls` list: the run, its flags and input, and what must come out.
template <class Platform>
struct RunCase {
    std::string name;
    std::function<errs::Status(RuntimeContext&, Platform&)> run;
    std::string output = "table";
    std::string result_schema = "legacy";
    std::string input{};
    bool no_input = false;
    int exit = 0;
    std::string out{};
    std::string err{};
    std::vector<std::string> calls{};  // every call that reached the fakes, in order
};

// Runs each case on a fresh Platform (set up by `prepare`) with the profile
// "prof" and the Workspace reference "finance".
template <class Platform>
void expect_runs(std::span<const RunCase<Platform>> cases, const std::function<void(Platform&)>& prepare) {
    for (const auto& c : cases) {
        Platform p;
        prepare(p);
        LeafRun run;
        run.flags.profile_name = "prof";
        run.flags.workspace_ref = "finance";
        run.flags.output = c.output;
        run.flags.result_schema = c.result_schema;
        run.flags.no_input = c.no_input;
        run.input = c.input;
        EXPECT_EQ(run.run([&](RuntimeContext& rt) { return c.run(rt, p); }), c.exit) << c.name;
        EXPECT_EQ(run.out.str(), c.out) << c.name;
        EXPECT_EQ(run.err.str(), c.err) << c.name;
        EXPECT_EQ(p.calls, c.calls) << c.name;
    }
}

}  // namespace vexamoor::command::testing
