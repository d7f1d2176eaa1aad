// SPDX-License-Identifier: Apache-2.0
// Wire format of the PL455 link as the device side sees it: command frames
// from the microcontroller, response frames back.
#pragma once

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

struct CommandFrame {
    RequestType type;
    std::optional<std::uint8_t> id;  // present for single and group types
    std::uint16_t address;
    std::vector<std::uint8_t> data;
};

// Decodes one complete command frame; nullopt when its check bytes do not
// match or the bytes do not form a frame.
std::optional<CommandFrame> decodeCommandFrame(std::span<const std::uint8_t> frame);

// Builds a response frame: length code, data, check bytes (low first).
std::vector<std::uint8_t> buildResponse(std::span<const std::uint8_t> data);

// Response to a sampling request: each sample as two bytes, high first.
std::vector<std::uint8_t> buildSampleResponse(std::span<const std::uint16_t> samples);

}  // namespace device
