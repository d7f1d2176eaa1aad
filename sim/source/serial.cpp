#include "sim/serial.h"

#include "sim/frame_log.h"
#include "sim/vcd_writer.h"

namespace sim {

UartModel::UartModel(Scheduler &sched, SerialLink &link) : sched_(sched), link_(link) { link_.attachMcu(this); }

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
    link_.mcuByteStarted(byte, bitTime_);
    shiftEvent_ = sched_.after(bitTime_ * kBitsPerByte, [this] { shiftDone(); });
}

void UartModel::shiftDone()
{
    shifting_ = false;
    link_.mcuByteDone(shiftByte_, bitTime_);
    if (holdingFull_) {
        holdingFull_ = false;
        startShift(holding_);
    }
}

std::uint8_t UartModel::readRx()
{
    rxReady_ = false;
    return rxData_;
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

SerialLink::SerialLink(Scheduler &sched, FrameLog *frames, VcdWriter *vcd) : sched_(sched), frames_(frames), vcd_(vcd)
{
}

void SerialLink::drawByte(int wire, Nanos start, std::uint8_t byte, Nanos bitTime)
{
    if (vcd_ == nullptr) {
        return;
    }
    auto var = wire == 0 ? VcdWriter::Var::Tx : VcdWriter::Var::Rx;
    vcd_->change(start, var, false);
    for (int i = 0; i < 8; i++) {
        vcd_->change(start + bitTime * static_cast<Nanos>(i + 1), var, ((byte >> i) & 1U) != 0);
    }
    vcd_->change(start + bitTime * 9, var, true);
}

void SerialLink::mcuByteStarted(std::uint8_t byte, Nanos bitTime)
{
    if (forcedLow_) {
        return;  // the pin is not the serial module's: nothing reaches the wire
    }
    drawByte(0, sched_.now(), byte, bitTime);
    if (frames_ != nullptr) {
        frames_->txByte(sched_.now(), byte);
    }
}

void SerialLink::mcuByteDone(std::uint8_t byte, Nanos bitTime)
{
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
    if (vcd_ != nullptr) {
        vcd_->change(now, VcdWriter::Var::Tx, !low);
    }
    if (low) {
        lowStart_ = now;
        if (frames_ != nullptr) {
            frames_->txLowBegin(now);
        }
    } else {
        if (frames_ != nullptr) {
            frames_->txLowEnd(now);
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
    if (frames_ != nullptr) {
        frames_->rxTransmission(start, bytes);
    }
    for (std::size_t i = 0; i < bytes.size(); i++) {
        Nanos byteStart = start + kDeviceBitTime * kBitsPerByte * i;
        std::uint8_t b = bytes[i];
        drawByte(1, byteStart, b, kDeviceBitTime);
        sched_.at(byteStart + kDeviceBitTime * kBitsPerByte, [this, b] {
            if (uart_ != nullptr) {
                // A receiver at another rate than the device's sees garbage.
                Nanos diff = uart_->bitTime() > kDeviceBitTime ? uart_->bitTime() - kDeviceBitTime
                                                               : kDeviceBitTime - uart_->bitTime();
                bool framing = diff * 50 > kDeviceBitTime;
                uart_->receive(framing ? std::uint8_t{0xFF} : b, framing);
            }
        });
    }
    deviceBusyUntil_ = start + kDeviceBitTime * kBitsPerByte * bytes.size();
    return start;
}

}  // namespace sim
