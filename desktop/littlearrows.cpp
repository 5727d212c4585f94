/*
 * Builds a pair of auto-repeating up and down arrows, stacked with no margins, that step the
 * number in a bound edit field. step reads the field's text, adds the step and refuses to go past
 * the bounds: the upper one from maximum(), the lower one from myMinimum. Stepping with no field
 * bound logs a developer-level error instead.
 */
#include "desktop/littlearrows.h"

#include "core/exceptions.h"
#include "core/log.h"
#include "desktop/boundcontrols.h"

#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

OVLittleArrows::OVLittleArrows(QWidget* parent)
    : QWidget(parent), myUp(new QToolButton(this)), myDown(new QToolButton(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    myUp->setArrowType(Qt::UpArrow);
    myDown->setArrowType(Qt::DownArrow);
    myUp->setAccessibleName(tr("Up"));
    myDown->setAccessibleName(tr("Down"));
    for (QToolButton* button : {myUp, myDown}) {
        button->setAutoRepeat(true);
        button->setFocusPolicy(Qt::TabFocus);
        layout->addWidget(button);
    }
    connect(myUp, &QToolButton::clicked, this, &OVLittleArrows::Up);
    connect(myDown, &QToolButton::clicked, this, &OVLittleArrows::Down);
}

// A positive maximum set on the arrows wins; otherwise it follows from the mask length, so a
// 3-character mask gives 10^3 - 1 = 999, and no field or an empty mask gives -1, meaning no upper
// bound.
int OVLittleArrows::maximum() const {
    if (myMaximum > 0)
        return myMaximum;
    const qsizetype digits = myField ? myField->mask().size() : 0;
    if (digits == 0)
        return -1;
    // At 9 characters or more (int's digits10) it returns INT_MAX instead of computing the power.
    if (digits >= std::numeric_limits<int>::digits10)
        return std::numeric_limits<int>::max();
    return static_cast<int>(std::pow(10, digits)) - 1;
}

void OVLittleArrows::step(int by) {
    if (!myField) {
        OVException error("Developer: you must bind " + objectName().toStdString() +
                          " to an editfield.");
        error.setLevel(OVException::Developer);
        // Reported through OVLog::process rather than thrown out of the click handler.
        OVLog::process(std::make_exception_ptr(error), "OVLittleArrows.step", false);
        return;
    }
    // Text that is not a number reads as 0, so stepping up from an empty field gives 1; "7"
    // stepped up gives 8.
    const long long next = myField->text().toLongLong() + by;
    const int top = maximum();
    // A step past a bound is ignored rather than clamped, so "999" with a maximum of 999 stays as
    // it is; a negative maximum skips the upper check.
    if ((by > 0 && top >= 0 && next > top) || (by < 0 && next < myMinimum))
        return;
    myField->setUserText(QString::number(next));
}
