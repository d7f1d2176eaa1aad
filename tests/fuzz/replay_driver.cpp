// SPDX-License-Identifier: Apache-2.0
// The replay driver of the fuzz harnesses (replay_driver.h).
#include "replay_driver.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// An empty file succeeds and leaves out empty, which is an input like any other; false means only
// that the file could not be opened.
bool readFile(const std::filesystem::path &path, Bytes &out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool parseCount(const std::string &text, std::uint64_t &value)
{
    // Digits alone pass, since stoull would also take leading spaces and a sign. At most 18 digits
    // stay below 10^18, which fits 64 bits, so stoull cannot throw here. On refusal value is left
    // untouched.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 18) {
        return false;
    }
    value = std::stoull(text);
    return true;
}

// Overwrites, inserts or deletes a few bytes.
Bytes mutate(const Bytes &seed, std::mt19937_64 &rng)
{
    Bytes b = seed;
    unsigned edits = 1 + static_cast<unsigned>(rng() % 8);
    for (unsigned e = 0; e < edits; e++) {
        auto byte = static_cast<std::uint8_t>(rng());
        // An insertion goes before an existing byte, so a non-empty input never grows past its
        // last byte.
        std::size_t pos = b.empty() ? 0 : static_cast<std::size_t>(rng() % b.size());
        // Draws 2 and 3 both overwrite, so about half the edits keep the length. Once b is empty
        // only an insertion has an effect.
        switch (rng() % 4) {
        case 0:
            b.insert(b.begin() + static_cast<std::ptrdiff_t>(pos), byte);
            break;
        case 1:
            if (!b.empty()) {
                b.erase(b.begin() + static_cast<std::ptrdiff_t>(pos));
            }
            break;
        default:
            if (!b.empty()) {
                // Either the random byte or a flip of one bit: 0x41 with bit 1 flipped becomes
                // 0x43.
                b[pos] = rng() % 2 == 0 ? byte : static_cast<std::uint8_t>(b[pos] ^ (1U << (rng() % 8)));
            }
            break;
        }
    }
    return b;
}

}  // namespace

namespace fuzz {

int replayMain(int argc, char **argv, const char *program, Harness run)
{
    std::uint64_t randomRuns = 0;
    std::uint64_t seed = 1;
    std::vector<Bytes> inputs;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--random" || arg == "--seed") {
            std::uint64_t v = 0;
            if (i + 1 >= argc || !parseCount(argv[i + 1], v)) {
                std::cerr << program << ": " << arg << " needs a whole number\n";
                return 2;
            }
            (arg == "--random" ? randomRuns : seed) = v;
            i++;
            continue;
        }
        std::error_code ec;
        std::vector<std::filesystem::path> files;
        // Only files directly in a folder are taken. A path that does not exist falls to the else
        // branch and is reported by readFile's failure.
        if (std::filesystem::is_directory(arg, ec)) {
            for (const auto &entry : std::filesystem::directory_iterator(arg, ec)) {
                if (entry.is_regular_file()) {
                    files.push_back(entry.path());
                }
            }
        } else {
            files.emplace_back(arg);
        }
        for (const auto &f : files) {
            Bytes b;
            if (!readFile(f, b)) {
                std::cerr << program << ": cannot read '" << f.string() << "'\n";
                return 2;
            }
            inputs.push_back(std::move(b));
        }
    }
    // --random alone is enough to run: the mutations then start from the empty input.
    if (inputs.empty() && randomRuns == 0) {
        std::cerr << program << ": no inputs (usage: " << program << " [--random N] [--seed S] PATH...)\n";
        return 2;
    }
    for (const Bytes &b : inputs) {
        run(b.data(), b.size());
    }
    // The same seed repeats a run only with the same inputs in the same order, as each draw also
    // picks the base.
    std::mt19937_64 rng(seed);
    const Bytes empty;
    for (std::uint64_t n = 0; n < randomRuns; n++) {
        // The empty check also keeps the modulo from dividing by zero.
        const Bytes &base = inputs.empty() ? empty : inputs[rng() % inputs.size()];
        Bytes b = mutate(base, rng);
        run(b.data(), b.size());
    }
    // Reached only if every run returned, since a finding aborts the process.
    std::cout << "replayed " << inputs.size() << " inputs and " << randomRuns << " mutations: no finding\n";
    return 0;
}

}  // namespace fuzz
