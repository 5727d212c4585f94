// Desktop layer: what a start after an older version of the program does. The setting
// "AppVersion" names the version that ran last; when it is older than this one, the installed
// e-mail programs' scripts are replaced by the shipped ones. The data steps between versions of
// an older product do not apply to our data, whose later changes migrate themselves.
#pragma once

#include <QString>

#include <string_view>

namespace Upgrading {

// A version text as a number: the decimal number it begins with ("2.1.1" reads as 2.1, "1.9" as
// 1.9), "a90" as 2, anything else as 0.
[[nodiscard]] double versionNumber(std::string_view text);
// Upgrades when the version that ran last is known and older than this one. Run before this
// version is stored.
void UpgradeIfNecessary(const QString& shippedScripts);

} // namespace Upgrading
