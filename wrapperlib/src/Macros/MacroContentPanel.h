#pragma once

// The model of the macro content panel: the editor panel of the edited macro. It shows one destination container per
// mapping slot of that macro (Min and Max knobs, macro-view slider, curve editor), binds the macro area's knobs, lets
// the user select and delete destinations and switches assign mode with its add-destination button. The mapping state
// lives in the mapping manager; the panel reads it and changes it only through the manager. The component side
// (children found by name, toggle states, menus, signals) is reached through IMacroPanelView.

#include "wrapperlib/src/Macros/MappingWidgets.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Quorvel::WrapperLib
{

class ParamMappingMgr;
struct FamilyState;

class IMacroPanelView
{
public:
    virtual ~IMacroPanelView() = default;
    // Destination containers ("Macro Container " + n), in order.
    virtual size_t GetContainerCount() const = 0;
    virtual bool IsContainerOn(size_t index) const = 0;
    virtual void SetContainerOn(size_t index, bool on) = 0;
    virtual void SetContainerText(size_t index, const std::string& text, bool visible) = 0;
    virtual void HideContainers() = 0;
    // Binds the Min and Max knobs, the macro-view slider and the curve editor (x/y per point, then the envelope's
    // own parameter) of a container, and re-creates the editor's controllers.
    virtual void BindDestination(size_t index, int32_t minId, int32_t maxId, int32_t macroViewId,
                                 const std::vector<int32_t>& envelopeIds) = 0;
    // The first parameter bound to a container's Min knob (-1 none).
    virtual int32_t GetMinKnobParamId(size_t index) const = 0;
    // The macro area: one record per macro of part 0 (knob, name box, toolbar slider, info knob; each may be absent).
    virtual size_t GetMacroWidgetCount() const = 0;
    virtual void BindMacro(size_t index, int32_t knobId, int32_t nameId) = 0;
    virtual void EnableMacroTools(size_t index, bool enabled) = 0;
    virtual bool IsAddDestinationOn() const = 0;
    virtual void SetAddDestinationOn(bool on) = 0;
    virtual bool IsShowing() const = 0;
    virtual void GrabKeyboardFocus() {}
    // Shows the one-item menu "Delete" at a container and waits; true when it was chosen.
    virtual bool AskDelete(size_t /*index*/) { return false; }
    // Signals "OpenMacroPanel", "CloseMacroPanel", "OpenEditViewPanel".
    virtual void EmitOpenMacroPanel() {}
    virtual void EmitCloseMacroPanel() {}
    virtual void EmitOpenEditViewPanel(int32_t /*part*/) {}
};

class MacroContentPanel final : public IMacroPanel
{
public:
    static constexpr int32_t kBackspaceKey = 127;
    static constexpr int32_t kForwardDeleteKey = 63272;

    // Becomes the manager's one macro panel (and stops being it when destroyed).
    MacroContentPanel(ParamMappingMgr& manager, IMacroPanelView& view);
    ~MacroContentPanel() override;
    MacroContentPanel(const MacroContentPanel&) = delete;
    MacroContentPanel& operator=(const MacroContentPanel&) = delete;

    // The editor tree exists: checks that every mapping slot of the edited macro has a container (else throws
    // CException "Error in MacroContentPanel mButton") and refreshes. Stays uninitialised without an edited family.
    void InitWithContext();
    bool IsInitialised() const { return mInitialised; }

    // IMacroPanel
    void Refresh() override;
    void OnAssignmentDone() override;
    void RefreshMacroButtons() override;
    void OpenMacroPanel() override { mView.EmitOpenMacroPanel(); }
    void CloseMacroPanel() override { mView.EmitCloseMacroPanel(); }
    void OpenEditViewPanel(int32_t part) override { mView.EmitOpenEditViewPanel(part); }

    // Leaves assign mode and publishes no assign target (also the slot "QuitAssignMode", which then refreshes).
    void QuitAssignMode();
    void OnShowingChanged(bool showing);
    void OnAddDestinationClicked();
    // A click on destination container `index`; `popup` for a right click or Control held.
    void OnDestinationClicked(size_t index, bool shift, bool command, bool popup);
    // Returns whether the key was used.
    bool KeyPressed(int32_t key, bool command);
    // Presses and releases on container `index`'s curve editor bracket one host edit of its Min knob's parameter.
    void OnCurveEditorMouseDown(size_t index);
    void OnCurveEditorMouseUp(size_t index);

    int32_t GetSelectedContainer() const { return mSelectedContainer; }

private:
    // The family of the edited macro in part `slot`, or null.
    const FamilyState* FindEditedFamily(uint32_t slot) const;
    void PublishNoAssignment();
    void DeleteMapping(const FamilyState& family, size_t index);

    ParamMappingMgr& mMappingMgr;
    IMacroPanelView& mView;
    bool mInitialised = false;
    bool mDeleting = false;
    int32_t mSelectedContainer = -1;
};

} // namespace Quorvel::WrapperLib
