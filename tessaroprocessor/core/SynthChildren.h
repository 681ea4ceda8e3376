#pragma once

// The module types the synthesizer is composed of. A child's parameter count fixes the ids of every child after it,
// so replacing a type here must keep its count.

#include "tessaroprocessor/core/ModuleParam.h"
#include "tessaroprocessor/core/SampleManager.h"
#include "tessaroprocessor/distortion/Corroder.h"
#include "tessaroprocessor/filters/FilterContainer.h"
#include "tessaroprocessor/modulation/Adsr.h"
#include "tessaroprocessor/modulation/Glider.h"
#include "tessaroprocessor/modulation/Lfo.h"
#include "tessaroprocessor/modulation/MidiRemapCurves.h"
#include "tessaroprocessor/modulation/ModulationMatrix.h"
#include "tessaroprocessor/modulation/ModulatorSlotsManager.h"
#include "tessaroprocessor/oscillators/SampleCue.h"
#include "tessaroprocessor/oscillators/StereoEnhancer.h"
#include "tessaroprocessor/rack/EffectRacks.h"
#include "tessaroprocessor/sources/MultiModeEngine.h"
#include "tessaroprocessor/sources/OutputModule.h"
#include "tessaroprocessor/sources/PeakMeter.h"
#include "tessaroprocessor/sources/TextureEngine.h"
#include "tessaroprocessor/subprocessor/SubProcessor.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace Quorvel::dsp
{

namespace TessaroChildTypes
{

// FXRack<KD11FXRackPolicy, MainFXVariant x 12>
using MainFXRack = ::Quorvel::engine::MainFXRack;
// MonoModulations<19, 275, false, ModulationPolicy>
using ModulationsManager = ::Quorvel::dsp::ModulationsManager;
using MultiModeEngine = ::Quorvel::dsp::MultiModeEngine;
using TextureEngine = ::Quorvel::dsp::TextureEngineT<::Quorvel::dsp::StereoEnhancer, ::Quorvel::dsp::Corroder>;
// SubProcessor<SubFXVariant x 40>
using SubProcessor = ::Quorvel::Processor::SubProcessor;
using ADSR = ::Quorvel::dsp::ADSR;
using ADSRSShapeSoftRetrig = ::Quorvel::dsp::ADSRSShapeSoftRetrig;
using FilterContainer = ::Quorvel::Processor::FilterContainer<3>;
// ModulatorSlotsManager<6, 1, ModulationsManager, MS::List<0, 1, 2, 3, 4>>
using ModulatorSlotsManager = ::Quorvel::dsp::ModulatorSlotsManager;
// MidiRemapCurves<6, true>
using MidiRemapCurves = ::Quorvel::dsp::MidiRemapCurves<6, true>;
// Glider<1, SmootherCustomCurve<smootherRemapFunction::ExponentialCurve>>
using Glider = ::Quorvel::dsp::SynthGlider;
using LFO = ::Quorvel::dsp::LFO;
using SampleCue = ::Quorvel::dsp::SampleCue;
using OutputModule = ::Quorvel::dsp::OutputModule;
using StereoPeakMeter = ::Quorvel::dsp::StereoPeakMeter;

// SampleManager<SampleData, 2, 0> with its resource manager (ResourceManager<64, 10>).
using SampleManager = ::Quorvel::dsp::SampleManager;

} // namespace TessaroChildTypes

// Template index of each child of the synthesizer container; a child's parameter ids follow from the counts of the
// children before it.
enum ETessaroChild : size_t
{
    eChildMainFXRack = 0,
    eChildModulations = 1,
    eChildMultiModeEngine = 2,
    eChildTextureEngine = 3,
    eChildSubProcessor = 4,
    eChildPitchEnv = 5,
    eChildFilterEnv = 6,
    eChildAmpEnv = 7,
    eChildFilter = 8,
    eChildModulatorSlots = 9,
    eChildMidiRemapCurves = 10,
    eChildGlider = 11,
    eChildVibrato = 12,
    eChildSampleCue = 13,
    eChildOutputModule = 14,
    eChildMultiModeEnginePeakMeter = 15,
    kTessaroChildCount = 16
};

// What the product layer of the synthesizer container needs to know of the product: its main effects rack and how
// it is built, and the rack's data parameters.
struct TessaroProcessorPolicy
{
    using MainFXRack = TessaroChildTypes::MainFXRack;
    static constexpr uint32_t kMainRackSlots = 12;

    // Constructor arguments of the main rack: an empty name and no extra parameters.
    static std::tuple<std::string, std::vector<ModuleParam>> MakeMainRackArguments()
    {
        return {std::string(), std::vector<ModuleParam>()};
    }
    // "FX<n>_TranceGate_GateSequencer_Steps" for n = 1..12, then the same with "_Ties".
    static std::vector<ModuleParam> MakeMainRackDataParameters();
};

} // namespace Quorvel::dsp
