// SPDX-License-Identifier: Apache-2.0
// A scripted client link and a small ARM-like target for the session tests.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "gdb/session.h"

namespace emu::gdb::testing_fakes {

// Input comes in the given chunks; once they are used up a waiting receive
// sees the end of the stream and a non-waiting one sees nothing yet.
class FakeChannel : public Channel {
public:
    std::deque<std::string> input;
    std::string output;
    bool broken = false;  // sends fail
    bool closed = false;  // once the input is used up, the stream has ended

    std::optional<std::string> receive(bool wait) override
    {
        if (input.empty()) {
            return wait || closed ? std::nullopt : std::optional<std::string>(std::string());
        }
        std::string chunk = std::move(input.front());
        input.pop_front();
        return chunk;
    }
    bool send(std::string_view bytes) override
    {
        if (broken) {
            return false;
        }
        output += bytes;
        return true;
    }
};

// Registers, 256 bytes of memory at 0x1000, and a list of stops that
// resume hands out in turn. A stop of kind Interrupted is only given once
// interruptRequested has said so.
class FakeTarget : public DebugTarget {
public:
    static constexpr std::uint32_t kBase = 0x1000;
    std::array<std::uint32_t, kRegisterCount> regs{};
    std::array<std::uint8_t, 256> memory{};
    std::vector<std::tuple<BreakKind, std::uint32_t, std::uint32_t, bool>> breakCalls;
    std::deque<Stop> stops;
    std::vector<bool> resumes;  // step or not, per call
    bool interruptSeen = false;

    FakeTarget()
    {
        for (int i = 0; i < kRegisterCount; i++) {
            regs[static_cast<std::size_t>(i)] = 0x01020300U + static_cast<std::uint32_t>(i);
        }
        for (std::size_t i = 0; i < memory.size(); i++) {
            memory[i] = static_cast<std::uint8_t>(i);
        }
    }
    std::uint32_t readRegister(int index) override { return regs.at(static_cast<std::size_t>(index)); }
    // A cpsr whose mode field is 0 cannot be held, as on a core.
    static bool holds(int index, std::uint32_t value) { return index != kCpsrIndex || (value & 0x1FU) != 0; }
    bool writeRegister(int index, std::uint32_t value) override
    {
        if (!holds(index, value)) {
            return false;
        }
        regs.at(static_cast<std::size_t>(index)) = value;
        return true;
    }
    bool writeRegisters(const Registers &values) override
    {
        if (!holds(kCpsrIndex, values[kCpsrIndex])) {
            return false;
        }
        regs = values;
        return true;
    }
    bool readMemory(std::uint32_t address, std::uint8_t *out, std::uint32_t length) override
    {
        if (address < kBase || std::uint64_t{address} + length > kBase + memory.size()) {
            return false;
        }
        std::copy_n(memory.begin() + (address - kBase), length, out);
        return true;
    }
    bool writeMemory(std::uint32_t address, const std::uint8_t *in, std::uint32_t length) override
    {
        if (address < kBase || std::uint64_t{address} + length > kBase + memory.size()) {
            return false;
        }
        std::copy_n(in, length, memory.begin() + (address - kBase));
        return true;
    }
    bool setBreakpoint(BreakKind kind, std::uint32_t address, std::uint32_t length, bool present) override
    {
        breakCalls.emplace_back(kind, address, length, present);
        return true;
    }
    Stop resume(bool step, const std::function<bool()> &interruptRequested) override
    {
        resumes.push_back(step);
        Stop s = stops.empty() ? Stop{step ? Stop::Kind::Step : Stop::Kind::Breakpoint} : stops.front();
        if (!stops.empty()) {
            stops.pop_front();
        }
        if (s.kind == Stop::Kind::Interrupted) {
            // Runs until asked to stop (at most a few seconds).
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!interruptRequested()) {
                if (std::chrono::steady_clock::now() > until) {
                    return Stop{Stop::Kind::Step};
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            interruptSeen = true;
        }
        return s;
    }
};

}  // namespace emu::gdb::testing_fakes
