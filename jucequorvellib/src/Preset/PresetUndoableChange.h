#pragma once

// One preset load as an undoable change: undo brings back the preset state and "modified" flag from before the load,
// redo the state after it. Both load the state synchronously through the preset manager.

#include "jucequorvellib/src/Preset/PresetManagerBase.h"
#include "jucequorvellib/src/Preset/IUndoSystem.h"

#include <string>

namespace Quorvel::JuceQuorvelLib
{

class PresetUndoableChange : public WrapperLib::Undo::UndoableChange
{
public:
    PresetUndoableChange(IPresetManager& manager, bool beforeModified, PresetData before, PresetData after,
                         uint32_t part, std::string beforeName, std::string afterName, std::string name = {},
                         int32_t flags = 0);

    bool Redo() override;
    bool Undo() override;
    bool IsPresetChange() const override { return true; }
    const PresetData& GetBefore() const { return mBefore; }
    const PresetData& GetAfter() const { return mAfter; }
    uint32_t GetPart() const { return mPart; }
    const std::string& GetBeforeName() const { return mBeforeName; }
    const std::string& GetAfterName() const { return mAfterName; }

private:
    bool Apply(PresetData& preset, bool modified);

    IPresetManager& mManager;
    bool mBeforeModified;
    bool mAfterModified = false;
    PresetData mBefore;
    PresetData mAfter;
    uint32_t mPart;
    std::string mBeforeName;
    std::string mAfterName;
    int32_t mFlags;
};

} // namespace Quorvel::JuceQuorvelLib
