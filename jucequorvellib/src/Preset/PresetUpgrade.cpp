// Corrections of parameters saved by older releases of the instruments that share the preset record. They run in
// memory while a preset is sanitised after loading; nothing is written back to the file.

#include "Preset/PresetCatalogue.h"
#include "Preset/PresetData.h"
#include "basictools/Log.h"
#include "basictools/StlUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace Quorvel::JuceQuorvelLib
{

namespace
{

constexpr uint32_t kNoTarget = 0xFFFFFFFFu;
constexpr uint32_t kTargetFlag = 0x80000000u;

struct SVersionTriple
{
    long mMajor = 0;
    long mMinor = 0;
    long mPatch = 0;

    friend auto operator<=>(const SVersionTriple&, const SVersionTriple&) = default;
};

// Leading integer of a text, as atoi reads it: optional blanks and sign, then digits; 0 when there are none.
long LeadingInteger(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
    {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
    {
        negative = text[i] == '-';
        ++i;
    }
    long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    {
        // Saturate instead of overflowing on absurdly long digit runs.
        value = value > 100000000L ? value : value * 10 + (text[i] - '0');
    }
    return negative ? -value : value;
}

// (major, minor, patch) of the leading digits of the text and of the texts after its first and second ".".
SVersionTriple ParseTriple(std::string_view text)
{
    SVersionTriple triple;
    triple.mMajor = LeadingInteger(text);
    const size_t first = text.find('.');
    if (first != std::string_view::npos)
    {
        triple.mMinor = LeadingInteger(text.substr(first + 1));
        const size_t second = text.find('.', first + 1);
        if (second != std::string_view::npos)
        {
            triple.mPatch = LeadingInteger(text.substr(second + 1));
        }
    }
    return triple;
}

// Version at most the reference, with the three-number parser of the foundation.
bool IsAtMost(const std::string& version, std::string_view reference)
{
    return ParseVersion(version) <= ParseVersion(reference);
}

// Target number held by the first four bytes of a mapping value; nullopt when the value is too short to hold one.
std::optional<uint32_t> ReadTarget(const std::string& value)
{
    if (value.size() < 4)
    {
        return std::nullopt;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(value.data());
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

std::string MakeTarget(uint32_t number)
{
    std::string value(4, '\0');
    for (size_t i = 0; i < 4; ++i)
    {
        value[i] = static_cast<char>((number >> (8 * i)) & 0xFFu);
    }
    return value;
}

void RemapMacroTargets(PresetData& preset, const std::string& prefix, const std::string& macroName,
                       const std::vector<uint32_t>& oldIds, uint32_t base)
{
    if (oldIds.empty())
    {
        return;
    }
    for (int n = 1; n <= 36; ++n)
    {
        const auto record = preset.mTexts.find(prefix + macroName + "_Mapped" + std::to_string(n));
        if (record == preset.mTexts.end())
        {
            continue;
        }
        const std::optional<uint32_t> number = ReadTarget(record->second);
        if (!number || *number == kNoTarget)
        {
            continue;
        }
        const auto match = std::find_if(oldIds.begin(), oldIds.end(),
                                        [&](uint32_t oldId) { return *number == (oldId | kTargetFlag); });
        if (match != oldIds.end())
        {
            record->second = MakeTarget((base + *match - oldIds.front()) | kTargetFlag);
        }
    }
}

void ShiftMacroTargets(PresetData& preset, const std::string& prefix, const std::string& macroName,
                       const std::vector<uint32_t>& thresholds, const std::vector<uint32_t>& increments)
{
    if (thresholds.empty() || thresholds.size() != increments.size())
    {
        return;
    }
    for (int n = 1; n <= 36; ++n)
    {
        const auto record = preset.mTexts.find(prefix + macroName + "_Mapped" + std::to_string(n));
        if (record == preset.mTexts.end())
        {
            continue;
        }
        const std::optional<uint32_t> number = ReadTarget(record->second);
        if (!number || *number == kNoTarget)
        {
            continue;
        }
        uint32_t shifted = *number;
        for (size_t j = 0; j < thresholds.size(); ++j)
        {
            if (shifted >= thresholds[j])
            {
                shifted += increments[j];
            }
        }
        if (shifted != *number && shifted != kNoTarget)
        {
            record->second = MakeTarget(shifted);
        }
    }
}

// --- A: instrument rules that run first -----------------------------------------------------------------------------

void UpgradeAlgorithmGrid(PresetData& preset, const std::string& prefix)
{
    float& value = preset.mValues.at(prefix + "Algorithm");
    const float read = value;
    const float a = 32.0f * read;
    if (std::trunc(a) == a)
    {
        value = static_cast<float>(static_cast<int>(a)) * 0.032258064f;
    }
    const float b = 31.0f * read;
    if (std::trunc(b) == b)
    {
        value = static_cast<float>(static_cast<int>(b)) * 0.032258064f;
    }
}

void UpgradeKind51(PresetData& preset)
{
    const std::string& version = preset.mId.mInstrumentVersion;
    auto& values = preset.mValues;
    if (IsVersionOlderOrEqual(version, "0.90.1.B"))
    {
        for (const char* name : {"FX1_Compressor_InputGain", "FX2_Compressor_InputGain", "FX3_Compressor_InputGain"})
        {
            float& v = values[name];
            v = std::clamp(2.0f * v - 0.5f, 0.0f, 1.0f);
        }
    }
    if (IsVersionOlderOrEqual(version, "0.90.5.B"))
    {
        float& v = values["Vibrato_Depth"];
        float depth = 0.0f;
        if (v <= 0.5f)
        {
            depth = std::exp(7.0f * v - 3.5f) * 0.51556885f - 0.015568852f;
        }
        else
        {
            depth = 1.0155689f - std::exp(3.5f - 7.0f * v) * 0.51556885f;
        }
        v = std::log(depth * 664.14166f + 1.0f) * 0.15384616f;
    }
}

// --- B: macro values of old preset-player presets -------------------------------------------------------------------

void RenameOldPlayerMacros(PresetData& preset)
{
    for (int n = 1; n <= 4; ++n)
    {
        const std::string name = "Macro" + std::to_string(n);
        if (const auto value = preset.mValues.find(name); value != preset.mValues.end())
        {
            const float stored = value->second;
            preset.mValues.erase(value);
            preset.mValues["__" + name] = stored;
        }
        if (const auto text = preset.mTexts.find(name + "_Name"); text != preset.mTexts.end())
        {
            std::string stored = std::move(text->second);
            preset.mTexts.erase(text);
            preset.mTexts["__" + name + "_Name"] = std::move(stored);
        }
    }
}

// --- D: factory rules -----------------------------------------------------------------------------------------------

void FactoryKind3(std::map<std::string, float>& v)
{
    const auto name = [](int n, const char* suffix) { return "MODULATION0" + std::to_string(n) + suffix; };
    for (int n = 1; n <= 8; ++n)
    {
        if (v[name(n, "_INPUT")] == 0.53333336f && v[name(n, "_OUTPUT")] == 0.31428573f)
        {
            return;
        }
    }
    for (int n = 8; n >= 1; --n)
    {
        if (v[name(n, "_INPUT")] == 0.8f)
        {
            v[name(n, "_INPUT")] = 0.53333336f;
            v[name(n, "_AMOUNT")] = 0.5f;
            v[name(n, "_OUTPUT")] = 0.31428573f;
            return;
        }
    }
}

void FactoryKind28(std::map<std::string, float>& v)
{
    for (const char* side : {"Low", "High"})
    {
        const std::string active = std::string("Equalizer ") + side + " Shelf Active";
        if (v[active] == 0.0f)
        {
            v[active] = 1.0f;
            v[std::string("Equalizer ") + side + " Shelf Gain"] = 0.5f;
        }
    }
}

void FactoryKind59(std::map<std::string, float>& v)
{
    if (v["Preamp Vibrato On"] == 0.0f)
    {
        v["Preamp Vibrato Intensity"] = 0.0f;
        v["Preamp Vibrato Speed"] = 0.5f;
    }
    const float keyboardModel = v["Keyboard Model"];
    const auto pedal = [](int k, const char* suffix) { return "DizudIvi_Pedal" + std::to_string(k) + suffix; };
    bool hasType = false;
    int freeSlot = 0;
    for (int k = 4; k >= 1; --k)
    {
        const float type = v[pedal(k, "_ModuleType")];
        hasType = hasType || type == 0.6f;
        if (type == 0.0f && freeSlot == 0)
        {
            freeSlot = k;
        }
    }
    if (!hasType && keyboardModel == 0.0f && freeSlot != 0)
    {
        v[pedal(freeSlot, "_ModuleType")] = 0.6f;
        v[pedal(freeSlot, "_StereoPan_LFO_MidiSync")] = 1.0f;
        v[pedal(freeSlot, "_StereoPan_RateSync")] = 0.625f;
        v[pedal(freeSlot, "_Wet")] = 0.0f;
    }
}

// The voice-model word inside instrument 26's vibrato names is taken from the names the preset holds.
void FactoryKind26(std::map<std::string, float>& v)
{
    static constexpr std::string_view kSuffixes[] = {"_Voice_VibratoToFilter", "_Voice_VibratoToLevel",
                                                     "_Voice_VibratoSpeed"};
    for (int n = 1; n <= 10; ++n)
    {
        const std::string voice = "Voice" + std::to_string(n) + "_";
        std::optional<std::string> word;
        for (auto it = v.lower_bound(voice); it != v.end() && it->first.starts_with(voice) && !word; ++it)
        {
            for (const std::string_view suffix : kSuffixes)
            {
                const std::string& name = it->first;
                if (name.size() > voice.size() + suffix.size() && name.ends_with(suffix))
                {
                    word = name.substr(voice.size(), name.size() - voice.size() - suffix.size());
                    break;
                }
            }
        }
        if (!word)
        {
            continue;
        }
        const std::string stem = voice + *word;
        if (v[stem + "_Voice_VibratoToFilter"] == 0.0f && v[stem + "_Voice_VibratoToLevel"] == 0.0f &&
            v[stem + "_Voice_VibratoSpeed"] == 0.0f)
        {
            v[stem + "_Voice_VibratoSpeed"] = 0.62f;
        }
    }
}

void FactoryKind27(std::map<std::string, float>& v)
{
    float sum = 0.0f;
    for (int k = 1; k <= 5; ++k)
    {
        sum += v["ModEnvelope_" + std::to_string(k) + "_FunctionGenerator_Destination"];
    }
    if (v["ModEnvelope_5_FunctionGenerator_Destination"] != 0.0f)
    {
        return;
    }
    static const std::pair<const char*, float> kGenerator[] = {{"Destination", 0.35714287f},
                                                               {"Amount", 0.5f},
                                                               {"RateSynced", 0.4f},
                                                               {"RateUnSynced", 0.4f},
                                                               {"Mode", 1.0f},
                                                               {"PointX1", 0.0f},
                                                               {"PointY1", 0.5f},
                                                               {"PointX2", 0.25f},
                                                               {"PointY2", 1.0f},
                                                               {"PointX3", 0.75f},
                                                               {"PointY3", 0.0f},
                                                               {"PointX4", 1.0f},
                                                               {"PointY4", 0.5f},
                                                               {"LastActivePointIndex", 0.2f}};
    for (const auto& [suffix, value] : kGenerator)
    {
        v[std::string("ModEnvelope_5_FunctionGenerator_") + suffix] = value;
    }
    if (sum == 0.0f)
    {
        v["MusicEasel_ModEnvelopes_OnOff"] = 1.0f;
    }
}

void FactoryKind8(std::map<std::string, float>& v)
{
    const auto source = [](int n) { return "Modulation " + std::to_string(n) + " Source"; };
    bool noneIsOne = v["VCF Modulation Source"] != 1.0f && v["VCO1 Modulation Source"] != 1.0f &&
                     v["VCO2 Modulation Source"] != 1.0f;
    for (int n = 1; n <= 8; ++n)
    {
        noneIsOne = noneIsOne && v[source(n)] != 1.0f;
    }
    bool routed = v["VCF Modulation Source"] == 0.5f;
    for (int n = 1; n <= 8 && !routed; ++n)
    {
        routed = v[source(n)] == 0.875f && v["Modulation " + std::to_string(n) + " Destination"] == 0.30769232f;
    }
    if (!noneIsOne || routed)
    {
        return;
    }
    for (int n = 1; n <= 8; ++n)
    {
        if (v[source(n)] == 0.0f)
        {
            const std::string stem = "Modulation " + std::to_string(n);
            v[stem + " Source"] = 1.0f;
            v[stem + " Amount"] = 0.5f;
            v[stem + " Destination"] = 0.30769232f;
            return;
        }
    }
}

void FactoryKind36(PresetData& preset)
{
    if (preset.mId.mBank == "Factory")
    {
        return;
    }
    auto& v = preset.mValues;
    const auto outAmount = [](int source, int output)
    { return "GroupModulations_Src" + std::to_string(source) + "_Out" + std::to_string(output) + "_Amount"; };

    bool idle = true;
    bool anyMoved = false;
    for (int o = 0; o <= 3; ++o)
    {
        const auto it = v.find(outAmount(1, o));
        anyMoved = anyMoved || (it != v.end() && it->second != 0.5f);
    }
    if (anyMoved)
    {
        bool allSteps = true;
        for (int s = 1; s <= 32; ++s)
        {
            allSteps = allSteps && v["GroupModulations_StepSeq_StepVal" + std::to_string(s)] == 0.5f;
        }
        if (allSteps)
        {
            for (int o = 0; o <= 3; ++o)
            {
                if (const auto it = v.find(outAmount(1, o)); it != v.end())
                {
                    it->second = 0.5f;
                }
            }
        }
        else
        {
            idle = false;
        }
    }
    if (!idle || v["Sequencer_KeyboardTranspose"] == 1.0f)
    {
        return;
    }
    bool found = false;
    for (int n = 1; n <= 4; ++n)
    {
        if (v["Param" + std::to_string(n) + "_ModDest"] == 0.08695652f)
        {
            found = true;
            if (v.find(outAmount(2, n - 1)) == v.end())
            {
                v[outAmount(2, n - 1)] = 0.501f;
            }
        }
    }
    if (found)
    {
        return;
    }
    for (int o = 0; o <= 3; ++o)
    {
        bool free = true;
        for (int s = 1; s <= 6 && free; ++s)
        {
            const auto it = v.find(outAmount(s, o));
            free = it == v.end() || it->second == 0.5f;
        }
        if (free)
        {
            v["Param" + std::to_string(o + 1) + "_ModDest"] = 0.08695652f;
            v[outAmount(2, o)] = 0.501f;
            return;
        }
    }
}

void FactoryKind2(std::map<std::string, float>& v)
{
    constexpr float kInput = 0.5974843f;
    if (v["IN_FM2_FILTRE1"] == 0.0f)
    {
        v["IN_FM2_FILTRE1"] = kInput;
        v["AMOUNT_FM2_FILTRE1"] = 0.5f;
    }
    else if (v["IN_FM3_FILTRE1"] == 0.0f)
    {
        v["IN_FM3_FILTRE1"] = kInput;
        v["AMOUNT_FM3_FILTRE1"] = 0.5f;
    }
    else if (v["IN_FM1_FILTRE1"] == 0.0f && v["SELECT_FILTRE1"] != 0.0f && v["SELECT_FILTRE1"] != 1.0f)
    {
        v["IN_FM1_FILTRE1"] = kInput;
        v["AMOUNT_FM1_FILTRE1"] = 0.5f;
    }
    else if (v["IN_RM1_FILTRE1"] == 0.0f && (v["SELECT_FILTRE1"] == 0.0f || v["SELECT_FILTRE1"] == 1.0f))
    {
        v["IN_RM1_FILTRE1"] = kInput;
        v["AMOUNT_RES_FILTRE1"] = 0.5f;
    }
    if (v["TRANCHE2U_1"] != 0.5f && v["TRANCHE2U_2"] != 0.5f && v["TRANCHE2U_3"] != 0.5f && v["TRANCHE2U_4"] == 1.0f)
    {
        v["TRANCHE2U_4"] = 0.5f;
    }
}

void ApplyFactoryRules(PresetData& preset)
{
    auto& v = preset.mValues;
    switch (preset.mId.mInstrumentId)
    {
    case 3:
        FactoryKind3(v);
        break;
    case 28:
        FactoryKind28(v);
        break;
    case 11:
        if (v["Tremolo On/Off"] == 0.0f)
        {
            v["Tremolo Depth"] = 0.0f;
            v["Tremolo Rate"] = 0.0f;
        }
        if (v["Vibrato On/Off"] == 0.0f)
        {
            v["Vibrato Depth"] = 0.0f;
            v["Vibrato Rate"] = 0.0f;
        }
        break;
    case 59:
        FactoryKind59(v);
        break;
    case 38:
        if (v["Chorus Upper"] == 0.0f)
        {
            v["Organ Chorus Type"] = 0.0f;
        }
        break;
    case 14:
        if (v["Tremolo On/Off"] == 0.0f)
        {
            v["Tremolo Rate"] = 0.0f;
            v["Tremolo Ratio"] = 0.0f;
        }
        if (v["AR Env On/Off"] == 0.0f)
        {
            v["AR Env Attack"] = 0.0f;
            v["AR Env Release"] = 0.0f;
        }
        break;
    case 13:
        if (v["Vibrato_Amp"] == 0.0f && v["Voice1_Osc1_Vibrato"] == 0.0f && v["Voice1_Osc2_Vibrato"] == 0.0f &&
            v["Voice1_Filter_Vibrato"] == 0.0f)
        {
            v["Voice1_Osc1_Vibrato"] = 1.0f;
            v["Voice1_Osc2_Vibrato"] = 1.0f;
            v["Voice1_Filter_Vibrato"] = 1.0f;
        }
        break;
    case 26:
        FactoryKind26(v);
        break;
    case 12:
        if (v["Resonator Mode"] == 0.0f)
        {
            v["Resonator Cutoff 1"] = 0.83f;
            v["Resonator Cutoff 2"] = 0.83f;
            v["Resonator Cutoff 3"] = 0.83f;
            v["Resonator Gain 1"] = 1.0f;
            v["Resonator Gain 2"] = 0.0f;
            v["Resonator Gain 3"] = 0.0f;
        }
        break;
    case 15:
        for (const char* n : {"1", "2"})
        {
            if (v[std::string("Partial Modulation ") + n] == 0.0f &&
                v[std::string("Index Envelope Sustain ") + n] == 0.0f)
            {
                v[std::string("Index Envelope Sustain ") + n] = 1.0f;
            }
        }
        break;
    case 27:
        FactoryKind27(v);
        break;
    case 8:
        FactoryKind8(v);
        break;
    case 36:
        FactoryKind36(preset);
        break;
    case 109:
        PresetData::SetMacroNames(preset, 0, false, {"Brightness", "Timbre", "Time", "Movement"});
        break;
    case 2:
        FactoryKind2(v);
        break;
    default:
        break;
    }
}

// --- E: mapping slots of old user presets ---------------------------------------------------------------------------

void RebaseUserMappingSlots(PresetData& preset)
{
    struct SRow
    {
        int32_t mKind;
        const char* mVersion;
        uint32_t mLow;
        uint32_t mHigh;
    };
    static constexpr SRow kRows[] = {
        {38, "2.1.1", 369, 386}, {4, "3.5.1", 1004, 1009}, {11, "2.5.1", 108, 132}, {27, "1.5.1", 254, 256}};
    const PresetDataId& id = preset.mId;
    for (const SRow& row : kRows)
    {
        if (row.mKind != id.mInstrumentId || !IsAtMost(id.mInstrumentVersion, row.mVersion))
        {
            continue;
        }
        for (auto& [name, value] : preset.mTexts)
        {
            if (name.size() < 10 || !name.starts_with("__Mapped__"))
            {
                continue;
            }
            const std::optional<uint32_t> number = ReadTarget(value);
            if (number && *number != kNoTarget && *number >= row.mLow && *number <= row.mHigh)
            {
                value = MakeTarget((*number - row.mLow) | kTargetFlag);
            }
        }
    }
}

// --- F: macro target renumbering ------------------------------------------------------------------------------------

void RenumberMacroTargets(PresetData& preset, int32_t kind, const std::string& version, const std::string& prefix)
{
    switch (kind)
    {
    case 25:
        if (IsAtMost(version, "1.8.0"))
        {
            RemapMacroTargets(preset, prefix, "Macro1", {11390}, 0);
        }
        break;
    case 36:
        if (IsAtMost(version, "1.4.0"))
        {
            RemapMacroTargets(preset, prefix, "Macro4", {11030, 11031, 11032, 11033}, 20);
        }
        break;
    case 15:
        if (IsAtMost(version, "2.8.0"))
        {
            RemapMacroTargets(preset, prefix, "Macro3", {10514}, 0);
        }
        break;
    case 52:
        if (IsAtMost(version, "1.1.1"))
        {
            RemapMacroTargets(preset, prefix, "Macro1", {10566, 10567, 10579}, 0);
            std::vector<uint32_t> oldIds;
            for (uint32_t g = 0; g < 12; ++g)
            {
                for (uint32_t k = 0; k < 3; ++k)
                {
                    oldIds.push_back(10444 + 9 * g + k);
                }
            }
            RemapMacroTargets(preset, prefix, "Macro4", oldIds, 22);
        }
        break;
    case 35:
        if (IsAtMost(version, "1.4.0"))
        {
            std::vector<uint32_t> oldIds;
            for (uint32_t k = 0; k < 24; ++k)
            {
                oldIds.push_back(10448 + 18 * k);
            }
            RemapMacroTargets(preset, prefix, "Macro3", oldIds, 6);
        }
        break;
    case 68:
        if (IsAtMost(version, "0.90.0.B"))
        {
            for (const char* macro : {"Macro1", "Macro2", "Macro3", "Macro4"})
            {
                ShiftMacroTargets(preset, prefix, macro, {92, 136, 269, 402}, {2, 1, 1, 1});
            }
        }
        break;
    case 75:
        if (IsAtMost(version, "0.90.1.2234"))
        {
            for (const char* macro : {"Macro1", "Macro2", "Macro3", "Macro4"})
            {
                ShiftMacroTargets(preset, prefix, macro, {91}, {5});
            }
        }
        break;
    default:
        break;
    }
}

// --- G: effect mix of preset-player presets of 5.4.1 to 5.4.3 --------------------------------------------------------

void FixPlayerEffectMix(PresetData& preset)
{
    const std::string& version = preset.mId.mInstrumentVersion;
    if (!(ParseVersion("5.4.1") <= ParseVersion(version) && IsAtMost(version, "5.4.3.B")))
    {
        return;
    }
    for (const char* k : {"1", "2"})
    {
        const auto selector = preset.mValues.find(std::string("FX") + k + "_SELECTOR");
        const auto dryWet = preset.mValues.find(std::string("FX") + k + "_Dry_Wet");
        if (selector == preset.mValues.end() || dryWet == preset.mValues.end())
        {
            continue;
        }
        const float scaled = std::trunc(selector->second * 13.0f);
        if (std::clamp(scaled, 0.0f, 12.0f) == 9.0f)
        {
            dryWet->second = std::min(2.0f * dryWet->second, 1.0f);
        }
    }
}

} // namespace

void PresetData::UpgradeParameters(PresetData& preset, uint32_t entry)
{
    const PresetDataId& id = preset.mId;
    if (entry > preset.mPartIds.size())
    {
        return;
    }
    const PresetDataId& entryId = entry == 0 ? id : preset.mPartIds[entry - 1];
    const int32_t entryKind = entryId.mInstrumentId;
    const std::string entryVersion = entryId.mInstrumentVersion;
    const std::string prefix = entry == 0 ? std::string() : GetSlotNames(static_cast<int32_t>(entry), 60).first;
    const int32_t presetKind = id.mInstrumentId;

    if (entry >= 1 && entryKind == 0)
    {
        return;
    }

    // A.
    if (entryKind == 25)
    {
        UpgradeAlgorithmGrid(preset, prefix);
    }
    else if (entryKind == 51 && entry == 0)
    {
        UpgradeKind51(preset);
    }

    // B.
    if ((presetKind == 1 || presetKind == 60) && IsVersionOlder(id.mInstrumentVersion, "4.90.0", 6))
    {
        RenameOldPlayerMacros(preset);
    }

    // C.
    if (entry == 0 && presetKind == 60 && id.mMode == 1 && (id.mInstrumentPart1 == 0 || id.mInstrumentPart2 == 0))
    {
        QLOG_NOTICE("common", "Remove macros on slot 0 on prism deck single preset");
        std::vector<std::string> names;
        names.reserve(144);
        for (int m = 1; m <= 4; ++m)
        {
            for (int n = 1; n <= 36; ++n)
            {
                names.push_back("Macro" + std::to_string(m) + "_Mapped" + std::to_string(n));
            }
        }
        RemoveParameters(preset, {}, names);
    }

    // D.
    if (entry == 0 && preset.mId.mFactory)
    {
        ApplyFactoryRules(preset);
    }

    // E.
    if (!preset.mId.mFactory)
    {
        RebaseUserMappingSlots(preset);
    }

    // F.
    RenumberMacroTargets(preset, entryKind, entryVersion, prefix);

    // G.
    if (entry == 0 && presetKind == 60 && preset.mId.mMode == 1)
    {
        FixPlayerEffectMix(preset);
    }
}

bool IsVersionOlder(const std::string& text, const char* reference, size_t referenceLength)
{
    const std::string_view ref(reference, reference == nullptr ? 0 : strnlen(reference, referenceLength));
    return ParseTriple(text) < ParseTriple(ref);
}

bool IsVersionOlderOrEqual(const std::string& text, const char* reference)
{
    if (ParseTriple(text) == ParseTriple(reference == nullptr ? std::string_view() : std::string_view(reference)))
    {
        return true;
    }
    return IsVersionOlder(text, reference, 8);
}

} // namespace Quorvel::JuceQuorvelLib
