#pragma once

// The sub-processor's effects rack: the forty-slot rack with its bus routing. Besides the serial chain of the rack
// ("Routing" 0), it arranges its positions as a pre section (positions 1..8), two or three parallel buses over
// positions 9..32 ("Routing" 1 and 2) and a post section (positions 33..40); the last slot of each section carries the
// section's gain ("Bus...GainDB") as its internal trim, modulated by the sub-processor's matrix (destinations
// 400..404).

#include "tessaroprocessor/modulation/ModulationMatrix.h"
#include "tessaroprocessor/rack/EffectRacks.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Quorvel::Processor
{

class SubProcessorClass : public engine::SubFXRack
{
public:
    static constexpr uint32_t kNumSlots = 40;
    static constexpr uint32_t kNumBusGains = 5;
    static constexpr uint32_t kPreSectionEnd = 8;     // positions 0..7
    static constexpr uint32_t kBusSectionEnd = 32;    // positions 8..31
    static constexpr uint32_t kPostSectionStart = 32; // positions 32..39
    // Own indices of the owner's six parameters.
    static constexpr uint32_t kBusRoutingIndex = kRoutingIndex + 3 + kNumSlots;
    static constexpr uint32_t BusGainIndex(uint32_t k) noexcept { return kBusRoutingIndex + 1 + k; }
    static constexpr uint32_t kNumParameters = 37690;
    // Matrix destinations of the five bus gains (pre, A, B, C, post).
    static constexpr uint32_t kFirstBusGainDestination = 400;

    enum EBusSection : uint32_t
    {
        eBusPre = 0,
        eBusA,
        eBusB,
        eBusC,
        eBusPost
    };

    // "Routing" (3 steps) and the five bus gains (-80..24 dB), in this order.
    static std::vector<dsp::ModuleParam> MakeBusParameters();

    // `busParams` must hold "Routing" and the five bus gains (MakeBusParameters); anything else throws.
    SubProcessorClass(std::string name, std::vector<dsp::ModuleParam> busParams);
    ~SubProcessorClass() override;

    void DoReset(bool hard) override;
    bool UpdateParameters(const dsp::ModuleBlock& block) override;
    // Clears the routing and writes the arrangement of the current "Routing" value.
    void OnFXVariantChanged() override;

    // The matrix whose destinations 400..404 modulate the bus gains (not owned; null: no modulation).
    void SetModulationMatrix(dsp::SPModulations* matrix) noexcept { mModMatrix = matrix; }

    // ---- Queries ---------------------------------------------------------------------------------------------------

    int32_t GetBusMode() const noexcept { return mBusMode; }
    // The 0-based position whose slot carries the gain of `section`, -1 when the section has none.
    int32_t GetBusPosition(uint32_t section) const noexcept
    {
        return section < kNumBusGains ? mBusPositions[section] : -1;
    }
    uint32_t GetParallelBusCount() const noexcept { return mParallelBusCount; }
    bool IsBusGainRefreshPending() const noexcept { return mBusGainRefresh; }

private:
    // Builds the pre section, `buses` parallel buses and the post section into the cleared routing.
    void ApplyBusRouting(uint32_t buses);
    // Writes one section's chain over [first, end): returns its chain end (-1 when none) starting from `feed` (-1:
    // the rack input). Send slots go to position `sendTarget` with `sendWeight` (the output when sendTarget < 0).
    int32_t BuildChain(uint32_t first, uint32_t end, int32_t feed, int32_t sendTarget, float sendWeight);
    void Connect(int32_t from, uint32_t to, float weight);
    void ConnectToOutput(uint32_t position);
    bool IsPositionNeutral(uint32_t position) const noexcept;
    bool IsPositionSend(uint32_t position);
    // The bus gain of section k in dB, with its matrix modulation when present.
    float BusGainDb(uint32_t k);
    const float* DestinationRow(uint32_t d) noexcept;

    int32_t mBusMode = 0;
    std::array<int32_t, kNumBusGains> mBusPositions{-1, -1, -1, -1, -1};
    uint32_t mParallelBusCount = 0;
    bool mBusGainRefresh = false;
    std::array<bool, kNumBusGains> mBusModulated{};
    dsp::SPModulations* mModMatrix = nullptr;
};

} // namespace Quorvel::Processor
