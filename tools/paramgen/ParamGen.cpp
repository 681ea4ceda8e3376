#include "tools/paramgen/ParamGen.h"

#include "processorsdk/tools/IProcessor.h"
#include "processorsdk/tools/IProcessorFactory.h"
#include "processorsdk/tools/ProcessorRecords.h"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace Quorvel::ParamGen
{

namespace
{

// Host-exposed parameters: what a musician automates. A value parameter is exposed when its name starts with one of
// these prefixes:
//   - the synth's own top-level controls: master volume ("Synth_"), "Master Tune", "Polyphony", "PitchBendRange";
//   - the macros: "Macro1" to "Macro4";
//   - the main engine: "MultiModeEngine_", its output "OutputVolumeMultiModeEngine", the sub oscillator "SubVolume"
//     and the clean sub "CleanSub";
//   - the filter "Filter_" and the envelopes "AmpEnv_", "FilterEnv_", "PitchEnv_";
//   - the effect slots' mix and type controls: "FX<n>_ModuleType", "FX<n>_Bypass", "FX<n>_SendLevel" and each
//     effect's "FX<n>_<effect>_DryWet" (see IsEffectMixOrType).
// Names under those prefixes that carry engine read-outs or editor state (kNotForHost) stay internal, as does
// everything else: modulation matrices and modulators, the sub-processor, sequencers, per-key tables, meters,
// tuning and MPE set-up. Those are edited in the plug-in's own editor and saved with the preset.
constexpr std::array<std::string_view, 16> kHostPrefixes = {
    "Synth_",    "Master Tune", "Polyphony", "PitchBendRange",   "Macro1",
    "Macro2",    "Macro3",      "Macro4",    "MultiModeEngine_", "OutputVolumeMultiModeEngine",
    "SubVolume", "CleanSub",    "Filter_",   "AmpEnv_",          "FilterEnv_",
    "PitchEnv_"};
constexpr std::array<std::string_view, 5> kNotForHost = {"Feedback", "PeakMeter", "GUI", "Visualizer", "Path"};

// Engine read-outs: values the engine writes while it runs for the editor to show (envelope stages, meters,
// visualiser feeds, modulated values fed back to knobs). They say nothing about the sound, so they stay out of presets
// and host states (savedinstate="0" savedinpreset="0"); restoring one would only be overwritten by the next block.
// Matched on the name's last "_" component, or on the whole name for the visualiser feeds:
//   - a component ending in "Feedback", "Feedback" + digits, or beginning with "Feedback" + a capital, but not the
//     plain "Feedback" of a delay or mixer (a setting) nor the switches that turn the read-outs on (kReadoutSwitches);
//   - the envelope stage "OutState" and its phase "OutStatePhase";
//   - a meter level: a component beginning with "PeakMeter" or a name ending in "PeakMeter" (the meters' own
//     settings, "...PeakMeter_Right_RMS_Release", stay);
//   - anything of a visualiser ("Visualizer" in the name).
// "LastActivePointIndex" is not a read-out: it is the number of points of a remap or function curve and shapes the
// sound, so it is saved like any other setting.
constexpr std::array<std::string_view, 2> kReadoutComponents = {"OutState", "OutStatePhase"};
constexpr std::array<std::string_view, 2> kReadoutSwitches = {"ComputeFeedback", "SPComputeFeedback"};

bool IsFeedbackReadout(std::string_view component)
{
    constexpr std::string_view kFeedback = "Feedback";
    if (component == kFeedback ||
        std::find(kReadoutSwitches.begin(), kReadoutSwitches.end(), component) != kReadoutSwitches.end())
    {
        return false;
    }
    std::string_view stem = component;
    while (!stem.empty() && std::isdigit(static_cast<unsigned char>(stem.back())) != 0)
    {
        stem.remove_suffix(1);
    }
    if (stem.size() >= kFeedback.size() && stem.substr(stem.size() - kFeedback.size()) == kFeedback)
    {
        return true;
    }
    return component.size() > kFeedback.size() && component.substr(0, kFeedback.size()) == kFeedback &&
           std::isupper(static_cast<unsigned char>(component[kFeedback.size()])) != 0;
}

bool IsEffectMixOrType(const std::string& name)
{
    // "FX" + slot number + "_" + rest.
    if (name.size() < 4 || name.compare(0, 2, "FX") != 0)
    {
        return false;
    }
    size_t pos = 2;
    while (pos < name.size() && std::isdigit(static_cast<unsigned char>(name[pos])) != 0)
    {
        ++pos;
    }
    if (pos == 2 || pos >= name.size() || name[pos] != '_')
    {
        return false;
    }
    const std::string_view rest = std::string_view(name).substr(pos + 1);
    if (rest == "ModuleType" || rest == "Bypass" || rest == "SendLevel")
    {
        return true;
    }
    const size_t underscore = rest.find('_');
    return underscore != std::string_view::npos && rest.substr(underscore + 1) == "DryWet";
}

// The instrument's initial sound. After Initialize every level and the sustain of the engine sit at 0, so a note
// would be silent; these defaults replace the engine's values to give a plain, audible patch: engine and sub at full
// level, instant amplitude envelope at full sustain with a short release, filter bypassed, tuning and pitch bend
// centred. The master volume sits at about -12 dB, so that a note at velocity 100 peaks near -12 dBFS (at full volume
// the engine and its sub reach full scale), and the velocity sets the note's level along a straight line (velocity 30
// about 10 dB below velocity 100).
constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kInitialPatch = {{
    {"Synth_Master_Volume", "0.5"},
    {"VelocityAmount", "1"},
    {"Master Tune", "0.5"},
    {"OutputVolumeMultiModeEngine", "1"},
    {"SubVolume", "1"},
    {"VST3_PitchBend", "0.5"},
    {"MultiModeEngine_Octave", "0.75"},
    {"MultiModeEngine_Coarse", "0.5"},
    {"MultiModeEngine_Fine", "0.5"},
    {"MultiModeEngine_Vibrato", "0.5"},
    {"MultiModeEngine_Mode", "1"},
    {"MultiModeEngine_OutputVolumeHarmonics", "1"},
    {"AmpEnv_Attack", "0"},
    {"AmpEnv_Decay", "0"},
    {"AmpEnv_Sustain", "1"},
    {"AmpEnv_Release", "0.2"},
    {"Filter_FilterBypass", "1"},
    {"CleanSubRouting", "1"},
    {"CleanSubVolume", "0.5"},
}};

const std::string_view* InitialPatchValue(const std::string& name)
{
    for (const auto& [patchName, value] : kInitialPatch)
    {
        if (patchName == name)
        {
            return &value;
        }
    }
    return nullptr;
}

// Names that the content loader adds itself after the file's own parameters; declaring them again would fail the load
// with a duplicate name.
const std::set<std::string>& LoaderOwnedNames()
{
    static const std::set<std::string> names = []
    {
        std::set<std::string> result = {"Select Preset Timeout",
                                        "Browse Preset",
                                        "Validate Preset",
                                        "Browse Filter",
                                        "Validate Filter",
                                        "Select Multi Filter",
                                        "Clear Filters",
                                        "Active Filter Preset",
                                        "Active Filter Category",
                                        "Browse Back",
                                        "SendValuesToMIDIController",
                                        "Previous Preset",
                                        "Next Preset",
                                        "HW Controller Shift",
                                        "Select TactraMk2 Filter",
                                        "Oct Minus",
                                        "Oct Plus",
                                        "HardwareSaveControl",
                                        "HardwareUndoControl",
                                        "HardwareRedoControl",
                                        "HardwareBackControl",
                                        "MPE_GlobalBrightness",
                                        "CPU",
                                        "MIDI Channel",
                                        "MIDI Assign",
                                        "ParamIdMidiAssignmentChanged",
                                        "CurrentParamIdSelectedForMidiCCAssignment",
                                        "MIDI Controller",
                                        "MidiControllerName",
                                        "Hardware Display",
                                        "Preview Mode",
                                        "Hardware TactraMk2 Filter Display",
                                        "Hardware TactraMk2 Filter Mode",
                                        "MIDITakeOverMode",
                                        "GUI Visible",
                                        "PluginHostType",
                                        "PolyLimiter",
                                        "PolyBudget",
                                        "PolyMaxAllowedCPU",
                                        "HardwareMappingChanged",
                                        "EnableAccessibility",
                                        "HardwareReceiveSoftConnect",
                                        "HardwareSendSoftConnect",
                                        "WarnSafetyClip",
                                        "GlobalInputMidiChannel"};
        for (int i = 1; i <= 8; ++i)
        {
            result.insert("HardwareDisplayControl" + std::to_string(i));
        }
        for (int i = 0; i < 16; ++i)
        {
            result.insert("MPE_PitchBend_" + std::to_string(i));
            result.insert("MPE_Aftertouch_" + std::to_string(i));
            result.insert("MPE_Brightness_" + std::to_string(i));
            result.insert("VST_ProgramChange_" + std::to_string(i));
        }
        for (int i = 0; i < 20; ++i)
        {
            result.insert("__Mapped__" + std::to_string(i));
            result.insert("__HW_Mapped__" + std::to_string(i));
        }
        return result;
    }();
    return names;
}

bool StartsWith(const std::string& text, std::string_view prefix)
{
    return text.size() >= prefix.size() && std::string_view(text).substr(0, prefix.size()) == prefix;
}

std::string Escape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text)
    {
        switch (c)
        {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            out += c;
            break;
        }
    }
    return out;
}

