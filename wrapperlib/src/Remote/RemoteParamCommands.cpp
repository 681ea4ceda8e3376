// The console's parameter commands: set, set1, set2 write parameters by name; get, get1, get2 read them. The digit
// of the command word picks the part (none: the main slot).

#include "wrapperlib/src/Remote/RemoteController.h"

#include "basictools/Log.h"
#include "basictools/StlUtils.h"
#include "wrapperlib/src/VST3/BaseController.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iostream>

namespace Quorvel::WrapperLib
{

namespace
{

constexpr uint32_t kSlotStride = 1000000;

uint32_t SlotOfCommand(const std::string& word)
{
    if (word == "set1" || word == "get1")
    {
        return 1;
    }
    if (word == "set2" || word == "get2")
    {
        return 2;
    }
    return 0;
}

std::string WordCountError(const RemoteController& console, const std::string& word)
{
    return "Error: incorrect number of arguments in command '" + word + "'.\nusage: " + console.GetCommand(word).mUsage;
}

bool IsDataParameter(const ParameterDescriptor& descriptor)
{
    return descriptor.mDefaultValue.IsData();
}

// The index a discrete parameter shows for a normalized value.
int DiscreteIndex(float normalized, size_t count)
{
    if (count < 1)
    {
        return 0;
    }
    const int index = std::min(static_cast<int>(static_cast<float>(count) * normalized), static_cast<int>(count) - 1);
    return std::max(index, 0);
}

// The value a parameter shows: the item index of a discrete one, the mapped value of a continuous one.
float ShownValue(const ParameterDescriptor& descriptor, float normalized)
{
    if (descriptor.mIsList)
    {
        return static_cast<float>(DiscreteIndex(normalized, descriptor.GetItemList().GetCount()));
    }
    return descriptor.mValueMapping.NormalizedToMapped(normalized);
}

} // namespace

bool RemoteController::SNoCaseLess::operator()(const std::string& a, const std::string& b) const
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y)
                                        {
                                            return std::tolower(static_cast<unsigned char>(x)) <
                                                   std::tolower(static_cast<unsigned char>(y));
                                        });
}

uint32_t RemoteController::GetInstrumentId() const
{
    const SlotEngineState* record = mController->GetSlot(0, 0).second;
    return record != nullptr ? record->mInstrumentId : kProductInstrumentId;
}

std::optional<uint32_t> RemoteController::ResolveParamId(uint32_t slot, const std::string& name) const
{
    const uint32_t instrument = GetInstrumentId();
    std::optional<uint32_t> id;
    if (slot == 0)
    {
        if (const std::optional<int32_t> found = ParameterDescriptors::FindParamIdByQualifiedName(instrument, name);
            found.has_value() && *found >= 0)
        {
            id = static_cast<uint32_t>(*found);
        }
    }
    else if (const std::optional<int32_t> found = ParameterDescriptors::FindParamIdByName(instrument, name);
             found.has_value() && *found >= 0)
    {
        id = static_cast<uint32_t>(*found) + slot * kSlotStride;
    }
    // A name of a part this instrument does not have resolves to no parameter rather than to a stray id.
    if (id.has_value() && mController->FindBaseParameter(*id) == nullptr)
    {
        return std::nullopt;
    }
    return id;
}

std::optional<uint32_t> RemoteController::ResolveArgument(uint32_t slot, const std::string& name, bool hasValue,
                                                          std::string& reply) const
{
    if (name.empty() || !hasValue)
    {
        reply += "Error: empty argument.\n";
        return std::nullopt;
    }
    const std::optional<uint32_t> id = ResolveParamId(slot, name);
    if (!id.has_value())
    {
        reply += "Error: invalid parameter name: " + name + "\n";
    }
    return id;
}

std::string RemoteController::RunSet(const Tokens& words)
{
    if (words.size() < 3 || words.size() % 2 == 0)
    {
        return WordCountError(*this, words[0]);
    }
    const uint32_t slot = SlotOfCommand(words[0]);
    std::string reply;
    for (size_t i = 1; i + 1 < words.size(); i += 2)
    {
        const std::string& name = words[i];
        const std::string& text = words[i + 1];
        const std::optional<uint32_t> id = ResolveArgument(slot, name, !text.empty(), reply);
        if (!id.has_value())
        {
            continue;
        }
        const ParameterDescriptor& descriptor = mController->GetParamDescriptor(*id);
        if (IsDataParameter(descriptor))
        {
            std::string bytes = text;
            if (!descriptor.HasFlag(ParamFlags::eVariableSize))
            {
                const size_t size = descriptor.mDefaultValue.GetSize();
                if (bytes.size() > size)
                {
                    reply += "Error: data is too big for this parameter. Expected Data Size: " + std::to_string(size) +
                             "\n";
                    continue;
                }
                bytes.resize(size, '\0');
            }
            ParamValue value;
            value.SetData(bytes.data(), bytes.size());
            mController->OnEngineMessage(2, *id, value);
            reply += "\"" + name + "\" -> \"" + text + "\"\n";
            continue;
        }
        char* end = nullptr;
        const float number = std::strtof(text.c_str(), &end);
        if (end == text.c_str())
        {
            reply += "Error: incorrect value for param " + name + ": " + text + "\n";
            continue;
        }
        const bool normalizedInput = text.back() == 'n';
        float normalized = 0.0f;
        if (normalizedInput)
        {
            if (!(number >= 0.0f && number <= 1.0f))
            {
                reply += "Error: bad normalized value for param " + name + ": " + text + "\n";
                continue;
            }
            normalized = number;
        }
        else if (descriptor.mIsList)
        {
            const size_t count = descriptor.GetItemList().GetCount();
            // Truncated toward zero: -0.5 is index 0, 2.9 index 2.
            const double index = static_cast<double>(static_cast<long long>(number));
            if (!(index >= 0.0 && index < static_cast<double>(count)))
            {
                reply += "Error: bad discrete value for param " + name + ": " + text + ".\nParam has " +
                         std::to_string(count) + " values.\n";
                continue;
            }
            normalized = count > 1 ? static_cast<float>(index / static_cast<double>(count - 1)) : 0.0f;
        }
        else
        {
            const float lo = descriptor.mValueMapping.GetMin();
            const float hi = descriptor.mValueMapping.GetMax();
            if (!(number >= lo && number <= hi))
            {
                reply += "Error: bad mapped value for param " + name + ": " + text + ".\nShould be between " +
                         std::to_string(lo) + " and " + std::to_string(hi) + ".\n";
                continue;
            }
            normalized = descriptor.mValueMapping.MappedToNormalized(number);
        }
        mController->OnEngineMessage(2, *id, ParamValue(normalized));
        reply += "\"" + name + "\" -> ";
        reply += normalizedInput ? std::to_string(normalized) + "n\n"
                                 : std::to_string(number) + " (" + std::to_string(normalized) + "n)\n";
    }
    return reply;
}

