// SPDX-License-Identifier: Apache-2.0
// Speed and memory of the scenario reader on the shapes of text that cost
// it most, each as large as a scenario file may be (16 MiB): the time to
// take or refuse the text and the most heap it held at once, beside the
// text's own size.
//
//   bms-scenario-bench [MiB]     texts of MiB MiB (default 16; at most 16)
//
// Every allocation goes through the counting operator new below, so the
// peak is the reader's own (the text itself is allocated before the count
// starts).
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "device/scenario.h"

namespace {

// Heap held since the count was last reset (signed: what was freed may
// have been allocated before).
std::int64_t g_current = 0;
std::int64_t g_peak = 0;

void *counted(std::size_t size)
{
    void *p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    g_current += static_cast<std::int64_t>(malloc_usable_size(p));
    g_peak = std::max(g_peak, g_current);
    return p;
}

void released(void *p)
{
    if (p != nullptr) {
        g_current -= static_cast<std::int64_t>(malloc_usable_size(p));
        std::free(p);
    }
}

struct Shape {
    const char *name;
    std::function<std::string(std::size_t)> text;  // a text of about the given bytes
};

// head, then as many copies of item (separated by commas) as fit, then tail.
std::string repeated(const std::string &head, const std::string &item, const std::string &tail, std::size_t bytes)
{
    std::string t = head;
    while (t.size() + item.size() + 1 + tail.size() <= bytes) {
        t += item;
        t += ',';
    }
    t += item + tail;
    return t;
}

// Distinct keys k0, k1, ... in one object.
std::string manyKeys(std::size_t bytes)
{
    std::string t = R"({"passes": [{}])";
    for (std::size_t i = 0; t.size() + 24 < bytes; i++) {
        t += ",\"k" + std::to_string(i) + "\":0";
    }
    return t + "}";
}

}  // namespace

void *operator new(std::size_t size) { return counted(size); }
void *operator new[](std::size_t size) { return counted(size); }
void operator delete(void *p) noexcept { released(p); }
void operator delete[](void *p) noexcept { released(p); }
void operator delete(void *p, std::size_t) noexcept { released(p); }
void operator delete[](void *p, std::size_t) noexcept { released(p); }

int main(int argc, char **argv)
{
    std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 16;
    if (mib == 0 || mib > 16) {
        std::fprintf(stderr, "bms-scenario-bench: MiB is 1 to 16\n");
        return 2;
    }
    const std::size_t bytes = (mib << 20) - 64;
    const std::vector<Shape> shapes = {
        {"nested brackets", [](std::size_t n) { return std::string(n, '['); }},
        {"empty entries {}", [](std::size_t n) { return repeated(R"({"passes": [)", "{}", "]}", n); }},
        {"entries of one count",
         [](std::size_t n) { return repeated(R"({"passes": [)", R"({"counts":[0]})", "]}", n); }},
        {"entries of eight cells",
         [](std::size_t n) {
             return repeated(R"({"passes": [)", R"({"cells":[3.7,3.7,3.7,3.7,3.7,3.7,3.7,3.7]})", "]}", n);
         }},
        {"no-answer faults",
         [](std::size_t n) { return repeated(R"({"passes": [)", R"({"fault":"no-answer"})", "]}", n); }},
        {"noise of one byte",
         [](std::size_t n) { return repeated(R"({"passes": [)", R"({"fault":"noise","bytes":[0]})", "]}", n); }},
        {"distinct unknown keys", manyKeys},
        {"a list of zeros", [](std::size_t n) { return repeated(R"({"passes": [{}], "x": [)", "0", "]}", n); }},
        {"a list of empty objects",
         [](std::size_t n) { return repeated(R"({"passes": [{}], "x": [)", "{}", "]}", n); }},
        {"one long string",
         [](std::size_t n) { return R"({"passes": [{}], "x": ")" + std::string(n - 24, 'a') + "\"}"; }},
    };
    std::printf("%-26s %10s %12s %8s %9s  %s\n", "shape", "text (B)", "peak heap (B)", "x text", "time (ms)",
                "outcome");
    for (const Shape &s : shapes) {
        const std::string text = s.text(bytes);
        g_current = 0;
        g_peak = 0;
        auto start = std::chrono::steady_clock::now();
        std::string outcome;
        try {
            device::Scenario sc = device::parseScenario(text);
            outcome = std::to_string(sc.passCount()) + " passes";
        } catch (const std::runtime_error &e) {
            outcome = e.what();
        }
        auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::printf("%-26s %10zu %12lld %8.2f %9.1f  %.60s\n", s.name, text.size(), static_cast<long long>(g_peak),
                    static_cast<double>(g_peak) / static_cast<double>(text.size()), ms, outcome.c_str());
    }
    return 0;
}
