// For test children forked without exec. Such a child inherits every open
// descriptor of the test process, including those that another thread opened
// (a lock file that an abandoned wait still queues on, a socket of a test
// server), and with them the locks and peers they hold: a child that keeps a
// lock file's descriptor keeps its lock, even after the parent closed its own
// copy. A child therefore closes what it did not open before it does anything
// else.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <initializer_list>
#include <vector>

namespace vexamoor::testsupport {

// Closes every descriptor above standard error except those in `keep`. Only
// system calls: it runs between fork and whatever the child does next.
inline void close_inherited_descriptors(std::initializer_list<int> keep = {}) {
    std::vector<int> kept(keep);  // allocated in the child; glibc's fork leaves malloc usable
    std::sort(kept.begin(), kept.end());
    const auto close_between = [](unsigned first, unsigned last) {
        if (first > last) return;
        if (::close_range(first, last, 0) == 0) return;
        const long max = ::sysconf(_SC_OPEN_MAX);
        for (long fd = first; fd <= long(last) && fd < (max > 0 ? max : 65536); ++fd) ::close(int(fd));
    };
    unsigned next = 3;
    for (int fd : kept) {
        if (fd < int(next)) continue;
        close_between(next, unsigned(fd) - 1);
        next = unsigned(fd) + 1;
    }
    close_between(next, UINT_MAX);
}

}  // namespace vexamoor::testsupport
