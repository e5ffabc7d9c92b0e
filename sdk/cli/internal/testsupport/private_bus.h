// A private D-Bus session bus for tests, started by a script such as the
// keyring tests' private-bus.sh (arguments DIR MODE; it writes the bus
// address to DIR/address once its service answers and stops when its
// standard input closes). While the fixture lives, this process's
// DBUS_SESSION_BUS_ADDRESS points at the bus.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vexamoor::testsupport {

class PrivateBus {
public:
    PrivateBus(const std::string& script, const std::string& mode);
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Whether gnome-keyring and dbus-run-session are installed at all.
    static bool keyring_available();

    bool ok() const { return !address_.empty(); }
    const std::string& address() const { return address_; }
    const std::string& dir() const { return dir_; }
    // The variables a child process needs to reach the same bus and keyring:
    // the bus address and the HOME and XDG_* directories the script used.
    std::vector<std::string> child_environment() const;

    // For a bus that starts its service on demand (the script's MODE
    // "on-demand:..."): whether the bus has started it (and it has not been
    // stopped since); stopping it (SIGTERM, then waiting until the bus names
    // no owner: the next call to the name starts it again), false when none
    // ran or it did not stop within 20 seconds; and holding a start back
    // (while held, a start the bus begins waits).
    bool service_started() const;
    bool stop_service();
    void hold_start(bool held);

private:
    std::string dir_;
    pid_t pid_ = -1;
    int stdin_ = -1;
    std::string address_, saved_;
    bool had_ = false;
};

}  // namespace vexamoor::testsupport
