#include "PackageSignature.h"

#include "basictools/Log.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>

namespace Quorvel::Package
{
namespace
{

constexpr size_t kEd25519SignatureSize = 64;

std::string OpenSslErrorText()
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return "unknown OpenSSL error";
    std::array<char, 256> text{};
    ERR_error_string_n(code, text.data(), text.size());
    return text.data();
}

struct PkeyDeleter
{
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxDeleter
{
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct BioDeleter
{
    void operator()(BIO* bio) const { BIO_free(bio); }
};

std::string ToLowerHex(const std::string& text)
{
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

bool IsHex(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

} // namespace

std::string SignedText(const std::string& sku, const std::string& version, uint64_t size, const std::string& sha256Hex)
{
    return "QUORVEL-PACKAGE-1\n" + sku + "\n" + version + "\n" + std::to_string(size) + "\n" + ToLowerHex(sha256Hex) +
           "\n";
}

bool ComputeFileSha256(const std::string& path, std::string& sha256Hex, uint64_t& size, std::string& error)
{
    sha256Hex.clear();
    size = 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
    {
        error = "cannot open " + path;
        return false;
    }
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
    {
        ::close(fd);
        error = path + " is not a regular file";
        return false;
    }
    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
    bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
    std::array<char, 1 << 16> buffer{};
    while (ok)
    {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0)
        {
            error = "cannot read " + path;
            ok = false;
            break;
        }
        if (got == 0)
            break;
        size += static_cast<uint64_t>(got);
        ok = EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(got)) == 1;
    }
    ::close(fd);
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int digestSize = 0;
    if (!ok || EVP_DigestFinal_ex(ctx.get(), digest.data(), &digestSize) != 1)
    {
        if (error.empty())
            error = "SHA-256 of " + path + " failed: " + OpenSslErrorText();
        return false;
    }
    static const char* const kDigits = "0123456789abcdef";
    for (unsigned int i = 0; i < digestSize; ++i)
    {
        sha256Hex.push_back(kDigits[digest[i] >> 4]);
        sha256Hex.push_back(kDigits[digest[i] & 0x0F]);
    }
    return true;
}

std::string EncodeBase64(const std::string& bytes)
{
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    text.resize(static_cast<size_t>(std::max(written, 0)));
    return text;
}

bool DecodeBase64(const std::string& text, std::string& bytes)
{
    bytes.clear();
    if (text.size() % 4 != 0)
        return false;
    const bool valid =
        std::all_of(text.begin(), text.end(),
                    [](unsigned char c) { return std::isalnum(c) != 0 || c == '+' || c == '/' || c == '='; });
    if (!valid)
        return false;
    const size_t firstPad = text.find('=');
    size_t padding = 0;
    if (firstPad != std::string::npos)
    {
        padding = text.size() - firstPad;
        if (padding > 2 || text.find_first_not_of('=', firstPad) != std::string::npos)
            return false;
    }
    if (text.empty())
        return true;
    std::string decoded(text.size() / 4 * 3, '\0');
    const int written =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (written < 0 || static_cast<size_t>(written) != decoded.size())
        return false;
    decoded.resize(decoded.size() - padding);
    // Canonical form only: re-encoding must give the same text back.
    if (EncodeBase64(decoded) != text)
        return false;
    bytes = std::move(decoded);
    return true;
}

bool SignText(const std::string& privateKeyPem, const std::string& text, std::string& signatureBase64,
              std::string& error)
{
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(privateKeyPem.data(), static_cast<int>(privateKeyPem.size())));
    std::unique_ptr<EVP_PKEY, PkeyDeleter> key(
        bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, const_cast<char*>("")) : nullptr);
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519)
    {
        error = "not an Ed25519 private key";
        ERR_clear_error();
        return false;
    }
    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
    std::string signature(kEd25519SignatureSize, '\0');
    size_t signatureSize = signature.size();
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &signatureSize,
                       reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1)
    {
        error = "signing failed: " + OpenSslErrorText();
        return false;
    }
    signature.resize(signatureSize);
    signatureBase64 = EncodeBase64(signature);
    return true;
}

const char* ToString(VerifyResult result)
{
    switch (result)
    {
    case VerifyResult::Verified:
        return "verified";
    case VerifyResult::MissingChecksum:
        return "no sha256 published";
    case VerifyResult::MissingSignature:
        return "no signature published";
    case VerifyResult::Unreadable:
        return "package unreadable";
    case VerifyResult::ChecksumMismatch:
        return "sha256 mismatch";
    case VerifyResult::BadSignature:
        return "bad signature";
    case VerifyResult::NoTrustedKey:
        return "no trusted key";
    }
    return "unknown";
}

PackageVerifier::PackageVerifier(const std::vector<std::string>& publicKeysPem)
{
    for (const std::string& pem : publicKeysPem)
    {
        std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
        EVP_PKEY* key = bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr;
        if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_ED25519)
        {
            EVP_PKEY_free(key);
            ERR_clear_error();
            QLOG_ERROR("common", " A pinned package key is not an Ed25519 public key and is ignored");
            continue;
        }
        mKeys.push_back(key);
    }
}

PackageVerifier::~PackageVerifier()
{
    for (void* key : mKeys)
        EVP_PKEY_free(static_cast<EVP_PKEY*>(key));
}

bool PackageVerifier::VerifyText(const std::string& text, const std::string& signatureBase64) const
{
    std::string signature;
    if (!DecodeBase64(signatureBase64, signature) || signature.size() != kEd25519SignatureSize)
        return false;
    for (void* key : mKeys)
    {
        std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
        const bool good =
            ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(key)) == 1 &&
            EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                             reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
        ERR_clear_error();
        if (good)
            return true;
    }
    return false;
}

VerifyResult PackageVerifier::Verify(const std::string& path, const std::string& sku, const std::string& version,
                                     const std::string& sha256Hex, const std::string& signatureBase64,
                                     std::string& error) const
{
    error.clear();
    if (sha256Hex.empty())
    {
        error = "no sha256 is published for " + path;
        return VerifyResult::MissingChecksum;
    }
    if (signatureBase64.empty())
    {
        error = "no signature is published for " + path;
        return VerifyResult::MissingSignature;
    }
    if (mKeys.empty())
    {
        error = "no trusted package key";
        return VerifyResult::NoTrustedKey;
    }
    // The signed text is one field a line: a line break inside a field could shift the fields.
    if (sku.empty() || version.empty() || sku.find('\n') != std::string::npos ||
        version.find('\n') != std::string::npos)
    {
        error = "the product or version of " + path + " cannot be signed for";
        return VerifyResult::BadSignature;
    }
    std::string actual;
    uint64_t size = 0;
    if (!ComputeFileSha256(path, actual, size, error))
        return VerifyResult::Unreadable;
    if (sha256Hex.size() != actual.size() || !IsHex(sha256Hex) || ToLowerHex(sha256Hex) != actual)
    {
        error = "the sha256 of " + path + " is " + actual + ", expected " + sha256Hex;
        return VerifyResult::ChecksumMismatch;
    }
    if (!VerifyText(SignedText(sku, version, size, actual), signatureBase64))
    {
        error = "the signature of " + path + " does not verify for " + sku + " " + version;
        return VerifyResult::BadSignature;
    }
    return VerifyResult::Verified;
}

} // namespace Quorvel::Package
