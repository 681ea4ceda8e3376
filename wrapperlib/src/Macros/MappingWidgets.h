#pragma once

// What the mapping manager needs of the editor widgets that show mappings: the parameter selectors registered per
// source parameter (assign widgets) and the one macro panel. The widgets implement these; the manager never owns them.

#include <cstdint>
#include <string>

namespace Quorvel::WrapperLib
{

class IAssignWidget
{
public:
    virtual ~IAssignWidget() = default;
    // The mapping index the widget shows, -1 for the source's only mapping or for the macro itself.
    virtual int32_t GetMappingIndex() const = 0;
    virtual bool ShowsPrefix() const = 0;
    // Sets the shown text (and repaints).
    virtual void SetAssignText(const std::string& text) = 0;
    virtual const std::string& GetAssignText() const = 0;
    // Stores whether a target is shown and emits "SetParamDefined".
    virtual void SetParamDefined(bool defined) = 0;
    virtual bool IsParamDefined() const = 0;
    // Emits "SetParamDefined" without changing the stored flag (assign mode shows every hardware selector as set).
    virtual void ShowParamDefined(bool /*defined*/) {}
    // Emits "SetAssociatedMacroDefined".
    virtual void SetAssociatedMacroDefined(bool defined) = 0;
    // Signals "SetNbDiscretizationSteps", "SetBipolar" and "EnableClick".
    virtual void SetNbDiscretizationSteps(int32_t /*steps*/) {}
    virtual void SetBipolar(int32_t /*bipolar*/) {}
    virtual bool IsClickEnabled() const { return false; }
    virtual void EnableClick(int32_t /*enabled*/) {}
};

class IMacroPanel
{
public:
    virtual ~IMacroPanel() = default;
    // Rebuilds the panel's rows from the edited macro's mappings.
    virtual void Refresh() = 0;
    // Leaves assign mode after an assignment and refreshes the macro buttons.
    virtual void OnAssignmentDone() = 0;
    // Updates the macro buttons (names and mapped state).
    virtual void RefreshMacroButtons() {}
    // Signals "OpenMacroPanel", "CloseMacroPanel" and "OpenEditViewPanel" (with the selected part).
    virtual void OpenMacroPanel() {}
    virtual void CloseMacroPanel() {}
    virtual void OpenEditViewPanel(int32_t /*part*/) {}
};

} // namespace Quorvel::WrapperLib
