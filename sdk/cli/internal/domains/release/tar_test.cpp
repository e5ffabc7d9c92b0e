// The tar reader: entry forms, declared sizes seen before data, read limits,
// skipped data, concatenated members, broken streams and a missing end marker.
#include "domains/release/tar.h"

#include <gtest/gtest.h>

#include <vector>

#include "domains/release/release_testing.h"

namespace vexamoor::release {
namespace {

using testutil::TarBuilder;

struct Read {
    std::string name;
    char type;
    int64_t size;
    std::string data;
    std::string link;
};

// Every entry with its data, or the first error's text.
std::pair<std::vector<Read>, std::string> read_all(std::string_view gz) {
    TarReader r(gz);
    std::vector<Read> out;
    while (true) {
        auto next = r.Next();
        if (!next.ok()) return {out, errs::text(next.error())};
        if (!next->has_value()) return {out, ""};
        const TarEntry& e = **next;
        auto data = r.ReadAll(1 << 20);
        if (!data.ok()) return {out, errs::text(data.error())};
        out.push_back({e.Name, e.Type, e.Size, *data, e.Linkname});
    }
}

TEST(TarReader, EntryForms) {
    const std::string long_name = "licenses/" + std::string(120, 'n') + "/LICENSE";
    TarBuilder t;
    t.add("plain", "one")
        .add_with_prefix("licenses/pkg", "COPYING", "two")
        .add_long_name(long_name, "three")
        .add_pax({{"path", "licenses/pax/" + std::string(150, 'p')}}, "short", "four")
        .add("dir/", "", '5')
        .add("link", "", '2', "target")
        .add("empty", "");
    auto [entries, err] = read_all(t.gz());
    ASSERT_EQ(err, "");
    // The GNU long-name record and the pax header are consumed, never entries.
    ASSERT_EQ(entries.size(), 7u);
    EXPECT_EQ(entries[0].name, "plain");
    EXPECT_EQ(entries[0].data, "one");
    EXPECT_EQ(entries[1].name, "licenses/pkg/COPYING");
    EXPECT_EQ(entries[1].data, "two");
    EXPECT_EQ(entries[2].name, long_name);
    EXPECT_EQ(entries[2].data, "three");
    EXPECT_EQ(entries[3].name, "licenses/pax/" + std::string(150, 'p'));
    EXPECT_EQ(entries[3].data, "four");
    EXPECT_EQ(entries[4].type, '5');
    EXPECT_EQ(entries[5].type, '2');
    EXPECT_EQ(entries[5].link, "target");
    EXPECT_EQ(entries[6].size, 0);
}

TEST(TarReader, DeclaredSizeIsSeenBeforeAnyData) {
    // A header declaring 257 MiB with nothing after it: the entry and its size
    // are reported, and only reading the data fails.
    TarBuilder t;
    t.header_only("vexamoor", 257LL << 20);
    const std::string gz = t.gz();
    TarReader r(gz);
    auto next = r.Next();
    ASSERT_TRUE(next.ok()) << errs::text(next.error());
    ASSERT_TRUE(next->has_value());
    EXPECT_EQ((*next)->Size, 257LL << 20);
    auto data = r.ReadAll(256LL << 20);
    ASSERT_FALSE(data.ok());
    EXPECT_EQ(errs::text(data.error()), "unexpected EOF");
}

TEST(TarReader, ReadAllStopsAtItsLimit) {
    TarBuilder t;
    t.add("big", std::string(5000, 'x'));
    const std::string gz = t.gz();
    TarReader r(gz);
    ASSERT_TRUE(r.Next().ok());
    auto data = r.ReadAll(4999);
    ASSERT_FALSE(data.ok());
    EXPECT_EQ(errs::text(data.error()), "entry exceeds the read limit");
}

TEST(TarReader, SkipsUnreadDataAndReadsConcatenatedMembers) {
    TarBuilder first;
    first.add("a", std::string(3000, 'a'));
    TarBuilder second;
    second.add("b", "bee");
    // Two gzip members: the first holds an archive without its end marker.
    const std::string gz = testsupport::gzip(first.raw()) + second.gz();
    TarReader r(gz);
    auto a = r.Next();
    ASSERT_TRUE(a.ok() && a->has_value());
    auto b = r.Next();  // a's data is skipped unread
    ASSERT_TRUE(b.ok() && b->has_value()) << (b.ok() ? "" : errs::text(b.error()));
    EXPECT_EQ((*b)->Name, "b");
    EXPECT_EQ(*r.ReadAll(100), "bee");
    auto end = r.Next();
    ASSERT_TRUE(end.ok());
    EXPECT_FALSE(end->has_value());
}

TEST(TarReader, BrokenStreams) {
    TarBuilder good;
    good.add("a", std::string(2000, 'a')).add("b", "b");
    const std::string gz = good.gz();
    std::string bad_checksum = good.tar();
    bad_checksum[0] = 'z';
    TarBuilder huge_pax;
    huge_pax.header_only("PaxHeaders/x", 2 << 20, 'x');
    // A declared size whose padding to a whole block passes the largest
    // number; the next entry would be found by skipping it.
    TarBuilder unskippable;
    unskippable.add_pax({{"size", "9223372036854775799"}}, "big", "").add("after", "x");
    struct Case {
        const char* name;
        std::string gz;
        const char* error;
    };
    const Case cases[] = {
        {"not gzip", "plain bytes", "gzip: invalid header"},
        {"empty", "", "gzip: invalid header"},
        {"truncated gzip", gz.substr(0, gz.size() / 2), "unexpected EOF"},
        {"corrupt deflate data", gz.substr(0, 10) + std::string(50, '\xff'), "gzip: invalid block type"},
        {"cut inside a header", testsupport::gzip(good.raw().substr(0, 700)), "unexpected EOF"},
        {"cut inside data", testsupport::gzip(good.raw().substr(0, 1000)), "unexpected EOF"},
        {"checksum mismatch", testsupport::gzip(bad_checksum), "archive/tar: invalid tar header: checksum mismatch"},
        {"pax header over its bound", huge_pax.gz(), "archive/tar: invalid tar header: extended header too large"},
        {"size beyond counting", unskippable.gz(), "archive/tar: invalid tar header: invalid size field"},
    };
    for (const auto& c : cases) {
        auto [entries, err] = read_all(c.gz);
        EXPECT_EQ(err, c.error) << c.name;
    }
}

TEST(TarReader, EndOfArchiveWithoutMarkerIsClean) {
    TarBuilder t;
    t.add("a", "x");
    auto [entries, err] = read_all(testsupport::gzip(t.raw()));
    EXPECT_EQ(err, "");
    EXPECT_EQ(entries.size(), 1u);
}

}  // namespace
}  // namespace vexamoor::release