// Shortest text that reads back as the same float.
std::string FloatText(float value)
{
    std::array<char, 32> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return std::string(buffer.data(), result.ptr);
}

} // namespace

bool IsEngineReadout(const std::string& name)
{
    const std::string_view whole = name;
    const size_t underscore = whole.rfind('_');
    const std::string_view component = underscore == std::string_view::npos ? whole : whole.substr(underscore + 1);
    constexpr std::string_view kPeakMeter = "PeakMeter";
    return IsFeedbackReadout(component) ||
           std::find(kReadoutComponents.begin(), kReadoutComponents.end(), component) != kReadoutComponents.end() ||
           component.substr(0, kPeakMeter.size()) == kPeakMeter ||
           (whole.size() >= kPeakMeter.size() && whole.substr(whole.size() - kPeakMeter.size()) == kPeakMeter) ||
           whole.find("Visualizer") != std::string_view::npos;
}

EPlacement Classify(const std::string& name, bool isData)
{
    if (LoaderOwnedNames().count(name) != 0)
    {
        return EPlacement::eSkipped;
    }
    if (isData)
    {
        return EPlacement::eInternal;
    }
    if (StartsWith(name, "VST3_"))
    {
        return EPlacement::eHostMidi;
    }
    for (const std::string_view part : kNotForHost)
    {
        if (name.find(part) != std::string::npos)
        {
            return EPlacement::eInternal;
        }
    }
    if (IsEffectMixOrType(name))
    {
        return EPlacement::eHost;
    }
    for (const std::string_view prefix : kHostPrefixes)
    {
        if (StartsWith(name, prefix))
        {
            return EPlacement::eHost;
        }
    }
    return EPlacement::eInternal;
}

