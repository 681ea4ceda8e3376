#include "wrapperlib/src/VST3/NksKit.h"

namespace nks
{

DEF_CLASS_IID(INKSHost)
DEF_CLASS_IID(INKS1Plugin)
DEF_CLASS_IID(INKSMetadataPlugin)

namespace
{

class CPackWriter
{
public:
    void Int(int64_t value)
    {
        if (value >= 0)
        {
            const auto u = static_cast<uint64_t>(value);
            if (u <= 0x7F)
            {
                Byte(static_cast<uint8_t>(u));
            }
            else if (u <= 0xFF)
            {
                Byte(0xCC);
                BigEndian(u, 1);
            }
            else if (u <= 0xFFFF)
            {
                Byte(0xCD);
                BigEndian(u, 2);
            }
            else if (u <= 0xFFFFFFFFull)
            {
                Byte(0xCE);
                BigEndian(u, 4);
            }
            else
            {
                Byte(0xCF);
                BigEndian(u, 8);
            }
            return;
        }
        const auto u = static_cast<uint64_t>(value);
        if (value >= -32)
        {
            Byte(static_cast<uint8_t>(u));
        }
        else if (value >= INT8_MIN)
        {
            Byte(0xD0);
            BigEndian(u, 1);
        }
        else if (value >= INT16_MIN)
        {
            Byte(0xD1);
            BigEndian(u, 2);
        }
        else if (value >= INT32_MIN)
        {
            Byte(0xD2);
            BigEndian(u, 4);
        }
        else
        {
            Byte(0xD3);
            BigEndian(u, 8);
        }
    }

    void String(const std::string& text)
    {
        const uint64_t size = text.size();
        if (size < 32)
        {
            Byte(static_cast<uint8_t>(0xA0 | size));
        }
        else if (size <= 0xFF)
        {
            Byte(0xD9);
            BigEndian(size, 1);
        }
        else if (size <= 0xFFFF)
        {
            Byte(0xDA);
            BigEndian(size, 2);
        }
        else
        {
            Byte(0xDB);
            BigEndian(size, 4);
        }
        mBytes.insert(mBytes.end(), text.begin(), text.end());
    }

    void Array(uint64_t count) { Container(count, 0x90, 0xDC, 0xDD); }
    void Map(uint64_t count) { Container(count, 0x80, 0xDE, 0xDF); }

    std::vector<uint8_t> Take() { return std::move(mBytes); }

private:
    void Container(uint64_t count, uint8_t fixed, uint8_t form16, uint8_t form32)
    {
        if (count <= 15)
        {
            Byte(static_cast<uint8_t>(fixed | count));
        }
        else if (count <= 0xFFFF)
        {
            Byte(form16);
            BigEndian(count, 2);
        }
        else
        {
            Byte(form32);
            BigEndian(count, 4);
        }
    }
    void Byte(uint8_t value) { mBytes.push_back(value); }
    void BigEndian(uint64_t value, int bytes)
    {
        for (int i = bytes - 1; i >= 0; --i)
        {
            Byte(static_cast<uint8_t>(value >> (8 * i)));
        }
    }

    std::vector<uint8_t> mBytes;
};

void WriteSection(CPackWriter& writer, const SSection& section)
{
    writer.Map(2);
    writer.String("name");
    writer.String(section.mName);
    writer.String("parameters");
    writer.Array(section.mParameters.size());
    for (const SParameterEntry& entry : section.mParameters)
    {
        writer.Map(2);
        writer.String("id");
        writer.Int(entry.mId);
        writer.String("name");
        writer.String(entry.mName);
    }
}

SSerializeResult Refuse(int32_t error, std::string message)
{
    SSerializeResult result;
    result.mError = error;
    result.mMessage = std::move(message);
    return result;
}

// Empty when the section is acceptable; `needsParameters` for the sections of groups.
std::optional<SSerializeResult> CheckSection(const SSection& section, bool needsParameters)
{
    if (section.mName.empty())
    {
        return Refuse(eUnnamedGroupOrSection, "section without name");
    }
    if (needsParameters && section.mParameters.empty())
    {
        return Refuse(eEmptyGroupOrSection, "section '" + section.mName + "' has no parameter");
    }
    for (const SParameterEntry& entry : section.mParameters)
    {
        if (entry.mId < 0)
        {
            return Refuse(eInvalidParameterId,
                          "section '" + section.mName + "' holds the invalid id " + std::to_string(entry.mId));
        }
    }
    return std::nullopt;
}

} // namespace

SSerializeResult Serialize(const SMetadata& metadata)
{
    if (!metadata.mPerformanceMode.has_value())
    {
        return Refuse(eMissingPerformanceMode, "performance mode not defined");
    }
    for (const SSection& section : *metadata.mPerformanceMode)
    {
        if (auto refusal = CheckSection(section, false))
        {
            return *refusal;
        }
    }
    for (const SGroup& group : metadata.mGroups)
    {
        if (group.mName.empty())
        {
            return Refuse(eUnnamedGroupOrSection, "group without name");
        }
        if (group.mSections.empty())
        {
            return Refuse(eEmptyGroupOrSection, "group '" + group.mName + "' has no section");
        }
        for (const SSection& section : group.mSections)
        {
            if (auto refusal = CheckSection(section, true))
            {
                return *refusal;
            }
        }
    }
    for (const auto& [id, info] : metadata.mDescriptiveInfo)
    {
        if (id < 0)
        {
            return Refuse(eInvalidParameterId, "descriptive info for the invalid id " + std::to_string(id));
        }
        if (!info.mDisplayValues.empty() && info.mDisplayValues.size() != info.mValueCount)
        {
            return Refuse(eInconsistentValues, "parameter " + std::to_string(id) + ": value count " +
                                                   std::to_string(info.mValueCount) + " with " +
                                                   std::to_string(info.mDisplayValues.size()) + " display values");
        }
    }

    CPackWriter writer;
    writer.Map(3);
    writer.String("version");
    writer.Int(1);
    writer.String("parameter_descriptive_info");
    writer.Map(metadata.mDescriptiveInfo.size());
    for (const auto& [id, info] : metadata.mDescriptiveInfo)
    {
        writer.Int(id);
        writer.Map(4);
        writer.String("type");
        writer.Int(info.mType);
        writer.String("style");
        writer.Int(info.mStyle);
        writer.String("value_count");
        writer.Int(info.mValueCount);
        writer.String("display_values");
        writer.Array(info.mDisplayValues.size());
        for (const std::string& value : info.mDisplayValues)
        {
            writer.String(value);
        }
    }
    writer.String("parameter_navigation");
    writer.Map(2);
    writer.String("performance_mode");
    writer.Array(metadata.mPerformanceMode->size());
    for (const SSection& section : *metadata.mPerformanceMode)
    {
        WriteSection(writer, section);
    }
    writer.String("groups");
    writer.Array(metadata.mGroups.size());
    for (const SGroup& group : metadata.mGroups)
    {
        writer.Map(2);
        writer.String("name");
        writer.String(group.mName);
        writer.String("sections");
        writer.Array(group.mSections.size());
        for (const SSection& section : group.mSections)
        {
            WriteSection(writer, section);
        }
    }
    SSerializeResult result;
    result.mBytes = writer.Take();
    return result;
}

} // namespace nks
