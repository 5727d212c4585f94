/*
 * Keeps the skip list in a flat-file model registered by name, so every caller shares one model.
 * isSkipped, setSkipped and reset all go through model(), which builds and registers the model on
 * its first call.
 */
#include "desktop/errorskiplist.h"

#include "model/clientagentmodels.h"
#include "persistence/flatfileio.h"

#include <QFile>

namespace ErrorSkipList {

namespace {
constexpr const char* kModelName = "errorSkipModel";
} // namespace

QString file() {
    return ClientAgentModels::prefFolder() + QLatin1Char('/') + QLatin1String(kFileName);
}

OVModelPtr model() {
    // Reusing the registered model means a message skipped through one caller is seen by all
    // others.
    if (OVModelPtr existing = OVModelGlobals::model(kModelName))
        return existing;
    auto made = std::make_shared<OVModel>();
    made->setName(kModelName);
    made->setSavemode(1);
    made->setIO(std::make_shared<OVFlatFileIO>(file()));
    OVModelGlobals::setModel(kModelName, made);
    return made;
}

bool isSkipped(const std::string& message) {
    return model()->value(message).toBool();
}

void setSkipped(const std::string& message, bool skip) {
    model()->setValue(message, skip);
}

void reset() {
    const OVModelPtr skips = model();
    // model() runs before the file is removed so the model exists; clearCache then drops the
    // values it still holds, which isSkipped would otherwise go on reporting.
    QFile::remove(file());
    skips->clearCache();
}

} // namespace ErrorSkipList
