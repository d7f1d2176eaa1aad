// SPDX-License-Identifier: Apache-2.0
// Fuzz harness of the response path.
//
// One input is a short session of calls to WaitRespFrame and ReadReg on a
// fresh board. The device is replaced by a silent peer on the link; what
// comes back over the line is taken from the input and sent with the link's
// device transmitter at chosen instants. Everything is checked against what
// the board's bus reports:
//
//  - the result is a count n with 1 <= n and n + 3 <= bLen, 0 or -1, and it
//    is the one the received bytes call for (the frame check is recomputed
//    with the tests' bit-by-bit reference CRC);
//  - the caller's buffer, surrounded by guard bytes, is untouched on failure
//    and beyond n + 3 bytes on success, and holds exactly the bytes received;
//  - a byte is stored only while a wait is armed: inside its time limit and
//    up to its awaited length; a wait completes only when all its bytes were
//    received during that wait, and it times out exactly at its limit (the
//    compare event moves the limit on, also for a wait whose last byte came
//    in the same instant);
//  - no completion flag is left set after a call;
//  - ReadReg stores one value of the right width, nothing on 0, and sends
//    the right request frame.
//
// Input layout (every byte string is valid; missing bytes read as 0):
//   compare   bit 7 clear: compare 1 at 50000 * (1 + low 7 bits), as after
//             that many compare events; bit 7 set: four bytes follow, the
//             raw 32-bit compare value (wrapped limits included)
//   calls     (value & 3) + 1 calls follow, each:
//     op      bit 0: 0 WaitRespFrame, 1 ReadReg; bits 1-2: compare events
//             added before the call; bits 3-7: idle gap before it, 2 ms each
//     len     the awaited length (WaitRespFrame) or register bytes (ReadReg)
//     tmo     dwTimeOut: low 6 bits are milliseconds, bits 6-7 go to bits
//             30-31 (the firmware must ignore the upper half)
//     id addrH addrL   ReadReg only
//     count   (value & 3) transmissions follow, each:
//       offH offL      start after the call's start, in 5 us steps
//       kind           bits 6-7: 0 raw bytes, 1 a well-formed response frame,
//                      2 a frame with one byte XORed, 3 a frame followed by
//                      raw bytes; bits 0-5: number of raw bytes
//       frames: code, then code + 1 data bytes; kind 2 adds position, mask
#include "wait_fuzz.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <stdexcept>
#include <vector>

#include "device/pl455_model.h"
#include "device/pl455_protocol.h"
#include "fuzz_finding.h"
#include "host/virtual_mcu.h"
#include "pl455.h"
#include "runner/battery_monitor.h"
#include "sim/board.h"
#include "sys_main.h"
#include "test_reference.h"
#include "test_support/kit_bringup.h"
#include "test_support/link_watch.h"
#include "test_support/response_wait.h"

