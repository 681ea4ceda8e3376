#include "Preset/PresetArchive.h"

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/text_iarchive.hpp>
#include <boost/archive/text_oarchive.hpp>
#include <boost/serialization/collection_size_type.hpp>
#include <boost/serialization/map.hpp>
#include <boost/serialization/split_free.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/utility.hpp>
#include <boost/serialization/vector.hpp>
#include <boost/serialization/version.hpp>

#include <cmath>
#include <cstdio>
#include <istream>
#include <ostream>
#include <stdexcept>

namespace Quorvel::JuceQuorvelLib
{

// Reads only the archive head and the identity of a preset archive.
struct PresetDataParseHelper : PresetData
{
};

namespace
{

// Output archive: the library version of the stored format in the header, floats as "%.8g".
class PresetTextOArchive : public boost::archive::text_oarchive_impl<PresetTextOArchive>
{
    friend class boost::archive::detail::interface_oarchive<PresetTextOArchive>;
    friend class boost::archive::basic_text_oarchive<PresetTextOArchive>;
    friend class boost::archive::save_access;

    using Base = boost::archive::text_oarchive_impl<PresetTextOArchive>;

    template <class T>
    void save(const T& value)
    {
        Base::save(value);
    }
    void save(const float& value)
    {
        this->newtoken();
        if (os.fail())
        {
            boost::serialization::throw_exception(
                boost::archive::archive_exception(boost::archive::archive_exception::output_stream_error));
        }
        char text[32];
        std::snprintf(text, sizeof(text), "%.8g", static_cast<double>(value));
        os << text;
    }

public:
    explicit PresetTextOArchive(std::ostream& stream) : Base(stream, boost::archive::no_header)
    {
        const std::string signature("serialization::archive");
        save(signature);
        save(PresetArchive::kLibraryVersion);
    }
};

// Input archive: refuses collection counts larger than the whole archive text, so a damaged count fails the read
// instead of allocating without bound.
class PresetTextIArchive : public boost::archive::text_iarchive_impl<PresetTextIArchive>
{
    friend class boost::archive::detail::interface_iarchive<PresetTextIArchive>;
    friend class boost::archive::basic_text_iarchive<PresetTextIArchive>;
    friend class boost::archive::load_access;

    using Base = boost::archive::text_iarchive_impl<PresetTextIArchive>;

    template <class T>
    void load(T& value)
    {
        Base::load(value);
    }
    void load(boost::serialization::collection_size_type& value)
    {
        unsigned long count = 0;
        Base::load(count);
        if (count > mCountLimit)
        {
            throw std::runtime_error("collection count " + std::to_string(count) + " exceeds the archive data");
        }
        value = boost::serialization::collection_size_type(count);
    }

public:
    explicit PresetTextIArchive(std::istream& stream) : Base(stream, 0)
    {
        const std::streampos start = stream.tellg();
        if (start != std::streampos(-1) && stream.seekg(0, std::ios::end))
        {
            const std::streampos end = stream.tellg();
            stream.seekg(start);
            if (end != std::streampos(-1) && end >= start)
            {
                mCountLimit = static_cast<unsigned long>(end - start);
            }
        }
        stream.clear(stream.rdstate() & ~std::ios::eofbit);
        init();
    }

private:
    // Every element takes at least one character; a stream of unknown size gets a generous bound.
    unsigned long mCountLimit = 1ul << 24;
};

std::runtime_error TooHigh(const char* what, unsigned version)
{
    return std::runtime_error(std::string(what) + " version " + std::to_string(version) +
                              " is too high. Can't read preset.");
}

} // namespace
} // namespace Quorvel::JuceQuorvelLib

#include <boost/archive/impl/archive_serializer_map.ipp>
#include <boost/archive/impl/basic_text_iarchive.ipp>
#include <boost/archive/impl/basic_text_oarchive.ipp>
#include <boost/archive/impl/text_iarchive_impl.ipp>
#include <boost/archive/impl/text_oarchive_impl.ipp>

namespace boost::archive
{
template class basic_text_oarchive<Quorvel::JuceQuorvelLib::PresetTextOArchive>;
template class text_oarchive_impl<Quorvel::JuceQuorvelLib::PresetTextOArchive>;
template class detail::archive_serializer_map<Quorvel::JuceQuorvelLib::PresetTextOArchive>;
template class basic_text_iarchive<Quorvel::JuceQuorvelLib::PresetTextIArchive>;
template class text_iarchive_impl<Quorvel::JuceQuorvelLib::PresetTextIArchive>;
template class detail::archive_serializer_map<Quorvel::JuceQuorvelLib::PresetTextIArchive>;
} // namespace boost::archive

