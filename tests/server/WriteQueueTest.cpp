// A connection's write queue: bounded in messages and in bytes, unreliable messages dropped first, a
// reliable one never dropped (the queue tells when the connection must be let go instead), the message being
// written never touched.
#include "WriteQueue.hpp"

#include <gtest/gtest.h>

namespace kestrune::server {
namespace {

std::shared_ptr<const std::string> text(std::size_t bytes, char c = 'x') {
    return std::make_shared<const std::string>(bytes, c);
}

TEST(WriteQueue, BytesBoundTheQueueAsWellAsMessages) {
    WriteQueue q(256, 1000);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(q.push(text(250), false), WriteQueue::Push::queued);
    EXPECT_EQ(q.bytes(), 1000u);
    // Far fewer than 256 messages, but no more bytes: a reliable one that finds nothing to drop overflows.
    EXPECT_EQ(q.push(text(1), true), WriteQueue::Push::dropped);
    EXPECT_EQ(q.push(text(1), false), WriteQueue::Push::overflow);
    q.startWrite();
    q.written();
    EXPECT_EQ(q.bytes(), 750u);
    EXPECT_EQ(q.push(text(250), false), WriteQueue::Push::queued);
}

TEST(WriteQueue, MessagesBoundTheQueueAsWellAsBytes) {
    WriteQueue q(3, 1 << 20);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(q.push(text(1), false), WriteQueue::Push::queued);
    EXPECT_EQ(q.push(text(1), true), WriteQueue::Push::dropped);
    EXPECT_EQ(q.push(text(1), false), WriteQueue::Push::overflow);
}

TEST(WriteQueue, AReliableMessageTakesThePlaceOfUnreliableOnesOldestFirstButNeverOfTheOneBeingWritten) {
    WriteQueue q(100, 1000);
    const bool droppable = true, reliable = false;
    q.push(text(400, 'a'), reliable);
    q.startWrite(); // 'a' is being written
    q.push(text(200, 'b'), droppable);
    q.push(text(100, 'r'), droppable);
    q.push(text(200, 'c'), reliable);
    EXPECT_EQ(q.bytes(), 900u);
    // 300 bytes more: the oldest unreliable message that waits goes, which is room enough.
    EXPECT_EQ(q.push(text(300, 'd'), reliable), WriteQueue::Push::queued);
    EXPECT_EQ(q.size(), 4u);
    EXPECT_EQ(q.bytes(), 1000u);
    EXPECT_EQ(q.front(), std::string(400, 'a'));
    q.written();
    EXPECT_EQ(q.front(), std::string(100, 'r'));
    // Now the only unreliable message is the one being written: no room is made from it.
    q.startWrite();
    EXPECT_EQ(q.push(text(500, 'e'), reliable), WriteQueue::Push::overflow);
    EXPECT_EQ(q.front(), std::string(100, 'r'));
    EXPECT_EQ(q.size(), 3u);
}

TEST(WriteQueue, AnEmptyQueueTakesAnyOneMessageAndDroppingWhatWaitsKeepsTheOneBeingWritten) {
    WriteQueue q(4, 100);
    EXPECT_EQ(q.push(text(5000), false), WriteQueue::Push::queued);
    q.startWrite();
    q.written();
    EXPECT_TRUE(q.empty());
    EXPECT_EQ(q.bytes(), 0u);
    q.push(text(10, 'a'), false);
    q.startWrite();
    q.push(text(10, 'b'), false);
    q.push(text(10, 'c'), true);
    q.dropWaiting();
    EXPECT_EQ(q.size(), 1u);
    EXPECT_EQ(q.bytes(), 10u);
    EXPECT_EQ(q.front(), std::string(10, 'a'));
}

} // namespace
} // namespace kestrune::server
