// Desktop layer: the name the desktop program shows the user in window titles and messages.
#pragma once

inline constexpr const char* kProgramDisplayName = "Kestrix";
