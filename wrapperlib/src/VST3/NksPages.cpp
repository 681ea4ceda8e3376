#include "wrapperlib/src/VST3/NksPages.h"

#include "basictools/Log.h"
#include "basictools/StlUtils.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cctype>
#include <cmath>

namespace Quorvel::WrapperLib
{

namespace
{

constexpr std::string_view kTrimSet = " \t\n\v\f\r";

std::string ToLower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool Contains(const std::string& text, std::string_view part)
{
    return text.find(part) != std::string::npos;
}

bool IsPageParameter(const ParameterDescriptor& descriptor)
{
    return (descriptor.mVstFlags & VstFlags::eMidiCC) == 0 &&
           (descriptor.HasFlag(ParamFlags::eSavedInState) || descriptor.HasFlag(ParamFlags::eSavedInPreset));
}

// The group name without its trailing decimal digits; empty when it has none or is all digits.
std::string WithoutTrailingDigits(const std::string& group)
{
    size_t end = group.size();
    while (end > 0 && std::isdigit(static_cast<unsigned char>(group[end - 1])) != 0)
    {
        --end;
    }
    return (end == group.size() || end == 0) ? std::string() : group.substr(0, end);
}

std::string WaveDisplayValue(const std::string& item)
{
    const std::string text = ToLower(item);
    if (Contains(text, "rand"))
    {
        return "Rand";
    }
    if (Contains(text, "noise"))
    {
        return "noise";
    }
    if (Contains(text, "square"))
    {
        return "square";
    }
    if (Contains(text, "saw"))
    {
        if (Contains(text, "up"))
        {
            return "saw";
        }
        return Contains(text, "down") ? "saw2" : "saw3";
    }
    if (Contains(text, "sine"))
    {
        return "sine";
    }
    if (Contains(text, "tri"))
    {
        return "triangle";
    }
    if (Contains(text, "s & h") || Contains(text, "s&h") || Contains(text, "snh"))
    {
        return "S&H";
    }
    return "default";
}

} // namespace

std::string RemoveNksNamePrefix(const std::string& name, const std::string& prefix)
{
    if (prefix.empty() || name.compare(0, prefix.size(), prefix) != 0)
    {
        return name;
    }
    std::string rest = stlutils::Trim(std::string_view(name).substr(prefix.size()), kTrimSet);
    if (rest.empty() || std::isdigit(static_cast<unsigned char>(rest.front())) != 0)
    {
        return name;
    }
    return rest;
}

std::string MakeNksEntryName(const std::string& displayName, const std::string& group, const std::string& section)
{
    const std::string groupStem = WithoutTrailingDigits(group);
    std::string name = RemoveNksNamePrefix(displayName, group + " " + section);
    if (!groupStem.empty())
    {
        name = RemoveNksNamePrefix(name, groupStem + " " + section);
    }
    name = RemoveNksNamePrefix(name, section);
    name = RemoveNksNamePrefix(name, group);
    if (!groupStem.empty())
    {
        name = RemoveNksNamePrefix(name, groupStem);
    }
    return name;
}

std::string ShortenNksOnOffName(const std::string& name)
{
    const size_t at = ToLower(name).find("on/off");
    if (at == std::string::npos)
    {
        return name;
    }
    std::string shortened = stlutils::Trim(std::string_view(name).substr(0, at), kTrimSet);
    return shortened.empty() ? name : shortened;
}

NksGroupList BuildNksGroupList(const ParameterDescriptors& descriptors)
{
    NksGroupList groups;
    const auto& list = descriptors.GetVstDescriptors();
    for (size_t index = 0; index < list.size(); ++index)
    {
        const ParameterDescriptor& descriptor = list[index];
        if (!IsPageParameter(descriptor))
        {
            continue;
        }
        const std::string groupName = descriptor.mParentGroupName.empty() ? "Master" : descriptor.mParentGroupName;
        const std::string sectionRaw = descriptor.mGroupName.empty() ? "Main" : descriptor.mGroupName;
        auto group =
            std::find_if(groups.begin(), groups.end(), [&](const nks::SGroup& g) { return g.mName == groupName; });
        if (group == groups.end())
        {
            group = groupName == "Master" ? groups.insert(groups.begin(), nks::SGroup{groupName, {}})
                                          : groups.insert(groups.end(), nks::SGroup{groupName, {}});
        }
        const std::string sectionName = RemoveNksNamePrefix(sectionRaw, groupName);
        auto section = std::find_if(group->mSections.begin(), group->mSections.end(),
                                    [&](const nks::SSection& s) { return s.mName == sectionName; });
        if (section == group->mSections.end())
        {
            section = group->mSections.insert(group->mSections.end(), nks::SSection{sectionName, {}});
        }
        section->mParameters.push_back(
            {static_cast<int32_t>(index), MakeNksEntryName(descriptor.mDisplayName, groupName, sectionRaw)});
    }
    return groups;
}

NksPerformanceList BuildNksPerformanceEntries(const std::map<int32_t, int32_t>& assignments,
                                              const ParameterDescriptors& descriptors)
{
    NksPerformanceList entries;
    for (const int32_t control : kNksPerformanceControls)
    {
        const auto it = assignments.find(control);
        if (it == assignments.end() || it->second < 0 || static_cast<size_t>(it->second) >= descriptors.GetVstCount())
        {
            continue;
        }
        const ParameterDescriptor& descriptor = descriptors.GetVstDescriptors()[static_cast<size_t>(it->second)];
        entries.push_back({it->second, descriptor.mShortDisplayName.empty() ? descriptor.mDisplayName
                                                                            : descriptor.mShortDisplayName});
    }
    return entries;
}

std::optional<nks::SDescriptiveInfo> MakeNksDescriptiveInfo(const ParameterDescriptor& descriptor)
{
    const float minimum = descriptor.mValueMapping.GetMin();
    const float maximum = descriptor.mValueMapping.GetMax();
    if (minimum < 0.0f && maximum == -minimum)
    {
        return nks::SDescriptiveInfo{1, 0, 0, {}};
    }
    if (Contains(ToLower(descriptor.mDisplayName), "on/off") && !descriptor.mIsList)
    {
        return nks::SDescriptiveInfo{2, 0, 2, {"Off", "On"}};
    }
    const ItemList& items = descriptor.GetItemList();
    const std::string lowerName = ToLower(descriptor.mName);
    if (descriptor.mIsList && items.GetCount() >= 3 && (Contains(lowerName, "wave") || Contains(lowerName, "shape")))
    {
        nks::SDescriptiveInfo info{3, 6, static_cast<uint32_t>(items.GetCount()), {}};
        for (const std::string& item : items.mNames)
        {
            const std::string lower = ToLower(item);
            if (lower == "on" || lower == "off")
            {
                return std::nullopt;
            }
            info.mDisplayValues.push_back(WaveDisplayValue(item));
        }
        return info;
    }
    return std::nullopt;
}

std::map<int32_t, nks::SDescriptiveInfo> BuildNksDescriptiveInfo(const ParameterDescriptors& descriptors)
{
    std::map<int32_t, nks::SDescriptiveInfo> records;
    const auto& list = descriptors.GetVstDescriptors();
    for (size_t index = 0; index < list.size(); ++index)
    {
        if (!IsPageParameter(list[index]))
        {
            continue;
        }
        if (auto info = MakeNksDescriptiveInfo(list[index]))
        {
            records.emplace(static_cast<int32_t>(index), std::move(*info));
        }
    }
    return records;
}

nks::SMetadata BuildNksMetadata(const NksPerformanceList& performance, const NksGroupList& groups,
                                const ParameterDescriptors& descriptors)
{
    nks::SMetadata metadata;
    metadata.mPerformanceMode = std::vector<nks::SSection>{nks::SSection{"Main", performance}};
    for (const nks::SParameterEntry& entry : performance)
    {
        QLOG_INFO("parameters", "[NKS] Performance: ", entry.mName);
    }
    metadata.mGroups = groups;
    for (nks::SGroup& group : metadata.mGroups)
    {
        for (nks::SSection& section : group.mSections)
        {
            for (nks::SParameterEntry& entry : section.mParameters)
            {
                entry.mName = ShortenNksOnOffName(entry.mName);
                QLOG_INFO("parameters", "[NKS] Group: ", group.mName, " Section:", section.mName,
                          " Parameter:", entry.mName);
            }
        }
    }
    metadata.mDescriptiveInfo = BuildNksDescriptiveInfo(descriptors);
    return metadata;
}

void BuildNks2Viewer(std::ostream* out, const NksPerformanceList& performance, const NksGroupList& groups,
                     juce::PopupMenu& menu)
{
    const auto writeRow = [out](const std::string& row)
    {
        if (out != nullptr)
        {
            *out << row << '\n';
            out->flush();
        }
    };
    int itemId = 1;
    writeRow("# PERFORMANCE");
    juce::PopupMenu performanceMenu;
    for (const nks::SParameterEntry& entry : performance)
    {
        writeRow("--- " + std::to_string(entry.mId) + " " + entry.mName);
        performanceMenu.addItem(itemId++, juce::String::fromUTF8(entry.mName.c_str()));
    }
    menu.addSubMenu("Performance", performanceMenu);

    writeRow("# GROUPS");
    for (const nks::SGroup& group : groups)
    {
        writeRow("# " + group.mName);
        juce::PopupMenu groupMenu;
        const bool sectionMenus = group.mSections.size() >= 2;
        for (const nks::SSection& section : group.mSections)
        {
            writeRow("=== " + section.mName);
            juce::PopupMenu sectionMenu;
            juce::PopupMenu& target = sectionMenus ? sectionMenu : groupMenu;
            for (const nks::SParameterEntry& entry : section.mParameters)
            {
                writeRow("----- " + std::to_string(entry.mId) + " " + entry.mName);
                target.addItem(itemId++, juce::String::fromUTF8(entry.mName.c_str()));
            }
            if (sectionMenus)
            {
                groupMenu.addSubMenu(juce::String::fromUTF8(section.mName.c_str()), sectionMenu);
            }
        }
        menu.addSubMenu(juce::String::fromUTF8(group.mName.c_str()), groupMenu);
    }
}

// --- Key colours ----------------------------------------------------------------------------------------------------

namespace
{

enum EWellKnownKeyParam : uint32_t
{
    eNoteColor1 = 1,
    eFirstPlayableNote = 16,
    eSplitMode = 20,
    eSplitPoint = 21,
    eBassOnOff = 22,
    eGreyKeys = 23,
    eLowerSplit = 24,
    eUpperSplit = 25,
    eMidiMode = 26,
};

constexpr uint32_t kAllParams = 0xFFFFFFFFu;
constexpr uint8_t kColourLow = 1;
constexpr uint8_t kColourHigh = 6;
constexpr uint8_t kColourRange = 10;
constexpr uint8_t kColourPlain = 16;
constexpr uint8_t kColourOff = 17;

class CKeySends
{
public:
    void Range(int first, int last, uint8_t colour) // keys first .. last - 1
    {
        for (int key = std::max(first, 0); key < std::min(last, 128); ++key)
        {
            mSends.emplace_back(static_cast<uint8_t>(key), colour);
        }
    }
    std::vector<std::pair<uint8_t, uint8_t>> Take() { return std::move(mSends); }

private:
    std::vector<std::pair<uint8_t, uint8_t>> mSends;
};

} // namespace

std::vector<std::pair<uint8_t, uint8_t>> ComputeNksKeyColors(uint32_t id, const INksKeyParams& params)
{
    CKeySends sends;
    const bool all = id == kAllParams;
    const auto is = [&](const std::optional<uint32_t>& paramId) { return paramId.has_value() && *paramId == id; };
    const auto valueOf = [&](const std::optional<uint32_t>& paramId)
    { return paramId.has_value() ? params.GetValue(*paramId) : 0.0f; };

    const std::optional<uint32_t> firstPlayable = params.FindWellKnownId(eFirstPlayableNote);
    if (firstPlayable.has_value() && (all || id == *firstPlayable))
    {
        const int32_t count = params.GetItemCount(*firstPlayable);
        if (count > 0)
        {
            const auto k = std::clamp(static_cast<int64_t>(params.GetValue(*firstPlayable) * static_cast<float>(count)),
                                      int64_t{0}, static_cast<int64_t>(count - 1));
            sends.Range(0, static_cast<int>(std::min<int64_t>(k, 128)), kColourOff);
        }
        return sends.Take();
    }

    const std::optional<uint32_t> noteColor = params.FindWellKnownId(eNoteColor1);
    if (noteColor.has_value() && !all && id >= *noteColor && id - *noteColor < 128)
    {
        const auto colour = static_cast<uint8_t>(static_cast<int64_t>(params.GetValue(id)) & 0xFF);
        return {{static_cast<uint8_t>(id - *noteColor), colour}};
    }

    const std::optional<uint32_t> splitPoint = params.FindWellKnownId(eSplitPoint);
    const std::optional<uint32_t> splitMode = params.FindWellKnownId(eSplitMode);
    if (all || is(splitPoint) || is(splitMode))
    {
        // Without a mode parameter the split point alone decides the colouring.
        if (!splitPoint.has_value() || (splitMode.has_value() && valueOf(splitMode) == 0.0f))
        {
            sends.Range(0, 128, kColourPlain);
        }
        else
        {
            const int s = static_cast<int>(std::clamp(std::trunc(valueOf(splitPoint) * 128.0f), 0.0f, 128.0f));
            sends.Range(0, s, kColourLow);
            sends.Range(s, 128, kColourHigh);
        }
        return sends.Take();
    }

    const std::optional<uint32_t> bass = params.FindWellKnownId(eBassOnOff);
    const std::optional<uint32_t> grey = params.FindWellKnownId(eGreyKeys);
    if (is(bass) || is(grey))
    {
        sends.Range(0, 21, kColourOff);
        if (valueOf(bass) == 0.0f)
        {
            sends.Range(21, 109, kColourPlain);
        }
        else
        {
            const int b = valueOf(grey) != 0.0f ? 60 : 48;
            sends.Range(21, b, kColourLow);
            sends.Range(b, 109, kColourHigh);
        }
        sends.Range(109, 128, kColourOff);
        return sends.Take();
    }

    const std::optional<uint32_t> midiMode = params.FindWellKnownId(eMidiMode);
    const std::optional<uint32_t> lower = params.FindWellKnownId(eLowerSplit);
    const std::optional<uint32_t> upper = params.FindWellKnownId(eUpperSplit);
    if (!midiMode.has_value() || !lower.has_value() || !upper.has_value() || !(is(midiMode) || is(lower) || is(upper)))
    {
        return {};
    }
    const bool modeChanged = is(midiMode);
    const long mode = std::lround(valueOf(midiMode) * 4.0f);
    if (mode == 1)
    {
        sends.Range(0, 128, kColourOff);
        const auto lo = static_cast<uint8_t>(std::lround(valueOf(lower) * 129.0f) - 1);
        const auto hi = static_cast<uint8_t>(std::lround(valueOf(upper) * 129.0f) - 1);
        const int l = lo >= 37 ? lo : 36;
        sends.Range(36, std::min(l, 49), kColourRange);
        const int h = hi >= 37 ? hi : 36;
        const int e = std::min(h, 85);
        sends.Range(l, e, kColourLow);
        if (h <= 84)
        {
            sends.Range(e, 85, kColourHigh);
        }
        return sends.Take();
    }
    if (!modeChanged)
    {
        return {};
    }
    sends.Range(0, 128, kColourOff);
    switch (mode)
    {
    case 0:
    case 4:
        sends.Range(36, 85, kColourHigh);
        break;
    case 2:
        sends.Range(36, 49, kColourRange);
        break;
    case 3:
        sends.Range(36, 85, kColourLow);
        break;
    default:
        sends.Range(0, 128, kColourPlain);
        break;
    }
    return sends.Take();
}

} // namespace Quorvel::WrapperLib