std::string GenerateParameterFile(const std::vector<SEngineParameter>& parameters)
{
    std::ostringstream host;
    std::ostringstream hostMidi;
    std::ostringstream internal;
    bool hasAllSoundsOff = false;
    for (const SEngineParameter& parameter : parameters)
    {
        const EPlacement placement = Classify(parameter.mName, parameter.mIsData);
        if (placement == EPlacement::eSkipped)
        {
            continue;
        }
        hasAllSoundsOff = hasAllSoundsOff || parameter.mName == "VST3_CtrlAllSoundsOff";
        std::ostringstream& out = placement == EPlacement::eHost       ? host
                                  : placement == EPlacement::eHostMidi ? hostMidi
                                                                       : internal;
        out << "    <param name=\"" << Escape(parameter.mName) << "\"";
        if (parameter.mIsData)
        {
            out << " datasize=\"" << parameter.mDataSize << "\"";
            const bool allZero =
                std::all_of(parameter.mBytes.begin(), parameter.mBytes.end(), [](uint8_t byte) { return byte == 0; });
            if (!allZero)
            {
                out << " datainittype=\"bytes\" datainitval=\"";
                for (uint64_t i = 0; i < parameter.mDataSize; ++i)
                {
                    out << (i > 0 ? "," : "") << unsigned(i < parameter.mBytes.size() ? parameter.mBytes[i] : 0);
                }
                out << "\"";
            }
        }
        else if (const std::string_view* patched = InitialPatchValue(parameter.mName))
        {
            out << " defaultvalnorm=\"" << *patched << "\"";
        }
        else if (!parameter.mIsRandom)
        {
            out << " defaultvalnorm=\"" << FloatText(parameter.mValue) << "\"";
        }
        // The default is exactly the value a new engine starts with: a load need not send it again.
        const bool defaultIsEngineValue = !parameter.mIsData && !parameter.mIsRandom &&
                                          InitialPatchValue(parameter.mName) == nullptr;
        if (placement == EPlacement::eHostMidi)
        {
            out << " midicc=\"1\"";
        }
        if (IsEngineReadout(parameter.mName))
        {
            out << " savedinstate=\"0\" savedinpreset=\"0\"";
        }
        else
        {
            // A value at its default is left out of presets and states: loading applies the default to every
            // parameter a record does not name, so the record stays as small as the sound's changes.
            out << " optimizesave=\"1\"";
            if (defaultIsEngineValue)
            {
                // And a load skips the values a parameter already holds (a state restore then costs what changes,
                // not 108,000 writes), and binding a new engine sends only the values that differ from the
                // engine's own start values, which these defaults are.
                out << " optimizeload=\"1\"";
            }
        }
        out << "/>\n";
    }
    if (!hasAllSoundsOff)
    {
        // Mandatory for the plug-in; the engine has no such parameter, so the plug-in handles it alone.
        hostMidi << "    <param name=\"VST3_CtrlAllSoundsOff\" transmittedtoprocessor=\"0\" midicc=\"1\"/>\n";
    }

    std::ostringstream file;
    file
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<!-- Generated by tessaro-paramgen from the engine library; do not edit by hand.\n"
        << "     Re-run: cmake --build <build> --target tessaro-paramgen tessaroProcessor &&\n"
        << "     <build>/tessaro-paramgen <build>/tessaroprocessor/libtessaroProcessor.so tessaro/resources/Tessaro.xml"
           " -->\n"
        << "<rootnode>\n"
        << "  <processor instance=\"Main\" libname=\"tessaroProcessor\" libpath=\".\"/>\n"
        << "  <vst>\n"
        << host.str() << hostMidi.str() << "  </vst>\n"
        << "  <internal>\n"
        << internal.str() << "  </internal>\n"
        << "</rootnode>\n";
    return file.str();
}

