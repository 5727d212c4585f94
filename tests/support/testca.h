// Test support: the certificate authority of the test servers.
#pragma once

#include <QString>

namespace KestrixTest {

// The folder of the test certificate authority, made once per build folder by the build
// (scripts/testservers/make-ca.sh): ca.crt, the only certificate a client of the test servers
// should trust, and server.crt and server.key, for localhost, 127.0.0.1 and ::1.
[[nodiscard]] QString testCaFolder();
// testCaFolder()/ca.crt
[[nodiscard]] QString testCaCertificate();

} // namespace KestrixTest
