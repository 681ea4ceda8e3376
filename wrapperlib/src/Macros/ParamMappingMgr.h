#pragma once

// The macro and parameter mapping manager as the controller composes it. The mapping tables, macro edits and slot
// records are filled in by the macros library; this class holds what keeps the controller consistent: it listens to
// parameter changes on behalf of the mappings and knows its controller until it is detached.

#include "wrapperlib/src/Params/BaseParameter.h"

#include <cstdint>

namespace Quorvel::WrapperLib
{

class BaseController;
class InstrumentParamDescProxy;
class IMidiAssignmentManager;

class ParamMappingMgr : public IParamListener
{
public:
    ParamMappingMgr(BaseController* controller, IMidiAssignmentManager* midiConfig,
                    InstrumentParamDescProxy* descriptors)
        : mController(controller), mMidiConfig(midiConfig), mDescriptors(descriptors)
    {
    }

    void OnParamChanged(uint32_t /*id*/, const ParamValue& /*value*/, int32_t /*source*/) override {}

    // Forgets the controller (terminate).
    void Detach() { mController = nullptr; }
    BaseController* GetController() const { return mController; }
    IMidiAssignmentManager* GetMidiConfig() const { return mMidiConfig; }
    InstrumentParamDescProxy* GetDescriptors() const { return mDescriptors; }
    // The macro being edited (-1 none).
    int32_t GetCurrentMacro() const { return mCurrentMacro; }

private:
    BaseController* mController = nullptr;
    IMidiAssignmentManager* mMidiConfig = nullptr;
    InstrumentParamDescProxy* mDescriptors = nullptr;
    int32_t mCurrentMacro = -1;
};

} // namespace Quorvel::WrapperLib
