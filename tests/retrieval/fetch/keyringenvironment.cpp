// The private keyring of the whole program, started before its first test.
#include "tests/retrieval/fetch/fetchfixture.h"

namespace {

// GoogleTest owns the environments it is given.
const ::testing::Environment* const theKeyring = ::testing::AddGlobalTestEnvironment(
    std::make_unique<KestrixTest::KeyringEnvironment>().release());

} // namespace
