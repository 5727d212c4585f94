/*
 * Builds the fixed mailbox tree. The root constructor adds six top-level rows with their
 * shortcuts, then the children of Good, Spam, Borderline and Other. Each child is made through add
 * and the three-argument constructor, which copies the parent's account ID and sets the type. A
 * row is then described by its type, probability and other property, from which TypeCode, folder,
 * id, Description and iconName derive their values.
 */
#include "desktop/mailboxrow.h"

#include <algorithm>
#include <map>

namespace {

const std::string kAll = "All Email";
const std::string kGood = "Good Email";
const std::string kBorderline = "Borderline";
const std::string kSpam = "Spam";
const std::string kOther = "Other Email";
const std::string kTrash = "Trash";
// The trailing blank is part of the stored keys of the views.
const std::string kBorderlineProbability = "Borderline ";

} // namespace

MailboxRow::MailboxRow(int mode) : myMode(mode) {
    add(kAll, "Ctrl+Shift+A");
    MailboxRow& good = add(kGood, "Ctrl+Shift+G");
    MailboxRow& borderline = add(kBorderline, "Ctrl+Shift+B");
    MailboxRow& spam = add(kSpam, "Ctrl+Shift+S");
    MailboxRow& other = add(kOther, "Ctrl+Shift+O");
    add(kTrash, "Ctrl+Shift+T");
    // Good and Spam each get Definite, Probable and Borderline children, and each child's
    // probability is its label.
    for (MailboxRow* parent : {&good, &spam})
        for (const std::string& probability :
             {std::string("Definite"), std::string("Probable"), kBorderlineProbability})
            parent->add(probability).myProbability = probability;
    borderline.myProbability = kBorderlineProbability;
    // Borderline's two children carry the type Good or Spam rather than Borderline, so TypeCode
    // gives 5 and 7 for them; the Borderline row itself gives 6.
    for (const std::string& type : {kGood, kSpam}) {
        MailboxRow& child = borderline.add(type == kGood ? "Borderline Good" : "Borderline Spam");
        child.myType = type;
        child.myProbability = kBorderlineProbability;
    }
    // Each Other child keeps its label as its other property: "Filtering" gives TypeCode 30, and
    // the rest give 255.
    for (const std::string& property : {std::string("Attachments"), std::string("Unknown Senders"),
                                        typeToBeFiltered(), std::string("Out")})
        other.add(property).myOtherProperty = property;
}

MailboxRow::MailboxRow(int mode, MailboxRow* parent, std::string label)
    : myParent(parent), myMode(mode), myLabel(std::move(label)) {
    if (!parent)
        return;
    // Every row copies its parent's account ID.
    myAccountID = parent->myAccountID;
    // A top-level row's type is its label; a child shares its parent's.
    myType = parent->myParent ? parent->myType : myLabel;
}

std::string MailboxRow::typeToBeFiltered() {
    return "Filtering";
}

MailboxRow& MailboxRow::add(std::string label, std::string commandKey) {
    myChildren.push_back(std::make_unique<MailboxRow>(myMode, this, std::move(label)));
    myChildren.back()->myCommandKey = std::move(commandKey);
    return *myChildren.back();
}

int MailboxRow::TypeCode() const {
    static const std::map<std::string, int> good = {
        {"Definite", 3}, {"Probable", 4}, {kBorderlineProbability, 5}, {"", 1}};
    static const std::map<std::string, int> spam = {
        {"Definite", 9}, {"Probable", 8}, {kBorderlineProbability, 7}, {"", 11}};
    // Example: Good with no probability gives 1 and Good/Definite gives 3; Spam alone gives 11 and
    // Spam/Definite gives 9.
    if (myType == kAll)
        return 0;
    if (myType == kGood)
        return good.at(myProbability);
    if (myType == kBorderline)
        return 6;
    if (myType == kSpam)
        return spam.at(myProbability);
    if (myType == kOther) {
        if (myOtherProperty == typeToBeFiltered())
            return 30;
        // The Other row itself, which has no property, gives 20.
        return myOtherProperty.empty() ? 20 : 255;
    }
    return myType == kTrash ? 99 : 0;
}

int MailboxRow::folder() const {
    static const std::map<std::string, int> other = {
        {"Attachments", 3},     {"Countries", 4},        {"Languages", 5},
        {"Unknown Senders", 6}, {"Unfiltered Email", 7}, {"Out", 22}};
    // Trash is folder 2 and every type but Other is folder 1. An Other property outside the map,
    // such as Filtering, gives 99, and so does the Other row itself.
    if (myType == kTrash)
        return 2;
    if (myType != kOther)
        return 1;
    const auto found = other.find(myOtherProperty);
    return found == other.end() ? 99 : found->second;
}

std::string MailboxRow::id() const {
    std::string text = myType;
    if (!myProbability.empty())
        text += "/" + myProbability;
    if (myIsAccount)
        text += "/" + std::to_string(myAccountID);
    return text;
}

std::string MailboxRow::Description() const {
    if (!myProbability.empty())
        return myType + "/" + myProbability;
    if (!myOtherProperty.empty())
        return myType + "/" + myOtherProperty;
    return myType;
}

const char* MailboxRow::iconName() const {
    if (myType == kAll)
        return "mail-any";
    if (myType == kTrash)
        return "trash";
    // An empty name makes the list pick the icon by type code.
    if (myType != kOther)
        return "";
    if (myOtherProperty == "Out")
        return "mail-outgoing";
    if (myOtherProperty == typeToBeFiltered() || myOtherProperty == "Unfiltered Email")
        return "mail-skipped";
    return "mail-any";
}

bool MailboxRow::matches(const std::string& label, const std::vector<std::string>& labels) const {
    return myLabel == label || std::find(labels.begin(), labels.end(), myLabel) != labels.end();
}
