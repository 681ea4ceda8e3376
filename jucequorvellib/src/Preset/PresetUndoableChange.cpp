#include "jucequorvellib/src/Preset/PresetUndoableChange.h"

#include <utility>

namespace Quorvel::JuceQuorvelLib
{

PresetUndoableChange::PresetUndoableChange(IPresetManager& manager, bool beforeModified, PresetData before,
                                           PresetData after, uint32_t part, std::string beforeName,
                                           std::string afterName, std::string name, int32_t flags)
    : UndoableChange(name.empty() ? "Load preset " + after.mId.mName : std::move(name)), mManager(manager),
      mBeforeModified(beforeModified), mAfterModified(manager.IsCurrentPresetModified()), mBefore(std::move(before)),
      mAfter(std::move(after)), mPart(part), mBeforeName(std::move(beforeName)), mAfterName(std::move(afterName)),
      mFlags(flags)
{
}

bool PresetUndoableChange::Apply(PresetData& preset, bool modified)
{
    PresetLoader::PresetToLoadInfo info;
    info.mSlot = mPart;
    info.mAsync = 0;
    if (!mManager.Load(preset, info))
    {
        return false;
    }
    mManager.SetCurrentPresetModified(modified);
    return true;
}

bool PresetUndoableChange::Redo()
{
    return Apply(mAfter, mAfterModified);
}

bool PresetUndoableChange::Undo()
{
    return Apply(mBefore, mBeforeModified);
}

} // namespace Quorvel::JuceQuorvelLib
