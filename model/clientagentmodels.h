// Model layer: the data set-up that both programs share: the product's folders, the rendezvous
// path of the local link and the read-me placed beside the data.
#pragma once

#include <QString>

namespace ClientAgentModels {

inline constexpr const char* kProductFolder = "Kestrix 2";
inline constexpr const char* kReadMeName = "\u00a1Read Me!.txt";

// The agent passes false: "Orvale Media/Kestrix 2" inside each system folder. With true the
// product folder sits directly inside the system folder (an older layout kept for the desktop).
QString prefFolder(bool direct = false);
QString datafolder(bool direct = false);
QString appSupportFolder(bool direct = false);
// The hidden socket file where the two programs find each other.
[[nodiscard]] QString ClientAgentIPCPath();
// Writes the read-me into the Application Support folder when it is missing.
void setupReadmes();
// Everything both programs do at start before their own launch steps.
void OnClientAgentLaunch();

} // namespace ClientAgentModels
