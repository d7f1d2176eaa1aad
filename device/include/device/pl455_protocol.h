// SPDX-License-Identifier: Apache-2.0
// Wire format of the PL455 link as the device side sees it: command frames
// from the microcontroller, response frames back.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace device {

// Request types carried in bits 6-4 of the frame-initialisation byte.
enum class RequestType : std::uint8_t {
    SingleWithResponse = 0x00,
    SingleNoResponse = 0x10,
    GroupWithResponse = 0x20,
    GroupNoResponse = 0x30,
    BroadcastWithResponse = 0x40,
    BroadcastNoResponse = 0x50,
    BroadcastWithResponseInv = 0x60,
    BroadcastNoResponseAll = 0x70,
};

// CRC-16/ARC as used on the link (reflected 0xA001, initial 0).
std::uint16_t crc16(std::span<const std::uint8_t> bytes);
// Writes the check of frame's first body bytes into the two after them,
// low byte first.
void putCheck(std::span<std::uint8_t> frame, std::size_t body);

// Total length of the command frame announced by its first byte, check
// bytes included; nullopt when the byte does not start a command frame.
// A size code of 7 announces eight data bytes.
std::optional<std::size_t> commandFrameLength(std::uint8_t init);

// The most data bytes a command frame carries, and its longest length:
// init, id, two address bytes, data, check.
inline constexpr std::size_t kMaxCommandData = 8;
inline constexpr std::size_t kMaxCommandFrame = 1 + 1 + 2 + kMaxCommandData + 2;

struct CommandFrame {
    RequestType type;
    std::optional<std::uint8_t> id;  // present for single and group types
    std::uint16_t address;
    // The data bytes, held in the frame itself: the first dataSize of bytes.
    std::array<std::uint8_t, kMaxCommandData> bytes{};
    std::size_t dataSize = 0;

    std::span<const std::uint8_t> data() const { return {bytes.data(), dataSize}; }
};

// Decodes one complete command frame; nullopt when its check bytes do not
// match or the bytes do not form a frame.
std::optional<CommandFrame> decodeCommandFrame(std::span<const std::uint8_t> frame);

// Builds a response frame: length code, data, check bytes (low first).
std::vector<std::uint8_t> buildResponse(std::span<const std::uint8_t> data);

// Response to a sampling request: each sample as two bytes, high first.
std::vector<std::uint8_t> buildSampleResponse(std::span<const std::uint16_t> samples);
// The same into out, which must hold exactly sampleResponseLength(count)
// bytes (one sample at least).
constexpr std::size_t sampleResponseLength(std::size_t samples) { return 1 + 2 * samples + 2; }
void putSampleResponse(std::span<const std::uint16_t> samples, std::span<std::uint8_t> out);

}  // namespace device
