#pragma once

// Descriptors of test instruments: single descriptors, and the host descriptors of an instrument with macros: named
// descriptors with mapping roles, envelope points as list parameters over one item list, and the usual macro layout of
// the product's parameter files.

#include "basictools/params/ParameterDescriptors.h"

#include <cstdint>
#include <string>
#include <vector>

namespace wrappertest
{

// A descriptor named `name` with default 0; with `items` a list parameter over a new item list of the set.
inline Quorvel::WrapperLib::ParameterDescriptor MakeTestDescriptor(Quorvel::WrapperLib::ParameterDescriptors& set,
                                                                   const std::string& name,
                                                                   std::vector<std::string> items = {})
{
    Quorvel::WrapperLib::ParameterDescriptor descriptor;
    descriptor.mName = name;
    descriptor.mDefaultValue = Quorvel::WrapperLib::ParamValue(0.0f);
    if (!items.empty())
    {
        descriptor.mIsList = true;
        Quorvel::WrapperLib::ItemList* list = set.CreateItemList();
        list->mNames = std::move(items);
        descriptor.mItemList = list;
    }
    return descriptor;
}

class MacroDescriptorBuilder
{
public:
    using ParameterDescriptor = Quorvel::WrapperLib::ParameterDescriptor;
    using ParameterDescriptors = Quorvel::WrapperLib::ParameterDescriptors;

    // Envelope points are list parameters over `pointNames`.
    MacroDescriptorBuilder(ParameterDescriptors& set, std::vector<std::string> pointNames) : mSet(set)
    {
        mPoints = set.CreateItemList();
        mPoints->mNames = std::move(pointNames);
    }

    ParameterDescriptor* Add(const std::string& name, uint64_t roles, const std::string& mappable = {})
    {
        ParameterDescriptor descriptor;
        descriptor.mName = name;
        descriptor.mDisplayName = name;
        descriptor.mMappingRoles = roles;
        descriptor.mMappableParam = mappable;
        if (roles == Quorvel::WrapperLib::MappingRoles::eAmountEnvelope)
        {
            descriptor.mItemList = mPoints;
            descriptor.mIsList = true;
        }
        return &mSet.AddVstDescriptor(descriptor);
    }

    // "Macro<m>" (m from 1), then their mapping slots "Macro<m>_Mapped<j>" (j from 1), then for every slot its
    // companions "Macro<m>_<j-1>" + "Amt", "Env0".."Env<2 points>", "Base", "Total", "Min", "Max".
    void AddMacros(uint32_t macroCount, uint32_t mappingsPerMacro, uint32_t points)
    {
        namespace MappingRoles = Quorvel::WrapperLib::MappingRoles;
        for (uint32_t m = 0; m < macroCount; ++m)
        {
            ParameterDescriptor* macro = Add("Macro" + std::to_string(m + 1), MappingRoles::eMappable);
            macro->mNbMapping = mappingsPerMacro;
            macro->mMappingParam = "Macro" + std::to_string(m + 1) + "_Mapped1";
        }
        for (uint32_t m = 0; m < macroCount; ++m)
        {
            for (uint32_t j = 0; j < mappingsPerMacro; ++j)
            {
                Add("Macro" + std::to_string(m + 1) + "_Mapped" + std::to_string(j + 1), MappingRoles::eMappingParam);
            }
        }
        for (uint32_t m = 0; m < macroCount; ++m)
        {
            const std::string owner = "Macro" + std::to_string(m + 1);
            for (uint32_t j = 0; j < mappingsPerMacro; ++j)
            {
                const std::string tag = owner + "_" + std::to_string(j);
                Add(tag + "Amt", MappingRoles::eAmount, owner);
                for (uint32_t e = 0; e < 2 * points + 1; ++e)
                {
                    Add(tag + "Env" + std::to_string(e), MappingRoles::eAmountEnvelope, owner);
                }
                Add(tag + "Base", MappingRoles::eBaseValue, owner);
                Add(tag + "Total", MappingRoles::eTotalValue, owner);
                Add(tag + "Min", MappingRoles::eMinValue, owner);
                Add(tag + "Max", MappingRoles::eMaxValue, owner);
            }
        }
    }

private:
    ParameterDescriptors& mSet;
    Quorvel::WrapperLib::ItemList* mPoints = nullptr;
};

} // namespace wrappertest
