#pragma once

#include <base/source/fobject.h>
#include <pluginterfaces/base/funknown.h>
#include <pluginterfaces/base/ibstream.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace Steinberg
{
// Tells a host which earlier plug-in identities a plug-in replaces (a JSON5 text).
class IPluginCompatibility : public FUnknown
{
public:
    virtual tresult PLUGIN_API getCompatibilityJSON(IBStream* stream) = 0;
    static const FUID iid;
};
DECLARE_CLASS_IID(IPluginCompatibility, 0x4AFD4B6A, 0x35D7C240, 0xA5C31414, 0xFB7D15E6)
} // namespace Steinberg

namespace Quorvel::WrapperLib
{

// The compatibility class of the factory: reports that the instrument's class replaces its VST2 identity.
class PluginCompatibility : public Steinberg::FObject, public Steinberg::IPluginCompatibility
{
public:
    // The identity the class reports: product name, VST2 unique id and the instrument's class id. Set once by the
    // plug-in's entry module before the factory is used.
    static void SetIdentity(const std::string& productName, int32_t vst2UniqueId, const Steinberg::TUID classId);
    static Steinberg::FUnknown* Create(void* context);

    // "[{"New": "<class id>","Old": ["<VST2 derived id>"],},]"
    static std::string BuildCompatibilityJson(const std::string& productName, int32_t vst2UniqueId,
                                              const Steinberg::TUID classId);
    // 32 upper-case hexadecimal digits, two per byte, in byte order.
    static std::string FormatClassId(const Steinberg::TUID classId);

    Steinberg::tresult PLUGIN_API getCompatibilityJSON(Steinberg::IBStream* stream) SMTG_OVERRIDE;

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) SMTG_OVERRIDE;
    Steinberg::uint32 PLUGIN_API addRef() SMTG_OVERRIDE;
    Steinberg::uint32 PLUGIN_API release() SMTG_OVERRIDE;

private:
    PluginCompatibility() = default;
    ~PluginCompatibility() override = default;

    std::atomic<int32_t> mRefCount{1};
};

} // namespace Quorvel::WrapperLib
