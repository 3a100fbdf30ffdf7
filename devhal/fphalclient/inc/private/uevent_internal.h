// The listener's parser and its socket, for the interrupt tests' catcher.
#pragma once
#include <cstdint>

// One parsed kernel event. The texts point into the message or at "",
// never null.
struct uevent {
    const char* fp_event;
    const char* action;
    const char* path;
    const char* subsystem;
    const char* firmware;
    std::int32_t major;
    std::int32_t minor;
};

// Fills ev from msg, a run of NUL-terminated strings ended by an empty one.
// 1 when the event's fingerprint name equals filter, else 0.
int parse_event(const char* msg, struct uevent* ev, const char* filter);

// Creates the process's uevent socket unless it exists (in_timeout as for
// tx_uevent_handle). 0, or -1 when it cannot be opened.
int uevent_socket_open(int in_timeout);
// The socket descriptor; below 1 while there is none.
int uevent_socket_fd();
