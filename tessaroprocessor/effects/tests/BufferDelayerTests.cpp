#include "tessaroprocessor/sources/BufferDelayer.h"

#include <gtest/gtest.h>

namespace
{

using namespace Quorvel::dsp;

TEST(BufferDelayer, SetDelaySizesWholeBlockUnits)
{
    SmoothBufferDelayer delayer(2);
    EXPECT_EQ(delayer.GetNumChannels(), 2u);
    EXPECT_TRUE(delayer.GetChannels().empty());
    delayer.GetChannels().resize(1);
    delayer.GetChannels()[0].mBlockUnit = 64;
    delayer.GetChannels()[0].mBuffer.assign(64, 3.0f);
    delayer.SetMaxDelay(100);
    delayer.SetDelay(30);
    const auto& channel = delayer.GetChannels()[0];
    EXPECT_EQ(channel.mBuffer.size(), 64u + 128u);
    EXPECT_EQ(channel.mDelay, 100u);
    EXPECT_EQ(channel.mBuffer[99], 0.0f);
    EXPECT_EQ(delayer.GetCurrentDelay(), 30u);
    EXPECT_EQ(delayer.GetDelaySmoother().GetCurrent(), 30.0);
    delayer.SetMaxDelay(0);
    delayer.SetDelay(0);
    EXPECT_EQ(channel.mBuffer.size(), 64u);
    EXPECT_EQ(channel.mDelayCopy, 0u);
}

} // namespace
