// Core layer: user-visible texts. Every text is looked up by a key of the form
// "Class.kConstant" with the English text as its default.
#pragma once

#include <string>
#include <string_view>

[[nodiscard]] std::string OVLocalized(std::string_view key, std::string_view defaultText);
