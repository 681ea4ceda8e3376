#include "wrapperlib/src/Midi/MidiConfigManager.h"

#include "basictools/Log.h"
#include "basictools/Resources.h"
#include "basictools/XmlTools.h"
#include "wrapperlib/src/Params/Preferences.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>

namespace Quorvel::WrapperLib
{

namespace
{
constexpr const char* kCategory = "midi";
constexpr float kOneStep = 1.0f / 127.0f;
constexpr float kCatchDistance = 1.0f / 128.0f;
constexpr float kMinScaleStep = 1.0f / 64.0f;

constexpr std::array<std::string_view, 6> kTakeoverNames = {"none", "hook",  "scale", "legacy_relative",
                                                            "knob", "global"};

uint8_t ToStep(float value)
{
    const float clamped = std::isfinite(value) ? std::clamp(value, 0.0f, 1.0f) : 0.0f;
    return static_cast<uint8_t>(std::lround(clamped * 127.0f));
}

std::string FormatUnit(float value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.6f", static_cast<double>(value));
    return text;
}

bool HasAttribute(const xml_tools::Node* node, std::string_view name)
{
    return xml_tools::FindAttribute(node, name) != nullptr;
}

std::string AttributeText(const xml_tools::Node* node, std::string_view name)
{
    return std::string(xml_tools::ValueOf(xml_tools::FindAttribute(node, name)));
}

int32_t AttributeInt(const xml_tools::Node* node, std::string_view name, int32_t absent)
{
    const xml_tools::Attribute* attribute = xml_tools::FindAttribute(node, name);
    return attribute != nullptr ? std::atoi(std::string(xml_tools::ValueOf(attribute)).c_str()) : absent;
}

bool AttributeFlag(const xml_tools::Node* node, std::string_view name)
{
    const std::string text = AttributeText(node, name);
    return text == "1" || text == "true";
}

// Reads one "assignment" element into the configuration; false (logged) when it is skipped.
bool ReadAssignment(const xml_tools::Node* node, MidiAssignmentConfig& config,
                    const MidiConfigManager::NameResolver& resolver)
{
    int32_t paramId = -1;
    const bool hasParamId = HasAttribute(node, "paramid");
    const bool hasParam = HasAttribute(node, "param");
    if (hasParamId && hasParam)
    {
        QLOG_ERROR(kCategory, " Can't have both 'param' and 'paramid' attributes.");
        return false;
    }
    if (hasParam)
    {
        const std::string name = AttributeText(node, "param");
        if (!resolver)
        {
            QLOG_ERROR(kCategory, "Can't use a param name in that context. Please use paramid instead.");
            return false;
        }
        paramId = resolver(name);
        if (paramId == -1)
        {
            QLOG_ERROR(kCategory, "Can't load param name ", name);
            return false;
        }
    }
    else if (hasParamId)
    {
        paramId = AttributeInt(node, "paramid", -1);
    }
    if (paramId < 0)
    {
        QLOG_ERROR(kCategory, " Assignment without parameter skipped");
        return false;
    }

    int32_t mode = 0;
    if (const xml_tools::Attribute* takeover = xml_tools::FindAttribute(node, "takeover"))
    {
        const std::string_view name = xml_tools::ValueOf(takeover);
        const auto it = std::find(kTakeoverNames.begin(), kTakeoverNames.end(), name);
        if (it == kTakeoverNames.end())
        {
            QLOG_ERROR(kCategory, " Unknown takeover mode : ", name);
            return false;
        }
        mode = static_cast<int32_t>(it - kTakeoverNames.begin());
    }

    const int32_t channel = AttributeInt(node, "channel", -1);
    if (channel < 0 || channel >= MidiAssignmentConfig::kNbChannels)
    {
        QLOG_ERROR(kCategory, " Invalid MIDI channel ", channel, " for param ", paramId);
        return false;
    }

    const int32_t cc = AttributeInt(node, "controller", -1);
    const bool nrpn = HasAttribute(node, "nrpn");
    const int32_t number = nrpn ? AttributeInt(node, "nrpn", -1) : AttributeInt(node, "rpn", -1);
    if (cc >= 0 && number >= 0)
    {
        QLOG_ERROR(kCategory, " Error : We cannot have CC and RPN/NRPN assigned to the same param");
        return false;
    }
    if (number >= 0)
    {
        if (number >= MidiAssignmentConfig::kRpnChannelStride)
        {
            QLOG_ERROR(kCategory, " Invalid RPN/NRPN number ", number);
            return false;
        }
        config.GetRpnMap(nrpn)[channel * MidiAssignmentConfig::kRpnChannelStride + number] = paramId;
        return true;
    }
    if (cc < 0 || cc >= MidiAssignmentConfig::kNbControllersPerChannel)
    {
        QLOG_ERROR(kCategory, " Invalid MIDI control ", cc, " for param ", paramId);
        return false;
    }
    if (cc == 0 || cc == 32)
    {
        QLOG_ERROR(kCategory, " Error : CC ", cc,
                   " is used internally for playlist/song selection. Please use another CC");
    }
    else if (cc > 119)
    {
        QLOG_ERROR(kCategory,
                   " Error : CC >= 120 are used internally for VST3 Program Changes. Please use another CC.");
    }
    config.AssignControl(cc, channel, paramId);
    const float minimum =
        HasAttribute(node, "min") ? static_cast<float>(std::atof(AttributeText(node, "min").c_str())) : 0.0f;
    const float maximum =
        HasAttribute(node, "max") ? static_cast<float>(std::atof(AttributeText(node, "max").c_str())) : 1.0f;
    config.SetControlRange(cc, channel, minimum, maximum);
    SMidiControlEntry* entry = config.FindControl(cc, channel);
    entry->mRelative = AttributeInt(node, "isrelative", 0) == 1;
    entry->mMode = mode;
    entry->mIgnore = AttributeInt(node, "ignore", 0) == 1;
    entry->mOnlyIfChanged = AttributeFlag(node, "onlyifchanged");
    return true;
}

void WriteConfigNode(xml_tools::Document& document, xml_tools::Node* parent, const MidiAssignmentConfig& config)
{
    xml_tools::Node* node = xml_tools::AppendChild(document, "midiconfig", parent);
    xml_tools::AppendAttribute(document, node, "name", config.mName);
    xml_tools::AppendAttribute(document, node, "factory", config.mFactory ? "1" : "0");

    std::vector<std::pair<int32_t, SMidiControlEntry>> controls(config.GetControls().begin(),
                                                                config.GetControls().end());
    std::sort(controls.begin(), controls.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [key, entry] : controls)
    {
        if (entry.mParamId < 0)
        {
            continue;
        }
        xml_tools::Node* child = xml_tools::AppendChild(document, "assignment", node);
        xml_tools::AppendAttribute(document, child, "controller",
                                   std::to_string(key % MidiAssignmentConfig::kNbControllersPerChannel));
        xml_tools::AppendAttribute(document, child, "paramid", std::to_string(entry.mParamId));
        if (entry.mRelative)
        {
            xml_tools::AppendAttribute(document, child, "isrelative", "1");
        }
        if (entry.mMin != 0)
        {
            xml_tools::AppendAttribute(document, child, "min", FormatUnit(entry.mMin * kOneStep));
        }
        if (entry.mMax != 127)
        {
            xml_tools::AppendAttribute(document, child, "max", FormatUnit(entry.mMax * kOneStep));
        }
        xml_tools::AppendAttribute(document, child, "channel",
                                   std::to_string(key / MidiAssignmentConfig::kNbControllersPerChannel));
        if (entry.mMode > 0 && entry.mMode < static_cast<int32_t>(kTakeoverNames.size()))
        {
            xml_tools::AppendAttribute(document, child, "takeover", kTakeoverNames[entry.mMode]);
        }
        if (entry.mIgnore)
        {
            xml_tools::AppendAttribute(document, child, "ignore", "1");
        }
        if (entry.mOnlyIfChanged)
        {
            xml_tools::AppendAttribute(document, child, "onlyifchanged", "1");
        }
    }
    for (const bool nrpn : {true, false})
    {
        std::vector<std::pair<int32_t, int32_t>> entries(config.GetRpnMap(nrpn).begin(), config.GetRpnMap(nrpn).end());
        std::sort(entries.begin(), entries.end());
        for (const auto& [key, paramId] : entries)
        {
            xml_tools::Node* child = xml_tools::AppendChild(document, "assignment", node);
            xml_tools::AppendAttribute(document, child, nrpn ? "nrpn" : "rpn",
                                       std::to_string(key % MidiAssignmentConfig::kRpnChannelStride));
            xml_tools::AppendAttribute(document, child, "paramid", std::to_string(paramId));
            xml_tools::AppendAttribute(document, child, "channel",
                                       std::to_string(key / MidiAssignmentConfig::kRpnChannelStride));
        }
    }
}

bool FileExists(const std::string& path)
{
    std::error_code error;
    return !path.empty() && std::filesystem::exists(path, error);
}

} // namespace

// --- MidiAssignmentConfig -------------------------------------------------------------------------------------------

bool MidiAssignmentConfig::AssignControl(int32_t control, int32_t channel, int32_t paramId)
{
    if (!IsValidControl(control, channel) || paramId < 0)
    {
        return false;
    }
    const int32_t key = MakeKey(control, channel);
    std::erase_if(mControls, [&](const auto& item)
                  { return item.first != key && item.second.mParamId == paramId && !item.second.mIgnore; });
    SMidiControlEntry& entry = mControls[key];
    entry.mParamId = paramId;
    entry.mMin = 0;
    entry.mMax = 127;
    entry.mRelative = false;
    entry.mIgnore = false;
    entry.mOnlyIfChanged = false;
    return true;
}

bool MidiAssignmentConfig::UnassignControl(int32_t control, int32_t channel)
{
    if (!IsValidControl(control, channel))
    {
        return false;
    }
    const auto it = mControls.find(MakeKey(control, channel));
    if (it == mControls.end() || it->second.mIgnore)
    {
        return false;
    }
    mControls.erase(it);
    return true;
}

bool MidiAssignmentConfig::SetControlRange(int32_t control, int32_t channel, float minimum, float maximum)
{
    SMidiControlEntry* entry = FindControl(control, channel);
    if (entry == nullptr)
    {
        return false;
    }
    entry->mMin = ToStep(minimum);
    entry->mMax = ToStep(maximum);
    return true;
}

const SMidiControlEntry* MidiAssignmentConfig::FindControl(int32_t control, int32_t channel) const
{
    if (!IsValidControl(control, channel))
    {
        return nullptr;
    }
    const auto it = mControls.find(MakeKey(control, channel));
    return it != mControls.end() ? &it->second : nullptr;
}

SMidiControlEntry* MidiAssignmentConfig::FindControl(int32_t control, int32_t channel)
{
    return const_cast<SMidiControlEntry*>(std::as_const(*this).FindControl(control, channel));
}

SMidiCCAssignment MidiAssignmentConfig::GetCCAssignment(int32_t control, int32_t channel) const
{
    SMidiCCAssignment answer;
    const SMidiControlEntry* entry = FindControl(control, channel);
    if (entry == nullptr || entry->mParamId < 0)
    {
        return answer;
    }
    answer.mParamId = entry->mParamId;
    answer.mFound = !entry->mIgnore;
    answer.mMin = entry->mMin * kOneStep;
    answer.mMax = entry->mMax * kOneStep;
    answer.mTakeoverMode = entry->mMode;
    answer.mRelative = entry->mRelative;
    answer.mSkipWhenEqual = entry->mOnlyIfChanged;
    return answer;
}

std::vector<std::pair<int32_t, int32_t>> MidiAssignmentConfig::GetControlsOfParam(int32_t paramId) const
{
    std::vector<int32_t> keys;
    for (const auto& [key, entry] : mControls)
    {
        if (entry.mParamId == paramId)
        {
            keys.push_back(key);
        }
    }
    std::sort(keys.begin(), keys.end());
    std::vector<std::pair<int32_t, int32_t>> controls;
    controls.reserve(keys.size());
    for (const int32_t key : keys)
    {
        controls.emplace_back(key % kNbControllersPerChannel, key / kNbControllersPerChannel);
    }
    return controls;
}

void MidiAssignmentConfig::ClearAssignments()
{
    mControls.clear();
    mRpn.clear();
    mNrpn.clear();
}

bool MidiAssignmentConfig::HasSameAssignments(const MidiAssignmentConfig& other) const
{
    return mControls == other.mControls && mRpn == other.mRpn && mNrpn == other.mNrpn;
}

// --- MidiConfigManager: configurations ------------------------------------------------------------------------------

MidiConfigManager::MidiConfigManager()
{
    ResetTakeoverStates();
}

MidiConfigManager::~MidiConfigManager() = default;

int32_t MidiConfigManager::FindConfig(const std::string& name, bool factory, bool fallbackList) const
{
    const std::vector<MidiAssignmentConfig>& list = fallbackList ? mFallbackConfigs : mConfigs;
    for (size_t i = 0; i < list.size(); ++i)
    {
        if (list[i].mName == name && (fallbackList || list[i].mFactory == factory))
        {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

void MidiConfigManager::AddOrReplaceConfig(const MidiAssignmentConfig& config, bool fallbackList)
{
    std::vector<MidiAssignmentConfig>& list = fallbackList ? mFallbackConfigs : mConfigs;
    const int32_t index = FindConfig(config.mName, config.mFactory, fallbackList);
    MidiAssignmentConfig& stored = index >= 0 ? list[static_cast<size_t>(index)] : list.emplace_back();
    stored = config;
    stored.mPendingChanges = false;
}

void MidiConfigManager::SetCurrentMidiConfigName(const std::string& name)
{
    const bool userExists = FindConfig(name, false) >= 0;
    SetCurrentMidiConfigName(name, !userExists && FindConfig(name, true) >= 0);
}

void MidiConfigManager::SetCurrentMidiConfigName(const std::string& name, bool factory)
{
    if (name != mCurrentConfigName)
    {
        ResetTakeoverStates();
    }
    mCurrentConfigName = name;
    QLOG_NOTICE(kCategory, "SetCurrentMidiConfigName ", name);
    const int32_t index = FindConfig(name, factory);
    if (index >= 0)
    {
        mCurrentConfig = mConfigs[static_cast<size_t>(index)];
        mCurrentConfig.mPendingChanges = false;
        return;
    }
    mCurrentConfig = MidiAssignmentConfig();
    mCurrentConfig.mName = name;
}

void MidiConfigManager::SetCurrentFallbackMidiConfigName(const std::string& name)
{
    const bool changed = name != mFallbackConfigName;
    if (changed)
    {
        ResetTakeoverStates();
        CommitCurrentConfig(true);
    }
    QLOG_NOTICE(kCategory, "SetCurrentFallbackMidiConfigName ", name);
    const int32_t index = FindConfig(name, true, true);
    if (index >= 0)
    {
        mFallbackConfigName = name;
        mFallbackConfig = mFallbackConfigs[static_cast<size_t>(index)];
        mFallbackConfig.mPendingChanges = false;
    }
    else
    {
        mFallbackConfigName.clear();
        mFallbackConfig = MidiAssignmentConfig();
    }
    if (changed)
    {
        for (IListener* listener : std::vector<IListener*>(mListeners))
        {
            listener->OnFallbackMidiConfigChanged();
        }
    }
}

void MidiConfigManager::MakeCurrentConfigEditable(bool fallback)
{
    if (fallback)
    {
        mFallbackConfig.mPendingChanges = true;
        return;
    }
    if (!mCurrentConfig.mPendingChanges && mCurrentConfig.mFactory)
    {
        const std::string base = mCurrentConfigName.empty() ? mCurrentConfig.mName : mCurrentConfigName;
        std::string candidate = base;
        for (int32_t n = 1; MidiConfigExists(candidate, false); ++n)
        {
            candidate = base + "_" + std::to_string(n);
        }
        mCurrentConfigName = candidate;
        mCurrentConfig.mName = candidate;
        mCurrentConfig.mFactory = false;
        mCurrentConfig.mReadOnly = false;
    }
    mCurrentConfig.mPendingChanges = true;
}

void MidiConfigManager::CommitCurrentConfig(bool fallback)
{
    MidiAssignmentConfig& config = GetMidiConfig(fallback);
    const std::string& name = fallback ? mFallbackConfigName : mCurrentConfigName;
    if (!config.mPendingChanges || name.empty())
    {
        return;
    }
    config.mPendingChanges = false;
    std::vector<MidiAssignmentConfig>& list = fallback ? mFallbackConfigs : mConfigs;
    const int32_t index = FindConfig(name, config.mFactory, fallback);
    if (index >= 0)
    {
        list[static_cast<size_t>(index)] = config;
        return;
    }
    QLOG_WARNING(kCategory, "Cannot find current midi config in list. A new one will be created.");
    list.push_back(config);
}

void MidiConfigManager::DeleteMidiConfig(const std::string& name, bool factory)
{
    if (const int32_t index = FindConfig(name, factory); index >= 0)
    {
        mConfigs.erase(mConfigs.begin() + index);
        if (name == mCurrentConfigName)
        {
            SetCurrentMidiConfigName("Empty", true);
        }
    }
    if (!factory)
    {
        const auto it = std::find(mDefaultConfigPerModel.begin(), mDefaultConfigPerModel.end(), name);
        if (it != mDefaultConfigPerModel.end())
        {
            it->clear();
        }
    }
}

// --- Assignments ----------------------------------------------------------------------------------------------------

bool MidiConfigManager::SetMIDICCAssigned(int32_t paramId, int32_t control, int32_t channel, bool fallback, bool notify)
{
    QLOG_INFO(kCategory, "MidiConfigManager::SetMIDICCAssigned [CC ", control, ",Ch", channel, "]");
    MidiAssignmentConfig& config = GetMidiConfig(fallback);
    if (control == -1)
    {
        const std::vector<std::pair<int32_t, int32_t>> controls = config.GetControlsOfParam(paramId);
        if (controls.empty())
        {
            return false;
        }
        for (const auto& [cc, ch] : controls)
        {
            config.UnassignControl(cc, ch);
            MakeCurrentConfigEditable(fallback);
            ResetTakeoverState(cc, ch);
            if (notify)
            {
                NotifyMidiAssignmentChanged(-1, cc, ch, fallback, 0.0f, 1.0f);
            }
        }
        return true;
    }
    if (!MidiAssignmentConfig::IsValidControl(control, channel) || paramId < 0)
    {
        QLOG_ERROR(kCategory, "Invalid MIDI assignment: control ", control, " channel ", channel, " param ", paramId);
        return false;
    }
    config.AssignControl(control, channel, paramId);
    MakeCurrentConfigEditable(fallback);
    ResetTakeoverState(control, channel);
    if (notify)
    {
        NotifyMidiAssignmentChanged(paramId, control, channel, fallback, 0.0f, 1.0f);
    }
    return true;
}

bool MidiConfigManager::UnassignControl(int32_t control, int32_t channel, int32_t kind, bool fallback)
{
    MidiAssignmentConfig& config = GetMidiConfig(fallback);
    if (kind == eMidiControlRPN || kind == eMidiControlNRPN)
    {
        if (channel < 0 || channel >= MidiAssignmentConfig::kNbChannels || control < 0 ||
            control >= MidiAssignmentConfig::kRpnChannelStride)
        {
            return false;
        }
        const bool removed = config.GetRpnMap(kind == eMidiControlNRPN)
                                 .erase(channel * MidiAssignmentConfig::kRpnChannelStride + control) > 0;
        if (removed)
        {
            MakeCurrentConfigEditable(fallback);
        }
        return removed;
    }
    if (!config.UnassignControl(control, channel))
    {
        return false;
    }
    MakeCurrentConfigEditable(fallback);
    ResetTakeoverState(control, channel);
    NotifyMidiAssignmentChanged(-1, control, channel, fallback, 0.0f, 1.0f);
    return true;
}

bool MidiConfigManager::SetControlRange(int32_t control, int32_t channel, bool fallback, float minimum, float maximum)
{
    if (!GetMidiConfig(fallback).SetControlRange(control, channel, minimum, maximum))
    {
        return false;
    }
    MakeCurrentConfigEditable(fallback);
    const SMidiControlEntry* entry = GetMidiConfig(fallback).FindControl(control, channel);
    for (IListener* listener : std::vector<IListener*>(mListeners))
    {
        listener->OnMidiRangeChanged(control, channel, fallback, entry->mMin * kOneStep, entry->mMax * kOneStep);
    }
    return true;
}

bool MidiConfigManager::IsControlAssigned(int32_t control, int32_t channel, int32_t kind, bool fallback)
{
    const MidiAssignmentConfig& config = GetMidiConfig(fallback);
    if (kind == eMidiControlRPN || kind == eMidiControlNRPN)
    {
        return config.GetRpnMap(kind == eMidiControlNRPN)
                   .count(channel * MidiAssignmentConfig::kRpnChannelStride + control) > 0;
    }
    const SMidiControlEntry* entry = config.FindControl(control, channel);
    return entry != nullptr && entry->mParamId >= 0;
}

SMidiCCAssignment MidiConfigManager::FindAssignedParameter(int32_t control, int32_t channel, bool useFallback) const
{
    const SMidiControlEntry* entry = mCurrentConfig.FindControl(control, channel);
    // Without a selected hardware controller the fallback working copy is empty unless something was assigned in it.
    if (useFallback && (entry == nullptr || entry->mParamId < 0))
    {
        const SMidiCCAssignment fallback = mFallbackConfig.GetCCAssignment(control, channel);
        // The generic layouts give way to a named current configuration.
        const bool generic = mFallbackConfigName == "Generic 9 Knobs + 9 Faders" || mFallbackConfigName == "Default";
        if ((fallback.mFound && (!generic || mCurrentConfigName.empty())) || mFallbackConfig.mReadOnly)
        {
            return fallback;
        }
    }
    SMidiCCAssignment answer = mCurrentConfig.GetCCAssignment(control, channel);
    if (answer.mTakeoverMode == 0)
    {
        answer.mTakeoverMode = mGlobalTakeoverMode;
    }
    return answer;
}

// --- Takeover -------------------------------------------------------------------------------------------------------

void MidiConfigManager::ResetTakeoverStates()
{
    mTakeoverStates.fill(STakeoverState{});
}

void MidiConfigManager::ResetTakeoverState(int32_t control, int32_t channel)
{
    if (!MidiAssignmentConfig::IsValidControl(control, channel))
    {
        return;
    }
    const size_t key = static_cast<size_t>(MidiAssignmentConfig::MakeKey(control, channel));
    mTakeoverStates[key] = STakeoverState{};
    mTakeoverStates[key + MidiAssignmentConfig::kNbAssignableControllers] = STakeoverState{};
}

bool MidiConfigManager::ApplyTakeoverMode(bool controllerSide, int32_t control, int32_t channel, int32_t mode,
                                          float target, float& inOut)
{
    if (mode == 5)
    {
        mode = mGlobalTakeoverMode;
    }
    if (mode == 3)
    {
        // A centred relative value: 0..63 up from the centre, 64 the centre, 65..127 down.
        const int32_t v = std::clamp(static_cast<int32_t>(target * 128.0f), 0, 127);
        inOut = v < 64 ? static_cast<float>(v + 64) * kOneStep
                       : (v == 64 ? 64.0f * kOneStep : static_cast<float>(128 - v) * kOneStep);
        return true;
    }
    const bool jump = mode == 0 || mode == 4;
    if (!MidiAssignmentConfig::IsValidControl(control, channel))
    {
        QLOG_ERROR("internal", "out of range controller index: control ", control, " channel ", channel);
        if (jump)
        {
            inOut = target;
        }
        return jump;
    }
    STakeoverState& record =
        mTakeoverStates[static_cast<size_t>(MidiAssignmentConfig::MakeKey(control, channel)) +
                        (controllerSide ? 0u : static_cast<size_t>(MidiAssignmentConfig::kNbAssignableControllers))];
    float value = inOut;
    const auto keep = [&]
    {
        record.mLastSet = value;
        record.mLastIncoming = target;
        return false;
    };
    if (record.mCaught != 0.0f && value != record.mLastSet)
    {
        record = STakeoverState{};
    }
    if (jump || record.mCaught != 0.0f)
    {
        value = target;
    }
    else if (std::fabs(target - value) <= kCatchDistance)
    {
        record.mCaught = 1.0f;
        value = target;
    }
    else if (target == record.mLastIncoming || (mode != 1 && mode != 2))
    {
        return keep();
    }
    else if (mode == 1)
    {
        if (record.mLastIncoming < 0.0f || (record.mLastIncoming - value) * (target - value) > 0.0f)
        {
            return keep();
        }
        record.mCaught = 1.0f;
        value = target;
    }
    else
    {
        if (record.mLastIncoming < 0.0f)
        {
            return keep();
        }
        const float d = target - record.mLastIncoming;
        const float room = d > 0.0f ? 1.0f - value : value;
        const float travel = d > 0.0f ? 1.0f - target : target;
        float step = 0.0f;
        if (travel != 0.0f)
        {
            step = room > travel ? std::copysign(std::max(room * std::fabs(d) / travel, kMinScaleStep), d)
                                 : d * 0.8f * room / travel;
        }
        const float next = std::max(std::min(value + step, 1.0f), 0.0f);
        if ((target - next) * (target - value) > 0.0f)
        {
            value = next;
        }
        else
        {
            record.mCaught = 1.0f;
            value = target;
        }
    }
    record.mLastSet = value;
    record.mLastIncoming = target;
    inOut = value;
    return true;
}

// --- Files ----------------------------------------------------------------------------------------------------------

std::string MidiConfigManager::GetUserFolder() const
{
    const std::string product = mProductName.empty() ? Resources::GetInstance()->GetProductName() : mProductName;
    const std::string path = Preferences::MakeUserPath(product);
    return path.empty() ? std::string() : path.substr(0, path.rfind('/') + 1);
}

std::string MidiConfigManager::GetFactoryMidiConfigPath() const
{
    std::string folder = Resources::GetInstance()->GetResourcesFolder();
    if (folder.empty())
    {
        return {};
    }
    if (folder.back() != '/')
    {
        folder += '/';
    }
    return folder + kPluginFileName;
}

std::string MidiConfigManager::GetUserMidiConfigPath() const
{
    const std::string folder = GetUserFolder();
    return folder.empty() ? std::string() : folder + kPluginFileName;
}

std::string MidiConfigManager::GetControllersConfigPath() const
{
    const std::string folder = GetUserFolder();
    return folder.empty() ? std::string() : folder + kControllersFileName;
}

bool MidiConfigManager::ReadConfigsFromText(std::string text, const std::string& source, const NameResolver& resolver,
                                            std::vector<MidiAssignmentConfig>& out, std::string* defaultName,
                                            bool* defaultFactory,
                                            std::vector<std::pair<std::string, std::string>>* modelDefaults) const
{
    if (text.empty())
    {
        QLOG_ERROR("description", "[XML] Error on parse midi config file ", source, " : empty document");
        return false;
    }
    std::unique_ptr<XmlDocument> document;
    try
    {
        document = xml_tools::ParseString(std::move(text), false);
    }
    catch (const std::exception& error)
    {
        QLOG_ERROR("description", "[XML] Error on parse midi config file ", source, " : ", error.what());
        return false;
    }
    const xml_tools::Node* root = document ? xml_tools::FindChild(&document->GetDocument(), "rootnode") : nullptr;
    if (root == nullptr)
    {
        QLOG_ERROR(kCategory, " Error on opening XML file : filename_plug_prefmidi = ", source);
        return false;
    }
    for (XmlChildIterator it(root, "midiconfig"); it; ++it)
    {
        const xml_tools::Node* node = *it;
        if (!HasAttribute(node, "name"))
        {
            QLOG_ERROR(kCategory, " midiconfig without name skipped in ", source);
            continue;
        }
        MidiAssignmentConfig& config = out.emplace_back();
        config.mName = AttributeText(node, "name").substr(0, 127);
        config.mFactory = AttributeInt(node, "factory", 0) > 0;
        config.mReadOnly = AttributeInt(node, "readonly", 0) > 0;
        for (XmlChildIterator child(node, "assignment"); child; ++child)
        {
            ReadAssignment(*child, config, resolver);
        }
    }
    if (defaultName != nullptr && defaultFactory != nullptr)
    {
        if (const xml_tools::Node* node = xml_tools::FindChild(root, "defaultmidiconfig"))
        {
            *defaultName = AttributeText(node, "name");
            *defaultFactory = AttributeFlag(node, "factory");
        }
    }
    if (modelDefaults != nullptr)
    {
        for (XmlChildIterator it(root, "defaultconfigcontrollers"); it; ++it)
        {
            if (!HasAttribute(*it, "midicontrollername") || !HasAttribute(*it, "config"))
            {
                QLOG_ERROR(kCategory, " defaultconfigcontrollers needs midicontrollername and config in ", source);
                continue;
            }
            modelDefaults->emplace_back(AttributeText(*it, "midicontrollername"), AttributeText(*it, "config"));
        }
    }
    return true;
}

bool MidiConfigManager::LoadAllMIDIConfigs(bool withFactory)
{
    bool ok = true;
    if (withFactory)
    {
        const std::string factoryPath = GetFactoryMidiConfigPath();
        if (FileExists(factoryPath))
        {
            ok = LoadMIDIConfigs(factoryPath, true);
        }
    }
    const std::string userPath = GetUserMidiConfigPath();
    if (FileExists(userPath))
    {
        ok = LoadMIDIConfigs(userPath, false) && ok;
    }
    return ok;
}

bool MidiConfigManager::LoadMIDIConfigs(const std::string& path, bool factory)
{
    std::vector<MidiAssignmentConfig> configs;
    std::string defaultName;
    bool defaultFactory = false;
    std::vector<std::pair<std::string, std::string>> modelDefaults;
    std::string text = ReadFileToString(path);
    if (text.empty())
    {
        QLOG_ERROR(kCategory, " Error on opening XML file : filename_plug_prefmidi = ", path);
        return false;
    }
    if (!ReadConfigsFromText(std::move(text), path, {}, configs, &defaultName, &defaultFactory, &modelDefaults))
    {
        if (factory)
        {
            QLOG_ERROR(kCategory, "Failed to load factory MIDI Config on file ", path);
        }
        return false;
    }
    bool ok = true;
    for (MidiAssignmentConfig& config : configs)
    {
        if (factory)
        {
            config.mFactory = true;
            if (config.mName == "Default")
            {
                config.mName = "Generic";
            }
            if (std::find(kFactoryLayouts.begin(), kFactoryLayouts.end(), config.mName) == kFactoryLayouts.end())
            {
                QLOG_ERROR(kCategory, "The factory midi config ", config.mName,
                           " is not recognized as one of the expected layout");
                ok = false;
                break;
            }
        }
        else if (config.mName == "Empty")
        {
            continue;
        }
        AddOrReplaceConfig(config, false);
    }
    if (!ok)
    {
        QLOG_ERROR(kCategory, "Failed to load factory MIDI Config on file ", path);
        return false;
    }
    if (factory)
    {
        if (!MidiConfigExists("Empty", true))
        {
            MidiAssignmentConfig empty;
            empty.mName = "Empty";
            empty.mFactory = true;
            empty.mReadOnly = true;
            AddOrReplaceConfig(empty, false);
        }
    }
    else if (!defaultName.empty())
    {
        SetCurrentMidiConfigName(defaultName, defaultFactory);
    }
    for (const auto& [model, config] : modelDefaults)
    {
        mDefaultConfigPerModel[static_cast<size_t>(GetControllerModelIndex(model))] = config;
    }
    return true;
}

bool MidiConfigManager::LoadFallbackMIDIConfigs(const std::string& path, const NameResolver& resolver, bool userFile)
{
    std::vector<MidiAssignmentConfig> configs;
    std::string text = ReadFileToString(path);
    if (text.empty())
    {
        QLOG_ERROR(kCategory, " Error on opening XML file : filename_plug_prefmidi = ", path);
    }
    if (text.empty() || !ReadConfigsFromText(std::move(text), path, resolver, configs, nullptr, nullptr, nullptr))
    {
        QLOG_ERROR(kCategory, "Failed to load controller MIDI Config on file ", path);
        return false;
    }
    // Factory and user controllers files alike replace the configurations of the same name.
    (void)userFile;
    for (MidiAssignmentConfig& config : configs)
    {
        config.mFactory = true;
        AddOrReplaceConfig(config, true);
    }
    if (!mFallbackConfigName.empty())
    {
        const std::string name = mFallbackConfigName;
        SetCurrentFallbackMidiConfigName(name);
    }
    return true;
}

bool MidiConfigManager::SaveMIDIConfigs(const std::string& path, bool controllersFile)
{
    if (path.empty())
    {
        return false;
    }
    if (controllersFile)
    {
        CommitCurrentConfig(true);
    }
    try
    {
        auto document = std::make_unique<xml_tools::Document>();
        xml_tools::Node* root = xml_tools::CreateDocument(document);
        if (root == nullptr)
        {
            QLOG_ERROR(kCategory, " Error on opening XML document.");
            return false;
        }
        xml_tools::AppendAttribute(*document, root, "version", "2");
        if (!controllersFile)
        {
            xml_tools::Node* node = xml_tools::AppendChild(*document, "defaultmidiconfig", root);
            xml_tools::AppendAttribute(*document, node, "deprecated", "1");
            xml_tools::AppendAttribute(*document, node, "name", mCurrentConfigName);
            xml_tools::AppendAttribute(*document, node, "factory", mCurrentConfig.mFactory ? "1" : "0");
            for (size_t model = 0; model < mDefaultConfigPerModel.size(); ++model)
            {
                if (mDefaultConfigPerModel[model].empty())
                {
                    continue;
                }
                xml_tools::Node* entry = xml_tools::AppendChild(*document, "defaultconfigcontrollers", root);
                xml_tools::AppendAttribute(*document, entry, "midicontrollername", kControllerModels[model]);
                xml_tools::AppendAttribute(*document, entry, "config", mDefaultConfigPerModel[model]);
            }
        }
        for (const MidiAssignmentConfig& config : controllersFile ? mFallbackConfigs : mConfigs)
        {
            if (controllersFile || !config.mFactory)
            {
                WriteConfigNode(*document, root, config);
            }
        }
        std::error_code error;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
        if (!xml_tools::SaveFile(path, document))
        {
            QLOG_ERROR(kCategory, " Failed to save midi config pref on file ", path);
            return false;
        }
        return true;
    }
    catch (const std::exception& error)
    {
        QLOG_ERROR("description", "[XML] Error on write midi config file ", path, " : ", error.what());
        return false;
    }
}

bool MidiConfigManager::SaveAllMIDIConfigs()
{
    const bool plugin = SaveMIDIConfigs(GetUserMidiConfigPath(), false);
    const bool controllers = SaveMIDIConfigs(GetControllersConfigPath(), true);
    return plugin && controllers;
}

std::string MidiConfigManager::GetCurrentMidiConfigXml() const
{
    xml_tools::Document document;
    xml_tools::Node* root = xml_tools::CreateDocument(&document);
    MidiAssignmentConfig copy = mCurrentConfig;
    copy.mName = mCurrentConfigName.empty() ? mCurrentConfig.mName : mCurrentConfigName;
    WriteConfigNode(document, root, copy);
    return xml_tools::NodeToText(&document);
}

bool MidiConfigManager::LoadMidiConfigFile(const std::string& xmlText)
{
    std::vector<MidiAssignmentConfig> configs;
    if (!ReadConfigsFromText(xmlText, "<string>", {}, configs, nullptr, nullptr, nullptr))
    {
        return false;
    }
    if (configs.empty())
    {
        QLOG_ERROR(kCategory, " No midiconfig in the MIDI configuration document");
        return false;
    }
    MidiAssignmentConfig& first = configs.front();
    const int32_t index = FindConfig(first.mName, first.mFactory);
    if (index >= 0 && mConfigs[static_cast<size_t>(index)].HasSameAssignments(first))
    {
        SetCurrentMidiConfigName(first.mName, first.mFactory);
    }
    else
    {
        if (first.mName != mCurrentConfigName)
        {
            ResetTakeoverStates();
        }
        mCurrentConfig = std::move(first);
        mCurrentConfig.mFactory = false;
        mCurrentConfig.mReadOnly = false;
        mCurrentConfig.mPendingChanges = true;
        mCurrentConfigName = mCurrentConfig.mName;
    }
    NotifyMidiConfigChanged();
    return true;
}

// --- Controller models ----------------------------------------------------------------------------------------------

int32_t MidiConfigManager::GetControllerModelIndex(const std::string& modelName)
{
    const auto it = std::find(kControllerModels.begin(), kControllerModels.end(), modelName);
    if (it != kControllerModels.end())
    {
        return static_cast<int32_t>(it - kControllerModels.begin());
    }
    if (!modelName.empty())
    {
        QLOG_ERROR(kCategory, "Unknown midi controller name required ", modelName);
    }
    return 0;
}

int32_t MidiConfigManager::GuessFactoryLayout(const std::string& modelName)
{
    const auto it = std::find(kControllerModels.begin(), kControllerModels.end(), modelName);
    if (it != kControllerModels.end())
    {
        const auto index = it - kControllerModels.begin();
        return index >= 5 && index <= 9 ? 2 : (index == 10 ? 1 : 0);
    }
    if (modelName.find("Generic") != std::string::npos)
    {
        return 0;
    }
    if (modelName.find("Mini Tactra 3") != std::string::npos)
    {
        return 1;
    }
    return modelName.find("Tactra") != std::string::npos ? 2 : 0;
}

bool MidiConfigManager::IsGenericControllerName(const std::string& name)
{
    return name == "Generic 9 Knobs" || name == "Generic 9 Knobs + 9 Faders" || name == "Generic MIDI Controller";
}

void MidiConfigManager::SelectControllerModel(const std::string& modelName)
{
    const auto model = static_cast<size_t>(GetControllerModelIndex(modelName));
    const auto layout = static_cast<size_t>(GuessFactoryLayout(modelName));
    if (!mDefaultConfigPerModel[model].empty())
    {
        SetCurrentMidiConfigName(mDefaultConfigPerModel[model], false);
    }
    else
    {
        SetCurrentMidiConfigName(std::string(kFactoryLayouts[layout]), true);
    }
    NotifyMidiConfigChanged();
}

// --- Listeners ------------------------------------------------------------------------------------------------------

void MidiConfigManager::AddListener(IListener* listener)
{
    if (listener != nullptr && std::find(mListeners.begin(), mListeners.end(), listener) == mListeners.end())
    {
        mListeners.push_back(listener);
    }
}

void MidiConfigManager::RemoveListener(IListener* listener)
{
    std::erase(mListeners, listener);
}

void MidiConfigManager::NotifyMidiConfigChanged()
{
    for (IListener* listener : std::vector<IListener*>(mListeners))
    {
        listener->OnMidiConfigChanged();
    }
}

void MidiConfigManager::NotifyMidiAssignmentChanged(int32_t paramId, int32_t control, int32_t channel, bool fallback,
                                                    float minimum, float maximum)
{
    for (IListener* listener : std::vector<IListener*>(mListeners))
    {
        listener->OnMidiAssignmentChanged(paramId, control, channel, fallback, minimum, maximum);
    }
}

} // namespace Quorvel::WrapperLib
