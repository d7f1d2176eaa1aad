// SPDX-License-Identifier: Apache-2.0
#include "sim/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>

#include "sim/fatal_signal.h"

namespace sim {

namespace {

// The open files, for saveAllHeldLines.
std::array<std::atomic<OutputFile *>, OutputFile::kMaxOpen> g_open{};
static_assert(std::atomic<OutputFile *>::is_always_lock_free, "read by a signal handler");

}  // namespace

OutputFile::OutputFile(const std::string &path)
    : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)),
      error_(fd_ < 0 ? errno : 0),
      buf_(new char[kSize])
{
    for (std::size_t i = 0; fd_ >= 0 && i < g_open.size(); i++) {
        OutputFile *none = nullptr;
        if (g_open[i].compare_exchange_strong(none, this)) {
            openSlot_ = static_cast<int>(i);
            break;
        }
    }
}

OutputFile::~OutputFile() { close(); }

void OutputFile::drain()
{
    if (used_ == 0) {
        return;
    }
    // The buffer counts as empty before a fatal signal can land: one that
    // was held while it went out would otherwise write it a second time.
    FatalSignalsHeld held;
    writeOut(buf_.get(), used_);
    used_ = 0;
}

void OutputFile::writeOut(const char *data, std::size_t length)
{
    // A fatal signal's handler never finds a block half written: it would
    // write its start again.
    FatalSignalsHeld held;
    // After a failure nothing more is written: the file is wrong anyway.
    while (length > 0 && fd_ >= 0 && error_ == 0) {
        ssize_t n = ::write(fd_, data, length);
        if (n < 0) {
            if (errno != EINTR) {
                error_ = errno;
            }
            continue;
        }
        data += n;
        length -= static_cast<std::size_t>(n);
    }
}

int OutputFile::close()
{
    if (fd_ < 0) {
        return error_;
    }
    drain();
    if (openSlot_ >= 0) {
        g_open[static_cast<std::size_t>(openSlot_)].store(nullptr);
        openSlot_ = -1;
    }
    if (::close(fd_) != 0 && error_ == 0) {
        error_ = errno;
    }
    fd_ = -1;
    return error_;
}

void OutputFile::saveAllHeldLines() noexcept
{
    for (auto &slot : g_open) {
        if (OutputFile *file = slot.load(); file != nullptr) {
            file->saveHeldLines();
        }
    }
}

void OutputFile::saveHeldLines() noexcept
{
    if (fd_ < 0 || error_ != 0) {
        return;
    }
    std::size_t whole = used_;
    while (whole > 0 && buf_[whole - 1] != '\n') {
        whole--;
    }
    if (writeFully(fd_, buf_.get(), whole)) {
        used_ = 0;
    }
}

}  // namespace sim
