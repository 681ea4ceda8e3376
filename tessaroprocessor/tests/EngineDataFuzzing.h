#pragma once

// Turns arbitrary input bytes into data-parameter writes on a processor: the robustness test's seeded random driver
// and the libFuzzer target share it.

#include "processorsdk/tools/IProcessor.h"
#include "tessaroprocessor/tests/EngineHarness.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace enginetest
{

class CDataFuzzer
{
public:
    CDataFuzzer(Quorvel::Processor::IProcessor_V9& processor, const std::vector<SDataParameter>& parameters)
        : mProcessor(processor), mParameters(parameters), mScratch(kLargestWrite, 0)
    {
    }

    // Reads the input as a list of writes: two bytes choose the data parameter, two bytes the length (little
    // endian), then that many bytes (fewer when the input ends) are written to it.
    void Feed(const uint8_t* input, size_t size)
    {
        if (mParameters.empty())
        {
            return;
        }
        size_t at = 0;
        while (at + 4 <= size)
        {
            const uint32_t pick = input[at] | (uint32_t{input[at + 1]} << 8);
            const uint32_t length = input[at + 2] | (uint32_t{input[at + 3]} << 8);
            at += 4;
            const uint32_t available = static_cast<uint32_t>(std::min<size_t>(length, size - at));
            const SDataParameter& parameter = mParameters[pick % mParameters.size()];
            // A copy, so that the engine never reads past what it was given.
            std::memcpy(mScratch.data(), input + at, available);
            mProcessor.SetParameterData(parameter.mId, mScratch.data(), available);
            at += available;
        }
    }

    // Empty and null data, one byte short and long of the parameter's own size, a huge element count, all-zero and
    // all-one bytes, the largest write.
    void FeedEdgeCases()
    {
        for (const SDataParameter& parameter : mParameters)
        {
            const uint32_t own = static_cast<uint32_t>(parameter.mInitialBytes.size());
            mProcessor.SetParameterData(parameter.mId, nullptr, 0);
            mProcessor.SetParameterData(parameter.mId, nullptr, own + 1);
            const uint32_t sizes[] = {0, 1, 3, 4, own > 0 ? own - 1 : 0, own, own + 1, kLargestWrite};
            for (const uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0x7F}})
            {
                for (const uint32_t size : sizes)
                {
                    std::fill(mScratch.begin(), mScratch.end(), fill);
                    mProcessor.SetParameterData(parameter.mId, mScratch.data(), size);
                }
            }
            // A leading element count far beyond the bytes that follow.
            std::fill(mScratch.begin(), mScratch.end(), 0);
            const uint32_t count = 0xFFFFFFFFu;
            std::memcpy(mScratch.data(), &count, sizeof(count));
            mProcessor.SetParameterData(parameter.mId, mScratch.data(), 16);
            // Its own bytes back, so that the engine ends in a valid state.
            if (own > 0)
            {
                mProcessor.SetParameterData(parameter.mId, parameter.mInitialBytes.data(), own);
            }
        }
    }

private:
    static constexpr uint32_t kLargestWrite = 1 << 16;

    Quorvel::Processor::IProcessor_V9& mProcessor;
    const std::vector<SDataParameter>& mParameters;
    std::vector<uint8_t> mScratch;
};

} // namespace enginetest
