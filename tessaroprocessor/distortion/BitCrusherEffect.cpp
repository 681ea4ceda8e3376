#include "tessaroprocessor/distortion/BitCrusherEffect.h"

#include <algorithm>

namespace Quorvel::Processor
{

namespace
{

engine::SFilterChainSetup<2> MakeSetup()
{
    engine::SFilterChainSetup<2> setup;
    setup.mModes = {BitCrusherFX::kHighPassMode, BitCrusherFX::kLowPassMode};
    setup.mModuleName = std::string();
    setup.mFilterNames = {std::string("HP"), std::string("LP")};
    return setup;
}

} // namespace

BitCrusherFX::BitCrusherFX(std::string name) : BitCrusherEffectBase(std::move(name), MakeSetup()) {}

BitCrusherFX::~BitCrusherFX() = default;

void BitCrusherFX::DoInit(float sampleRate, uint32_t maxBlockSize)
{
    BitCrusherEffectBase::DoInit(sampleRate, maxBlockSize);
    mDryLength = (maxBlockSize + 3u) & ~3u;
    mDry = dsp::platform::MakeAlignedArray<float>(2 * static_cast<size_t>(mDryLength));
}

bool BitCrusherFX::Process(const dsp::ModuleBlock& block)
{
    bool aliased = false;
    const uint32_t channels = std::min({block.mNumInputs, block.mNumOutputs, 2u});
    for (uint32_t c = 0; c < channels && block.mInputs != nullptr && block.mOutputs != nullptr; ++c)
    {
        for (uint32_t o = 0; o < channels; ++o)
        {
            aliased = aliased || (block.mInputs[c] != nullptr && block.mInputs[c] == block.mOutputs[o]);
        }
    }
    if (!aliased || mDry == nullptr || block.mNumFrames > mDryLength)
    {
        return BitCrusherEffectBase::Process(block);
    }
    // The outputs overwrite the inputs while the crusher and filters run: mix against a copy of the dry signal.
    const uint32_t count = std::min<uint32_t>(block.mNumInputs, kNumInputs);
    mInputs.fill(nullptr);
    std::copy(block.mInputs, block.mInputs + count, mInputs.begin());
    for (uint32_t c = 0; c < channels; ++c)
    {
        if (block.mInputs[c] != nullptr)
        {
            float* dry = mDry.get() + static_cast<size_t>(c) * mDryLength;
            dsp::platform::VectorCopy(dry, block.mInputs[c], block.mNumFrames);
            mInputs[c] = dry;
        }
    }
    return BitCrusherEffectBase::Process(block.ForChild(mInputs.data(), count, block.mOutputs, block.mNumOutputs));
}

} // namespace Quorvel::Processor
