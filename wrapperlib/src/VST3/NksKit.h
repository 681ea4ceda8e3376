#pragma once

// The NKS kit: the host and plug-in interfaces of the NKS channel, the parameter-page metadata and its MessagePack
// serialiser with the checks the hosts rely on.

#include <pluginterfaces/base/funknown.h>
#include <pluginterfaces/base/ibstream.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace nks
{

// The host side of the channel: vendor-specific messages from the plug-in. Non-zero answers success.
class INKSHost : public Steinberg::FUnknown
{
public:
    virtual Steinberg::int32 PLUGIN_API sendMessage(Steinberg::int32 selector, Steinberg::int32 size,
                                                    const void* data) = 0;
    static const Steinberg::FUID iid;
};
DECLARE_CLASS_IID(INKSHost, 0x5B1C7E42, 0x8D3A4F61, 0x9E27C0B4, 0x1F6A83D5)

// Requests from the host: 1 when handled, else 0.
class INKS1Plugin : public Steinberg::FUnknown
{
public:
    virtual intptr_t PLUGIN_API vendorSpecific(Steinberg::int32 selector, intptr_t value, void* data) = 0;
    static const Steinberg::FUID iid;
};
DECLARE_CLASS_IID(INKS1Plugin, 0x2E94A0C7, 0x61D84B3F, 0xA8C5127E, 0x4B0D9F63)

// The parameter-page metadata request: kResultOk after the block was written.
class INKSMetadataPlugin : public Steinberg::FUnknown
{
public:
    virtual Steinberg::tresult PLUGIN_API writeMetadata(Steinberg::IBStream* stream) = 0;
    static const Steinberg::FUID iid;
};
DECLARE_CLASS_IID(INKSMetadataPlugin, 0x7C3F15B8, 0x0A6E4D92, 0xB4E1683C, 0xD92A57F0)

struct SParameterEntry
{
    int32_t mId = 0;
    std::string mName;

    bool operator==(const SParameterEntry&) const = default;
};

struct SSection
{
    std::string mName;
    std::vector<SParameterEntry> mParameters;

    bool operator==(const SSection&) const = default;
};

struct SGroup
{
    std::string mName;
    std::vector<SSection> mSections;

    bool operator==(const SGroup&) const = default;
};

// How a host displays one parameter.
struct SDescriptiveInfo
{
    uint8_t mType = 0;
    uint8_t mStyle = 0;
    uint32_t mValueCount = 0;
    std::vector<std::string> mDisplayValues;

    bool operator==(const SDescriptiveInfo&) const = default;
};

struct SMetadata
{
    // By parameter id; parameters without a record are absent.
    std::map<int32_t, SDescriptiveInfo> mDescriptiveInfo;
    // Undefined performance mode is refused by the serialiser.
    std::optional<std::vector<SSection>> mPerformanceMode;
    std::vector<SGroup> mGroups;
};

struct SSerializeResult
{
    // 0 when the metadata was encoded; otherwise mMessage tells why it was refused.
    int32_t mError = 0;
    std::string mMessage;
    std::vector<uint8_t> mBytes;
};

enum ESerializeError : int32_t
{
    eNoError = 0,
    eMissingPerformanceMode = 1,
    eUnnamedGroupOrSection = 2,
    eEmptyGroupOrSection = 3,
    eInvalidParameterId = 4,
    eInconsistentValues = 5,
};

// Checks the metadata and encodes it as MessagePack.
SSerializeResult Serialize(const SMetadata& metadata);

} // namespace nks
