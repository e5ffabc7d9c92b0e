// Leaf records and their binding to the command tree: the one shape every
// command group follows.
//
// How to add (or convert) a command group `foo`
// ----------------------------------------------
// Everything for the group lives in command/foo_commands.{h,cpp} plus one
// line per leaf in command/leaf_ids.h; tree.cpp only places the Leaf objects
// in the tree (its Node entries name them; tree.h declares every one from
// leaf_ids.h). command/lakehouse_commands.* is the worked example; shared
// help texts and flag sets (kPaging50, kYesConfirm, kWs...) are in
// command/tree_tables.h.
//
// 1. leaf_ids.h: one X(FooList, "fooListCommand") line per leaf record. This
//    declares `extern const Leaf kFooList;` (a new route also needs its Node
//    in tree.cpp).
// 2. foo_commands.h: one record per leaf, named after the route with the
//    suffix Command. Its members are the leaf's positional arguments, then its
//    flags, in the order the Arg and Flag tables declare them, each with the
//    tree's default:
//        struct fooListCommand { bool all = false; std::int64_t page = 1; };
//    Member types follow the flag kinds: kBool -> bool, kInt -> int64_t,
//    kList -> std::vector<std::string>, kOptText -> std::optional<std::string>
//    (absent means not given), other text kinds -> std::string (or
//    std::optional<std::string> when "not given" must differ from empty).
//    Beside it, the binding of each member to its tree entry:
//        inline constexpr std::array kFooListFields{
//            field("all", &fooListCommand::all), field("page", &fooListCommand::page)};
//    (a leaf without arguments or flags: std::array<Field<fooCommand>, 0>{}),
//    and the run function, which takes the run context, the services it
//    needs (by reference, looked up by type in Services: add a bound_service
//    overload in application.h for a new one; by pointer, null when absent,
//    for one that only some of its command lines use; `const ParseContext&`
//    only for the --all rule) and the record by value:
//        errs::Status run_foo_list(RuntimeContext&, foo::Service&, fooListCommand);
// 3. foo_commands.cpp: the group's Arg and Flag tables and the Leaf objects,
//    made by make_leaf, which checks at compile time that the fields name
//    exactly the leaf's arguments and flags, in order, with matching types (a
//    misspelt name does not compile):
//        constexpr Leaf kFooList = make_leaf<kFooListFields, run_foo_list>(
//            {LeafId::kFooList, "fooListCommand", {}, kFooListFlags, kWs});
//    Facts about a leaf are its scope bits (tree.h: kWorkspaceScoped,
//    kAggregateList, kWorkspaceRequired, kOperationTimeout,
//    kDownloadDestination...), never `route == "..."` checks; add a bit when
//    a new fact holds for every spelling of a leaf. A leaf that can answer
//    some command lines without the wired services says which with
//    unwired_when. Then the run functions:
//    local checks, one service call, rows, rendering. A leaf whose services
//    are missing from Services answers exit status 9.
// 4. foo_commands_test.cpp, two tables (see lakehouse_commands_test.cpp):
//    argv -> record (parse_line and describe<kFooListFields> from
//    command/leaf_testing.h: defaults, optionals, both grammars, refused
//    flags), and record -> run (LeafRun) against the real domain Service over
//    a recording fake of its platform API and Workspace selector: rows,
//    mutation texts, prompts, exit codes, and the calls that reached the
//    platform in order.
// 5. tree.cpp: remove the leaves' old Arg/Flag/Leaf definitions; the Node
//    entries stay as they are. Remove the records from the "still
//    unavailable" list of tree_test.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "command/application.h"
#include "command/leaves.h"
#include "command/parser.h"
#include "command/tree.h"
#include "errs/result.h"

