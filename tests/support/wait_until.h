// Polls a condition until it holds or the time runs out: the failure guard of
// tests that wait for another thread or process. True when it held.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

inline bool wait_until(const std::function<bool()>& done, double seconds = 10.0, int poll_ms = 5)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
    }
    return true;
}
