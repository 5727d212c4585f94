#include "tools/stderrlog.h"

#include "core/exceptions.h"

#include <gtest/gtest.h>

#include <stdexcept>

TEST(ErrorText, ReadsAsASentence) {
    const struct {
        const char* text;
        const char* sentence;
    } cases[] = {
        {"", ""},
        {"no such file or folder", "No such file or folder."},
        {"The message is empty.", "The message is empty."},
        {"is it?", "Is it?"},
        {"3 tokens were lost!", "3 tokens were lost!"},
        {"ünicode stays", "ünicode stays."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(asSentence(c.text), c.sentence) << c.text;
}

TEST(ErrorText, DescribesAnErrorWithoutTheDevelopersTrail) {
    // A message of our own error is what the user reads; the log's "There was a ... error in
    // ..." form with its trail of places is not.
    OVException own("the message is larger than 64 MB");
    own.addLocation("FilterTool.filter");
    EXPECT_EQ(describeError(std::make_exception_ptr(own)), "the message is larger than 64 MB");
    const OVException wrapped(std::make_exception_ptr(std::runtime_error("disk I/O error")),
                              "ClassifierModel.learn");
    EXPECT_EQ(describeError(std::make_exception_ptr(wrapped)), "disk I/O error");
    EXPECT_EQ(describeError(std::make_exception_ptr(42)), "unknown error");
}
