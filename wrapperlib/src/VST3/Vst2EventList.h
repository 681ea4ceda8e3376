#pragma once

#include <pluginterfaces/vst/ivstevents.h>

#include <vector>

namespace Quorvel::WrapperLib
{

// The host's MIDI events of the coming block as a VST3 event list (notes and poly pressure; no allocation while
// processing).
class Vst2EventList : public Steinberg::Vst::IEventList
{
public:
    Vst2EventList() { mEvents.reserve(kCapacity); }
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) SMTG_OVERRIDE
    {
        if (Steinberg::FUnknownPrivate::iidEqual(iid, Steinberg::Vst::IEventList::iid) ||
            Steinberg::FUnknownPrivate::iidEqual(iid, Steinberg::FUnknown::iid))
        {
            *obj = static_cast<Steinberg::Vst::IEventList*>(this);
            return Steinberg::kResultOk;
        }
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() SMTG_OVERRIDE { return 1; }
    Steinberg::uint32 PLUGIN_API release() SMTG_OVERRIDE { return 1; }
    Steinberg::int32 PLUGIN_API getEventCount() SMTG_OVERRIDE { return static_cast<Steinberg::int32>(mEvents.size()); }
    Steinberg::tresult PLUGIN_API getEvent(Steinberg::int32 index, Steinberg::Vst::Event& e) SMTG_OVERRIDE
    {
        if (index < 0 || index >= getEventCount())
        {
            return Steinberg::kResultFalse;
        }
        e = mEvents[static_cast<size_t>(index)];
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API addEvent(Steinberg::Vst::Event& e) SMTG_OVERRIDE
    {
        if (mEvents.size() >= kCapacity)
        {
            return Steinberg::kResultFalse;
        }
        mEvents.push_back(e);
        return Steinberg::kResultOk;
    }
    void Clear() { mEvents.clear(); }

private:
    static constexpr size_t kCapacity = 1024;
    std::vector<Steinberg::Vst::Event> mEvents;
};

} // namespace Quorvel::WrapperLib
