// SPDX-License-Identifier: Apache-2.0
// What a fuzz harness does on a finding.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

// Prints "fuzz: " and the formatted text as one line on stderr and aborts,
// so that libFuzzer saves the input.
[[noreturn]] __attribute__((format(printf, 1, 2))) inline void finding(const char *fmt, ...)
{
    std::va_list ap;
    va_start(ap, fmt);
    std::fputs("fuzz: ", stderr);
    std::vfprintf(stderr, fmt, ap);
    std::fputc('\n', stderr);
    va_end(ap);
    std::abort();
}

}  // namespace fuzz
