#include "basictools/HostDetection.h"

#include "basictools/ModulePath.h"

#include <atomic>
#include <locale>
#include <string_view>

namespace Quorvel::WrapperLib
{

namespace
{

std::atomic<HostKind> gCurrentHostKind{kHostUnknown};

// Case-insensitive substring test: both texts upper-cased character by character with the global locale.
bool ContainsNoCase(std::string_view haystack, std::string_view needle)
{
    if (needle.empty())
    {
        return true;
    }
    if (needle.size() > haystack.size())
    {
        return false;
    }
    const std::locale locale;
    for (size_t start = 0; start + needle.size() <= haystack.size(); ++start)
    {
        size_t i = 0;
        while (i < needle.size() && std::toupper(haystack[start + i], locale) == std::toupper(needle[i], locale))
        {
            ++i;
        }
        if (i == needle.size())
        {
            return true;
        }
    }
    return false;
}

struct SHostRule
{
    const char* mText;
    bool mInPath; // the whole path is searched; otherwise the file name only
    HostKind mKind;
};

// The order matters: versioned names before the plain ones, "FL" before every name after it.
constexpr SHostRule kRules[] = {
    {"Live 6.", true, 1},
    {"Live 7.", true, 2},
    {"Live 8.", true, 3},
    {"Live", false, 4},
    {"Adobe Premiere", false, 6},
    {"Logic", false, 7},
    {"Pro Tools", false, 13},
    {"Nuendo 3", false, 28},
    {"Nuendo 4", false, 29},
    {"Nuendo 5", false, 30},
    {"Nuendo", false, 31},
    {"Cubase 4", false, 22},
    {"Cubase 5", false, 23},
    {"Cubase 6", false, 25},
    {"Cubase 7", false, 26},
    {"Cubase", false, 27},
    {"Wavelab 7", true, 34},
    {"Wavelab 8", true, 35},
    {"Wavelab", false, 36},
    {"WaveBurner", false, 41},
    {"Digital Performer", false, 14},
    {"reaper", false, 21},
    {"Studio One", true, 38},
    {"Tracktion 3", true, 39},
    {"Tracktion", false, 40},
    {"FL", false, 15},
    {"Bitwig", false, 10},
    {"GarageBand", false, 16},
    {"MainStage", false, 18},
    {"Mixbus", false, 43},
    {"Reason", false, 44},
    {"Komplete Kontrol", false, 45},
    {"Maschine", false, 46},
    {"Waveform", false, 47},
    {"Tessaro", false, 9},
};

} // namespace

const std::array<const char*, kHostKindCount>& GetHostDisplayNames()
{
    static constexpr std::array<const char*, kHostKindCount> names = {
        "Unknown Host",
        "Ableton Live 6",
        "Ableton Live 7",
        "Ableton Live 8",
        "Ableton Live",
        "Adobe Audition",
        "Adobe Premiere",
        "Apple Logic",
        "Ardour",
        "Standalone Quorvel",
        "Bitwig Studio",
        "Cakewalk Sonar 8",
        "Cakewalk Sonar",
        "ProTools",
        "DigitalPerformer",
        "FruityLoops",
        "Garage Band",
        "Magix Samplitude",
        "Main Stage",
        "Pyramix",
        "Muse Receptor",
        "Reaper",
        "Steinberg Cubase 4",
        "Steinberg Cubase 5",
        "Steinberg Cubase 5 Bridged",
        "Steinberg Cubase 6",
        "Steinberg Cubase 7",
        "Steinberg Cubase",
        "Steinberg Nuendo 3",
        "Steinberg Nuendo 4",
        "Steinberg Nuendo 5",
        "Steinberg Nuendo",
        "Steinberg Wavelab 5",
        "Steinberg Wavelab 6",
        "Steinberg Wavelab 7",
        "Steinberg Wavelab 8",
        "Steinberg Wavelab",
        "Steinberg TestHost",
        "Studio One",
        "Tracktion 3",
        "Tracktion",
        "WaveBurner",
        "VBVSTScanner",
        "Mixbus",
        "Reason",
        "Komplete Kontrol",
        "Maschine",
        "Waveform",
    };
    return names;
}

std::string GetHostDisplayName(HostKind kind)
{
    if (kind < 0 || kind >= kHostKindCount)
    {
        return GetHostDisplayNames()[0];
    }
    return GetHostDisplayNames()[static_cast<size_t>(kind)];
}

HostKind DetectHostKind(const std::string& path, const std::string& fileName)
{
    for (const SHostRule& rule : kRules)
    {
        if (ContainsNoCase(rule.mInPath ? path : fileName, rule.mText))
        {
            return rule.mKind;
        }
    }
    return kHostUnknown;
}

std::string GetMainBundleName()
{
    return GetFileName(GetHostFullPath());
}

HostKind DetectHost()
{
    std::string path = GetHostFullPath();
    std::string fileName = GetFileName(path);
    if (ContainsNoCase(path, "AUHostingServiceXPC"))
    {
        path = GetMainBundleName();
        fileName = path;
    }
    return DetectHostKind(path, fileName);
}

void SetCurrentHostKind(HostKind kind)
{
    gCurrentHostKind.store(kind, std::memory_order_relaxed);
}

HostKind GetCurrentHostKind()
{
    return gCurrentHostKind.load(std::memory_order_relaxed);
}

} // namespace Quorvel::WrapperLib
