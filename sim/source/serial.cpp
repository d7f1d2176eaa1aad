#include "sim/serial.h"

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

void UartModel::receive(std::uint8_t byte, bool framingError)
{
    if (rxReady_) {
        overrun_ = true;
    }
    rxData_ = byte;
    rxReady_ = true;
    framingError_ = framingError_ || framingError;
    if (onRxReady) {
        onRxReady();
    }
}

SerialLink::SerialLink(Scheduler &sched, EventBus *bus, Nanos peerBitTime)
    : sched_(sched),
      bus_(bus),
      peerBitTime_(peerBitTime)
{
}

void SerialLink::mcuByteStarted(std::uint8_t byte, Nanos bitTime)
{
    if (forcedLow_) {
        return;  // the pin is not the serial module's: nothing reaches the wire
    }
    if (bus_ != nullptr) {
        bus_->publish(ByteLoaded{sched_.now(), byte, bitTime});
    }
}

void SerialLink::mcuByteDone(std::uint8_t byte, Nanos bitTime)
{
    if (bus_ != nullptr) {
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
        nextArriving_ = 0;
    }
    const Scheduler::EventId first = sched_.reserveIds(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); i++) {
        arriving_.push_back(Arriving{start + byteTime * (i + 1), first + i, bytes[i]});
    }
    if (!arrivalPending_) {
        arrivalPending_ = true;
        const Arriving &next = arriving_[nextArriving_];
        sched_.atReserved(next.when, next.id, [this] { receiveNext(); });
    }
    deviceBusyUntil_ = start + byteTime * bytes.size();
    return start;
}

void SerialLink::receiveNext()
{
    // Byte after byte, as long as the run would run nothing else in
    // between; the rest stays one pending event, run again for the next.
    for (;;) {
        const std::uint8_t b = arriving_[nextArriving_++].byte;
        deliver(b);
        if (nextArriving_ == arriving_.size()) {
            arrivalPending_ = false;
            return;
        }
        const Arriving &next = arriving_[nextArriving_];
        if (!sched_.advanceWithin(next.when, next.id)) {
            sched_.repeatAt(next.when, next.id);
            return;
        }
    }
}

void SerialLink::deliver(std::uint8_t b)
{
    if (uart_ == nullptr) {
        return;
    }
    // A receiver at another rate than the sender's sees garbage.
    Nanos rate = uart_->bitTime();
    Nanos diff = rate > peerBitTime_ ? rate - peerBitTime_ : peerBitTime_ - rate;
    bool framing = diff * 50 > peerBitTime_;
    std::uint8_t got = framing ? std::uint8_t{0xFF} : b;
    if (bus_ != nullptr) {
        bus_->publish(ByteReceived{sched_.now(), got, framing});
    }
    uart_->receive(got, framing);
}

}  // namespace sim
