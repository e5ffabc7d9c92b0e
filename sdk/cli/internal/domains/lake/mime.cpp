// Content types of uploads by file extension: a fixed table of common web and
// data formats. An entry may carry parameters (a character set); uploads send
// the bare media type. Names the table does not know upload as
// application/octet-stream.
#include <algorithm>
#include <array>
#include <string_view>

#include "domains/lake/lake.h"
#include "text/casefold.h"
#include "text/text.h"

namespace vexamoor::lake {
namespace {

struct MimeEntry {
    std::string_view extension;  // lower case, with the dot
    std::string_view type;
};

// Sorted by extension.
constexpr std::array kMimeTypes = std::to_array<MimeEntry>({
    {".arrow", "application/vnd.apache.arrow.file"},
    {".avif", "image/avif"},
    {".avro", "application/avro"},
    {".bz2", "application/x-bzip2"},
    {".css", "text/css; charset=utf-8"},
    {".csv", "text/csv; charset=utf-8"},
    {".gif", "image/gif"},
    {".gz", "application/gzip"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".ipynb", "application/x-ipynb+json"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".jsonl", "application/jsonl"},
    {".md", "text/markdown; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".ndjson", "application/x-ndjson"},
    {".orc", "application/vnd.apache.orc"},
    {".parquet", "application/vnd.apache.parquet"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".py", "text/x-python; charset=utf-8"},
    {".sql", "application/sql"},
    {".svg", "image/svg+xml"},
    {".tar", "application/x-tar"},
    {".tsv", "text/tab-separated-values; charset=utf-8"},
    {".txt", "text/plain; charset=utf-8"},
    {".wasm", "application/wasm"},
    {".webp", "image/webp"},
    {".xls", "application/vnd.ms-excel"},
    {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {".xml", "text/xml; charset=utf-8"},
    {".yaml", "application/yaml"},
    {".yml", "application/yaml"},
    {".zip", "application/zip"},
    {".zst", "application/zstd"},
});

constexpr bool sorted_table() {
    for (size_t i = 1; i < kMimeTypes.size(); ++i) {
        if (!(kMimeTypes[i - 1].extension < kMimeTypes[i].extension)) return false;
    }
    return true;
}
static_assert(sorted_table(), "the MIME table is looked up by binary search");

bool token_char(char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(ch) != std::string_view::npos;
}

bool token(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), token_char); }

// "type/subtype" in lower case without parameters, or the text as found when
// it is not a media type.
std::string bare_media_type(std::string_view found) {
    const std::string media = text::ascii_lower(text::trim_space(found.substr(0, found.find(';'))));
    const auto slash = media.find('/');
    if (slash == std::string::npos || !token(std::string_view(media).substr(0, slash)) ||
        !token(std::string_view(media).substr(slash + 1))) {
        return std::string(found);
    }
    return media;
}

}  // namespace

std::string content_type_for(const std::string& filename) {
    const auto dot = filename.rfind('.');
    if (dot != std::string::npos) {
        const std::string ext = text::lower(std::string_view(filename).substr(dot));
        const auto it = std::lower_bound(kMimeTypes.begin(), kMimeTypes.end(), std::string_view(ext),
                                         [](const MimeEntry& e, std::string_view x) { return e.extension < x; });
        if (it != kMimeTypes.end() && it->extension == ext) return bare_media_type(it->type);
    }
    return "application/octet-stream";
}

}  // namespace vexamoor::lake
