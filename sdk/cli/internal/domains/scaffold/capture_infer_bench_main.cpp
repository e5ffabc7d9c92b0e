// Times query capture's parameter typing over a generated SQL text: 50
// placeholders that only their names can type, each in a comparison and a
// condition that fail only after reading the whole text, padded with filler
// clauses to the asked size.
//   capture_infer_bench BYTES
// prints the best of five runs in milliseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "domains/scaffold/capture.h"

int main(int argc, char** argv) {
    const size_t bytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
    std::string sql = "SELECT o.id\nFROM orders o\nWHERE o.total > 10\n";
    for (int i = 0; i < 50; ++i) {
        const std::string p = "$c" + std::to_string(i) + "_id";
        sql += "  AND o.c" + std::to_string(i) + " = " + p + " AND " + p + " IS NOT NULL\n";
    }
    const std::string filler =
        "  -- filler: 'quoted' $not_a_param\n  AND o.region IN (SELECT r FROM t /* comment */ WHERE t.k = 'x')\n";
    while (sql.size() < bytes) sql += filler;
    double best = 1e300;
    for (int run = 0; run < 5; ++run) {
        const auto start = std::chrono::steady_clock::now();
        auto typed = vexamoor::scaffold::captureParameters(sql, {}, {});
        const auto end = std::chrono::steady_clock::now();
        if (!typed.ok() || typed->parameters.size() != 50) {
            std::fprintf(stderr, "capture_infer_bench: typing failed\n");
            return 1;
        }
        best = std::min(best, std::chrono::duration<double, std::milli>(end - start).count());
    }
    std::printf("%.2f\n", best);
    return 0;
}
