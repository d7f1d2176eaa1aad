// A fuzz harness' finding: one line on stderr naming the problem, then an
// abort, which libFuzzer (or the replay driver's caller) reports.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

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
