// Desktop layer: the editors of sender and rule records, found again by the record's id. Asking
// a record to edit itself (editMe) brings up the editor already open on that record, or a new
// one; a new record (id -1) always gets a new editor. While an EditorWindows lives, it is the
// sender and rule records' editor. Main thread only.
#pragma once

#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class OVDesktopApp;
class RuleFilter;
class RuleFilterWindow;
class SenderRecord;
class SenderSheet;

// The open editors of one kind. An editor is a widget with recordID(); a closed editor leaves
// the registry when it is destroyed.
template <class Editor> class EditorRegistry {
public:
    // The open editor of the record id (never for a new record, -1); else, when create is
    // true, a new one from make; else null.
    Editor* getWindow(std::int64_t id, bool create, const std::function<Editor*()>& make) {
        std::erase_if(myEditors, [](const QPointer<Editor>& editor) { return editor.isNull(); });
        if (id != -1) {
            const auto found = std::find_if(
                myEditors.begin(), myEditors.end(), [id](const QPointer<Editor>& editor) {
                    return editor->isVisible() && editor->recordID() == id;
                });
            if (found != myEditors.end())
                return *found;
        }
        if (!create)
            return nullptr;
        Editor* made = make();
        myEditors.emplace_back(made);
        return made;
    }

    // Closes every open editor (each keeps what closing keeps, such as its bounds) and deletes
    // it now, while what it refers to still exists.
    void closeAll() {
        for (const QPointer<Editor>& editor : myEditors) {
            if (editor)
                editor->close();
            delete editor.data();
        }
        myEditors.clear();
    }

private:
    std::vector<QPointer<Editor>> myEditors;
};

class EditorWindows {
public:
    // The sender sheet shows within the active window; beeps go through the program's beep.
    explicit EditorWindows(OVDesktopApp& app);
    // Closes the open editors.
    ~EditorWindows();
    EditorWindows(const EditorWindows&) = delete;
    EditorWindows& operator=(const EditorWindows&) = delete;

    [[nodiscard]] SenderSheet* senderSheet(std::int64_t id, bool create);
    // Finds or makes the sender's sheet and loads the sender into it.
    SenderSheet& editSender(const std::shared_ptr<SenderRecord>& record);
    [[nodiscard]] RuleFilterWindow* ruleWindow(std::int64_t id, bool create);
    // Finds or makes the rule's window and loads the rule into it.
    RuleFilterWindow& editRule(const std::shared_ptr<RuleFilter>& rule);

private:
    OVDesktopApp& myApp;
    EditorRegistry<SenderSheet> mySenders;
    EditorRegistry<RuleFilterWindow> myRules;
};
