// Desktop layer: the messages the user chose not to see again ("Don't show this message again"),
// kept in the flat file "Error Display.txt" in the preferences folder. Error windows and alert
// sheets consult it; the error options can reset it. Keys are the messages, compared without
// regard to case.
#pragma once

#include "persistence/model.h"

#include <QString>

#include <string>

namespace ErrorSkipList {

inline constexpr const char* kFileName = "Error Display.txt";

// The skip list's model, attached to its file (and registered) on first use.
[[nodiscard]] OVModelPtr model();
[[nodiscard]] QString file();
[[nodiscard]] bool isSkipped(const std::string& message);
void setSkipped(const std::string& message, bool skip);
// Forgets every message: the file is deleted and the model emptied.
void reset();

} // namespace ErrorSkipList
