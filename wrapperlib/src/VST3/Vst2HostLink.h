#pragma once

#include "wrapperlib/src/VST3/Vst2Abi.h"

#include <pluginterfaces/vst/ivsteditcontroller.h>

#include <functional>
#include <unordered_map>

namespace Quorvel::WrapperLib
{

// The VST2 host as the instrument's component handler: edits made inside the plug-in (MIDI learn, macros, hardware
// controllers, the editor) reach the host as automation (audioMasterBeginEdit, audioMasterAutomate with the
// parameter's index, audioMasterEndEdit); a changed parameter list or latency as audioMasterIOChanged, changed
// values or titles as audioMasterUpdateDisplay.
class Vst2HostLink : public Steinberg::Vst::IComponentHandler
{
public:
    // `onLatency` runs before the host hears of a new latency (the effect record's delay is refreshed there),
    // `onMidiMapping` when the MIDI mapping changed (the entry re-reads it).
    Vst2HostLink(AEffect* effect, Vst2HostCallback callback, std::function<void()> onLatency,
                 std::function<void()> onMidiMapping = {});

    // The host index of every parameter id, in the order the controller lists them.
    void SetParameterIndexes(std::unordered_map<Steinberg::Vst::ParamID, int32_t> indexes)
    {
        mIndexes = std::move(indexes);
    }

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) SMTG_OVERRIDE;
    Steinberg::uint32 PLUGIN_API addRef() SMTG_OVERRIDE { return 1; }
    Steinberg::uint32 PLUGIN_API release() SMTG_OVERRIDE { return 1; }
    Steinberg::tresult PLUGIN_API beginEdit(Steinberg::Vst::ParamID id) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API performEdit(Steinberg::Vst::ParamID id,
                                              Steinberg::Vst::ParamValue valueNormalized) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API endEdit(Steinberg::Vst::ParamID id) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API restartComponent(Steinberg::int32 flags) SMTG_OVERRIDE;

private:
    intptr_t Call(int32_t opcode, int32_t index = 0, float opt = 0.0f);
    // The host index of `id`; -1 for parameters the host does not see.
    int32_t IndexOf(Steinberg::Vst::ParamID id) const;

    AEffect* mEffect;
    Vst2HostCallback mCallback;
    std::function<void()> mOnLatency;
    std::function<void()> mOnMidiMapping;
    std::unordered_map<Steinberg::Vst::ParamID, int32_t> mIndexes;
};

} // namespace Quorvel::WrapperLib
