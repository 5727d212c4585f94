/*
 * Both paths derive from the folder that the build defines as KESTRIX_TEST_CA_DIR.
 */
#include "tests/support/testca.h"

namespace KestrixTest {

QString testCaFolder() {
    return QStringLiteral(KESTRIX_TEST_CA_DIR);
}

QString testCaCertificate() {
    return testCaFolder() + QStringLiteral("/ca.crt");
}

} // namespace KestrixTest
