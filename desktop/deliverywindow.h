// Desktop layer: "Delivery - More Options": the delivery row of every message type in a list,
// and the selected row's settings below it: whether the type is handed to the e-mail program,
// whether it goes to the trash and when (the schedule is enabled exactly while the trash box is
// ticked). Each change is saved to the row at once. The list draws the type's icon and
// description, the e-mail program's icon for delivered types, and the trash with a small clock
// for "In three days"; its rows cannot be removed and its headings do not sort. A modal dialog.
#pragma once

#include <QDialog>

class OVCheckbox;
class OVPopupMenu;
class OVQueryListbox;
class OVRecordRect;
class QPushButton;

class DeliveryWindow : public QDialog {
    Q_OBJECT
public:
    enum Column { TypeColumn = 0, DeliverColumn = 1, TrashColumn = 2, ScheduleColumn = 3 };

    explicit DeliveryWindow(QWidget* parent = nullptr);

    [[nodiscard]] OVQueryListbox& list() const noexcept { return *myList; }
    [[nodiscard]] OVRecordRect& editor() const noexcept { return *myEditor; }
    [[nodiscard]] OVCheckbox& deliverBox() const noexcept { return *myDeliver; }
    [[nodiscard]] OVCheckbox& trashBox() const noexcept { return *myTrash; }
    [[nodiscard]] OVPopupMenu& schedule() const noexcept { return *mySchedule; }

    // Shows the window modally within the window and returns once it closes.
    static void showWithin(QWidget* window);

private:
    OVQueryListbox* myList;
    OVRecordRect* myEditor;
    OVCheckbox* myDeliver;
    OVCheckbox* myTrash;
    OVPopupMenu* mySchedule;
};
