#pragma once

// A host's component handler for controller tests: records every edit and restart request it receives.

#include "pluginterfaces/vst/ivsteditcontroller.h"

#include <string>
#include <vector>

namespace wrappertest
{

class RecordingComponentHandler : public Steinberg::Vst::IComponentHandler
{
public:
    Steinberg::tresult PLUGIN_API beginEdit(Steinberg::Vst::ParamID id) override
    {
        mLog.push_back("begin " + std::to_string(id));
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API performEdit(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value) override
    {
        mLog.push_back("perform " + std::to_string(id) + " " + std::to_string(value).substr(0, 4));
        mEdits.push_back(id);
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API endEdit(Steinberg::Vst::ParamID id) override
    {
        mLog.push_back("end " + std::to_string(id));
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API restartComponent(Steinberg::int32 flags) override
    {
        mLog.push_back("restart " + std::to_string(flags));
        mRestarts.push_back(flags);
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override
    {
        QUERY_INTERFACE(iid, obj, Steinberg::FUnknown::iid, Steinberg::Vst::IComponentHandler)
        QUERY_INTERFACE(iid, obj, Steinberg::Vst::IComponentHandler::iid, Steinberg::Vst::IComponentHandler)
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    // "begin <id>", "perform <id> <value, 4 characters>", "end <id>", "restart <flags>" in call order.
    std::vector<std::string> mLog;
    std::vector<Steinberg::Vst::ParamID> mEdits;
    std::vector<Steinberg::int32> mRestarts;
};

} // namespace wrappertest
