#include "tessaroprocessor/distortion/BitCrusherEffect.h"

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

} // namespace Quorvel::Processor
