/*
 * Ties a check box or combo box to one key of the "displayPrefs" model. The constructor runs the
 * show function, which copies the stored value into the control, and then listens to the model.
 * Each later ModelKeyChanged event for the same key, matched without ASCII case, runs show again.
 * User edits are written to the preference through the control's own signal. Show blocks the
 * control's signals, so a refresh never writes the value back.
 */
#include "desktop/prefbinding.h"

#include "core/asciicase.h"
#include "desktop/desktopapp.h"
#include "persistence/model.h"

#include <QCheckBox>
#include <QComboBox>
#include <QSignalBlocker>

DisplayPrefBinding::DisplayPrefBinding(QWidget& control, std::string key,
                                       std::function<void()> show)
    : QObject(&control), myKey(std::move(key)), myShow(std::move(show)) {
    // Show runs before listening starts, so the control holds the current value as soon as bind
    // returns. Without a displayPrefs model it still runs once, and no refresh follows.
    myShow();
    if (const OVModelPtr prefs = OVModelGlobals::model("displayPrefs"))
        OVEventGlobals::ListenTo(this, prefs.get());
}

DisplayPrefBinding::~DisplayPrefBinding() {
    OVEventGlobals::stopListening(this);
}

DisplayPrefBinding* DisplayPrefBinding::bind(QCheckBox& box, std::string key) {
    auto* binding = new DisplayPrefBinding(box, key, [&box, key] {
        // Blocking signals keeps setChecked from emitting toggled, which would write the value
        // straight back.
        const QSignalBlocker quiet(box);
        box.setChecked(OVDesktopApp::displayPref(key).toBool());
    });
    connect(&box, &QCheckBox::toggled, binding,
            [key](bool on) { OVDesktopApp::setDisplayPref(key, on); });
    return binding;
}

DisplayPrefBinding* DisplayPrefBinding::bind(QComboBox& popup, std::string key) {
    auto* binding = new DisplayPrefBinding(popup, key, [&popup, key] {
        const QSignalBlocker quiet(popup);
        const OVVariant value = OVDesktopApp::displayPref(key);
        // A null preference clears the selection with -1. A value that no row carries also gives
        // -1 from findData.
        popup.setCurrentIndex(value.isNull() ? -1 : popup.findData(qint64(value.toInt64())));
    });
    // activated is emitted only when the user picks a row, not by setCurrentIndex, so refreshes
    // never reach this writer.
    connect(&popup, &QComboBox::activated, binding, [&popup, key](int row) {
        OVDesktopApp::setDisplayPref(key, popup.itemData(row).toLongLong());
    });
    return binding;
}

void DisplayPrefBinding::handleOVEvent(const OVEventPtr& event, OVBroadcasterInterface*) {
    if (OVAsciiCase::equal(event->name(), "ModelKeyChanged") &&
        OVAsciiCase::equal(event->getNamedParameter("key").toString(), myKey))
        myShow();
}
