#include "tests/support/ports.h"

#include <QSet>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

using KestrixTest::PortBlock;

// Each block is an flock() on its own open file, which conflicts within one process just as it
// does between the processes ctest runs in parallel.
TEST(PortBlock, BlocksHeldAtOnceNeverShareAPortAndEveryPortIsFree) {
    std::vector<std::unique_ptr<PortBlock>> blocks;
    QSet<quint16> seen;
    for (int i = 0; i < 20; ++i) {
        blocks.push_back(std::make_unique<PortBlock>());
        ASSERT_TRUE(blocks.back()->valid()) << blocks.back()->error().toStdString();
        for (int p = 0; p < PortBlock::kSize; ++p) {
            const quint16 port = blocks.back()->port(p);
            EXPECT_GE(port, 20000);
            EXPECT_LT(port, 32768);
            EXPECT_TRUE(KestrixTest::canListen(port)) << port;
            EXPECT_FALSE(seen.contains(port)) << port;
            seen.insert(port);
        }
    }
}

} // namespace
