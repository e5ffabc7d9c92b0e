// The fake platform as a program for end-to-end runs of the executable:
//   vexamoor-fake-platform [SEED.json]
// prints its base URL on the first line of standard output and serves until
// it receives SIGTERM or SIGINT.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <unistd.h>

#include "testsupport/fakeplatform/fake_platform.h"

int main(int argc, char** argv) {
    vexamoor::testsupport::FakePlatform platform;
    if (argc > 1) {
        std::ifstream in(argv[1]);
        std::stringstream text;
        text << in.rdbuf();
        std::string error;
        if (!in || !platform.seed(text.str(), &error)) {
            std::cerr << "vexamoor-fake-platform: cannot read seed " << argv[1] << ": " << error << "\n";
            return 2;
        }
    }
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::cout << platform.url() << std::endl;
    int sig = 0;
    sigwait(&set, &sig);
    return 0;
}
