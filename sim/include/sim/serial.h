// SPDX-License-Identifier: Apache-2.0
// The serial link between the microcontroller's serial module and the
// device: a transmitter with holding and shift register, a receiver with one
// data register, and the two wires between them. What the wires carry is
// published on the board's bus.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "part/sci.h"
#include "sim/bus.h"
#include "sim/link_device.h"
#include "sim/scheduler.h"
#include "sim/time.h"

namespace sim {

// One start bit, eight data bits, one stop bit.
constexpr int kBitsPerByte = 10;

class SerialLink;

// Microcontroller side: the serial module's transmitter and receiver.
// The bit time that a BRS value programs, by the part's rules (to the
// nearest nanosecond).
constexpr Nanos sciBitTime(std::uint32_t brs) { return Nanos{part::sci::bitTimeNs(brs)}; }

class UartModel {
public:
    // The receiver starts programmed for the link's rate.
    UartModel(Scheduler &sched, SerialLink &link);

    // Module reset: transfers in progress are dropped, registers empty.
    void reset();
    void setBitTime(Nanos bitTime) { bitTime_ = bitTime; }
    Nanos bitTime() const { return bitTime_; }

    // Transmit: the holding register is free (TXRDY) / both registers are
    // empty (TX EMPTY).
    bool txReady() const { return !holdingFull_; }
    bool txEmpty() const { return !holdingFull_ && !shifting_; }
    void writeTx(std::uint8_t byte);

    // Receive: a byte waits in the data register (RXRDY).
    bool rxReady() const { return rxReady_; }
    std::uint8_t readRx()
    {
        rxReady_ = false;
        return rxData_;
    }
    bool overrun() const { return overrun_; }
    bool framingError() const { return framingError_; }
    void clearErrors();
    // Called by the link when a byte from the device has been received.
    void receive(std::uint8_t byte, bool framingError)
    {
        if (rxReady_) {
            overrun_ = true;
        }
        rxData_ = byte;
        rxReady_ = true;
        framingError_ = framingError_ || framingError;
        if (rxHook_.raise != nullptr) {
            rxHook_.raise(rxHook_.context);
        } else if (onRxReady) {
            onRxReady();
        }
    }

    // Raised when RXRDY becomes set (the interrupt request line).
    std::function<void()> onRxReady;
    // The same line as a plain call of raise(context), taken instead of
    // onRxReady when set: for a listener on the path of every byte.
    struct RxHook {
        void (*raise)(void *context) = nullptr;
        void *context = nullptr;
    };
    void setRxHook(RxHook hook) { rxHook_ = hook; }
    // Raised when TXRDY becomes set again: the holding register's byte
    // moved on into the shift register.
    std::function<void()> onTxReady;

private:
    void startShift(std::uint8_t byte);
    void startBit();
    void shiftDone();
    void txReadyAgain() const;

    Scheduler &sched_;
    SerialLink &link_;
    Nanos bitTime_;
    bool shifting_ = false;
    bool holdingFull_ = false;
    std::uint8_t holding_ = 0;
    std::uint8_t shiftByte_ = 0;
    Scheduler::EventId shiftEvent_ = 0;
    bool rxReady_ = false;
    std::uint8_t rxData_ = 0;
    bool overrun_ = false;
    bool framingError_ = false;
    RxHook rxHook_;
};

// The two wires. peerBitTime is the rate of the device at the far end.
class SerialLink {
public:
    SerialLink(Scheduler &sched, EventBus *bus, Nanos peerBitTime);

    void attachPeer(LinkPeer *peer) { peer_ = peer; }
    void attachMcu(UartModel *uart) { uart_ = uart; }
    Nanos peerBitTime() const { return peerBitTime_; }

    // Microcontroller transmitter.
    void mcuByteStarted(std::uint8_t byte, Nanos bitTime);
    void mcuByteDone(std::uint8_t byte, Nanos bitTime);
    // The transmit pin taken from the serial module and driven low, or
    // given back.
    void setTxForcedLow(bool low);
    bool txForcedLow() const { return forcedLow_; }
    // When the pin was last given back to the serial module (0: power-on).
    Nanos txReleasedAt() const { return releasedAt_; }

    // Device transmitter: sends bytes back to back from now on, as one
    // transmission. A transmission already in progress is finished first.
    // Returns the start time of the first byte.
    Nanos deviceTransmit(const std::vector<std::uint8_t> &bytes);
    bool deviceBusy() const { return deviceBusyUntil_ > sched_.now(); }

private:
    // Makes transmission i's first byte the next to arrive.
    void startBurst(std::size_t i);
    void receiveNext();
    void deliver(std::uint8_t byte);
    // Whether the receiver, at its rate now, misreads the device's bytes.
    bool framingAt(Nanos rate);

    Scheduler &sched_;
    EventBus *bus_;
    Nanos peerBitTime_;
    // The device's bytes not yet received, in arrival order, by
    // transmission: each has its start, the first of the handles reserved
    // for its bytes and where its bytes begin in arriving_. One event is
    // pending for them, for the next byte; it runs again for each next one,
    // at its time and in its place among equal times, as if every byte had
    // an event of its own.
    struct Burst {
        Nanos start;
        Scheduler::EventId first;
        std::size_t begin;
    };
    std::vector<std::uint8_t> arriving_;
    std::vector<Burst> bursts_;
    // The next byte to arrive: its place in arriving_, its transmission and
    // where that ends, its time and handle.
    std::size_t nextArriving_ = 0;
    std::size_t burst_ = 0;
    std::size_t burstEnd_ = 0;
    Nanos nextWhen_{};
    Scheduler::EventId nextId_ = 0;
    bool arrivalPending_ = false;
    LinkPeer *peer_ = nullptr;
    UartModel *uart_ = nullptr;
    bool forcedLow_ = false;
    Nanos lowStart_{};
    Nanos releasedAt_{};
    Nanos deviceBusyUntil_{};
    // The receiver's rate framingAt() last judged, and its verdict.
    Nanos judgedRate_{};
    bool judgedFraming_ = false;
};

}  // namespace sim
