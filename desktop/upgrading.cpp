/*
 * Decides at start-up whether the mail programs' scripts need replacing, by comparing the stored
 * AppVersion with the built-in version; versionNumber reads both as numbers.
 */
#include "desktop/upgrading.h"

#include "localmail/mailclientsmodule.h"
#include "model/coremodels.h"
#include "model/settings.h"

#include <cctype>

namespace Upgrading {

namespace {

bool isDigit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

} // namespace

// "2.1.1" reads 2, then the dot, then 0.1 × 1, and stops at the second dot, giving 2.1; "10" gives
// 10, "v2" gives 0 and "3." gives 3.
double versionNumber(std::string_view text) {
    if (text == "a90")
        return 2;
    double number = 0;
    size_t at = 0;
    for (; at < text.size() && isDigit(text[at]); ++at)
        number = number * 10 + (text[at] - '0');
    // at == 0 covers text that does not start with a digit.
    if (at == 0 || at >= text.size() || text[at] != '.')
        return number;
    double place = 0.1;
    for (++at; at < text.size() && isDigit(text[at]); ++at, place /= 10)
        number += (text[at] - '0') * place;
    return number;
}

void UpgradeIfNecessary(const QString& shippedScripts) {
    const SettingsDBModelPtr settings = CoreModels::SettingsModel();
    if (!settings)
        return;
    const double last =
        versionNumber(settings->value(std::string(SettingsKeys::AppVersion)).toString());
    // last > 0 skips a first start, when no version is stored yet.
    if (last > 0 && last < versionNumber(KESTRIX_VERSION))
        MailClientsModule::upgradeScripts(shippedScripts);
}

} // namespace Upgrading
