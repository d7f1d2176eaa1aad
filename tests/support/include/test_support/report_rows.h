// SPDX-License-Identifier: Apache-2.0
// The run report's CSV (--report FILE.csv) as rows by column name. Fields
// are split at every comma: the report quotes a field only when the value
// printed holds one, which no pack voltage does.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "test_support/files.h"

namespace test_support {

using ReportRow = std::map<std::string, std::string>;

inline std::vector<std::string> splitCsvLine(const std::string &line)
{
    std::vector<std::string> fields(1);
    for (char c : line) {
        if (c == ',') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

// The rows after the header, named by it; the header's names in names. A
// row with another number of fields than the header is left out and
// counted in malformed.
inline std::vector<ReportRow> reportRows(const std::string &text, std::vector<std::string> &names,
                                         std::size_t &malformed)
{
    std::vector<std::string> lines = splitLines(text);
    std::vector<ReportRow> rows;
    names.clear();
    malformed = 0;
    if (lines.empty()) {
        return rows;
    }
    names = splitCsvLine(lines[0]);
    for (std::size_t i = 1; i < lines.size(); i++) {
        std::vector<std::string> fields = splitCsvLine(lines[i]);
        if (fields.size() != names.size()) {
            malformed++;
            continue;
        }
        ReportRow row;
        for (std::size_t k = 0; k < names.size(); k++) {
            row[names[k]] = fields[k];
        }
        rows.push_back(row);
    }
    return rows;
}

}  // namespace test_support
