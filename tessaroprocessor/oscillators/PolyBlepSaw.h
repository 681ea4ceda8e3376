#pragma once

#include "tessaroprocessor/oscillators/PolyBlepWaveform.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Quorvel::dsp
{

// Band-limited rising sawtooth in [-1, 1] driven by a phase generator (generator output k wired to input k):
// inputs 0 phase, 1 increment, 2 step flag, 3 samples until the next reset, 4 samples since the last reset;
// output 0 the saw. Removes the aliasing of every wrap and, as a hard-sync slave, of every sync reset.
template <bool Enabled>
class PolyBlepSawBase;

template <>
class PolyBlepSawBase<true> : public PolyBlepWaveform
{
public:
    enum ParamId : uint32_t
    {
        eParamOn = 0,
        eParamHSSlave,
        eParamHSPhase0,
        eParamAAOn,
        eParamFMOn,
        eParamCount
    };
    static constexpr uint32_t kNumInputs = 5;
    static constexpr uint32_t kNumOutputs = 1;

    explicit PolyBlepSawBase(std::string name);
    ~PolyBlepSawBase() override;

    bool Process(const ModuleBlock& block) override;

    // The correction a hard-synced saw subtracts from its naive value 2p - 1 (p phase, d increment, a / b samples
    // until / since a reset, f0 / f1 last / next from-phase, r0 reset phase).
    static float SlaveCorrection(float p, float d, float a, float b, float f0, float f1, float r0) noexcept;
};

using PolyBlepSaw = PolyBlepSawBase<true>;

} // namespace Quorvel::dsp
