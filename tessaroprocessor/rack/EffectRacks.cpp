#include "tessaroprocessor/rack/EffectRacks.h"

namespace Quorvel::engine
{

MainFXRack::MainFXRack(std::string name, std::vector<dsp::ModuleParam> ownerParams)
    : EffectRack(std::move(name), std::move(ownerParams))
{
}

MainFXRack::~MainFXRack() = default;

SubFXRack::SubFXRack(std::string name, std::vector<dsp::ModuleParam> ownerParams)
    : EffectRack(std::move(name), std::move(ownerParams))
{
}

SubFXRack::~SubFXRack() = default;

} // namespace Quorvel::engine
