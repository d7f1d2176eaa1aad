// SPDX-License-Identifier: Apache-2.0
// Fuzz harness of the debug server.
//
// One input is what a client sends, line by line ('\n' ends a line; the
// last one may lack it). A line that starts with '!' is sent as it is,
// after the '!': framing, checksums, acknowledgements and the interrupt
// byte 0x03 are the input's own. Any other line is a packet's payload,
// framed as a client frames it (escapes and checksum); in it a byte 0x01
// and the four bytes after it stand for those bytes as eight hex digits
// (a register value, an address), so that the fuzzer changes values as
// numbers rather than as text. Each line reaches the server as one read of
// the link, also while the target runs: that is when an interrupt stops
// it. Every run the input asks for ('c', 's',
// 'vCont', ...) is bounded: it is interrupted once the machine has asked
// for a halt kRunBudget times (it asks at least once per virtual
// millisecond: start-up code, early breakpoints and the first watched
// writes are in reach, and a pc sent into RAM runs little there).
//
// The server serves the real machine on one board, built once per
// process: after each input that did not run the core, the core's
// registers (of every mode) and RAM go back to what they were at reset and
// breakpoints and watchpoints go. An input that ran the core needs a new
// machine on a new board, since time and the device have moved on; its
// memory, engine (with the peripheral pages mapped), buffer of decoded
// instructions and busy waits, which cost most to make, are the old
// machine's, reset.
//
// The core's mode changes count as coverage (CoreCoverage below).
//
// What is checked: nothing the client sends ends the process (an assertion
// of the engine aborts it, which libFuzzer reports as a crash); every byte
// the server sends is part of a well-formed reply: '+', '-', or a packet
// "$payload#cc" with the right checksum; and after the input the core is
// still in a state it can hold (a mode it has).
#include "gdb_fuzz.h"

#include <unicorn/unicorn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "emu/elf_image.h"
#include "fuzz_finding.h"
#include "emu/engine.h"
#include "emu/machine.h"
#include "gdb/machine_target.h"
#include "gdb/packet.h"
#include "gdb/session.h"
#include "runner/standard_board.h"

namespace {

using emu::gdb::Stop;
using fuzz::finding;

constexpr int kRunBudget = 10;

// The core's state as coverage: the engine is not instrumented, so an
// input that takes the core somewhere new would look like nothing new to
// the fuzzer, which would not keep it to mutate further. Counted: each
// write of cpsr as the pair of the mode it was in and the mode asked for,
// and the mode and T bit the core is in after each command that may
// change them. libFuzzer reads counters in this section along with its
// own.
struct CoreCoverage {
    std::uint8_t cpsrWrites[32 * 32];
    std::uint8_t states[64];
};
__attribute__((section("__libfuzzer_extra_counters"), used)) CoreCoverage g_core;

void count(std::uint8_t &counter) { counter = static_cast<std::uint8_t>(counter + 1); }

void noteCpsrWrite(emu::Machine &machine, std::uint32_t asked)
{
    std::uint32_t from = machine.reg(UC_ARM_REG_CPSR) & emu::kCpsrModeMask;
    count(g_core.cpsrWrites[from * 32 + (asked & emu::kCpsrModeMask)]);
}

void noteCoreState(emu::Machine &machine)
{
    std::uint32_t cpsr = machine.reg(UC_ARM_REG_CPSR);
    count(g_core.states[(cpsr & emu::kCpsrModeMask) | ((cpsr & emu::kCpsrT) != 0 ? 32U : 0U)]);
}

// The image, and the board and machine it runs on, with the machine's
// state at reset.
class World {
public:
    World() : image_(load()), console_(std::fopen("/dev/null", "w")) { build(); }
    ~World()
    {
        machine_.reset();
        board_.reset();
        std::fclose(console_);
    }
    World(const World &) = delete;
    World &operator=(const World &) = delete;

    emu::Machine &machine() { return *machine_; }
    sim::Board &board() { return *board_; }
    // Back to reset: cheaply while the core has not run since.
    void reset()
    {
        if (!machine_->restore(*atReset_)) {
            build();
        }
    }

private:
    static emu::ElfImage load()
    {
        if (!std::filesystem::exists(BMS_TARGET_IMAGE_PATH)) {
            finding("no target image %s: build it first (cmake --preset target && cmake --build --preset target)",
                    BMS_TARGET_IMAGE_PATH);
        }
        return emu::ElfImage::load(BMS_TARGET_IMAGE_PATH);
    }
    // A new board and machine; the machine's memory, engine, decoded
    // instructions' buffer and busy waits, dear to make, are the last
    // one's.
    void build()
    {
        atReset_.reset();
        emu::Machine::Parts parts = machine_ ? emu::Machine::partsOf(std::move(machine_)) : emu::Machine::Parts{};
        if (++builds_ % kEngineUses == 0) {
            // Code run from RAM (a pc written there) is translated afresh
            // by every machine, into a buffer the engine reclaims only when
            // full: a new engine now and then keeps the memory small.
            parts.engine.reset();
        }
        board_.reset();
        runner::RunOptions options;
        options.fast = true;
        options.samples = runner::defaultSamples();
        board_ = std::make_unique<runner::StandardBoard>(options, console_);
        machine_ = std::make_unique<emu::Machine>(*board_, image_, board_->application(), std::move(parts));
        atReset_ = machine_->checkpoint();
    }

    static constexpr std::uint64_t kEngineUses = 512;

