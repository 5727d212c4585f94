/*
 * Binds a control to one key of a model or of a record editor. Setting the key or the model reads
 * the value through FromModel and shows it with showValue, which marks the control not ready so
 * that the widget's own signals write nothing back. The user's edits go through
 * VisibleValueChanged to the record editor or the model, with NotListening held so the control
 * ignores its own write. Model events reach handleOVEvent, are moved to the widget's thread by
 * onThreadOf, and handleEventForMe shows changes of the control's key. The window's modified mark
 * follows the model except under save mode 1, where it is cleared.
 */
#include "desktop/boundcontrol.h"

#include "desktop/recordrect.h"
#include "desktop/recordsetrect.h"

#include <QMetaObject>
#include <QThread>

namespace {

// Keys from events are compared without case through QString, so "Subject" matches "subject".
bool sameKey(const std::string& a, const std::string& b) {
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

// Unset while the control writes, whatever the write raises.
class NotListening {
public:
    explicit NotListening(OVModelEditorInterface& control) : myControl(control) {
        myControl.setDontListen(true);
    }
    ~NotListening() { myControl.setDontListen(false); }
    NotListening(const NotListening&) = delete;
    NotListening& operator=(const NotListening&) = delete;

private:
    OVModelEditorInterface& myControl;
};

} // namespace

OVModelEditorInterface::~OVModelEditorInterface() {
    detach();
}

void OVModelEditorInterface::detach() {
    OVEventGlobals::stopListening(this);
}

void OVModelEditorInterface::setOVkey(std::string key) {
    myKey = std::move(key);
    showValue(OVModelEditorGlobals::FromModel(*this));
}

void OVModelEditorInterface::setOVmodel(OVModelPtr model) {
    // Listening to the old model ends before the swap; a null model leaves the control registered
    // with none.
    detach();
    myModel = std::move(model);
    if (myModel)
        OVEventGlobals::ListenTo(this, myModel.get());
    showValue(OVModelEditorGlobals::FromModel(*this));
}

OVRecordRect* OVModelEditorInterface::recordEditor() const {
    return myRecordEditor;
}

void OVModelEditorInterface::setRecordEditor(OVRecordRect* editor) {
    myRecordEditor = editor;
}

void OVModelEditorInterface::showValue(const OVVariant& value) {
    // The previous readiness is restored, not forced to true, so a control that was never opened
    // stays not ready after showing a value.
    const bool ready = myReadyForUser;
    myReadyForUser = false;
    setOVValue(value);
    myReadyForUser = ready;
}

void OVModelEditorInterface::userChangedValue() {
    OVModelEditorGlobals::VisibleValueChanged(*this);
}

void OVModelEditorInterface::handleOVEvent(const OVEventPtr& event,
                                           OVBroadcasterInterface* /*broadcaster*/) {
    // The event pointer is copied into the lambda so it outlives a queued call; on the widget's
    // own thread it is handled before this returns.
    OVModelEditorGlobals::onThreadOf(
        widget(), [this, event] { OVModelEditorGlobals::handleEventForMe(*this, event); });
}

namespace OVModelEditorGlobals {

void AttachEditorsToModel(QWidget& window, const OVModelPtr& model) {
    // findChildren is recursive, so controls inside nested panels are reached. A child that is a
    // bound control is tested first and never takes the record-set or record-editor branches.
    for (QWidget* child : window.findChildren<QWidget*>()) {
        if (auto* control = dynamic_cast<OVModelEditorInterface*>(child)) {
            OpenEditor(*control);
            // Readiness is set before the model, so the showValue inside setOVmodel restores it to
            // true. Controls that already have a model or a record editor are left as they are.
            if (!control->OVmodel() && !control->recordEditor()) {
                control->setReadyForUser(true);
                control->setOVmodel(model);
            }
        } else if (auto* set = qobject_cast<OVRecordSetRect*>(child); set && !set->model()) {
            set->setModel(model);
        } else if (auto* editor = qobject_cast<OVRecordRect*>(child); editor && !editor->model()) {
            editor->setModel(model);
        }
    }
}

void OpenEditor(OVModelEditorInterface& control) {
    // Without a default key the object name serves: a field named "subject" gets the key
    // "subject". With no model or record editor yet, that first read shows a null value.
    if (control.OVkey().empty()) {
        std::string key = control.KeyNameDefault();
        if (key.empty())
            key = control.widget().objectName().toStdString();
        control.setOVkey(std::move(key));
    }
    if (control.OVmodel())
        control.setReadyForUser(true);
    // Only the nearest enclosing record editor takes the control; editors further out are not
    // asked.
    for (QWidget* parent = control.widget().parentWidget(); parent;
         parent = parent->parentWidget()) {
        if (auto* editor = qobject_cast<OVRecordRect*>(parent)) {
            editor->addControl(control);
            break;
        }
    }
}

OVVariant FromModel(OVModelEditorInterface& control) {
    if (control.OVkey().empty())
        return {};
    // A record editor takes precedence over the model, and then the modified mark is left
    // untouched.
    if (OVRecordRect* editor = control.recordEditor())
        return editor->field(control.OVkey());
    const OVModelPtr& model = control.OVmodel();
    if (!model)
        return {};
    // Under save mode 1 each read clears the mark; otherwise the mark mirrors the model's modified
    // flag.
    modified(*control.parentWindow(), model->savemode() != 1 && model->modified());
    return model->value(control.OVkey());
}

void ToModel(OVModelEditorInterface& control) {
    if (const OVModelPtr& model = control.OVmodel(); model && !control.OVkey().empty())
        model->setValue(control.OVkey(), control.OVValue());
}

void VisibleValueChanged(OVModelEditorInterface& control) {
    // A control that is not ready is either showing the program's value or not yet opened, so
    // nothing is written.
    if (!control.readyForUser())
        return;
    const NotListening writing(control);
    if (OVRecordRect* editor = control.recordEditor()) {
        editor->setField(control.OVkey(), control.OVValue());
        return;
    }
    const OVModelPtr& model = control.OVmodel();
    // While the model itself is not ready, the user's change stays in the widget only.
    if (model && model->readyForUser()) {
        ToModel(control);
        modified(*control.parentWindow(), model->savemode() != 1 && model->modified());
    }
}

void handleEventForMe(OVModelEditorInterface& control, const OVEventPtr& event) {
    const OVModelPtr& model = control.OVmodel();
    // An event handled while this control writes is its own echo and is dropped.
    if (!model || control.dontListen())
        return;
    if (event->name() == "ModelKeyChanged") {
        if (!sameKey(event->getNamedParameter("key").toString(), control.OVkey()))
            return;
        // The event's value is used when it carries one, otherwise the model is read again;
        // showValue keeps it from being written back.
        control.showValue(event->hasNamedParameter("value") ? event->getNamedParameter("value")
                                                            : model->value(control.OVkey()));
        if (model->savemode() != 1)
            modified(*control.parentWindow(), model->modified());
    } else if (event->name() == "ModelSaved" && model->savemode() != 1) {
        modified(*control.parentWindow(), false);
    }
}

void modified(QWidget& window, bool modified) {
    // The mark's place in the title is added by the first change, so a window whose values are
    // saved at once keeps its plain title.
    if (modified && !window.windowTitle().contains(QLatin1String("[*]")))
        window.setWindowTitle(window.windowTitle() + QStringLiteral("[*]"));
    window.setWindowModified(modified);
}

void onThreadOf(QObject& object, const std::function<void()>& work) {
    // On the object's thread the work runs synchronously; otherwise it is queued and runs later in
    // that thread's event loop.
    if (QThread::currentThread() == object.thread())
        work();
    else
        QMetaObject::invokeMethod(&object, work, Qt::QueuedConnection);
}

} // namespace OVModelEditorGlobals