std::vector<SEngineParameter> ReadEngineParameters(const std::string& libraryPath)
{
    using namespace Quorvel::Processor;
    struct SProcessor
    {
        IProcessor_V9* mProcessor = nullptr;
        ~SProcessor()
        {
            if (mProcessor != nullptr)
            {
                mProcessor->Terminate();
                delete mProcessor;
            }
        }
    };
    struct SLibrary
    {
        void* mHandle = nullptr;
        IProcessorFactory* mFactory = nullptr;
        ~SLibrary()
        {
            delete mFactory;
            if (mHandle != nullptr)
            {
                dlclose(mHandle);
            }
        }
    } library;

    library.mHandle = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library.mHandle == nullptr)
    {
        const char* error = dlerror();
        throw std::runtime_error("cannot open " + libraryPath + ": " + (error != nullptr ? error : "unknown error"));
    }
    auto entry = reinterpret_cast<GetProcessorFactoryFunc>(dlsym(library.mHandle, kGetProcessorFactoryName));
    library.mFactory = entry != nullptr ? entry() : nullptr;
    if (library.mFactory == nullptr)
    {
        throw std::runtime_error(libraryPath + " has no processor factory");
    }
    SProcessor first;
    SProcessor second;
    for (SProcessor* processor : {&first, &second})
    {
        processor->mProcessor = static_cast<IProcessor_V9*>(library.mFactory->CreateProcessor());
        if (processor->mProcessor == nullptr || !processor->mProcessor->Initialize(nullptr))
        {
            throw std::runtime_error("the processor of " + libraryPath + " did not initialise");
        }
    }

    std::vector<SEngineParameter> parameters;
    const uint32_t count = first.mProcessor->GetNumParameters();
    parameters.reserve(count);
    std::vector<uint8_t> buffer(1 << 16);
    for (uint32_t index = 0; index < count; ++index)
    {
        ParameterInfo info;
        uint32_t id = kInvalidParameterId;
        if (!first.mProcessor->GetParameterIdAndName(index, &id, &info))
        {
            throw std::runtime_error("the engine does not describe parameter " + std::to_string(index));
        }
        SEngineParameter parameter;
        parameter.mName.assign(info.mName, strnlen(info.mName, sizeof(info.mName)));
        if (info.mKind == ParameterInfo::eParameterKindData)
        {
            parameter.mIsData = true;
            parameter.mDataSize = info.mDataSize;
            uint32_t size = static_cast<uint32_t>(std::min<uint64_t>(info.mDataSize, buffer.size()));
            if (size > 0 && first.mProcessor->GetParameterData(id, buffer.data(), &size) && size <= info.mDataSize)
            {
                parameter.mBytes.assign(buffer.begin(), buffer.begin() + size);
            }
        }
        else
        {
            float other = 0.0f;
            if (!first.mProcessor->GetParameterValue(id, &parameter.mValue) ||
                !second.mProcessor->GetParameterValue(id, &other))
            {
                throw std::runtime_error("the engine gives no value for " + parameter.mName);
            }
            parameter.mIsRandom = other != parameter.mValue;
        }
        parameters.push_back(std::move(parameter));
    }
    return parameters;
}

} // namespace Quorvel::ParamGen
