// SPDX-License-Identifier: Apache-2.0
// The first failure of one of the run's outputs (the console or a
// recorder's file): a write or close that did not go through, on a full
// disk, /dev/full or a closed descriptor. The output notes it where it
// writes; the board reports every failed output once, as one line on
// standard error, and ends the run with a non-zero status.
#pragma once

#include <optional>
#include <string>

namespace sim {

class OutputError {
public:
    // what names the output in the message, e.g. "frame log 'run.log'".
    explicit OutputError(std::string what) : what_(std::move(what)) {}

    // Notes a failure with that errno value; only the first is kept.
    void fail(int error);

    bool failed() const { return message_.has_value(); }
    // "cannot write frame log 'run.log': No space left on device"
    const std::string &message() const { return *message_; }

private:
    std::string what_;
    std::optional<std::string> message_;
};

}  // namespace sim
