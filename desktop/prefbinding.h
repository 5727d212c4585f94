// Desktop layer: a check box or pop-up that shows a display preference and writes the user's
// changes to it, and follows changes made elsewhere (another window on the same key) without
// writing them back. A pop-up's rows carry the values as their data. Main thread only.
#pragma once

#include "core/events.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <string>

class QCheckBox;
class QComboBox;
class QWidget;

class DisplayPrefBinding : public QObject, public OVListenerInterface {
    Q_OBJECT
public:
    // The binding belongs to the control.
    static DisplayPrefBinding* bind(QCheckBox& box, std::string key);
    static DisplayPrefBinding* bind(QComboBox& popup, std::string key);
    ~DisplayPrefBinding() override;

    void handleOVEvent(const OVEventPtr& event, OVBroadcasterInterface* broadcaster) override;

private:
    DisplayPrefBinding(QWidget& control, std::string key, std::function<void()> show);

    std::string myKey;
    std::function<void()> myShow;
};
