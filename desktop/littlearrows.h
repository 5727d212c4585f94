// Desktop layer: a stepper bound to a text field: Up adds 1 to the field's number, Down takes 1
// away, within the stepper's limits. The maximum is its own when positive, otherwise the largest
// number the field's mask holds ("###": 999); without a mask there is none. Main thread only.
#pragma once

#include <QPointer>
#include <QWidget>

class OVEditField;
class QToolButton;

class OVLittleArrows : public QWidget {
    Q_OBJECT
public:
    explicit OVLittleArrows(QWidget* parent = nullptr);

    void setField(OVEditField* field) { myField = field; }
    [[nodiscard]] OVEditField* field() const { return myField; }
    void setMinimum(int minimum) noexcept { myMinimum = minimum; }
    [[nodiscard]] int minimum() const noexcept { return myMinimum; }
    void setMaximum(int maximum) noexcept { myMaximum = maximum; }
    // -1: no maximum.
    [[nodiscard]] int maximum() const;

    // Each shows the new number in the field as the user's change. Without a field a level-5
    // error says that the stepper must be bound to one.
    void Up() { step(1); }
    void Down() { step(-1); }

private:
    void step(int by);

    QPointer<OVEditField> myField;
    QToolButton* myUp;
    QToolButton* myDown;
    int myMinimum = 0;
    int myMaximum = 0;
};
