#include "device/pl455_protocol.h"

#include <array>

namespace device {

namespace {

constexpr std::uint8_t kCommandBit = 0x80;
constexpr std::uint8_t kAddr16Bit = 0x08;
constexpr std::uint8_t kSizeMask = 0x07;
constexpr std::uint8_t kTypeMask = 0x70;

bool carriesId(std::uint8_t type) { return type <= static_cast<std::uint8_t>(RequestType::GroupNoResponse); }

std::size_t dataLength(std::uint8_t init)
{
    std::size_t size = init & kSizeMask;
    return size == 7 ? 8 : size;
}

// CRC-16/ARC a byte at a time: entry i is the remainder of the byte i
// shifted out bit by bit through the reflected polynomial.
constexpr std::array<std::uint16_t, 256> makeCrcTable()
{
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < table.size(); i++) {
        unsigned crc = i;
        for (int bit = 0; bit < 8; bit++) {
            crc = (crc & 1U) != 0 ? (crc >> 1) ^ 0xA001U : crc >> 1;
        }
        table[i] = static_cast<std::uint16_t>(crc);
    }
    return table;
}

constexpr std::array<std::uint16_t, 256> kCrcTable = makeCrcTable();
static_assert(kCrcTable[1] == 0xC0C1 && kCrcTable[128] == 0xA001 && kCrcTable[255] == 0x4040);

}  // namespace

std::uint16_t crc16(std::span<const std::uint8_t> bytes)
{
    std::uint16_t crc = 0;
    for (std::uint8_t b : bytes) {
        crc = static_cast<std::uint16_t>((crc >> 8) ^ kCrcTable[(crc ^ b) & 0xFFU]);
    }
    return crc;
}

std::optional<std::size_t> commandFrameLength(std::uint8_t init)
{
    if ((init & kCommandBit) == 0) {
        return std::nullopt;
    }
    std::uint8_t type = init & kTypeMask;
    std::size_t idLen = carriesId(type) ? 1 : 0;
    std::size_t addrLen = (init & kAddr16Bit) != 0 ? 2 : 1;
    return 1 + idLen + addrLen + dataLength(init) + 2;
}

std::optional<CommandFrame> decodeCommandFrame(std::span<const std::uint8_t> frame)
{
    if (frame.empty()) {
        return std::nullopt;
    }
    auto length = commandFrameLength(frame[0]);
    if (!length || *length != frame.size()) {
        return std::nullopt;
    }
    std::size_t body = frame.size() - 2;
    std::uint16_t check = static_cast<std::uint16_t>(frame[body] | (frame[body + 1] << 8));
    if (crc16(frame.first(body)) != check) {
        return std::nullopt;
    }
    CommandFrame f;
    std::uint8_t init = frame[0];
    f.type = static_cast<RequestType>(init & kTypeMask);
    std::size_t pos = 1;
    if (carriesId(init & kTypeMask)) {
        f.id = frame[pos++];
    }
    if ((init & kAddr16Bit) != 0) {
        f.address = static_cast<std::uint16_t>((frame[pos] << 8) | frame[pos + 1]);
        pos += 2;
    } else {
        f.address = frame[pos++];
    }
    f.data.assign(frame.begin() + static_cast<std::ptrdiff_t>(pos), frame.begin() + static_cast<std::ptrdiff_t>(body));
    return f;
}

namespace {

// Appends the check bytes of everything before them, low byte first.
void appendCheck(std::vector<std::uint8_t> &frame)
{
    std::uint16_t check = crc16(frame);
    frame.push_back(static_cast<std::uint8_t>(check & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(check >> 8));
}

}  // namespace

std::vector<std::uint8_t> buildResponse(std::span<const std::uint8_t> data)
{
    std::vector<std::uint8_t> frame;
    frame.reserve(data.size() + 3);
    frame.push_back(static_cast<std::uint8_t>(data.size() - 1));
    frame.insert(frame.end(), data.begin(), data.end());
    appendCheck(frame);
    return frame;
}

std::vector<std::uint8_t> buildSampleResponse(std::span<const std::uint16_t> samples)
{
    // Built in place, in one allocation: length code, samples high byte
    // first, check bytes.
    const std::size_t dataBytes = 2 * samples.size();
    std::vector<std::uint8_t> frame(1 + dataBytes + 2);
    frame[0] = static_cast<std::uint8_t>(dataBytes - 1);
    for (std::size_t i = 0; i < samples.size(); i++) {
        frame[1 + 2 * i] = static_cast<std::uint8_t>(samples[i] >> 8);
        frame[2 + 2 * i] = static_cast<std::uint8_t>(samples[i] & 0xFF);
    }
    std::uint16_t check = crc16(std::span<const std::uint8_t>(frame).first(1 + dataBytes));
    frame[1 + dataBytes] = static_cast<std::uint8_t>(check & 0xFF);
    frame[2 + dataBytes] = static_cast<std::uint8_t>(check >> 8);
    return frame;
}

}  // namespace device
