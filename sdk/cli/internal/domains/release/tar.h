// A reader of gzip-compressed tar archives (ustar, GNU and pax forms), entry
// by entry, over zlib. Pax extended headers and GNU long names are consumed
// and applied to the entry that follows; they are never entries themselves.
// The caller sees each entry's declared size before any of its data is read,
// so it can refuse an entry without reading it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "errs/result.h"

namespace vexamoor::release {

struct TarEntry {
    std::string Name;
    // '0' regular, '5' directory, '2' symbolic link, '1' hard link, ...; an
    // old NUL flag reads as '0', or as '5' on a name ending in "/".
    char Type = '0';
    int64_t Size = 0;      // declared size of the data
    uint32_t Mode = 0;     // permission bits as declared
    std::string Linkname;  // target of a link
    bool Regular() const { return Type == '0'; }
    // The name less one trailing "/".
    std::string BareName() const {
        return !Name.empty() && Name.back() == '/' ? Name.substr(0, Name.size() - 1) : Name;
    }
};

// Where compressed bytes come from: fills up to n bytes, 0 at the end.
using ByteSource = std::function<errs::Result<size_t>(char* buf, size_t n)>;

class TarReader {
public:
    // Reads from compressed bytes held in memory (which must outlive the reader).
    explicit TarReader(std::string_view gz);
    explicit TarReader(std::string&& gz) = delete;  // would not outlive the reader
    explicit TarReader(ByteSource source);
    ~TarReader();
    TarReader(const TarReader&) = delete;
    TarReader& operator=(const TarReader&) = delete;

    // Checks the gzip header; the first call of Next does it too.
    errs::Status Open();
    // The next entry, skipping what is left of the current one's data; none at
    // the end of the archive.
    errs::Result<std::optional<TarEntry>> Next();
    // Up to n bytes of the current entry's data; 0 at its end. A stream that
    // ends inside the data fails with "unexpected EOF".
    errs::Result<size_t> Read(char* buf, size_t n);
    // The rest of the current entry's data, failing once more than limit
    // bytes would be read (nothing beyond limit + 1 is held).
    errs::Result<std::string> ReadAll(int64_t limit);

    struct Stream;

private:
    errs::Status skip_data();
    errs::Status read_block(char* block, bool* at_end);
    errs::Result<std::string> read_special(int64_t size);

    std::unique_ptr<Stream> s_;
    int64_t remaining_ = 0;  // data bytes of the current entry not yet read
    int64_t padding_ = 0;    // zero bytes after them up to the block boundary
    bool done_ = false;
};

}  // namespace vexamoor::release