namespace vexamoor::command {

// One member of a leaf record bound to the argument or flag of that name.
// Exactly one member pointer is set, and apply fills that member from a parse.
template <class R>
struct Field {
    using record_type = R;
    std::string_view name;
    bool R::*boolean = nullptr;
    std::int64_t R::*integer = nullptr;
    std::string R::*text = nullptr;
    std::optional<std::string> R::*optional = nullptr;
    std::vector<std::string> R::*list = nullptr;
    void (*apply)(R& record, const Field& self, const ParseContext& pc) = nullptr;
};

namespace leafdetail {

// One filler per member type, so that a record is only ever written through
// members of its own types.
template <class R>
void apply_boolean(R& r, const Field<R>& f, const ParseContext& pc) {
    r.*f.boolean = pc.boolean(f.name);
}
template <class R>
void apply_integer(R& r, const Field<R>& f, const ParseContext& pc) {
    r.*f.integer = pc.integer(f.name);
}
template <class R>
void apply_text(R& r, const Field<R>& f, const ParseContext& pc) {
    r.*f.text = pc.text(f.name);
}
// Absent unless a value is present (given, from the environment, or a default).
template <class R>
void apply_optional(R& r, const Field<R>& f, const ParseContext& pc) {
    const Value* v = pc.arg(f.name);
    if (v == nullptr) v = pc.flag(f.name);
    if (v != nullptr && v->set) r.*f.optional = v->text;
}
template <class R>
void apply_list(R& r, const Field<R>& f, const ParseContext& pc) {
    r.*f.list = pc.list(f.name);
}

}  // namespace leafdetail

template <class R>
constexpr Field<R> field(std::string_view name, bool R::*m) {
    return {.name = name, .boolean = m, .apply = &leafdetail::apply_boolean<R>};
}
template <class R>
constexpr Field<R> field(std::string_view name, std::int64_t R::*m) {
    return {.name = name, .integer = m, .apply = &leafdetail::apply_integer<R>};
}
template <class R>
constexpr Field<R> field(std::string_view name, std::string R::*m) {
    return {.name = name, .text = m, .apply = &leafdetail::apply_text<R>};
}
template <class R>
constexpr Field<R> field(std::string_view name, std::optional<std::string> R::*m) {
    return {.name = name, .optional = m, .apply = &leafdetail::apply_optional<R>};
}
template <class R>
constexpr Field<R> field(std::string_view name, std::vector<std::string> R::*m) {
    return {.name = name, .list = m, .apply = &leafdetail::apply_list<R>};
}

namespace leafdetail {

// Called only when a binding is wrong: being non-constexpr, a call in a
// constant evaluation stops the build and names the problem.
void field_does_not_name_the_leafs_next_argument_or_flag();
void field_type_does_not_match_the_flag_kind();
void leaf_declares_an_argument_or_flag_without_a_field();

constexpr bool text_kind(Kind k) {
    return k == Kind::kText || k == Kind::kOptText || k == Kind::kUuid || k == Kind::kPath ||
           k == Kind::kExistingDir;
}

template <class R>
constexpr bool type_matches(const Field<R>& f, Kind k) {
    if (f.boolean) return k == Kind::kBool;
    if (f.integer) return k == Kind::kInt;
    if (f.text) return text_kind(k) && k != Kind::kOptText;
    if (f.optional) return text_kind(k);
    if (f.list) return k == Kind::kList;
    return false;
}

template <class R>
constexpr bool check(std::span<const Field<R>> fields, std::span<const Arg> args, std::span<const Flag> flags) {
    std::size_t i = 0;
    for (const Arg& a : args) {
        if (i >= fields.size()) leaf_declares_an_argument_or_flag_without_a_field();
        if (fields[i].name != a.name) field_does_not_name_the_leafs_next_argument_or_flag();
        if (!type_matches(fields[i], a.kind)) field_type_does_not_match_the_flag_kind();
        ++i;
    }
    for (const Flag& f : flags) {
        if (i >= fields.size()) leaf_declares_an_argument_or_flag_without_a_field();
        if (fields[i].name != f.name) field_does_not_name_the_leafs_next_argument_or_flag();
        if (!type_matches(fields[i], f.kind)) field_type_does_not_match_the_flag_kind();
        ++i;
    }
    if (i != fields.size()) field_does_not_name_the_leafs_next_argument_or_flag();
    return true;
}

template <class F>
struct run_traits;
template <class... P>
struct run_traits<errs::Status (*)(RuntimeContext&, P...)> {
    using params = std::tuple<P...>;  // the services, then the record
};

// A run function parameter: a reference to the parse or to a service the
// leaf cannot run without, or a pointer to a service it may run without (the
// pointer is then null).
template <class P>
using slot_t = std::conditional_t<std::is_pointer_v<P>, P, std::remove_reference_t<P>*>;

// What a run function parameter of type P is bound to: the parse itself, or
// the service of that type (null when the wiring did not build it).
template <class P>
slot_t<P> bound(const Services& services, const ParseContext& pc) {
    using T = std::remove_cvref_t<std::remove_pointer_t<P>>;
    if constexpr (std::is_same_v<T, ParseContext>) {
        return &pc;
    } else {
        return bound_service(services, std::type_identity<T>{});
    }
}

template <class P>
bool missing(slot_t<P> slot) {
    return !std::is_pointer_v<P> && slot == nullptr;
}

template <class P>
decltype(auto) argument(slot_t<P> slot) {
    if constexpr (std::is_pointer_v<P>) {
        return slot;
    } else {
        return *slot;
    }
}

template <auto Run, class R, std::size_t... I>
errs::Status call(RuntimeContext& rt, const Services& services, const ParseContext& pc, R record,
                  std::index_sequence<I...>) {
    using P = typename run_traits<decltype(Run)>::params;
    std::tuple<slot_t<std::tuple_element_t<I, P>>...> found{bound<std::tuple_element_t<I, P>>(services, pc)...};
    if ((missing<std::tuple_element_t<I, P>>(std::get<I>(found)) || ...)) return not_available(pc);
    return Run(rt, argument<std::tuple_element_t<I, P>>(std::get<I>(found))..., std::move(record));
}

}  // namespace leafdetail

// The record that the fields describe, filled from a parse. Arguments are
// read before flags of the same name; absent values keep the tree's default
// as the parser bound it (or empty, false, 0 and nullopt).
template <class R>
R decode(std::span<const Field<R>> fields, const ParseContext& pc) {
    R r{};
    for (const Field<R>& f : fields) f.apply(r, f, pc);
    return r;
}

// The record type that a field table binds.
template <const auto& Fields>
using record_of = typename std::remove_cvref_t<decltype(Fields)>::value_type::record_type;

// The run function of a leaf: decodes its record and calls Run with the
// services it names, or answers exit status 9 when one is missing.
template <const auto& Fields, auto Run>
errs::Status run_bound(RuntimeContext& rt, const Services& services, const ParseContext& pc) {
    using P = typename leafdetail::run_traits<decltype(Run)>::params;
    constexpr std::size_t services_count = std::tuple_size_v<P> - 1;
    return leafdetail::call<Run>(rt, services, pc, decode<record_of<Fields>>(Fields, pc),
                                 std::make_index_sequence<services_count>{});
}

// A Leaf whose run operation is Run over the record that Fields binds. Fails
// to compile when the fields do not name the leaf's arguments and flags in
// order with matching types, or when Run does not take that record.
template <const auto& Fields, auto Run>
consteval Leaf make_leaf(Leaf leaf) {
    using P = typename leafdetail::run_traits<decltype(Run)>::params;
    static_assert(std::is_same_v<std::tuple_element_t<std::tuple_size_v<P> - 1, P>, record_of<Fields>>,
                  "the run function must take the bound record by value, last");
    leafdetail::check<record_of<Fields>>(Fields, leaf.args, leaf.flags);
    leaf.run = &run_bound<Fields, Run>;
    return leaf;
}

// The leaf, whose command lines for which test holds run before the wiring
// builds the services (Services::complete).
consteval Leaf unwired_when(Leaf leaf, UnwiredTest test) {
    leaf.unwired = test;
    return leaf;
}

// For leaves that always run so.
inline bool always_unwired(const ParseContext&) { return true; }

}  // namespace vexamoor::command
