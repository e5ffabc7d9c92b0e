// Test support for command groups (header only; used by *_commands_test.cpp):
// decoding a command line into a leaf record, describing a record as text
// for a table of cases and checking such a table, and a run context over
// in-memory streams.
#pragma once

#include <gtest/gtest.h>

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

// One command line and the record it decodes into (describe<Fields>), or
// "error" when the parser refuses it.
struct DecodeCase {
    std::vector<std::string_view> argv;
    Grammar grammar;
    std::string (*decode)(const ParseContext&);
    std::string want;
};

inline void expect_decoded(std::span<const DecodeCase> cases) {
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

}  // namespace vexamoor::command::testing
