// What the dev command hands the development loop: one record of parsed
// flags and where the loop's lines go.
#pragma once

#include <chrono>
#include <string>

#include "iox/io.h"

namespace vexamoor::dev {

// The watcher's period when none is given.
inline constexpr std::chrono::milliseconds kDefaultPollInterval{700};
// The loopback address the loop listens on by default.
inline constexpr const char* kDefaultDevHost = "127.0.0.1";
// The first stable App port when the loop listens beyond loopback.
inline constexpr int kRemoteAppPortBase = 4301;

struct Options {
    std::string Directory;  // where the Workspace root search starts; empty: the working directory
    std::string Profile;
    std::string Lakehouse;  // default Lakehouse reference
    std::string Host;       // interface address or host name; empty: 127.0.0.1
    int Port = 0;           // broker and Studio port; 0: ephemeral
    int AppPortBase = 0;    // first stable App port; 0: an ephemeral port per App
    std::chrono::milliseconds PollInterval{0};  // not positive: 700 ms
    bool OpenBrowser = false;
    bool NoFunctions = false;
    bool Managed = false;
    iox::Writer* Output = nullptr;  // null: the lines are discarded
};

}  // namespace vexamoor::dev
