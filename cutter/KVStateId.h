#pragma once

// A state of a driver's machine: its name, which the machine reports on entering it, and the
// fixed event number that leads into it (in the user range, never taken from registerEventType).
// Drivers declare their states once with KV_STATE and use them to add states and transitions and
// to post the machine into a state.
struct KVStateId
{
    const char* name = nullptr;
    int event = 0;

    // The empty id names no state.
    constexpr bool isValid() const { return name != nullptr && event != 0; }
};

#define KV_STATE(state, number)                                                                                        \
    inline constexpr KVStateId state                                                                                   \
    {                                                                                                                  \
#state, number                                                                                                 \
    }
