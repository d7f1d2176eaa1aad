// SPDX-License-Identifier: Apache-2.0
#include "sim/serial.h"

#include <algorithm>

namespace sim {

UartModel::UartModel(Scheduler &sched, SerialLink &link) : sched_(sched), link_(link), bitTime_(link.peerBitTime())
{
    link_.attachMcu(this);
}

void UartModel::reset()
{
    if (shifting_) {
        sched_.cancel(shiftEvent_);
    }
    shifting_ = false;
    holdingFull_ = false;
    rxReady_ = false;
    overrun_ = false;
    framingError_ = false;
}

void UartModel::writeTx(std::uint8_t byte)
{
    if (!shifting_) {
        startShift(byte);
    } else {
        // A write while the holding register is full overwrites it.
        holding_ = byte;
        holdingFull_ = true;
    }
}

void UartModel::startShift(std::uint8_t byte)
{
    shifting_ = true;
    shiftByte_ = byte;
    // Given the pin back, the transmitter marks the line idle for a whole
    // bit before its first start bit, so that a receiver sees that start
    // bit's falling edge.
    Nanos ready = link_.txReleasedAt() + bitTime_;
    if (sched_.now() < ready) {
        shiftEvent_ = sched_.at(ready, [this] { startBit(); });
        return;
    }
    startBit();
}

void UartModel::startBit()
{
    link_.mcuByteStarted(shiftByte_, bitTime_);
    shiftEvent_ = sched_.after(bitTime_ * kBitsPerByte, [this] { shiftDone(); });
}

void UartModel::shiftDone()
{
    shifting_ = false;
    link_.mcuByteDone(shiftByte_, bitTime_);
    if (holdingFull_) {
        holdingFull_ = false;
        if (sched_.now() < link_.txReleasedAt() + bitTime_) {
            // The pin came back less than a bit ago: the idle bit first.
            startShift(holding_);
            txReadyAgain();
            return;
        }
        // The next byte moves from the holding register into the shift
        // register: this event runs again for its end, under the handle a
        // new one would have had.
        shifting_ = true;
        shiftByte_ = holding_;
        link_.mcuByteStarted(shiftByte_, bitTime_);
        shiftEvent_ = sched_.reserveIds(1);
        sched_.repeatAt(sched_.now() + bitTime_ * kBitsPerByte, shiftEvent_);
        txReadyAgain();
    }
}

void UartModel::txReadyAgain() const
{
    if (onTxReady) {
        onTxReady();
    }
}

void UartModel::clearErrors()
{
    overrun_ = false;
    framingError_ = false;
}

SerialLink::SerialLink(Scheduler &sched, EventBus *bus, Nanos peerBitTime)
    : sched_(sched),
      bus_(bus),
      peerBitTime_(peerBitTime),
      judgedRate_(peerBitTime)  // the same rate: read as sent
{
}

void SerialLink::mcuByteStarted(std::uint8_t byte, Nanos bitTime)
{
    if (forcedLow_) {
        return;  // the pin is not the serial module's: nothing reaches the wire
    }
    if (bus_ != nullptr && bus_->wanted<ByteLoaded>()) {
        bus_->publish(ByteLoaded{sched_.now(), byte, bitTime});
    }
}

void SerialLink::mcuByteDone(std::uint8_t byte, Nanos bitTime)
{
    if (bus_ != nullptr && bus_->wanted<ByteShiftedOut>()) {
        bus_->publish(ByteShiftedOut{sched_.now(), byte, bitTime, !forcedLow_});
    }
    if (!forcedLow_ && peer_ != nullptr) {
        peer_->byteFromMcu(byte, bitTime);
    }
}

void SerialLink::setTxForcedLow(bool low)
{
    if (low == forcedLow_) {
        return;
    }
    forcedLow_ = low;
    Nanos now = sched_.now();
    if (low) {
        lowStart_ = now;
        if (bus_ != nullptr) {
            bus_->publish(LineHeldLow{now});
        }
    } else {
        releasedAt_ = now;
        if (bus_ != nullptr) {
            bus_->publish(LineReleased{now, lowStart_, now - lowStart_});
        }
        if (peer_ != nullptr) {
            peer_->txHeldLow(lowStart_, now - lowStart_);
        }
    }
}

Nanos SerialLink::deviceTransmit(const std::vector<std::uint8_t> &bytes)
{
    Nanos start = deviceBusyUntil_ > sched_.now() ? deviceBusyUntil_ : sched_.now();
    if (bytes.empty()) {
        return start;
    }
    if (bus_ != nullptr) {
        bus_->publish(Transmission{start, bytes, peerBitTime_});
    }
    Nanos byteTime = peerBitTime_ * kBitsPerByte;
    if (!arrivalPending_) {
        arriving_.clear();
        bursts_.clear();
    }
    bursts_.push_back(Burst{start, sched_.reserveIds(bytes.size()), arriving_.size()});
    arriving_.insert(arriving_.end(), bytes.begin(), bytes.end());
    if (!arrivalPending_) {
        arrivalPending_ = true;
        nextArriving_ = 0;
        startBurst(0);
        sched_.atReserved(nextWhen_, nextId_, [this] { receiveNext(); });
    }
    deviceBusyUntil_ = start + byteTime * bytes.size();
    return start;
}

void SerialLink::startBurst(std::size_t i)
{
    const Burst &b = bursts_[i];
    burst_ = i;
    // A transmission added later begins where this one ends now.
    burstEnd_ = i + 1 < bursts_.size() ? bursts_[i + 1].begin : arriving_.size();
    nextWhen_ = b.start + peerBitTime_ * kBitsPerByte;
    nextId_ = b.first;
}

bool SerialLink::framingAt(Nanos rate)
{
    // A receiver at another rate than the sender's sees garbage.
    if (rate != judgedRate_) {
        const Nanos diff = rate > peerBitTime_ ? rate - peerBitTime_ : peerBitTime_ - rate;
        judgedRate_ = rate;
        judgedFraming_ = diff * 50 > peerBitTime_;
    }
    return judgedFraming_;
}

// For every byte of the device's: inline in receiveNext().
inline void SerialLink::deliver(std::uint8_t b)
{
    if (uart_ == nullptr) {
        return;
    }
    const bool framing = framingAt(uart_->bitTime());
    const std::uint8_t got = framing ? std::uint8_t{0xFF} : b;
    if (bus_ != nullptr && bus_->wanted<ByteReceived>()) {
        bus_->publish(ByteReceived{sched_.now(), got, framing});
    }
    uart_->receive(got, framing);
}

inline bool SerialLink::moveOn()
{
    if (nextArriving_ == arriving_.size()) {
        arrivalPending_ = false;
        return false;
    }
    if (nextArriving_ == burstEnd_) {
        startBurst(burst_ + 1);
    } else {
        nextWhen_ += peerBitTime_ * kBitsPerByte;
        nextId_++;
    }
    return true;
}

inline bool SerialLink::receiveQuietly()
{
    // Nobody looks at the bytes as they arrive, and the receiver reads
    // them as they come; misread bytes go one by one.
    if (uart_ == nullptr || (bus_ != nullptr && bus_->wanted<ByteReceived>()) || framingAt(uart_->bitTime())) {
        return true;
    }
    const std::size_t capacity = std::min(uart_->quietCapacity(), burstEnd_ - nextArriving_);
    if (capacity == 0) {
        return true;
    }
    const Nanos byteTime = peerBitTime_ * kBitsPerByte;
    const std::size_t n = sched_.advanceSeries(nextWhen_, byteTime, nextId_, capacity);
    if (n == 0) {
        return true;
    }
    uart_->receiveQuietly(std::span(arriving_).subspan(nextArriving_, n));
    // As if the last of them had been received on its own.
    nextArriving_ += n;
    nextWhen_ += byteTime * (n - 1);
    nextId_ += n - 1;
    return moveOn();
}

void SerialLink::receiveNext()
{
    // Byte after byte, as long as the run would run nothing else in
    // between; the rest stays one pending event, run again for the next.
    for (;;) {
        deliver(arriving_[nextArriving_++]);
        if (!moveOn() || !receiveQuietly()) {
            return;
        }
        if (!sched_.advanceWithin(nextWhen_, nextId_)) {
            sched_.repeatAt(nextWhen_, nextId_);
            return;
        }
    }
}

}  // namespace sim
