#pragma once

#include "basictools/math/mapping/ValueMapping.h"
#include "basictools/params/BaseParameter.h"

#include <public.sdk/source/vst/vstparameters.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace Quorvel::WrapperLib
{

// A parameter the host sees: at once a VST3 SDK parameter (title, unit, step count, flags, normalised value) and a
// BaseParameter (the plug-in value, always the float of the normalised value, and its listeners). Plain values come
// from the item index of a list parameter or from the value mapping.
class VstParam : public Steinberg::Vst::Parameter, public BaseParameter
{
public:
    VstParam(int32_t id, bool isList, const std::string& title, const std::string& unit, int32_t vstFlags,
             float defaultNormalized, const ItemList* itemList, int32_t unitId,
             const MappingTools::ValueMapping& valueMapping, ParamListenerRegistry* registry);
    ~VstParam() override;

    // Limits to 0..1 (NaN gives 0); stores and tells the SDK's dependents when it changed. The plug-in value is not
    // touched.
    bool setNormalized(Steinberg::Vst::ParamValue value) override;
    // setNormalized, then the plug-in value follows without telling the plug-in listeners.
    void SetNormalizedQuietly(double value);

    // Item name of a list parameter; otherwise the plain value with 3, 2, 1 or 0 decimals for magnitudes below 1,
    // 10, 100 and from 100 on. No unit.
    void toString(Steinberg::Vst::ParamValue normalized, Steinberg::Vst::String128 text) const override;
    bool fromString(const Steinberg::Vst::TChar* text, Steinberg::Vst::ParamValue& normalized) const override;
    Steinberg::Vst::ParamValue toPlain(Steinberg::Vst::ParamValue normalized) const override;
    Steinberg::Vst::ParamValue toNormalized(Steinberg::Vst::ParamValue plain) const override;

    // An empty name becomes "Undefined"; also retitles the host parameter.
    void SetName(const std::string& name) override;
    // Sources 0 and 1 set the normalised value directly (unlimited, quietly); the others through setNormalized.
    void OnValueSet(const Quorvel::WrapperLib::ParamValue& value, int32_t source) override;

    const MappingTools::ValueMapping& GetValueMapping() const { return mValueMapping; }

    // The value hosts read (getParamNormalized), from any thread without a lock: the last value set by the host or
    // the plug-in, limited to 0..1 (the plug-in value may lie outside, as the MIDI helpers' -1 does).
    double GetHostValue() const { return mHostValue.load(std::memory_order_acquire); }
    // A host edit from another thread shows at once, before the message thread applies it.
    void PublishHostValue(double value);
    // Message thread: while the controller applies a host edit, the value hosts read is already the host's and may
    // be newer than the edit being applied (a later edit waits in the queue), so the plug-in does not publish.
    void SetHostEditInProgress(bool inProgress) { mHostEditInProgress = inProgress; }

    // The flags hosts see: the VST3 bits of the descriptor's flags; the plug-in's own bits (MIDI CC helper, meter
    // value) stay internal, and a MIDI CC helper is hidden and read-only, since hosts reach it only through the MIDI
    // mapping.
    static Steinberg::int32 HostFlagsOf(int32_t vstFlags);

private:
    size_t GetListCount() const { return mItemList != nullptr ? mItemList->GetCount() : 0; }

    MappingTools::ValueMapping mValueMapping;
    std::atomic<double> mHostValue{0.0};
    bool mHostEditInProgress = false;
};

// UTF-8 to UTF-16 into a host buffer of `capacity` code units: at most capacity - 1 units and a terminator (invalid
// sequences are replaced).
void CopyUtf8ToUtf16(const std::string& text, Steinberg::Vst::TChar* buffer, size_t capacity);

} // namespace Quorvel::WrapperLib
