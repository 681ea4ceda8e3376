#include "wrapperlib/src/VST3/PluginCompatibility.h"

#include "basictools/Log.h"

#include <cstdio>
#include <cstring>
#include <locale>

namespace Steinberg
{
DEF_CLASS_IID(IPluginCompatibility)
} // namespace Steinberg

using namespace Steinberg;

namespace Quorvel::WrapperLib
{

namespace
{
struct SIdentity
{
    std::string mProductName;
    int32_t mUniqueId = 0;
    TUID mClassId = {};
};

SIdentity& Identity()
{
    static SIdentity identity;
    return identity;
}
} // namespace

void PluginCompatibility::SetIdentity(const std::string& productName, int32_t vst2UniqueId, const TUID classId)
{
    SIdentity& identity = Identity();
    identity.mProductName = productName;
    identity.mUniqueId = vst2UniqueId;
    std::memcpy(identity.mClassId, classId, sizeof(TUID));
}

FUnknown* PluginCompatibility::Create(void* /*context*/)
{
    return static_cast<IPluginCompatibility*>(new PluginCompatibility());
}

std::string PluginCompatibility::FormatClassId(const TUID classId)
{
    std::string text;
    char digits[3];
    for (size_t i = 0; i < sizeof(TUID); ++i)
    {
        std::snprintf(digits, sizeof(digits), "%02X", static_cast<unsigned>(static_cast<uint8_t>(classId[i])));
        text += digits;
    }
    return text;
}

std::string PluginCompatibility::BuildCompatibilityJson(const std::string& productName, int32_t vst2UniqueId,
                                                        const TUID classId)
{
    // The VST3 class id of the processor of a former VST2 effect: "VST", the unique id, then nine bytes of the
    // lower-case effect name (zero bytes past its end).
    char old[64];
    int length = std::snprintf(old, sizeof(old), "%06X%08X", 0x565354u, static_cast<uint32_t>(vst2UniqueId));
    const std::locale locale;
    for (size_t i = 0; i < 9; ++i)
    {
        const char c = i < productName.size() ? std::tolower(productName[i], locale) : '\0';
        length += std::snprintf(old + length, sizeof(old) - static_cast<size_t>(length), "%02X",
                                static_cast<unsigned>(static_cast<uint8_t>(c)));
    }
    // Parsed into a class id and printed back in the same form.
    TUID oldId = {};
    for (size_t i = 0; i < sizeof(TUID); ++i)
    {
        unsigned byte = 0;
        std::sscanf(old + 2 * i, "%2X", &byte);
        oldId[i] = static_cast<char>(byte);
    }
    return std::string("[") + "{" + "\"New\": \"" + FormatClassId(classId) + "\"," + "\"Old\": [\"" +
           FormatClassId(oldId) + "\"]," + "}," + "]";
}

tresult PLUGIN_API PluginCompatibility::getCompatibilityJSON(IBStream* stream)
{
    if (stream == nullptr)
    {
        CLog::GetInstance()->LogValues("parameters", CLog::eError, "[VST2 -> VST3] Failed to open the stream");
        return kResultFalse;
    }
    const SIdentity& identity = Identity();
    const std::string text = BuildCompatibilityJson(identity.mProductName, identity.mUniqueId, identity.mClassId);
    int32 written = 0;
    const tresult result = stream->write(const_cast<char*>(text.data()), static_cast<int32>(text.size()), &written);
    if (result != kResultOk)
    {
        CLog::GetInstance()->LogValues("parameters", CLog::eError, "[VST2 -> VST3] Failed to write into the stream");
        return result;
    }
    return kResultOk;
}

tresult PLUGIN_API PluginCompatibility::queryInterface(const TUID iid, void** obj)
{
    if (FUnknownPrivate::iidEqual(iid, FUnknown::iid) || FUnknownPrivate::iidEqual(iid, IPluginCompatibility::iid))
    {
        addRef();
        *obj = static_cast<IPluginCompatibility*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

uint32 PLUGIN_API PluginCompatibility::addRef()
{
    return static_cast<uint32>(++mRefCount);
}

uint32 PLUGIN_API PluginCompatibility::release()
{
    const int32_t count = --mRefCount;
    if (count == 0)
    {
        delete this;
    }
    return static_cast<uint32>(count);
}

} // namespace Quorvel::WrapperLib
