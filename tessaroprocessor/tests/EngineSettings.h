#pragma once

// Named settings of the engine shared by the render comparison test and the benchmarks: each a list of parameter
// patterns and values applied on top of the instrument's initial sound.

#include "tessaroprocessor/tests/EngineHarness.h"

#include <regex>
#include <string>
#include <vector>

namespace enginetest
{

// Every parameter whose name matches `mPattern` gets `mValue`; with `mSlotSpread` the value is instead a different
// effect type for each slot number the pattern's first group captures (slot n: type 1 + (n - 1) mod 17, of 18).
struct SSettingRule
{
    const char* mPattern;
    float mValue;
    bool mSlotSpread = false;
};

// The heaviest settings the parameters allow: unison at its most voices on both wavetable oscillators, both filters
// in (neither the filter section nor its second path bypassed), every main rack slot a different effect, each mixed in
// at half wet.
inline const std::vector<SSettingRule>& HeaviestSettings()
{
    static const std::vector<SSettingRule> kRules = {
        {".*WTOsc[12]_Unison_?Voices", 1.0f},  {"Filter_(FilterBypass|SplitBypass[0-9]*)", 0.0f},
        {"FX([0-9]+)_ModuleType", 0.0f, true}, {"FX[0-9]*_Enable", 1.0f},
        {"Mixer_InputLevel[0-9]+", 1.0f},      {"FX[0-9]+_[A-Za-z]+_DryWet", 0.5f},
    };
    return kRules;
}

// Legato with a glide of a few tenths of a second, the modulation wheel (matrix source 4) moving the pitch envelope's
// amount, a timbre control of the engine and its volume (destinations 1, 3 and 10).
inline const std::vector<SSettingRule>& LegatoGlideModulationSettings()
{
    static const std::vector<SSettingRule> kRules = {
        {"Polyphony", 1.0f},
        {"Glider_On", 1.0f},
        {"Glider_LegatoOnOff", 1.0f},
        {"Glider_Time", 0.4f},
        {"Modulations_Dst1_Src4_Amount", 0.9f},
        {"Modulations_Dst3_Src4_Amount", 0.9f},
        {"Modulations_Dst10_Src4_Amount", 0.2f},
    };
    return kRules;
}

// Applies `rules` in order; the number of parameters set.
inline int ApplySettings(CEngineHarness& engine, const std::vector<SSettingRule>& rules)
{
    int count = 0;
    for (const SSettingRule& rule : rules)
    {
        const std::regex expression(rule.mPattern);
        for (const auto& [name, id] : engine.Ids())
        {
            std::smatch match;
            if (!std::regex_match(name, match, expression))
            {
                continue;
            }
            float value = rule.mValue;
            if (rule.mSlotSpread && match.size() > 1)
            {
                const int slot = std::stoi(match[1].str());
                value = static_cast<float>(1 + (slot - 1) % 17) / 18.0f;
            }
            count += engine.Processor().SetParameterValue(id, value) ? 1 : 0;
        }
    }
    return count;
}

} // namespace enginetest
