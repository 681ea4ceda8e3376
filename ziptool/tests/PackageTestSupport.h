#pragma once

// Test-only helpers for packages: an archive writer that can say anything the
// format allows (deflate, Unix modes, lying sizes, bad flags), and fresh
// Ed25519 key pairs in PEM form.

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace packagetest
{

constexpr uint16_t kMadeByUnix = 0x031E;
constexpr uint32_t UnixMode(uint32_t mode)
{
    return mode << 16;
}

// Raw deflate (no zlib header), as ZIP method 8 holds it.
inline std::string Deflate(const std::string& data)
{
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (status != Z_STREAM_END)
        throw std::runtime_error("deflate");
    return out;
}

struct TestEntry
{
    std::string mName = {};
    std::string mContent = {};
    bool mDeflate = false;
    uint32_t mExternal = 0;
    uint16_t mMadeBy = 0x0314;
    uint16_t mFlags = 0;
    std::optional<uint16_t> mMethod = {};       // overrides the method field
    std::optional<uint32_t> mClaimedSize = {};  // overrides the uncompressed size
    std::optional<uint32_t> mCrc32 = {};        // overrides the CRC-32
    std::optional<std::string> mLocalName = {}; // overrides the local header's name
};

inline void Put16(std::string& out, uint32_t value)
{
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

inline void Put32(std::string& out, uint32_t value)
{
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

// The archive's bytes: local headers with data, central directory, end record.
inline std::string BuildArchive(const std::vector<TestEntry>& entries)
{
    std::string body;
    std::string directory;
    for (const TestEntry& entry : entries)
    {
        const std::string data = entry.mDeflate ? Deflate(entry.mContent) : entry.mContent;
        const uint16_t method = entry.mMethod.value_or(entry.mDeflate ? 8 : 0);
        const uint32_t crc = entry.mCrc32.value_or(static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(entry.mContent.data()), static_cast<uInt>(entry.mContent.size()))));
        const uint32_t size = entry.mClaimedSize.value_or(static_cast<uint32_t>(entry.mContent.size()));
        const uint32_t offset = static_cast<uint32_t>(body.size());
        const std::string localName = entry.mLocalName.value_or(entry.mName);

        Put32(body, 0x04034b50);
        Put16(body, 20);
        Put16(body, entry.mFlags);
        Put16(body, method);
        Put16(body, 0);
        Put16(body, 0x21);
        Put32(body, crc);
        Put32(body, static_cast<uint32_t>(data.size()));
        Put32(body, size);
        Put16(body, static_cast<uint32_t>(localName.size()));
        Put16(body, 0);
        body += localName;
        body += data;

        Put32(directory, 0x02014b50);
        Put16(directory, entry.mMadeBy);
        Put16(directory, 20);
        Put16(directory, entry.mFlags);
        Put16(directory, method);
        Put16(directory, 0);
        Put16(directory, 0x21);
        Put32(directory, crc);
        Put32(directory, static_cast<uint32_t>(data.size()));
        Put32(directory, size);
        Put16(directory, static_cast<uint32_t>(entry.mName.size()));
        Put16(directory, 0);
        Put16(directory, 0);
        Put16(directory, 0);
        Put16(directory, 0);
        Put32(directory, entry.mExternal);
        Put32(directory, offset);
        directory += entry.mName;
    }
    std::string archive = body + directory;
    Put32(archive, 0x06054b50);
    Put16(archive, 0);
    Put16(archive, 0);
    Put16(archive, static_cast<uint32_t>(entries.size()));
    Put16(archive, static_cast<uint32_t>(entries.size()));
    Put32(archive, static_cast<uint32_t>(directory.size()));
    Put32(archive, static_cast<uint32_t>(body.size()));
    Put16(archive, 0);
    return archive;
}

struct KeyPair
{
    std::string mPrivatePem;
    std::string mPublicPem;
};

inline std::string BioText(BIO* bio)
{
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<size_t>(size));
    BIO_free(bio);
    return text;
}

// A fresh key pair of `type` ("ED25519" or "RSA").
inline KeyPair MakeKeyPair(const char* type = "ED25519")
{
    EVP_PKEY* key = std::string(type) == "RSA" ? EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048})
                                               : EVP_PKEY_Q_keygen(nullptr, nullptr, type);
    if (key == nullptr)
        throw std::runtime_error("key generation failed");
    KeyPair pair;
    BIO* priv = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(priv, key, nullptr, nullptr, 0, nullptr, nullptr);
    pair.mPrivatePem = BioText(priv);
    BIO* pub = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(pub, key);
    pair.mPublicPem = BioText(pub);
    EVP_PKEY_free(key);
    return pair;
}

} // namespace packagetest