std::string RemoteController::RunGet(const Tokens& words)
{
    if (words.size() < 2)
    {
        return WordCountError(*this, words[0]);
    }
    const uint32_t slot = SlotOfCommand(words[0]);
    std::string reply;
    for (size_t i = 1; i < words.size(); ++i)
    {
        const std::string& name = words[i];
        const std::optional<uint32_t> id = ResolveArgument(slot, name, true, reply);
        if (!id.has_value())
        {
            continue;
        }
        const ParameterDescriptor& descriptor = mController->GetParamDescriptor(*id);
        const ParamValue& value = mController->GetBaseParameter(*id).GetValue();
        if (IsDataParameter(descriptor) || value.IsData())
        {
            std::string bytes;
            if (value.IsData())
            {
                bytes.assign(static_cast<const char*>(static_cast<const void*>(value.GetBytes())), value.GetSize());
            }
            else
            {
                const float number = value.GetFloat();
                bytes.assign(reinterpret_cast<const char*>(&number), sizeof(number));
            }
            reply += name + ": " + bytes + "\n";
            continue;
        }
        const float normalized = mController->GetParamFloatValue(*id);
        reply += name + ": " + std::to_string(ShownValue(descriptor, normalized)) + "(" + std::to_string(normalized) +
                 ")\n";
    }
    return reply;
}

std::string RemoteController::CompleteSet(const Tokens& words, unsigned long index)
{
    if (words.size() < index)
    {
        return "Error: internal autocompletion error";
    }
    const uint32_t slot = SlotOfCommand(words[0]);
    if (index % 2 == 1)
    {
        return CompleteParamName(slot, index < words.size() ? words[index] : std::string());
    }
    const std::optional<uint32_t> id = ResolveParamId(slot, words[index - 1]);
    if (!id.has_value())
    {
        return "";
    }
    const ParameterDescriptor& descriptor = mController->GetParamDescriptor(*id);
    if (IsDataParameter(descriptor))
    {
        return "";
    }
    const float normalized = mController->GetParamFloatValue(*id);
    if (descriptor.mIsList)
    {
        const size_t count = descriptor.GetItemList().GetCount();
        return "Range:0..." + std::to_string(count > 0 ? count - 1 : 0) +
               "\nCurrent:" + std::to_string(DiscreteIndex(normalized, count));
    }
    return "Range:" + std::to_string(descriptor.mValueMapping.GetMin()) + "..." +
           std::to_string(descriptor.mValueMapping.GetMax()) +
           "\nCurrent:" + std::to_string(ShownValue(descriptor, normalized));
}

std::string RemoteController::CompleteGet(const Tokens& words, unsigned long index)
{
    return CompleteParamName(SlotOfCommand(words[0]), index < words.size() ? words[index] : std::string());
}

std::string RemoteController::CompleteParamName(uint32_t slot, const std::string& prefix)
{
    auto& names = mParamNames[std::min<uint32_t>(slot, 2)];
    if (names.empty())
    {
        std::cout << "Creating param names set." << std::flush;
        if (const ParameterDescriptors* descriptors =
                InstrumentParamDescArray::GetInstance()->FindInstrument(GetInstrumentId()))
        {
            for (const auto* list : {&descriptors->GetVstDescriptors(), &descriptors->GetInternalDescriptors()})
            {
                for (const auto& descriptor : *list)
                {
                    names.insert(descriptor.mName);
                }
            }
        }
    }
    if (prefix.empty())
    {
        return stlutils::join(names.begin(), names.end(), "\n");
    }
    std::vector<std::string> matches;
    for (auto it = names.lower_bound(prefix); it != names.end(); ++it)
    {
        const bool matching =
            it->size() >= prefix.size() &&
            std::equal(prefix.begin(), prefix.end(), it->begin(),
                       [](char a, char b)
                       { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); });
        if (!matching)
        {
            break;
        }
        matches.push_back(*it);
    }
    return stlutils::join(matches.begin(), matches.end(), "\n");
}

} // namespace Quorvel::WrapperLib
