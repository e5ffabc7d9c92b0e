// The declaration contract and the handler rules as the real extractor
// applies them under CPython 3.12: a corpus of Python sources, each with the
// findings it must give or fragments of the declaration it must yield, all
// sent in one run per contract. Then the resolver's own re-check.
#include <gtest/gtest.h>

#include "json/record.h"
#include "workspace-model/checkout_testing.h"
#include "workspace-model/extract.h"

namespace vexamoor::workspacemodel {
namespace {

using testing::Lines;
using testing::Machine;

// One Python module run through the extractor under one contract, with the exact findings it must
// give, or, when it must give none, fragments that must appear in its declaration's JSON.
struct Corpus {
    const char* name;
    int contract;
    std::string source;
    Lines findings;           // "code line: message" ("-" for no line)
    Lines has = {};           // fragments of the declaration's compact JSON
};

std::string head(std::string_view call) { return "import vexamoor\n\nfn = vexamoor.function(" + std::string(call) + ")\n"; }
using testing::kFunctionId;
// Prepends an id keyword holding kFunctionId, adding a comma only when more keywords follow, so
// head2("") gives a call whose only keyword is the id.
std::string head2(std::string_view call) {
    return head("id=\"" + std::string(kFunctionId) + "\"" + (call.empty() ? "" : ", ") + std::string(call));
}
std::string inv(int line, const std::string& message) {
    return "declaration_invalid " + std::to_string(line) + ": " + message;
}
std::string invalid3(const std::string& message) { return inv(3, message); }

// Same form as Corpus::findings; a finding without a line shows "-", as in the declaration_missing
// and some source_syntax cases.
std::string rendered(const extractorFinding& f) {
    return f.code + " " + (f.line ? std::to_string(*f.line) : std::string("-")) + ": " + f.message;
}

// A Python list literal of n aliases c0, c1 and so on; with valid false each starts with a digit
// ("1c0"), which the alias rule refuses. aliases(2) is ["c0", "c1"], so the 64-alias case ends in
// "c63"].
std::string aliases(int n, bool valid = true) {
    std::string out = "[";
    for (int i = 0; i < n; ++i) out += (i ? ", \"" : "\"") + std::string(valid ? "c" : "1c") + std::to_string(i) + "\"";
    return out + "]";
}

// A handler module: the declaration, then the given definitions.
std::string handlers(std::string_view defs, std::string_view call = "") {
    return "import vexamoor\nfrom typing import Annotated, Any, Optional\nimport uuid\n\nfn = vexamoor.function(" +
           std::string(call) + ")\n\n" + std::string(defs);
}

// Built once on first use and shared by both contract tests; runCorpus picks out the cases of its
// own contract, so a case runs only once.
const std::vector<Corpus>& corpus() {
    static const std::vector<Corpus> cases = {
        // Finding the declaration.
        {"a plain declaration", 1, head("name=\"Orders\""), {},
         {R"({"name":"Orders","description":null,"access":"private","run_as":"caller","mcp_exposed":false,)"
          R"("concurrency_limit":4,"timeout_seconds":null,"schedule":null,"credentials":[],"handlers":[]})"}},
        {"import inside a block", 1, "if True:\n    import vexamoor\nfn = vexamoor.function()\n",
         {"declaration_missing -: no top-level vexamoor.function(...) declaration was found"}},
        {"star import", 1, "import vexamoor\nfrom vexamoor import *\nfn = vexamoor.function()\n",
         {"declaration_missing -: no top-level vexamoor.function(...) declaration was found"}},
        {"relative import", 1, "from .vexamoor import function\nfn = function()\n",
         {"declaration_missing -: no top-level vexamoor.function(...) declaration was found"}},
        {"submodule import", 1, "import vexamoor.sdk\nfn = vexamoor.function()\n",
         {"declaration_missing -: no top-level vexamoor.function(...) declaration was found"}},
        {"module rebound", 1, "import vexamoor\nvexamoor = None\nfn = vexamoor.function()\n",
         {"declaration_missing -: no top-level vexamoor.function(...) declaration was found"}},
        {"module rebound in a loop target", 1, "import vexamoor\nfor vexamoor in []:\n    pass\nfn = vexamoor.function()\n",
         {"declaration_missing -: no top-level vexamoor.function(...) declaration was found"}},
        {"module rebound by a nested import", 1,
         "import vexamoor\ntry:\n    import os as vexamoor\nexcept ImportError:\n    pass\nfn = vexamoor.function()\n",
         {"declaration_missing -: no top-level vexamoor.function(...) declaration was found"}},
        {"lambda and comprehension bindings do not count", 1,
         "import vexamoor\nf = lambda vexamoor: vexamoor\nxs = [vexamoor for vexamoor in ()]\nfn = vexamoor.function()\n",
         {}, {R"("name":"fn")"}},
        {"aliased factory rebound by its own declaration", 1,
         "from vexamoor import function as declare\ndeclare = declare(name=\"x\")\n", {}, {R"("name":"x")"}},
        {"aliased module", 1, "import vexamoor as vx\nfn = vx.function()\n", {}, {R"("name":"fn")"}},
        {"annotated declaration", 1, "import vexamoor\nfn: object = vexamoor.function()\n",
         {inv(2, "the vexamoor.function(...) declaration must be a plain assignment without an annotation")}},
        {"two declarations", 1,
         "import vexamoor\n\n\na = vexamoor.function()\n\n\n\n\nb = vexamoor.function()\n",
         {"declaration_duplicate 9: found 2 top-level vexamoor.function(...) declarations; exactly one is allowed per "
          "Function entrypoint"}},
        {"chained assignment", 1, "import vexamoor\na = b = vexamoor.function()\n",
         {inv(2, "the vexamoor.function(...) declaration must assign exactly one plain name")}},
        {"attribute target", 1, "import vexamoor\nx.y = vexamoor.function()\n",
         {inv(2, "the vexamoor.function(...) declaration must assign exactly one plain name")}},
        {"syntax error", 1, "import vexamoor\n\ndef (:\n", {"source_syntax 3: source does not parse as Python"}},
        {"nesting too deep to walk", 1,
         handlers("@fn.get\ndef a() -> " + [] {
             // The return annotation chains 601 ints with "|"; the extractor must report it as one
             // source_syntax finding with no line while the run as a whole still succeeds, as
             // runCorpus asserts.
             std::string u = "int";
             for (int i = 0; i < 600; ++i) u += " | int";
             return u;
         }() + ":\n    ...\n"),
         {"source_syntax -: source does not parse as Python"}},
        {"null byte", 1, std::string("x = 1\0\n", 7), {"source_syntax -: source does not parse as Python"}},

        // Identity.
        {"id under contract 1", 1, head2(""), {invalid3("unknown vexamoor.function(...) keyword \"id\"")}},
        {"no id under contract 2", 2, head(""), {"identity_missing 3: vexamoor.function(...) is missing required id"}},
        {"an id under contract 2", 2, head2(""), {}, {R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","name")"}},
        {"upper-case id", 2, head("id=\"0F8FAD5B-D9CB-469F-A165-70867728950E\""),
         {"identity_invalid 3: Function id must be a canonical lowercase hyphenated UUID"}},
        {"version 9 id", 2, head("id=\"0f8fad5b-d9cb-969f-a165-70867728950e\""),
         {"identity_invalid 3: Function id must be a canonical lowercase hyphenated UUID"}},
        {"computed id", 2, head("id=str(1)"),
         {invalid3("vexamoor.function(...) keyword \"id\" must be a literal string"),
          "identity_missing 3: vexamoor.function(...) is missing required id"}},

        // Keywords.
        {"positional arguments", 1, head("\"a\", \"b\""), {invalid3("vexamoor.function(...) takes keyword arguments only")}},
        {"kwargs expansion", 1, head("**opts"), {invalid3("vexamoor.function(...) does not accept **kwargs expansion")}},
        {"duplicate keyword", 1, head("name=\"a\", name=\"b\""),
         {invalid3("duplicate vexamoor.function(...) keyword \"name\"")}},
        {"non-literal values", 1, head("name=NAME, concurrency_limit=LIMIT"),
         {invalid3("vexamoor.function(...) keyword \"name\" must be a literal string"),
          invalid3("vexamoor.function(...) keyword \"concurrency_limit\" must be a literal value")},
         {}},
        {"name trimmed", 1, head("name=\"  Orders  \""), {}, {R"("name":"Orders")"}},
        {"name of 200 characters", 1, head("name=\" " + std::string(200, 'n') + " \""), {},
         {"\"name\":\"" + std::string(200, 'n') + "\""}},
        {"name of 201 characters", 1, head("name=\"" + std::string(201, 'n') + "\""),
         {invalid3("declared Function name must be a non-blank string of at most 200 characters")}},
        {"blank name", 1, head("name=\"   \""),
         {invalid3("declared Function name must be a non-blank string of at most 200 characters")}},
        {"access key", 1, head("access=\"key\""), {}, {R"("access":"api_key","run_as":"assigned")"}},
        {"auth anonymous", 1, head("auth=\"anonymous\", run_as=\"assigned\""), {}, {R"("access":"public")"}},
        {"anonymous with caller authority", 1, head("access=\"anonymous\", run_as=\"caller\""),
         {invalid3("access \"public\" cannot use caller authority (run_as \"caller\"); public or API-key Functions "
                   "must declare run_as \"assigned\"")}},
        {"access and auth", 1, head("access=\"private\", auth=\"key\""),
         {invalid3("access and auth cannot both be declared")}},
        {"unknown access", 1, head("access=\"open\", run_as=\"assigned\""),
         {invalid3("declared access \"open\" is not one of private, api_key, public, key, anonymous")}},
        {"access not a string", 1, head("access=3"), {invalid3("access/auth must be a literal string or null")}},
        {"unknown authority", 1, head("run_as=\"root\""), {invalid3("declared run_as \"root\" is not one of caller, assigned")}},
        {"mcp on a public Function", 1, head("mcp=True, access=\"public\""),
         {invalid3("mcp=True requires access private")}},
        {"mcp not a boolean", 1, head("mcp=1"), {invalid3("mcp must be a literal boolean")}},
        {"description kept as declared", 1, head("description=\"  Reads orders \""), {},
         {R"("description":"  Reads orders ")"}},
        {"description not a string", 1, head("description=5"), {invalid3("description must be a literal string")}},
        {"description too long", 1, head("description=\"" + std::string(2001, 'd') + "\""),
         {invalid3("description exceeds 2000 characters")}},
        {"concurrency", 1, head("concurrency_limit=100"), {}, {R"("concurrency_limit":100)"}},
        {"concurrency out of range and boolean", 1, head("concurrency_limit=0"),
         {invalid3("concurrency_limit must be an integer from 1 to 100")}},
        {"concurrency boolean", 1, head("concurrency_limit=True"),
         {invalid3("concurrency_limit must be an integer from 1 to 100")}},

        // Timeouts.
        {"timeout integer", 1, head("timeout=90"), {}, {R"("timeout_seconds":90)"}},
        {"timeout digits", 1, head("timeout=\"90\""), {}, {R"("timeout_seconds":90)"}},
        {"timeout hours", 1, head("timeout=\"2h\""), {}, {R"("timeout_seconds":7200)"}},
        {"timeout a day", 1, head("timeout=\"1d\""), {}, {R"("timeout_seconds":86400)"}},
        {"timeout spaced minutes", 1, head("timeout=\" 5 M \""), {}, {R"("timeout_seconds":300)"}},
        {"timeout too short", 1, head("timeout=\"59\""),
         {invalid3("timeout: outside the allowed range 60-86400 seconds")}},
        {"timeout too long", 1, head("timeout=\"2d\""),
         {invalid3("timeout: outside the allowed range 60-86400 seconds")}},
        {"timeout fraction", 1, head("timeout=\"1.5h\""),
         {invalid3("timeout: expected seconds or a duration with s, m, h, or d")}},
        {"timeout float", 1, head("timeout=90.0"), {invalid3("timeout must be literal seconds or a duration string")}},

        // Schedules.
        {"schedule alias", 1, head("schedule=\" @Daily \""), {},
         {R"("schedule":{"expression":"@daily","timezone":"UTC","is_enabled":true})"}},
        {"schedule unknown alias", 1, head("schedule=\"@every 5m\""), {invalid3("schedule uses an unsupported alias")}},
        {"schedule step", 1, head("schedule=\"*/15 *  * * *\""), {}, {R"("expression":"*/15 *  * * *")"}},
        {"schedule names", 1, head("schedule=\"0 9 * jan,JUL Mon-fri\""), {}, {R"("expression":"0 9 * jan,JUL Mon-fri")"}},
        {"schedule hour 24", 1, head("schedule=\"0 24 * * *\""),
         {invalid3("schedule: cron value 24 is outside allowed range 0-23")}},
        {"schedule reversed range", 1, head("schedule=\"0 0 * * 5-1\""),
         {invalid3("schedule: cron range start must be <= end: '5-1'")}},
        {"schedule zero step", 1, head("schedule=\"*/0 * * * *\""), {invalid3("schedule: invalid cron step: '*/0'")}},
        {"schedule bad value", 1, head("schedule=\"x * * * *\""), {invalid3("schedule: invalid cron value: 'x'")}},
        {"schedule empty atom", 1, head("schedule=\"1,,2 * * * *\""),
         {invalid3("schedule: cron field lists cannot contain empty values")}},
        {"schedule four fields", 1, head("schedule=\"* * * *\""),
         {invalid3("schedule: cron expression must have exactly five fields")}},
        {"schedule too long", 1, head("schedule=\"" + std::string(101, '*') + "\""),
         {invalid3("schedule exceeds 100 characters")}},
        {"schedule blank", 1, head("schedule=\"  \""), {invalid3("schedule must be a non-empty literal string")}},

        // Credentials.
        {"credentials", 1, head("credentials=[\"db.main\", \"Api_key-2\"]"), {},
         {R"("credentials":["db.main","Api_key-2"])"}},
        {"credentials repeated", 1, head("credentials=[\"db\", \"db\"]"),
         {invalid3("credential aliases must be valid and unique")}},
        {"credential starting with a digit", 1, head("credentials=[\"1db\"]"),
         {invalid3("credential aliases must be valid and unique")}},
        {"credentials tuple", 1, head("credentials=(\"db\",)"), {invalid3("credentials must be a literal list of strings")}},
        {"65 credentials", 1, head("credentials=" + aliases(65)), {invalid3("credentials may contain at most 64 aliases")}},
        {"64 credentials", 1, head("credentials=" + aliases(64)), {}, {R"("c63"])"}},

        // Handlers.
        {"foreign decorators are ignored", 1,
         handlers("other = object()\n\n@other.get\n@functools.cache\ndef helper(x):\n    return x\n"), {},
         {R"("handlers":[])"}},
        {"bare get and routed post", 1,
         handlers("@fn.get\ndef list_orders() -> list[int]:\n    ...\n\n"
                  "@fn.post(\"/orders\", summary=\"Create\", operation_id=\"create\")\nasync def create(body: dict[str, Any]) -> None:\n    ...\n"),
         {},
         {R"({"kind":"http","name":"list_orders","http_method":"get","http_path":null,"parameters":[],)"
          R"("result":{"kind":"array","source":"list[int]","items":{"kind":"integer","source":"int","items":null,)"
          R"("value":null,"options":null},"value":null,"options":null}})",
          R"({"kind":"http","name":"create","http_method":"post","http_path":"/orders","parameters":[{"name":"body",)"
          R"("required":true,"type":{"kind":"object","source":"dict[str, Any]","items":null,"value":{"kind":"unknown",)"
          R"("source":"Any","items":null,"value":null,"options":null},"options":null}}],"result":{"kind":"null",)"}},
        {"one function, two methods", 1, handlers("@fn.get\n@fn.post\ndef both() -> int:\n    ...\n"), {},
         {R"("http_method":"get")", R"("http_method":"post")"}},
        {"decorator faults", 1,
         handlers("@fn.post(\"\")\ndef a() -> int: ...\n@fn.post(ROUTE)\ndef b() -> int: ...\n"
                  "@fn.post(\"/a\", \"/b\")\ndef c() -> int: ...\n@fn.post(\"/a\", tags=[\"x\"])\ndef d() -> int: ...\n"
                  "@fn.action()\ndef e() -> int: ...\n@fn.schedule\ndef f() -> int: ...\n"),
         {"decorator_invalid 7: decorator \"@fn.post(...)\" takes exactly one literal, non-empty route path string and only "
          "literal string operation_id, summary, or description metadata",
          "decorator_invalid 9: decorator \"@fn.post(...)\" takes exactly one literal, non-empty route path string and only "
          "literal string operation_id, summary, or description metadata",
          "decorator_invalid 11: decorator \"@fn.post(...)\" takes exactly one literal, non-empty route path string and only "
          "literal string operation_id, summary, or description metadata",
          "decorator_invalid 13: decorator \"@fn.post(...)\" takes exactly one literal, non-empty route path string and only "
          "literal string operation_id, summary, or description metadata",
          "decorator_invalid 15: decorator \"@fn.action\" must be used without call parentheses",
          "decorator_unsupported 17: decorator \"@fn.schedule\" is not part of the declaration contract (supported: action, "
          "sync, and the HTTP method decorators get, post, put, patch, delete, head, options)"}},
        {"deliberate handlers that pass", 1,
         handlers("@fn.action\ndef run(payload: dict[str, Any]) -> dict[str, int]:\n    ...\n\n@fn.sync\ndef tick() -> None:\n    ...\n"),
         {}, {R"({"kind":"action","name":"run","http_method":null,"http_path":null,"parameters":[{"name":"payload","required":true)",
              R"({"kind":"sync","name":"tick","http_method":null,"http_path":null,"parameters":[],)"}},
        {"deliberate handler faults", 1,
         handlers("@fn.action\ndef a(payload: dict[str, Any] = {}) -> int: ...\n"
                  "@fn.action\ndef b(order: Order) -> int: ...\n"
                  "@fn.sync\ndef c(x: dict[str, Any], y: dict[str, Any]) -> int: ...\n"
                  "@fn.action\ndef d(*, x: dict[str, Any], y: int) -> int: ...\n"
                  "@fn.action\ndef e(x, /) -> int: ...\n"  // positional-only: no annotation check
                  "@fn.get\ndef f(*args: int, **kw: int) -> int: ...\n"),
         {"handler_signature_unsupported 8: handler \"a\" gives its input parameter \"payload\" a default value; "
          "@fn.action and @fn.sync handlers must declare either no parameter or one required input object",
          "handler_signature_unsupported 10: handler \"b\" input parameter \"order\" must be annotated as dict[str, T]; "
          "the run wire delivers one complete JSON object, never a scalar or arguments by name",
          "handler_signature_unsupported 12: handler \"c\" declares 2 positional parameters; @fn.action and @fn.sync "
          "receive at most one positional input object",
          "handler_signature_unsupported 14: handler \"d\" declares keyword-only parameters \"x\", \"y\"; @fn.action "
          "and @fn.sync receive no keyword arguments",
          "handler_signature_unsupported 16: handler \"e\" uses positional-only parameters; handler parameters must be "
          "zero or one positional-or-keyword parameter",
          "handler_signature_unsupported 18: handler \"f\" uses *args or **kwargs; handler parameters must be explicit "
          "and typed"}},
        {"http parameters and defaults", 1,
         handlers("@fn.get(\"/items/{item_id}\")\ndef item(item_id: int, q: str | None = None, *, page: int = 1) -> dict[str, Any]:\n    ...\n"),
         {},
         {R"("http_path":"/items/{item_id}","parameters":[{"name":"item_id","required":true,"type":{"kind":"integer")",
          R"({"name":"q","required":false,"type":{"kind":"union","source":"str | None","items":null,"value":null,)"
          R"("options":[{"kind":"string","source":"str","items":null,"value":null,"options":null},{"kind":"null",)"
          R"("source":"None","items":null,"value":null,"options":null}]}})",
          R"({"name":"page","required":false,"type":{"kind":"integer")"}},
        {"unannotated handlers", 1, handlers("@fn.get\ndef a(x):\n    ...\n@fn.sync\ndef b():\n    ...\n"),
         {"handler_unannotated 8: handler \"a\" parameter \"x\" has no type annotation",
          "handler_unannotated 8: handler \"a\" has no return type annotation",
          "handler_unannotated 11: handler \"b\" has no return type annotation"}},
        {"type references", 1,
         handlers("@fn.post\ndef t(a: list[int], b: dict[int, str], c: int | str | None, d: \"Order\", e: List[int],"
                  " f: list[A, B], g: dict[str], h: float, i: bool, j: typing.Any) -> Optional[int]:\n    ...\n"),
         {},
         {R"({"name":"a","required":true,"type":{"kind":"array","source":"list[int]","items":{"kind":"integer")",
          R"({"name":"b","required":true,"type":{"kind":"unknown","source":"dict[int, str]","items":null,"value":null,"options":null}})",
          R"("type":{"kind":"union","source":"int | str | None","items":null,"value":null,"options":[{"kind":"integer")",
          R"({"kind":"string","source":"str","items":null,"value":null,"options":null},{"kind":"null")",
          R"({"name":"d","required":true,"type":{"kind":"unknown","source":"'Order'",)",
          R"({"name":"e","required":true,"type":{"kind":"unknown","source":"List[int]",)",
          R"x("type":{"kind":"array","source":"list[A, B]","items":{"kind":"unknown","source":"(A, B)",)x",
          R"({"name":"g","required":true,"type":{"kind":"unknown","source":"dict[str]",)",
          R"("type":{"kind":"number","source":"float")", R"("type":{"kind":"boolean","source":"bool")",
          R"({"name":"j","required":true,"type":{"kind":"unknown","source":"typing.Any",)",
          R"("result":{"kind":"unknown","source":"Optional[int]")"}},

        // The MCP surface.
        {"mcp bodies accepted", 1,
         handlers("@fn.post\ndef a(body: Order) -> int: ...\n@fn.post\ndef b(body: Annotated[Order, Body()]) -> int: ...\n"
                  "@fn.post\ndef c(body: \"Order\") -> int: ...\n@fn.post\ndef d(body: dict[str, Any]) -> int: ...\n"
                  "@fn.action\ndef e(body: dict[str, Any]) -> int: ...\n@fn.sync\ndef f() -> int: ...\n",
                  "mcp=True"),
         {}, {R"("mcp_exposed":true)", R"("name":"a")", R"("name":"b")", R"("name":"c")", R"("name":"d")", R"("name":"f")"}},
        {"mcp bodies refused", 1,
         handlers("class Color(enum.Enum):\n    RED = 1\n\n"
                  "@fn.get\ndef g() -> int: ...\n"
                  "@fn.post\ndef a(body: str) -> int: ...\n@fn.post\ndef b(body: Annotated[str, Body()]) -> int: ...\n"
                  "@fn.post\ndef c(body: \"str\") -> int: ...\n@fn.post\ndef d(body: uuid.UUID) -> int: ...\n"
                  "@fn.post\ndef e(body: list[Order]) -> int: ...\n@fn.post\ndef f(body: Order | None) -> int: ...\n"
                  "@fn.post\ndef h(body: Optional[Order]) -> int: ...\n@fn.post\ndef i(body: Color) -> int: ...\n"
                  "@fn.post\ndef j() -> int: ...\n@fn.post\ndef k(a: Order, b: Order) -> int: ...\n"
                  "@fn.post\ndef l(body: None) -> int: ...\n",
                  "mcp=True"),
         [] {
             Lines want{"mcp_method_unsupported 11: handler \"g\" declares HTTP method \"get\"; mcp=True Functions may "
                        "expose only POST HTTP operations"};
             const std::pair<int, const char*> refused[] = {{13, "a"}, {15, "b"}, {17, "c"}, {19, "d"}, {21, "e"},
                                                            {23, "f"}, {25, "h"}, {27, "i"}, {29, "j"}, {31, "k"},
                                                            {33, "l"}};
             // Every refused POST gets the same message; only the line and the handler name vary.
             for (const auto& [line, name] : refused) {
                 want.push_back("mcp_method_unsupported " + std::to_string(line) + ": handler \"" + name +
                                "\" is a POST operation on an mcp=True function but does not declare exactly one body "
                                "model parameter; mcp=True Functions require a single input object per POST operation");
             }
             return want;
         }()},
        {"findings gathered from the call and the handlers", 2,
         handlers("@fn.get\ndef a() -> int: ...\n", "access=\"open\""),
         {"identity_missing 5: vexamoor.function(...) is missing required id",
          "declaration_invalid 5: declared access \"open\" is not one of private, api_key, public, key, anonymous"}},
        {"non-ASCII text and a lone CR", 1,
         "import vexamoor\r# caf\xc3\xa9\nfn = (vexamoor.function # (not here\n)  (name=\"Caf\xc3\xa9 \xe2\x98\x95\")\n", {},
         {R"("name":"Café ☕")"}},
    };
    return cases;
}

// Runs one contract's share of the corpus through one extractor run.
void runCorpus(int contract) {
    // A Machine whose env map is empty, so discovery through these ports sees no variables at all,
    // unlike Checkout::resolve without a machine.
    Machine m;
    const Ports ports = m.ports();
    // cases and sources are filled in step, so result i is read back against cases[i].
    std::vector<const Corpus*> cases;
    std::vector<extractorSource> sources;
    for (const auto& c : corpus()) {
        if (c.contract != contract) continue;
        cases.push_back(&c);
        sources.push_back({"fn", c.source});
    }
    // One extractor run covers every source of this contract; python312() fails the test when the
    // interpreter variable is unset or names no file.
    auto results = runExtractor(ctx::Context::background(), ports, testing::python312(), "", contract, sources);
    // A failed run ends this contract's test before any case is compared.
    ASSERT_TRUE(results.ok()) << errs::text(results.error());
    for (size_t i = 0; i < cases.size(); ++i) {
        const Corpus& c = *cases[i];
        const extractorResult& r = (*results)[i];
        Lines got;
        for (const auto& f : r.findings) got.push_back(rendered(f));
        // Findings are compared as a whole list, so order and count matter: "computed id" must
        // give its declaration_invalid finding before identity_missing.
        EXPECT_EQ(got, c.findings) << c.name;
        // Fragments are checked only for cases expecting no findings; a case with findings leaves
        // its has list unchecked.
        if (!c.findings.empty()) continue;
        // A missing declaration stops the remaining cases of this contract as well.
        ASSERT_TRUE(r.declaration) << c.name;
        // Fragments are plain substrings of the compact JSON, so they depend on key order, on the
        // absence of spaces and on null fields being written out.
        const std::string json = json::write(json::to_json(*r.declaration));
        for (const auto& fragment : c.has) EXPECT_NE(json.find(fragment), std::string::npos) << c.name << "\n" << json;
    }
}

// Each contract gets its own test and its own extractor run, so a failure under one leaves the
// other's cases reported.
TEST(DeclarationContract, CorpusUnderContract1) { runCorpus(1); }
TEST(DeclarationContract, CorpusUnderContract2) { runCorpus(2); }

// The re-check refuses what a faulty extractor could send, in its order.
TEST(DeclarationContract, ResolverRecheck) {
    // The smallest declaration that passes the re-check: a trimmed name, canonical access and
    // run_as, and concurrency 4 inside 1..100; each case changes one thing from it.
    auto base = [] {
        FunctionDeclaration d;
        d.name = "fn";
        d.access = "private";
        d.run_as = "caller";
        d.concurrency_limit = 4;
        return d;
    };
    // An object type with an unknown value; it passes validateTypeRef and the object-kind rule for
    // deliberate input, so only the change under test can fail.
    const TypeRef object{"object", "dict[str, Any]", {}, TypeRef{"unknown", "Any", {}, {}, {}}, {}};
    // A handler that passes on its own: an http one gets method post, and every one gets a
    // null-kind result so the final result check holds.
    auto handler = [&](std::string kind) {
        FunctionHandler h;
        h.kind = std::move(kind);
        h.name = "h";
        if (h.kind == "http") h.http_method = "post";
        h.result = TypeRef{"null", "None", {}, {}, {}};
        return h;
    };
    struct Case {
        const char* name;
        std::function<void(FunctionDeclaration&)> change;
        std::string want;  // "" passes
    };
    // Cases follow the order of the checks in validateDeclaration and validateHandler, each
    // breaking one rule while every earlier check still holds, so the expected text is that rule's
    // message.
    const Case cases[] = {
        {"valid", [](auto&) {}, ""},
        {"padded name", [](auto& d) { d.name = " fn"; }, "declared name \" fn\" is not a normalized non-blank display name"},
        {"empty name", [](auto& d) { d.name = ""; }, "declared name \"\" is not a normalized non-blank display name"},
        {"200 code points", [](auto& d) { d.name = ""; for (int i = 0; i < 200; ++i) d.name += "\xc3\xa9"; }, ""},
        {"201 code points", [](auto& d) { d.name = std::string(201, 'n'); },
         "declared name \"" + std::string(201, 'n') + "\" is not a normalized non-blank display name"},
        {"id under any contract", [](auto& d) { d.id = std::string(kFunctionId); }, ""},
        {"bad id", [](auto& d) { d.id = "x"; }, "declared id \"x\" is not a canonical UUID"},
        {"access", [](auto& d) { d.access = "key"; }, "declared access \"key\" is not a supported mode"},
        {"run_as", [](auto& d) { d.run_as = "root"; }, "declared run_as \"root\" is not a supported mode"},
        {"public caller passes the re-check", [](auto& d) { d.access = "public"; }, ""},
        {"mcp", [](auto& d) { d.access = "api_key"; d.mcp_exposed = true; }, "mcp_exposed requires private access"},
        {"concurrency", [](auto& d) { d.concurrency_limit = 0; }, "concurrency_limit 0 is outside 1..100"},
        {"timeout", [](auto& d) { d.timeout_seconds = 59; }, "timeout_seconds 59 is outside 60..86400"},
        {"schedule expression", [](auto& d) { d.schedule = FunctionSchedule{"", "UTC", true}; },
         "schedule expression is empty or too long"},
        {"51-character time zone", [](auto& d) { d.schedule = FunctionSchedule{"@daily", std::string(51, 'z'), true}; },
         "schedule timezone is empty or too long"},
        {"65 credentials", [](auto& d) { d.credentials.assign(65, "c"); }, "credentials contains 65 aliases, maximum 64"},
        {"repeated credentials", [](auto& d) { d.credentials = {"a", "a"}; }, "credential aliases must be valid and unique"},
        {"handler kind", [&](auto& d) { d.handlers = {handler("cron")}; }, "handler 0 kind \"cron\" is not supported"},
        {"handler name", [&](auto& d) { d.handlers = {handler("sync")}; d.handlers[0].name = ""; }, "handler 0 has no name"},
        {"method on an action", [&](auto& d) { d.handlers = {handler("action")}; d.handlers[0].http_method = "get"; },
         "handler 0 http_method does not match kind \"action\""},
        {"http without a method", [&](auto& d) { d.handlers = {handler("sync"), handler("http")}; d.handlers[1].http_method.reset(); },
         "handler 1 http_method does not match kind \"http\""},
        {"path on a sync", [&](auto& d) { d.handlers = {handler("sync")}; d.handlers[0].http_path = "/x"; },
         "handler 0 declares http_path for kind \"sync\""},
        {"two deliberate inputs", [&](auto& d) { d.handlers = {handler("action")}; d.handlers[0].parameters.resize(2); },
         "handler 0 deliberate input must have zero or one parameter"},
        {"unnamed parameter", [&](auto& d) { d.handlers = {handler("http")}; d.handlers[0].parameters.resize(1); },
         "handler 0 parameter 0 has no name"},
        {"untyped parameter", [&](auto& d) { d.handlers = {handler("http")}; d.handlers[0].parameters = {{"p", true, {}}}; },
         "handler 0 parameter \"p\": type is null"},
        {"optional deliberate input", [&](auto& d) { d.handlers = {handler("action")}; d.handlers[0].parameters = {{"p", false, object}}; },
         "handler 0 deliberate input parameter \"p\" must be required"},
        {"scalar deliberate input", [&](auto& d) {
             // An integer type passes validateTypeRef, so the failure comes from the object-kind
             // rule for sync input.
             d.handlers = {handler("sync")};
             d.handlers[0].parameters = {{"p", true, TypeRef{"integer", "int", {}, {}, {}}}};
         }, "handler 0 deliberate input parameter \"p\" must be a string-keyed object"},
        {"mcp get", [&](auto& d) { d.mcp_exposed = true; d.handlers = {handler("http")}; d.handlers[0].http_method = "get"; },
         "handler 0 is a non-POST HTTP operation on an mcp_exposed Function"},
        {"mcp bare scalar body", [&](auto& d) {
             // Kind unknown passes the kind test, but the last segment "UUID" is a non-object
             // name, so the body is refused.
             d.mcp_exposed = true;
             d.handlers = {handler("http")};
             d.handlers[0].parameters = {{"b", true, TypeRef{"unknown", "uuid.UUID", {}, {}, {}}}};
         }, "handler 0 is a POST operation on an mcp_exposed Function without exactly one object-shaped body model parameter"},
        {"mcp model body", [&](auto& d) {
             // Same shape with "models.Order": "Order" is not a non-object name, so the body is
             // accepted and the case expects "".
             d.mcp_exposed = true;
             d.handlers = {handler("http")};
             d.handlers[0].parameters = {{"b", true, TypeRef{"unknown", "models.Order", {}, {}, {}}}};
         }, ""},
        {"null result", [&](auto& d) { d.handlers = {handler("sync")}; d.handlers[0].result.reset(); },
         "handler 0 result: type is null"},
    };
    // Each case starts from a fresh base(), so no change carries into the next.
    for (const auto& c : cases) {
        FunctionDeclaration d = base();
        c.change(d);
        auto st = validateDeclaration(&d);
        // A passing status renders as "", which is what a passing case's want holds.
        EXPECT_EQ(errs::text(st.error()), c.want) << c.name;
    }
    // A null declaration is refused before any field is read.
    EXPECT_EQ(errs::text(validateDeclaration(nullptr).error()), "declaration is null");

    // Two handlers, so the parameter flags can mark the second one alone as not a list.
    FunctionDeclaration d = base();
    d.handlers = {handler("sync"), handler("sync")};
    // handlers false fails before any handler is looked at, even though both handlers are valid.
    EXPECT_EQ(errs::text(validateDeclaration(&d, {.handlers = false, .parameters = {}}).error()), "handlers must be a list");
    // Flags are read by handler index: handler 0 is listed, handler 1 is not, so the message names
    // handler 1.
    EXPECT_EQ(errs::text(validateDeclaration(&d, {.handlers = true, .parameters = {true, false}}).error()),
              "handler 1 parameters must be a list");
}

// Shape rules of validateTypeRef on hand-built trees; leaf gives a childless TypeRef of the given
// kind, valid on its own for every kind without children.
TEST(DeclarationContract, TypeReferenceShapes) {
    auto leaf = [](const char* kind) { return TypeRef{kind, "x", {}, {}, {}}; };
    struct Case {
        const char* name;
        TypeRef t;
        std::string want;
    };
    TypeRef arrayWithout = leaf("array");
    TypeRef stringWithOptions = leaf("string");
    stringWithOptions.options = std::vector<TypeRef>{};
    // unionNull has no options and fails, while unionEmpty has an empty list and passes, since
    // only the presence of options is checked, not its length.
    TypeRef unionNull = leaf("union");
    TypeRef unionEmpty = leaf("union");
    unionEmpty.options = std::vector<TypeRef>{};
    // value is set as an object needs, yet items is checked first, and its presence on a non-array
    // fails.
    TypeRef objectWithItems = leaf("object");
    objectWithItems.value = leaf("string");
    objectWithItems.items = leaf("string");
    // The fault is two levels down, in the union's second option; its message comes back with no
    // path added.
    TypeRef nested = leaf("array");
    nested.items = leaf("union");
    nested.items->options = std::vector<TypeRef>{leaf("string"), leaf("tuple")};
    const Case cases[] = {
        {"array without items", arrayWithout, "items does not match kind \"array\""},
        {"string with options", stringWithOptions, "options does not match kind \"string\""},
        {"union with null options", unionNull, "options does not match kind \"union\""},
        {"union with no options", unionEmpty, ""},
        {"object with items", objectWithItems, "items does not match kind \"object\""},
        {"a nested fault comes back unchanged", nested, "type kind \"tuple\" is not supported"},
    };
    for (const auto& c : cases) EXPECT_EQ(errs::text(validateTypeRef(&c.t).error()), c.want) << c.name;
    EXPECT_EQ(errs::text(validateTypeRef(nullptr).error()), "type is null");
}

TEST(DeclarationContract, NonObjectBareReferences) {
    // Bare names and dotted paths match on their last segment; anything with brackets, a pipe, a
    // space or quotes, and the empty string, gives false.
    const std::pair<const char*, bool> cases[] = {
        {"str", true},           {"uuid.UUID", true},     {"datetime.datetime", true}, {"Any", true},
        {"typing.Any", true},    {"Order", false},        {"list[str]", false},        {"str | None", false},
        {"Annotated[str, X]", false}, {"'str'", false},   {"models.Order", false},     {"", false},
    };
    for (const auto& [source, want] : cases) EXPECT_EQ(isNonObjectBareReferenceSource(source), want) << source;
}

}  // namespace
}  // namespace vexamoor::workspacemodel
