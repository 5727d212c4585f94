// The error an account reports in its events.
#include "retrieval/accounterror.h"
#include "retrieval/mailerror.h"

#include <gtest/gtest.h>

// A bare number gives "TCP Error N" with stop set. A text gives number 0. A mail exception passes
// on its first argument as the number and its text as the message.
TEST(AccountError, CarriesTheTextTheStopFlagAndTheNumber) {
    const struct {
        const char* name;
        AccountError error;
        std::string message;
        bool stop;
        int number;
    } cases[] = {
        {"a number alone", AccountError(103), "TCP Error 103", true, 103},
        {"a negative number", AccountError(-305), "TCP Error -305", true, -305},
        {"a text", AccountError("Bad news.", false), "Bad news.", false, 0},
        {"a session's error",
         AccountError(OVMailException(1, "-ERR [AUTH] Authentication failed.", 0, true), false),
         "-ERR [AUTH] Authentication failed.", false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.error.message(), c.message);
        EXPECT_EQ(c.error.mustStopFetch(), c.stop);
        EXPECT_EQ(c.error.errorNumber(), c.number);
        // clone() hands back a base pointer. The cast checks that the copy is still an
        // AccountError with the same number and type name.
        const auto copy = std::dynamic_pointer_cast<AccountError>(c.error.clone());
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->errorNumber(), c.number);
        EXPECT_EQ(copy->errorType(), "AccountError");
    }
}
