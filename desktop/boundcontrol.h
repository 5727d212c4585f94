// Desktop layer: controls bound to a model by a key. A bound control shows the model's value for
// its key, writes the user's changes back under that key and follows the model's changes, also
// those another window or the agent causes. Inside a record editor a control shows and sets a
// field of the editor's record instead.
//
// Echoes: while the program shows a value the control is not ready for the user, so the change
// is not written back; while the control writes, it does not listen, so its own write does not
// come back to it. Two windows bound to one key thus follow each other with one write.
//
// Main thread: a model event raised on another thread is handed to the control's thread.
#pragma once

#include "core/events.h"
#include "core/variant.h"
#include "persistence/model.h"

#include <QPointer>
#include <QWidget>

#include <string>

class OVRecordRect;

class OVModelEditorInterface : public OVListenerInterface {
public:
    OVModelEditorInterface() = default;
    ~OVModelEditorInterface() override;

    [[nodiscard]] const std::string& OVkey() const noexcept { return myKey; }
    // Reads the value under the new key.
    void setOVkey(std::string key);
    [[nodiscard]] const OVModelPtr& OVmodel() const noexcept { return myModel; }
    // Listens to the model and reads the value from it.
    void setOVmodel(OVModelPtr model);

    // The control's own value.
    [[nodiscard]] virtual OVVariant OVValue() const = 0;
    virtual void setOVValue(const OVVariant& value) = 0;

    [[nodiscard]] bool readyForUser() const noexcept { return myReadyForUser; }
    void setReadyForUser(bool ready) noexcept { myReadyForUser = ready; }
    [[nodiscard]] bool dontListen() const noexcept { return myDontListen; }
    void setDontListen(bool dontListen) noexcept { myDontListen = dontListen; }

    [[nodiscard]] QWidget* parentWindow() { return widget().window(); }
    [[nodiscard]] OVRecordRect* recordEditor() const;
    void setRecordEditor(OVRecordRect* editor);
    // The key a control class proposes when none is given.
    [[nodiscard]] virtual std::string KeyNameDefault() const { return {}; }

    [[nodiscard]] virtual QWidget& widget() = 0;

    // Shows the value as the program's, not the user's: nothing is written back.
    void showValue(const OVVariant& value);

    void handleOVEvent(const OVEventPtr& event, OVBroadcasterInterface* broadcaster) override;

protected:
    // The control's subclass calls this when the user changed the value.
    void userChangedValue();
    // Every subclass calls this first in its destructor, before its own parts go.
    void detach();

private:
    std::string myKey;
    OVModelPtr myModel;
    QPointer<OVRecordRect> myRecordEditor;
    bool myReadyForUser = false;
    bool myDontListen = false;
};

namespace OVModelEditorGlobals {

// Every bound control of the window without a model gets this one and becomes ready; record
// editors and record-set editors without a model get it too.
void AttachEditorsToModel(QWidget& window, const OVModelPtr& model);
// Gives the control its default key (else its object name) when it has none, its record editor
// when it sits in one, and makes it ready when it has a model.
void OpenEditor(OVModelEditorInterface& control);
// The model's (or the record editor's) value for the control's key; null without one. Sets the
// window's modified mark to the model's.
[[nodiscard]] OVVariant FromModel(OVModelEditorInterface& control);
// Writes the control's value to its model under its key.
void ToModel(OVModelEditorInterface& control);
// The user changed the control: its value goes to the record editor or the model, without echo.
void VisibleValueChanged(OVModelEditorInterface& control);
// A model event for the control: a change of its key is shown, a save clears the modified mark.
void handleEventForMe(OVModelEditorInterface& control, const OVEventPtr& event);
// The window's modified mark ("[*]" in its title).
void modified(QWidget& window, bool modified);

} // namespace OVModelEditorGlobals