using Quorvel::JuceQuorvelLib::FileToImport;
using Quorvel::JuceQuorvelLib::PresetData;
using Quorvel::JuceQuorvelLib::PresetDataFactoryModified;
using Quorvel::JuceQuorvelLib::PresetDataId;
using Quorvel::JuceQuorvelLib::PresetDataParseHelper;

BOOST_CLASS_VERSION(PresetData, 7)
BOOST_CLASS_VERSION(PresetDataId, 7)
BOOST_CLASS_VERSION(PresetDataFactoryModified, 7)
BOOST_CLASS_VERSION(FileToImport, 1)
BOOST_CLASS_VERSION(PresetDataParseHelper, 0)
BOOST_CLASS_TRACKING(PresetData, boost::serialization::track_never)
BOOST_CLASS_TRACKING(PresetDataId, boost::serialization::track_never)
BOOST_CLASS_TRACKING(PresetDataFactoryModified, boost::serialization::track_never)
BOOST_CLASS_TRACKING(FileToImport, boost::serialization::track_never)
BOOST_CLASS_TRACKING(PresetDataParseHelper, boost::serialization::track_never)

namespace boost::serialization
{

// --- PresetDataId ---------------------------------------------------------------------------------------------------

template <class Archive>
void save(Archive& ar, const PresetDataId& id, const unsigned /*version*/)
{
    ar << id.mName << id.mBank << id.mInstrumentId << id.mSoundDesigner << id.mType << id.mCharacteristics
       << id.mFactory << id.mFavorite << id.mComment << id.mTimeLastSave << id.mInstrumentVersion;
    ar << id.mExtraByte1 << id.mExtraByte2 << id.mExtraByte3 << id.mMode;
    ar << id.mVariationIndex;
    ar << id.mProductIds << id.mExtraText;
    ar << id.mMetadata;
}

template <class Archive>
void load(Archive& ar, PresetDataId& id, const unsigned version)
{
    if (version > Quorvel::JuceQuorvelLib::PresetArchive::kHighestReadVersion)
    {
        throw Quorvel::JuceQuorvelLib::TooHigh("PresetDataId", version);
    }
    ar >> id.mName;
    if (version == 0)
    {
        ar >> id.mSoundDesigner >> id.mType >> id.mFactory;
        id.mBank = id.mFactory ? "Factory" : "User";
        return;
    }
    ar >> id.mBank >> id.mInstrumentId >> id.mSoundDesigner >> id.mType >> id.mCharacteristics >> id.mFactory >>
        id.mFavorite >> id.mComment >> id.mTimeLastSave >> id.mInstrumentVersion;
    if (version == 1)
    {
        return;
    }
    ar >> id.mExtraByte1 >> id.mExtraByte2 >> id.mExtraByte3 >> id.mMode;
    if (version < 4)
    {
        return;
    }
    ar >> id.mVariationIndex;
    if (version == 4)
    {
        return;
    }
    ar >> id.mProductIds >> id.mExtraText;
    if (version == 5)
    {
        return;
    }
    if (version == 6)
    {
        uint64_t sampleDuration = 0;
        ar >> sampleDuration;
        if (sampleDuration != 0)
        {
            id.mMetadata.emplace("SampleDuration", std::to_string(sampleDuration));
        }
        return;
    }
    ar >> id.mMetadata;
    int32_t playlistPreset = 0;
    if (version >= 8)
    {
        std::vector<std::string> discarded;
        ar >> discarded;
        if (version == 9)
        {
            ar >> playlistPreset;
        }
    }
    Quorvel::JuceQuorvelLib::ParseMetadata(id);
    if (version == 9)
    {
        id.mPlaylistPreset = playlistPreset;
    }
}

template <class Archive>
void serialize(Archive& ar, PresetDataId& id, const unsigned version)
{
    split_free(ar, id, version);
}

// --- PresetData -----------------------------------------------------------------------------------------------------

template <class Archive>
void save(Archive& ar, const PresetData& preset, const unsigned /*version*/)
{
    ar << preset.mId << preset.mPartIds << preset.mPartIdLists << preset.mValues << preset.mTexts;
}

// The leading numbers of version 0 are folded into the identity once it is read.
template <class Archive>
void LoadVersionZeroHead(Archive& ar, PresetData& preset)
{
    uint8_t a = 0;
    uint8_t b = 0;
    uint8_t c = 0;
    int32_t mode = 0;
    bool dropped = false;
    ar >> a >> b >> c >> mode >> dropped;
    ar >> preset.mId;
    preset.mId.mExtraByte1 = b;
    preset.mId.mExtraByte2 = a;
    preset.mId.mExtraByte3 = c;
    preset.mId.mMode = mode <= 0 ? mode : 1;
}

template <class Archive>
void load(Archive& ar, PresetData& preset, const unsigned version)
{
    if (version > Quorvel::JuceQuorvelLib::PresetArchive::kHighestReadVersion)
    {
        throw Quorvel::JuceQuorvelLib::TooHigh("PresetData", version);
    }
    if (version == 0)
    {
        LoadVersionZeroHead(ar, preset);
        ar >> preset.mPartIds >> preset.mValues >> preset.mTexts;
        // Version 0 kept numbers as texts: every text that starts with a number becomes a value.
        for (auto it = preset.mTexts.begin(); it != preset.mTexts.end();)
        {
            float value = 0.0f;
            bool converted = false;
            try
            {
                value = std::stof(it->second);
                converted = true;
            }
            catch (const std::exception&)
            {
            }
            if (converted)
            {
                preset.mValues[it->first] = value;
                it = preset.mTexts.erase(it);
            }
            else
            {
                ++it;
            }
        }
        return;
    }
    ar >> preset.mId >> preset.mPartIds;
    if (version >= 3)
    {
        ar >> preset.mPartIdLists;
    }
    ar >> preset.mValues >> preset.mTexts;
}

template <class Archive>
void serialize(Archive& ar, PresetData& preset, const unsigned version)
{
    split_free(ar, preset, version);
}

template <class Archive>
void serialize(Archive& ar, PresetDataParseHelper& helper, const unsigned version)
{
    if (version > Quorvel::JuceQuorvelLib::PresetArchive::kHighestReadVersion)
    {
        throw Quorvel::JuceQuorvelLib::TooHigh("PresetData", version);
    }
    if (version == 0)
    {
        LoadVersionZeroHead(ar, helper);
        return;
    }
    ar >> helper.mId;
}

// --- Small records --------------------------------------------------------------------------------------------------

template <class Archive>
void serialize(Archive& ar, PresetDataFactoryModified& record, const unsigned /*version*/)
{
    ar& record.mFavorite;
}

template <class Archive>
void save(Archive& ar, const FileToImport& file, const unsigned /*version*/)
{
    const std::string destination = file.mDestination.string();
    ar << destination << file.mContent;
}

template <class Archive>
void load(Archive& ar, FileToImport& file, const unsigned /*version*/)
{
    std::string destination;
    ar >> destination >> file.mContent;
    file.mDestination = destination;
}

template <class Archive>
void serialize(Archive& ar, FileToImport& file, const unsigned version)
{
    split_free(ar, file, version);
}

} // namespace boost::serialization