namespace {

using fuzz::finding;
using test_support::kCompareStep;
using test_support::WaitVerdict;
constexpr sim::Nanos kByteTime = device::kBitTime * sim::kBitsPerByte;
constexpr std::size_t kGuard = 16;
constexpr std::uint8_t kFill = 0xA5;
constexpr unsigned kLargestWait = 132;

class Input {
public:
    Input(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::uint16_t u16()
    {
        std::uint16_t hi = byte();
        return static_cast<std::uint16_t>((hi << 8) | byte());
    }
    std::uint32_t u32()
    {
        std::uint32_t hi = u16();
        return (hi << 16) | u16();
    }

private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// A response frame: code, code + 1 data bytes, check bytes low first.
std::vector<std::uint8_t> makeFrame(Input &in)
{
    std::uint8_t code = in.byte();
    ref::Bytes data;
    for (unsigned i = 0; i <= code; i++) {
        data.push_back(in.byte());
    }
    return ref::response(data);
}

std::vector<std::uint8_t> makeTransmission(Input &in)
{
    std::uint8_t kind = in.byte();
    unsigned raw = kind & 0x3FU;
    std::vector<std::uint8_t> bytes;
    switch (kind >> 6) {
    case 0:
        break;
    case 1:
        bytes = makeFrame(in);
        raw = 0;
        break;
    case 2: {
        bytes = makeFrame(in);
        std::size_t pos = in.byte() % bytes.size();
        std::uint8_t mask = in.byte();
        bytes[pos] ^= mask != 0 ? mask : std::uint8_t{1};
        raw = 0;
        break;
    }
    default:
        bytes = makeFrame(in);
        break;
    }
    for (unsigned i = 0; i < raw; i++) {
        bytes.push_back(in.byte());
    }
    return bytes;
}

// The request frame ReadReg must send: a single-device read with response.
std::vector<std::uint8_t> readRequest(std::uint8_t id, std::uint16_t addr, std::uint8_t count)
{
    return ref::command(id, addr, {static_cast<std::uint8_t>(count - 1U)}, 0x00);
}

// The device end of the link: hears the requests, answers nothing.
class SilentPeer : public sim::LinkDevice {
public:
    void byteFromMcu(std::uint8_t byte, sim::Nanos) override { heard.push_back(byte); }
    void txHeldLow(sim::Nanos, sim::Nanos) override {}
    void wakeLine(bool) override {}
    std::optional<std::size_t> frameLength(std::uint8_t first) const override
    {
        return device::commandFrameLength(first);
    }
    std::vector<std::uint8_t> heard;
};

using test_support::Arm;
using test_support::Arrival;

// What the bus reported: bytes the line delivered (and whether the serial
// interrupt stored them) and the receptions the firmware armed.
struct Observed {
    explicit Observed(sim::Board &b)
        : board(b),
          watch(
              b.bus(), [this](const Arrival &a) { arrived(a); },
              [](const std::string &what) { finding("%s", what.c_str()); })
    {
    }
    // Each byte must arrive when the line carried it (the watch has just
    // added it to its arrivals).
    void arrived(const Arrival &a)
    {
        std::size_t k = watch.arrivals.size() - 1;
        if (k >= predicted.size() || predicted[k].time != a.time || predicted[k].byte != a.byte) {
            finding("byte %zu arrived at %llu ns, not when the line carried it", k,
                    static_cast<unsigned long long>(a.time.count()));
        }
    }

    sim::Board &board;
    std::vector<Arrival> predicted;  // byte and time, in line order
    test_support::LinkWatch watch;
    const std::vector<Arm> &arms = watch.arms;
    const std::vector<Arrival> &arrivals = watch.arrivals;
};

// What a wait must return for the bytes it received: 0 on a timeout.
int waitResult(const WaitVerdict &v, unsigned awaited)
{
    return v.complete ? test_support::frameResult(v.rx, awaited) : 0;
}

// Judges the arrivals [first, last) of a call with the shared judge; a
// finding ends the run.
WaitVerdict judgeWait(const Observed &obs, std::size_t first, std::size_t last, sim::Nanos armTime, unsigned awaited,
                      std::uint32_t compare)
{
    return test_support::judgeWait(obs.arrivals, first, last, armTime, awaited, compare,
                                   [](const std::string &what) { finding("%s", what.c_str()); });
}

void checkFlagsClear(const char *call)
{
    if (UART_RX_RDY != 0 || RTI_TIMEOUT != 0) {
        finding("%s left UART_RX_RDY=%d RTI_TIMEOUT=%d", call, UART_RX_RDY, RTI_TIMEOUT);
    }
}

void checkGuards(const std::vector<std::uint8_t> &region, std::size_t keepFrom, std::size_t keepTo, const char *what)
{
    for (std::size_t i = 0; i < region.size(); i++) {
        if ((i < keepFrom || i >= keepTo) && region[i] != kFill) {
            finding("%s: byte %zd of the caller's buffer written (0x%02X)", what,
                    static_cast<std::ptrdiff_t>(i) - static_cast<std::ptrdiff_t>(kGuard), region[i]);
        }
    }
}

class Session {
public:
    Session(sim::Board &board, Observed &obs, SilentPeer &peer) : board_(board), obs_(obs), peer_(peer) {}

    void schedule(sim::Nanos at, std::vector<std::uint8_t> bytes)
    {
        board_.scheduler().at(at, [this, bytes = std::move(bytes)] {
            sim::Nanos start = board_.link().deviceTransmit(bytes);
            for (std::size_t i = 0; i < bytes.size(); i++) {
                obs_.predicted.push_back({start + kByteTime * (i + 1), bytes[i], false});
            }
        });
    }

    // Lets time pass between calls: nothing may be stored.
    void idle(sim::Nanos duration)
    {
        std::size_t first = obs_.arrivals.size();
        board_.scheduler().runUntil(board_.scheduler().now() + duration);
        expectNothingStored(first, "between calls");
    }

    void drain()
    {
        std::size_t first = obs_.arrivals.size();
        while (board_.scheduler().runNext()) {
        }
        expectNothingStored(first, "after the last call");
        obs_.watch.expectTaken();
        if (obs_.arrivals.size() != obs_.predicted.size()) {
            finding("%zu bytes sent but %zu arrived", obs_.predicted.size(), obs_.arrivals.size());
        }
        if (peer_.heard != requests_) {
            finding("the device heard %zu request bytes, %zu expected (or different ones)", peer_.heard.size(),
                    requests_.size());
        }
    }

    void waitRespFrame(std::uint8_t bLen, std::uint32_t timeout)
    {
        std::vector<std::uint8_t> region(kGuard + bLen + kGuard, kFill);
        Before b = before();
        int r = WaitRespFrame(region.data() + kGuard, bLen, timeout);
        checkFlagsClear("WaitRespFrame");
        if (bLen > kLargestWait) {
            expectRefused(b, r, "WaitRespFrame");
            checkGuards(region, 0, 0, "refused WaitRespFrame");
            return;
        }
        if (r < -1 || (r > 0 && r + 3 > bLen)) {
            finding("WaitRespFrame(bLen=%u) returned %d", bLen, r);
        }
        const Arm &arm = firstArm(b, bLen, "WaitRespFrame");
        if (arm.time != b.time) {
            finding("WaitRespFrame armed its reception %llu ns after it was called",
                    static_cast<unsigned long long>((arm.time - b.time).count()));
        }
        WaitVerdict v = judgeWait(obs_, b.arrivals, obs_.arrivals.size(), arm.time, bLen, b.compare);
        expectOutcome(b, v, arm.time, waitResult(v, bLen), r, timeout, "WaitRespFrame");
        if (r > 0) {
            std::size_t n = static_cast<std::size_t>(r) + 3;
            if (std::memcmp(region.data() + kGuard, v.rx.data(), n) != 0) {
                finding("WaitRespFrame returned %d but the frame differs from the bytes received", r);
            }
            checkGuards(region, kGuard, kGuard + n, "WaitRespFrame");
        } else {
            checkGuards(region, 0, 0, "failed WaitRespFrame");
        }
    }

    void readReg(std::uint8_t id, std::uint16_t addr, std::uint8_t bLen, std::uint32_t timeout)
    {
        // A 4-byte aligned slot for the value, inside guards.
        alignas(4) std::uint8_t slot[kGuard + 8 + kGuard];
        std::memset(slot, kFill, sizeof slot);
        std::vector<std::uint8_t> region;
        Before b = before();
        int r = ReadReg(id, addr, slot + kGuard, bLen, timeout);
        checkFlagsClear("ReadReg");
        region.assign(slot, slot + sizeof slot);
        if (bLen < 1 || bLen > 4) {
            expectRefused(b, r, "ReadReg");
            checkGuards(region, 0, 0, "refused ReadReg");
            return;
        }
        auto request = readRequest(id, addr, bLen);
        requests_.insert(requests_.end(), request.begin(), request.end());
        unsigned awaited = bLen + 3U;
        const Arm &arm = firstArm(b, awaited, "ReadReg");
        WaitVerdict v = judgeWait(obs_, b.arrivals, obs_.arrivals.size(), arm.time, awaited, b.compare);
        int want = waitResult(v, awaited);
        if (want != bLen) {
            want = 0;  // a frame of another size is no answer to this read
        }
        expectOutcome(b, v, arm.time, want, r, timeout, "ReadReg");
        if (r == 0) {
            checkGuards(region, 0, 0, "failed ReadReg");
            return;
        }
        std::uint32_t value = 0;
        for (unsigned i = 1; i <= bLen; i++) {
            value = (value << 8) | v.rx[i];
        }
        std::size_t width = bLen == 1 ? 1 : bLen == 2 ? 2 : 4;
        std::uint32_t stored = 0;
        if (width == 1) {
            stored = slot[kGuard];
        } else if (width == 2) {
            std::uint16_t h = 0;
            std::memcpy(&h, slot + kGuard, 2);
            stored = h;
        } else {
            std::memcpy(&stored, slot + kGuard, 4);
        }
        if (stored != value) {
            finding("ReadReg(%u bytes) stored 0x%X, the frame carries 0x%X", bLen, stored, value);
        }
        checkGuards(region, kGuard, kGuard + width, "ReadReg");
    }

private:
    struct Before {
        sim::Nanos time;
        std::size_t arrivals;
        std::size_t arms;
        std::uint32_t compare;
    };

    Before before() const
    {
        return {board_.scheduler().now(), obs_.arrivals.size(), obs_.arms.size(), board_.rti().compare(1)};
    }

    void expectNothingStored(std::size_t first, const char *when) const
    {
        for (std::size_t i = first; i < obs_.arrivals.size(); i++) {
            if (obs_.arrivals[i].stored) {
                finding("byte %zu (0x%02X) stored %s, with no wait armed", i, obs_.arrivals[i].byte, when);
            }
        }
    }

    // A refused call arms nothing, takes no time and leaves the limit alone.
    void expectRefused(const Before &b, int r, const char *call) const
    {
        if (r != 0) {
            finding("%s refused its length but returned %d", call, r);
        }
        if (board_.scheduler().now() != b.time || obs_.arms.size() != b.arms || board_.rti().compare(1) != b.compare ||
            obs_.arrivals.size() != b.arrivals) {
            finding("%s refused its length but armed, waited or moved the limit", call);
        }
    }

    // The one reception a valid wait arms (a withdrawal arms 0 bytes).
    const Arm &firstArm(const Before &b, unsigned awaited, const char *call) const
    {
        const Arm *found = nullptr;
        for (std::size_t i = b.arms; i < obs_.arms.size(); i++) {
            if (obs_.arms[i].length == 0) {
                continue;
            }
            if (found != nullptr) {
                finding("%s armed more than one reception", call);
            }
            found = &obs_.arms[i];
        }
        if (awaited == 0) {
            if (found != nullptr) {
                finding("%s armed a reception for 0 bytes awaited", call);
            }
            // Nothing to arm: the wait can only run into its limit, counted
            // from when it set the receiver up.
            if (obs_.arms.size() == b.arms) {
                finding("%s with 0 bytes awaited did not set up the receiver", call);
            }
            return obs_.arms[b.arms];
        }
        if (found == nullptr || found->length != awaited) {
            finding("%s did not arm a reception of %u bytes", call, awaited);
        }
        return *found;
    }

    // The compare event of the limit moves it on, also when the last byte
    // came in its very instant (the wait then sees both and takes the frame).
    void expectOutcome(const Before &b, const WaitVerdict &v, sim::Nanos armTime, int want, int r,
                       std::uint32_t timeout, const char *call) const
    {
        if (trace_) {
            std::fprintf(stderr, "%s: %zu bytes stored, %s, returned %d at %llu ns\n", call, v.rx.size(),
                         v.complete ? "complete" : "timed out", r,
                         static_cast<unsigned long long>(board_.scheduler().now().count()));
        }
        if (r != want) {
            finding("%s returned %d, the %zu bytes received call for %d (%s)", call, r, v.rx.size(), want,
                    v.complete ? "complete" : "timed out");
        }
        sim::Nanos expectEnd = v.end + (v.complete ? runner::targetDelays().delayms(timeout & 0xFFFFU) : sim::Nanos{});
        if (board_.scheduler().now() != expectEnd) {
            finding("%s returned at %llu ns, expected %llu ns (%s)", call,
                    static_cast<unsigned long long>(board_.scheduler().now().count()),
                    static_cast<unsigned long long>(expectEnd.count()), v.complete ? "complete" : "timed out");
        }
        bool atLimit = v.end == armTime + test_support::waitLimit(b.compare);
        std::uint32_t expectCompare = v.complete && !atLimit ? b.compare : b.compare + kCompareStep;
        if (board_.rti().compare(1) != expectCompare) {
            finding("%s left compare 1 at %u, expected %u", call, board_.rti().compare(1), expectCompare);
        }
    }

    sim::Board &board_;
    Observed &obs_;
    SilentPeer &peer_;
    std::vector<std::uint8_t> requests_;
    // BMS_FUZZ_TRACE=1 prints each call's outcome (for reading a corpus).
    bool trace_ = std::getenv("BMS_FUZZ_TRACE") != nullptr;
};

}  // namespace

namespace fuzz {

namespace {

void runWait(const std::uint8_t *data, std::size_t size)
{
    Input in(data, size);
    sim::BoardOptions options;
    options.fast = true;
    sim::BoardSetup setup;
    setup.application = runner::batteryMonitorOnHost();
    setup.linkBitTime = device::kBitTime;
    setup.device = [](sim::Scheduler &, sim::SerialLink &) { return std::make_unique<SilentPeer>(); };
    sim::Board board(options, std::move(setup));
    host::VirtualMcu mcu(board);
    auto &peer = static_cast<SilentPeer &>(board.device());
    Observed obs(board);

    UART_RX_RDY = 0;
    RTI_TIMEOUT = 0;
    test_support::kitBringUp();

    std::uint8_t mode = in.byte();
    std::uint32_t compare = (mode & 0x80U) != 0 ? in.u32() : kCompareStep * (1U + (mode & 0x7FU));
    board.rti().setCompare(1, compare);

    Session session(board, obs, peer);
    unsigned calls = (in.byte() & 3U) + 1U;
    for (unsigned c = 0; c < calls; c++) {
        std::uint8_t op = in.byte();
        std::uint8_t len = in.byte();
        std::uint8_t tmo = in.byte();
        std::uint32_t timeout = (tmo & 0x3FU) | (std::uint32_t{tmo & 0xC0U} << 24);
        bool read = (op & 1U) != 0;
        std::uint8_t id = 0;
        std::uint16_t addr = 0;
        if (read) {
            id = in.byte();
            addr = in.u16();
        }
        board.rti().setCompare(1, board.rti().compare(1) + kCompareStep * ((op >> 1) & 3U));
        session.idle(sim::milliseconds(2U * (op >> 3)));

        sim::Nanos start = board.scheduler().now();
        unsigned count = in.byte() & 3U;
        for (unsigned t = 0; t < count; t++) {
            sim::Nanos offset = sim::microseconds(5U * in.u16());
            session.schedule(start + offset, makeTransmission(in));
        }
        if (read) {
            session.readReg(id, addr, len, timeout);
        } else {
            session.waitRespFrame(len, timeout);
        }
    }
    session.drain();
    if (board.stopping()) {
        finding("the board's run ended");
    }
}

}  // namespace

void runWaitInput(const std::uint8_t *data, std::size_t size)
{
    try {
        runWait(data, size);
    } catch (const std::logic_error &e) {
        // The kit ends the run on a fault (a wait that nothing ends), and
        // the program's calls with it.
        finding("the virtual microcontroller ended the run: %s", e.what());
    }
}

}  // namespace fuzz
