#pragma once

// Where a window's thread stands: with ZQ_DAMAGE_TABLE_STALLS=1, a watcher thread interrupts the
// window's thread every 30 ms while its event loop has not turned for 100 ms, and the stacks it
// stood in are printed after each cell ("STALL-STACK xN", most frequent first). For finding what
// holds a window, not a check.

#include <QString>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <execinfo.h>
#include <map>
#include <pthread.h>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Present in the sanitizers' runtime only.
extern "C" __attribute__((weak)) void __sanitizer_symbolize_pc(void* pc, const char* fmt, char* out, size_t size);

namespace stall_sampler {

struct Sample
{
    void* pcs[48];
    int depth;
};
inline constexpr int kSamples = 512;
inline Sample g_samples[kSamples];
inline std::atomic<int> g_count{0};
inline std::atomic<long long> g_lastTurnNs{0};
inline std::atomic<bool> g_printing{false}; // the printing itself is not sampled
inline pthread_t g_window;

inline long long now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline void on_signal(int)
{
    const int i = g_count.load();
    if (i >= kSamples)
        return;
    g_samples[i].depth = backtrace(g_samples[i].pcs, 48);
    g_count.store(i + 1);
}

// Called on the window's thread; does nothing unless asked for.
inline void start()
{
    static bool started = false;
    if (started || qEnvironmentVariable("ZQ_DAMAGE_TABLE_STALLS") != QLatin1String("1"))
        return;
    started = true;
    g_window = pthread_self();
    void* warm[4];
    backtrace(warm, 4); // loads what backtrace() needs before a signal handler calls it
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sa.sa_flags = SA_RESTART;
    sigaction(SIGUSR2, &sa, nullptr);
    g_lastTurnNs = now_ns();
    std::thread([] {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            if (!g_printing.load() && now_ns() - g_lastTurnNs.load() > 100'000'000)
                pthread_kill(g_window, SIGUSR2);
        }
    }).detach();
}

inline void turn()
{
    g_lastTurnNs = now_ns();
}

// Prints the stacks sampled since the last call (on the window's thread).
inline void dump(const char* cell)
{
    const int n = std::min(g_count.exchange(0), kSamples);
    if (n == 0)
        return;
    g_printing = true;
    std::map<std::string, int> stacks;
    for (int i = 0; i < n; ++i) {
        std::string text;
        for (int f = 2; f < g_samples[i].depth; ++f) {
            char line[512];
            if (__sanitizer_symbolize_pc)
                __sanitizer_symbolize_pc(g_samples[i].pcs[f], "%F %L", line, sizeof line);
            else
                std::snprintf(line, sizeof line, "%p", g_samples[i].pcs[f]);
            text += std::string("   | ") + line + "\n";
            if (std::strstr(line, "TestDamageTable") || std::strstr(line, "damage_table::"))
                break;
        }
        ++stacks[text];
    }
    std::vector<std::pair<int, std::string>> byCount;
    for (const auto& [text, count] : stacks)
        byCount.emplace_back(count, text);
    std::sort(byCount.begin(), byCount.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::fprintf(stderr, "STALL-SAMPLES %s: %d\n", cell, n);
    for (const auto& [count, text] : byCount)
        std::fprintf(stderr, "STALL-STACK x%d\n%s", count, text.c_str());
    g_count = 0;
    turn();
    g_printing = false;
}

} // namespace stall_sampler