    emu::ElfImage image_;
    std::FILE *console_;
    std::uint64_t builds_ = 0;
    std::unique_ptr<runner::StandardBoard> board_;
    std::unique_ptr<emu::Machine> machine_;
    std::unique_ptr<emu::Machine::Checkpoint> atReset_;
};

// The input's lines as the link's reads; what the server sends is checked
// as it comes.
class FuzzChannel : public emu::gdb::Channel {
public:
    explicit FuzzChannel(std::string_view input)
    {
        std::string line;
        bool lineStart = true;
        bool raw = false;
        for (std::size_t i = 0; i < input.size(); i++) {
            const char c = input[i];
            if (lineStart) {
                lineStart = false;
                raw = c == '!';
                if (raw) {
                    continue;
                }
            }
            if (c == '\n') {
                reads_.push_back(raw ? line : emu::gdb::framePacket(line));
                line.clear();
                lineStart = true;
            } else if (!raw && c == kWord && input.size() - i > 4) {
                line += emu::gdb::toHex(input.substr(i + 1, 4));  // a word's bytes may be '\n'
                i += 4;
            } else {
                line += c;
            }
        }
        if (!lineStart) {
            reads_.push_back(raw ? line : emu::gdb::framePacket(line));
        }
    }
    std::optional<std::string> receive(bool wait) override
    {
        if (next_ < reads_.size()) {
            return reads_[next_++];
        }
        return wait ? std::nullopt : std::optional<std::string>(std::string());
    }
    bool send(std::string_view bytes) override
    {
        for (char c : bytes) {
            check(c);
        }
        return true;
    }
    // The server's output ended within a packet.
    bool midPacket() const { return state_ != State::Between; }

private:
    static constexpr char kWord = '\x01';

    enum class State { Between, Payload, Check1, Check2 };
    void check(char c)
    {
        switch (state_) {
        case State::Between:
            if (c == '$') {
                state_ = State::Payload;
                sum_ = 0;
            } else if (c != '+' && c != '-') {
                finding("the server sent 0x%02x outside a packet",
                        static_cast<unsigned>(static_cast<unsigned char>(c)));
            }
            break;
        case State::Payload:
            if (c == '#') {
                state_ = State::Check1;
            } else if (c == '$') {
                finding("the server sent a '$' inside a packet (unescaped)");
            } else {
                sum_ = static_cast<std::uint8_t>(sum_ + static_cast<std::uint8_t>(c));
            }
            break;
        case State::Check1:
            check1_ = emu::gdb::hexDigit(c);
            state_ = State::Check2;
            break;
        case State::Check2: {
            int lo = emu::gdb::hexDigit(c);
            if (check1_ < 0 || lo < 0 || static_cast<std::uint8_t>(check1_ * 16 + lo) != sum_) {
                finding("the server sent a packet with a wrong checksum");
            }
            state_ = State::Between;
            break;
        }
        }
    }

    std::vector<std::string> reads_;
    std::size_t next_ = 0;
    State state_ = State::Between;
    std::uint8_t sum_ = 0;
    int check1_ = 0;
};

// The machine as the server's target, with every run bounded.
class BoundedTarget : public emu::gdb::DebugTarget {
public:
    BoundedTarget(emu::Machine &machine, sim::Board &board) : machine_(machine), target_(machine, board) {}
    ~BoundedTarget() override { target_.removeAll(); }
    BoundedTarget(const BoundedTarget &) = delete;
    BoundedTarget &operator=(const BoundedTarget &) = delete;

    std::uint32_t readRegister(int index) override { return target_.readRegister(index); }
    bool writeRegister(int index, std::uint32_t value) override
    {
        if (index == emu::gdb::kCpsrIndex) {
            noteCpsrWrite(machine_, value);
        }
        bool written = target_.writeRegister(index, value);
        noteCoreState(machine_);
        return written;
    }
    bool writeRegisters(const emu::gdb::Registers &values) override
    {
        noteCpsrWrite(machine_, values[emu::gdb::kCpsrIndex]);
        bool written = target_.writeRegisters(values);
        noteCoreState(machine_);
        return written;
    }
    bool readMemory(std::uint32_t address, std::uint8_t *out, std::uint32_t length) override
    {
        return target_.readMemory(address, out, length);
    }
    bool writeMemory(std::uint32_t address, const std::uint8_t *in, std::uint32_t length) override
    {
        return target_.writeMemory(address, in, length);
    }
    bool setBreakpoint(emu::gdb::BreakKind kind, std::uint32_t address, std::uint32_t length, bool present) override
    {
        return target_.setBreakpoint(kind, address, length, present);
    }
    Stop resume(bool step, const std::function<bool()> &interruptRequested) override
    {
        int asked = 0;
        Stop stop = target_.resume(step, [&] { return ++asked > kRunBudget || interruptRequested(); });
        noteCoreState(machine_);
        return stop;
    }

private:
    emu::Machine &machine_;
    emu::gdb::MachineTarget target_;
};

}  // namespace

namespace fuzz {

void runGdbInput(const std::uint8_t *data, std::size_t size)
{
    static World world;
    {
        FuzzChannel channel(std::string_view(reinterpret_cast<const char *>(data), size));
        BoundedTarget target(world.machine(), world.board());
        emu::gdb::Session session(target, channel, std::chrono::milliseconds(0));
        session.serve();
        if (channel.midPacket()) {
            finding("the server's output ended inside a packet");
        }
        if (!emu::Engine::modeExists(world.machine().reg(UC_ARM_REG_CPSR))) {
            finding("the core was left in mode 0x%02x, which it does not have",
                    world.machine().reg(UC_ARM_REG_CPSR) & emu::kCpsrModeMask);
        }
    }
    world.reset();
}

}  // namespace fuzz
