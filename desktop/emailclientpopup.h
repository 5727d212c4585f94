// Desktop layer: the pop-up of the supported e-mail programs (those with an installed control
// script, in the scripts folder's order), bound to the settings like any pop-up. Each row's tag
// is the program's name. With the other option, a separator (only after some program), "Other"
// and "Web Browser" follow. Main thread only.
#pragma once

#include "desktop/boundcontrols.h"

class EmailClientPopup : public OVPopupMenu {
    Q_OBJECT
public:
    static constexpr const char* kOther = "Other";
    static constexpr const char* kWebBrowser = "Web Browser";

    explicit EmailClientPopup(QWidget* parent = nullptr, bool showOtherOption = false);

    // Reads the installed programs again.
    void fill();
    // The chosen row's name; empty when none is chosen.
    [[nodiscard]] QString clientName() const;
    // Whether the chosen row is one of the installed programs.
    [[nodiscard]] bool isScriptedClient() const;

private:
    bool myShowOtherOption;
};