namespace Quorvel::JuceQuorvelLib::PresetArchive
{

namespace
{
template <class T>
void SaveTop(std::ostream& stream, const T& record)
{
    PresetTextOArchive archive(stream);
    archive << record;
}

template <class T>
void LoadTop(std::istream& stream, T& record)
{
    PresetTextIArchive archive(stream);
    archive >> record;
}
} // namespace

void Save(std::ostream& stream, const PresetData& preset)
{
    SaveTop(stream, preset);
}

void Load(std::istream& stream, PresetData& preset)
{
    LoadTop(stream, preset);
}

void LoadIdentity(std::istream& stream, PresetDataId& id)
{
    PresetDataParseHelper helper;
    LoadTop(stream, helper);
    id = std::move(helper.mId);
}

void Save(std::ostream& stream, const PresetDataFactoryModified& record)
{
    SaveTop(stream, record);
}

void Load(std::istream& stream, PresetDataFactoryModified& record)
{
    LoadTop(stream, record);
}

void Save(std::ostream& stream, const std::vector<FileToImport>& files)
{
    SaveTop(stream, files);
}

void Load(std::istream& stream, std::vector<FileToImport>& files)
{
    LoadTop(stream, files);
}

} // namespace Quorvel::JuceQuorvelLib::PresetArchive
