// Reporting layer: a message's header block as text (CR LF or LF line ends, no blank line at the
// end): removing fields and reading every field of a name. Names compare without regard to case;
// a field goes (or is read) with its continuation lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace HeaderBlock {

// The block without the fields of the names.
[[nodiscard]] std::string withoutFields(std::string_view headers,
                                        const std::vector<std::string_view>& names);
// The value of every field of the name, in order, unfolded (continuation lines joined with one
// blank) and trimmed.
[[nodiscard]] std::vector<std::string> fieldValues(std::string_view headers, std::string_view name);

} // namespace HeaderBlock
