// SPDX-License-Identifier: Apache-2.0
// A recorder's file of lines (the run report, the pin edges): written in
// large blocks, or line by line when someone may follow it as it grows,
// with the first write or close that failed kept for the board to tell.
#pragma once

#include <string>
#include <string_view>

#include "sim/output_error.h"
#include "sim/output_file.h"

namespace runner {

class RecorderFile {
public:
    // Creates or truncates path; what names the output in messages
    // ("report", "edge log"). Throws std::runtime_error ("cannot write
    // report 'x.csv': No such file or directory") when it cannot.
    RecorderFile(const std::string &what, const std::string &path, bool followed);
    ~RecorderFile();
    RecorderFile(const RecorderFile &) = delete;
    RecorderFile &operator=(const RecorderFile &) = delete;

    // Text of whole lines; ignored once the file is closed.
    void put(std::string_view text);
    // Writes out what is held and closes the file; later puts are ignored.
    void close();
    const sim::OutputError &error() const { return error_; }

private:
    sim::OutputFile out_;
    sim::OutputError error_;
    bool followed_;
    bool closed_ = false;
};

}  // namespace runner
