#pragma once

#include "tessaroprocessor/core/Module.h"
#include "tessaroprocessor/core/ModuleParam.h"
#include "tessaroprocessor/core/ParameterWrites.h"

#include <boost/container/small_vector.hpp>

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace Quorvel::dsp
{

// Sample rate and maximum block size a container hands its children in Init.
struct SChildSetup
{
    float mSampleRate = 0.0f;
    uint32_t mMaxBlockSize = 0;
};

// Whether a child's parameters take value mappings from its container: every module's do, unless its type says
// otherwise (kMapsParameters false, the modulation matrices).
template <typename T>
concept MapsParameters = !requires
{
    T::kMapsParameters;
}
|| T::kMapsParameters;

// The ids an own parameter of a container drives: four held in place, more on the heap.
using ParamLinkList = boost::container::small_vector<uint32_t, 4>;

namespace ModuleContainerDetail
{

// One child, built in place from a tuple of its constructor's arguments (or by its default constructor). The index
// keeps children of the same type apart.
template <size_t I, typename T>
struct ChildSlot
{
    ChildSlot() requires std::default_initializable<T> : mModule() {}

    template <typename Tuple>
    ChildSlot(std::in_place_t, Tuple&& args) : mModule(std::make_from_tuple<T>(std::forward<Tuple>(args)))
    {
    }

    T mModule;
};

// The children, in template order; modules are neither copied nor moved, so they are built where they live.
template <typename Sequence, typename... Children>
struct ChildStorage;

template <size_t... I, typename... Children>
struct ChildStorage<std::index_sequence<I...>, Children...> : ChildSlot<I, Children>...
{
    ChildStorage() requires(std::default_initializable<Children>&&...) = default;

    template <typename... ChildArgs>
    explicit ChildStorage(std::in_place_t, ChildArgs&&... childArgs)
        : ChildSlot<I, Children>(std::in_place, std::forward<ChildArgs>(childArgs))...
    {
    }

    template <size_t J>
    auto& Get() noexcept
    {
        using Child = std::tuple_element_t<J, std::tuple<Children...>>;
        return static_cast<ChildSlot<J, Child>&>(*this).mModule;
    }
    template <size_t J>
    const auto& Get() const noexcept
    {
        using Child = std::tuple_element_t<J, std::tuple<Children...>>;
        return static_cast<const ChildSlot<J, Child>&>(*this).mModule;
    }

    template <typename F>
    void ForEach(F& f)
    {
        (f(Get<I>()), ...);
    }
};

// Logs the out-of-range name request.
void LogNameOutOfBounds(uint32_t id, uint32_t childParamCount, uint32_t ownParamCount);
// Throws when the own parameter `ownIndex` can reach itself through the link lists.
void CheckLinksAcyclic(const std::vector<ParamLinkList>& links, uint32_t childParamCount, uint32_t ownIndex);
// Throws for an own index outside the link table.
void CheckOwnIndex(uint32_t ownIndex, size_t ownCount);

} // namespace ModuleContainerDetail

// A fixed list of child modules (held by value, in template order) and a list of own parameters presented as one
// module.
//
// Parameter ids: child k owns the ids offset(k) .. offset(k) + count(k) - 1 (offset(0) = 0, each child as many ids as
// it has parameters, a container child counting all of its tree) and sees the id minus its offset; with T the sum
// of the children's counts, own parameter j has the id T + j. Reads and writes are routed by these ranges; names are
// built from the path of non-empty module names, each followed by "_".
//
// An own parameter may be linked to other ids of the container: writing it also writes its normalized value to each
// linked id, in list order (links must not form a cycle: LinkParameters refuses one).
//
// What the container does per block is up to the concrete container: it supplies DoInit, DoReset, UpdateParameters
// and Process and drives its children with RunModuleBlock.
//
// A concrete container that adds parameters to a child after this base is built calls UpdateChildOffsets.
template <typename... Children>
class ModuleContainer : public Module
{
public:
    static constexpr size_t kNumChildren = sizeof...(Children);

    // Children built by their default constructors.
    ModuleContainer(std::string name, uint32_t numInputs, uint32_t numOutputs,
                    std::vector<ModuleParam> params = {}) requires(std::default_initializable<Children>&&...)
        : Module(std::move(name), numInputs, numOutputs), mParams(std::move(params))
    {
        SetUpOwnParameters();
    }

    // Children built from one tuple of constructor arguments each, in template order (std::forward_as_tuple or
    // std::make_tuple; an empty tuple for a default-built child).
    template <typename... ChildArgs>
    requires(sizeof...(ChildArgs) == sizeof...(Children) && sizeof...(Children) > 0)
        ModuleContainer(std::string name, uint32_t numInputs, uint32_t numOutputs, std::vector<ModuleParam> params,
                        ChildArgs&&... childArgs)
        : Module(std::move(name), numInputs, numOutputs),
          mChildren(std::in_place, std::forward<ChildArgs>(childArgs)...), mParams(std::move(params))
    {
        SetUpOwnParameters();
    }

    ~ModuleContainer() override = default;

    // Children first (with GetChildSetup's values, in template order), then the container's own DoInit and
    // DoReset(true) with its own arguments, both reset flags and the dirty flag.
    void Init(float sampleRate, uint32_t maxBlockSize) override
    {
        const SChildSetup setup = GetChildSetup(sampleRate, maxBlockSize);
        InitChildren(setup.mSampleRate, setup.mMaxBlockSize);
        UpdateChildOffsets();
        DoInit(sampleRate, maxBlockSize);
        DoReset(true);
        mResetPending = true;
        mHardResetPending = true;
        mParamsDirty = true;
    }

    // Each child's Finalize in template order, then OnFinalize.
    void Finalize() override
    {
        FinalizeChildren();
        OnFinalize();
    }

    // Each child's Reset in template order, then the container's DoReset and reset flags; a hard reset also sets the
    // dirty flag. The own changed flags stay as they are.
    void Reset(bool hard) override
    {
        ResetChildren(hard);
        DoReset(hard);
        mResetPending = true;
        if (hard)
        {
            mHardResetPending = true;
            mParamsDirty = true;
        }
    }

    bool SetParameterNormalized(uint32_t id, float value) override
    {
        if (id < GetNumChildParameters())
        {
            SetChildParameterNormalized(id, value);
            return true;
        }
        const uint32_t own = id - GetNumChildParameters();
        if (own < mParams.size())
        {
            ParameterWrites::WriteNormalized(mParams[own], mParamChanged[own], mParamsDirty, value);
            ForwardToLinks(own, value);
        }
        return true;
    }

    bool SetParameterValue(uint32_t id, float value) override
    {
        if (id < GetNumChildParameters())
        {
            SetChildParameterValue(id, value);
            return true;
        }
        const uint32_t own = id - GetNumChildParameters();
        if (own < mParams.size())
        {
            ParameterWrites::WritePlain(mParams[own], mParamChanged[own], mParamsDirty, value);
            // Links always carry normalized values.
            ForwardToLinks(own, mParams[own].GetNormalizedValue());
        }
        return true;
    }

    // 0 for an id nobody owns.
    float GetParameterNormalized(uint32_t id) override
    {
        float value = 0.0f;
        if (id < GetNumChildParameters())
        {
            GetChildParameterNormalized(id, value);
            return value;
        }
        const uint32_t own = id - GetNumChildParameters();
        return own < mParams.size() ? mParams[own].GetNormalizedValue() : 0.0f;
    }

    // The plain value of a child's or an own parameter (a child without plain read-back reads 0); 0 for an id
    // nobody owns.
    float GetParameterValue(uint32_t id)
    {
        float value = 0.0f;
        if (id < GetNumChildParameters())
        {
            VisitChildById(id, [&](auto& child, uint32_t local) { value = child.GetParameterValue(local); });
            return value;
        }
        const uint32_t own = id - GetNumChildParameters();
        return own < mParams.size() ? mParams[own].GetPlainValue() : 0.0f;
    }

    // An id beyond the own parameters is logged (category "audio_engine", level error) and appends nothing.
    void GetParameterName(uint32_t id, ParamNameBuffer& name) override
    {
        if (id < GetNumChildParameters())
        {
            GetChildParameterName(id, name);
            return;
        }
        const uint32_t own = id - GetNumChildParameters();
        if (own < mParams.size())
        {
            AppendModulePrefix(name, mName);
            name.Append(mParams[own].GetName());
            return;
        }
        ModuleContainerDetail::LogNameOutOfBounds(id, GetNumChildParameters(), GetNumOwnParameters());
    }

    // The own changed flags only: each child's driver clears the child's flags after running it.
    void SetAllParametersChanged(bool changed) override
    {
        ParameterWrites::SetAllChanged(mParamChanged, mParamsDirty, changed);
    }

    uint32_t GetNumParameters() const override { return GetNumChildParameters() + GetNumOwnParameters(); }

    // Called by Finalize after the children's; does nothing here.
    virtual void OnFinalize() {}
    // The sample rate and maximum block size the children run at; the container's own by default.
    virtual SChildSetup GetChildSetup(float sampleRate, uint32_t maxBlockSize)
    {
        return SChildSetup{sampleRate, maxBlockSize};
    }
    // Appends parameters to the own list (the next own ids), each with a cleared changed flag and an empty link
    // list. Pass an lvalue to append copies, an rvalue to move them in. For constructors and set-up only.
    virtual void AddParameters(std::vector<ModuleParam> params)
    {
        mParamChanged.resize(mParams.size() + params.size(), 0);
        AppendParameters(params);
    }

    // Moves `params` to the end of the own list (reserving exactly the room needed) and resizes the link table to
    // the new count: new entries are empty, entries beyond the count are destroyed. `params` is left holding
    // moved-from records.
    void AppendParameters(std::vector<ModuleParam>& params)
    {
        if (!params.empty())
        {
            mParams.reserve(mParams.size() + params.size());
            for (ModuleParam& param : params)
            {
                mParams.push_back(std::move(param));
            }
        }
        mParamLinks.resize(mParams.size());
    }

    // Appends one parameter through AddParameters.
    void AddParameter(ModuleParam param)
    {
        std::vector<ModuleParam> list;
        list.push_back(std::move(param));
        AddParameters(std::move(list));
    }

    // Replaces the link list of own parameter `ownIndex` by `ids` (ids of this container). Throws CException for an
    // own index out of range or links that would form a cycle (the previous list is kept then).
    void LinkParameters(uint32_t ownIndex, std::span<const uint32_t> ids)
    {
        ModuleContainerDetail::CheckOwnIndex(ownIndex, mParamLinks.size());
        ParamLinkList previous = mParamLinks[ownIndex];
        mParamLinks[ownIndex].assign(ids.begin(), ids.end());
        try
        {
            ModuleContainerDetail::CheckLinksAcyclic(mParamLinks, GetNumChildParameters(), ownIndex);
        }
        catch (...)
        {
            mParamLinks[ownIndex] = std::move(previous);
            throw;
        }
    }
    void LinkParameters(uint32_t ownIndex, std::initializer_list<uint32_t> ids)
    {
        LinkParameters(ownIndex, std::span<const uint32_t>(ids.begin(), ids.size()));
    }
    // The same addressed by the own parameter's container id, with exactly two linked ids.
    void SetParameterLinks(uint32_t ownId, uint32_t first, uint32_t second)
    {
        const uint32_t ids[2] = {first, second};
        LinkParameters(ownId - GetNumChildParameters(), std::span<const uint32_t>(ids, 2));
    }
    std::span<const uint32_t> GetParameterLinks(uint32_t ownIndex) const
    {
        if (ownIndex >= mParamLinks.size())
        {
            return {};
        }
        return std::span<const uint32_t>(mParamLinks[ownIndex].data(), mParamLinks[ownIndex].size());
    }
    size_t GetLinkTableSize() const noexcept { return mParamLinks.size(); }

    // Re-declares the parameter with id `id` as mapped (ModuleParam::SetMapping: value back to the range's low end,
    // changed flag and dirty flag set). A child's parameter is rewritten in that child; an own parameter also passes
    // the same mapping to every linked id. Ids nobody owns are ignored. For constructors and set-up: throws for an
    // unknown mapping kind.
    void SetParameterMapping(uint32_t id, uint32_t kind, bool inverted, float min, float max, float curve1,
                             float curve2)
    {
        if (id < GetNumChildParameters())
        {
            VisitChildById(id,
                           [&](auto& child, uint32_t local)
                           {
                               if constexpr (MapsParameters<std::remove_cvref_t<decltype(child)>>)
                               {
                                   child.SetParameterMapping(local, kind, inverted, min, max, curve1, curve2);
                               }
                           });
            return;
        }
        const uint32_t own = id - GetNumChildParameters();
        if (own >= mParams.size())
        {
            return;
        }
        mParams[own].SetMapping(kind, inverted, min, max, curve1, curve2);
        mParamChanged[own] = 1;
        mParamsDirty = true;
        if (own < mParamLinks.size())
        {
            for (const uint32_t linked : mParamLinks[own])
            {
                SetParameterMapping(linked, kind, inverted, min, max, curve1, curve2);
            }
        }
    }

    template <size_t I>
    auto& GetChild() noexcept
    {
        return mChildren.template Get<I>();
    }
    template <size_t I>
    const auto& GetChild() const noexcept
    {
        return mChildren.template Get<I>();
    }
    // First id of child I.
    template <size_t I>
    uint32_t GetChildFirstId() const noexcept
    {
        return mChildOffsets[I];
    }
    // Number of ids owned by the children (the first own id).
    uint32_t GetNumChildParameters() const noexcept { return mChildOffsets[kNumChildren]; }
    uint32_t GetNumOwnParameters() const noexcept { return static_cast<uint32_t>(mParams.size()); }

    ModuleParam& GetOwnParameter(uint32_t ownIndex) { return mParams[ownIndex]; }
    const ModuleParam& GetOwnParameter(uint32_t ownIndex) const { return mParams[ownIndex]; }
    // Whether UpdateParameters must apply an own parameter: its changed flag or a pending hard reset.
    bool IsOwnParameterChanged(uint32_t ownIndex) const noexcept
    {
        return mHardResetPending || GetOwnChangedFlag(ownIndex);
    }
    bool GetOwnChangedFlag(uint32_t ownIndex) const noexcept
    {
        return ownIndex < mParamChanged.size() && mParamChanged[ownIndex] != 0;
    }
    bool AreParametersDirty() const noexcept { return mParamsDirty; }

    // The children's part of Init, Reset and Finalize, in template order.
    void InitChildren(float sampleRate, uint32_t maxBlockSize)
    {
        ForEachChild([&](Module& child) { child.Init(sampleRate, maxBlockSize); });
    }
    void ResetChildren(bool hard)
    {
        ForEachChild([&](Module& child) { child.Reset(hard); });
    }
    void FinalizeChildren()
    {
        ForEachChild([](Module& child) { child.Finalize(); });
    }

    // Child routing by id; each answers whether a child owns the id (the value is left alone when none does).
    bool SetChildParameterNormalized(uint32_t id, float value)
    {
        return VisitChildById(id, [&](Module& child, uint32_t local) { child.SetParameterNormalized(local, value); });
    }
    bool SetChildParameterValue(uint32_t id, float value)
    {
        return VisitChildById(id, [&](Module& child, uint32_t local) { child.SetParameterValue(local, value); });
    }
    bool GetChildParameterNormalized(uint32_t id, float& value)
    {
        return VisitChildById(id, [&](Module& child, uint32_t local) { value = child.GetParameterNormalized(local); });
    }
    // Appends the container's name prefix, then the child's part of the name.
    bool GetChildParameterName(uint32_t id, ParamNameBuffer& name)
    {
        return VisitChildById(id,
                              [&](Module& child, uint32_t local)
                              {
                                  AppendModulePrefix(name, mName);
                                  child.GetParameterName(local, name);
                              });
    }

protected:
    // Calls f(child) for every child in template order.
    template <typename F>
    void ForEachChild(F&& f)
    {
        mChildren.ForEach(f);
    }

    // Calls f(child, local id) for the child that owns `id`; false when no child does.
    template <typename F>
    bool VisitChildById(uint32_t id, F&& f)
    {
        return VisitChildByIdImpl(id, f, std::index_sequence_for<Children...>{});
    }

    // Recomputes the children's id ranges from their parameter counts.
    void UpdateChildOffsets()
    {
        size_t index = 0;
        uint32_t offset = 0;
        mChildOffsets[0] = 0;
        ForEachChild(
            [&](const Module& child)
            {
                offset += child.GetNumParameters();
                mChildOffsets[++index] = offset;
            });
    }

    // Releases the own parameters, their changed flags and the link lists.
    void DestroyParameters() noexcept
    {
        mParamLinks.clear();
        mParamChanged.clear();
        mParams.clear();
    }

private:
    void SetUpOwnParameters()
    {
        UpdateChildOffsets();
        mParamLinks.resize(mParams.size());
        mParamChanged.assign(mParams.size(), 0);
        mParamsDirty = false;
    }

    void ForwardToLinks(uint32_t own, float normalized)
    {
        if (own >= mParamLinks.size())
        {
            return;
        }
        for (const uint32_t linked : mParamLinks[own])
        {
            SetParameterNormalized(linked, normalized);
        }
    }

    template <typename F, size_t... I>
    bool VisitChildByIdImpl([[maybe_unused]] uint32_t id, [[maybe_unused]] F& f, std::index_sequence<I...>)
    {
        // The ranges are tested in template order; the first whose end lies beyond the id owns it.
        return ((id < mChildOffsets[I + 1] ? (f(GetChild<I>(), id - mChildOffsets[I]), true) : false) || ...);
    }

    ModuleContainerDetail::ChildStorage<std::index_sequence_for<Children...>, Children...> mChildren;
    // First id of each child, then the number of child ids.
    std::array<uint32_t, kNumChildren + 1> mChildOffsets{};

protected:
    std::vector<ModuleParam> mParams;
    // One list per own parameter.
    std::vector<ParamLinkList> mParamLinks;
    bool mParamsDirty = false;
    std::vector<uint8_t> mParamChanged;
};

} // namespace Quorvel::dsp
