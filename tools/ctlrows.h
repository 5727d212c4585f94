// Tools layer: how kestrixctl prints a list: a header line and one line of TAB-separated values
// per row, or one JSON object per row (JSON lines), with the same keys.
#pragma once

#include "core/variant.h"

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace CtlRows {

using Row = std::vector<std::pair<std::string, OVVariant>>;

// Text that is not valid UTF-8 is printed with U+FFFD in place of the broken bytes; TABs and
// line breaks in text columns become blanks.
void print(std::ostream& out, const std::vector<Row>& rows, bool json);
// One row as a JSON object, with a line feed.
[[nodiscard]] std::string jsonLine(const Row& row);

} // namespace CtlRows
