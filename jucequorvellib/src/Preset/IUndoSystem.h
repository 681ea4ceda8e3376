#pragma once

// What the preset code needs of the controller's edit history: the undoable change it records (a preset load, a
// layout conversion) and the transaction calls that group a multi-step edit. The controller's history
// (wrapperlib's UndoSystem) implements it.

#include <functional>
#include <memory>
#include <string>

namespace Quorvel::WrapperLib::Undo
{

class UndoableChange
{
public:
    explicit UndoableChange(std::string name) : mName(std::move(name)) {}
    virtual ~UndoableChange() = default;
    // Both return false when the change cannot be applied now; the walk is then retried later.
    virtual bool Redo() = 0;
    virtual bool Undo() = 0;
    // Absorbs a newer change; true when it did.
    virtual bool MergeWith(const UndoableChange& /*newer*/) { return false; }
    // True when the change no longer has any effect.
    virtual bool IsNeutral() const { return false; }
    // Whether undoing this change restores a whole preset state (walks jump straight to it).
    virtual bool IsPresetChange() const { return false; }
    const std::string& GetName() const { return mName; }

protected:
    std::string mName;
};

class LambdaUndoableChange : public UndoableChange
{
public:
    LambdaUndoableChange(std::function<bool()> redo, std::function<bool()> undo, std::string name)
        : UndoableChange(std::move(name)), mRedo(std::move(redo)), mUndo(std::move(undo))
    {
    }
    bool Redo() override { return mRedo(); }
    bool Undo() override { return mUndo(); }

private:
    std::function<bool()> mRedo;
    std::function<bool()> mUndo;
};

class IUndoSystem
{
public:
    virtual ~IUndoSystem() = default;
    // Records a change; when it is not kept (not recorded or absorbed) it stays in `change`.
    virtual void AddChange(std::unique_ptr<UndoableChange>& change) = 0;
    virtual bool IsEnabled() const = 0;
    virtual void SetEnabled(bool enabled) = 0;
    virtual bool IsTransactionOpen() const = 0;
    virtual void BeginTransaction(const std::string& name, bool reversed) = 0;
    virtual void EndTransaction(bool keepGrouping) = 0;
};

} // namespace Quorvel::WrapperLib::Undo

namespace Quorvel::WrapperLib
{

// Who owns an edit history (the controller).
class IUndoSystemGetter
{
public:
    virtual ~IUndoSystemGetter() = default;
    virtual Undo::IUndoSystem& GetUndoSystem() = 0;
    virtual const Undo::IUndoSystem& GetUndoSystem() const = 0;
    virtual bool HasUndoSystem() const = 0;
};

} // namespace Quorvel::WrapperLib
