#include "PackageSignature.h"
#include "PackageTestSupport.h"

#include "basictools/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

using namespace Quorvel::Package;

namespace
{

using testsupport::TempDir;

TEST(PackageSignature, SignedTextBindsProductVersionSizeAndLowercaseDigest)
{
    EXPECT_EQ(SignedText("Tessaro", "1.2.3", 4096, "ABCdef01"), "QUORVEL-PACKAGE-1\nTessaro\n1.2.3\n4096\nabcdef01\n");
}

TEST(PackageSignature, FileSha256MatchesKnownDigests)
{
    const TempDir folder;
    std::string hex;
    uint64_t size = 99;
    std::string error;
    ASSERT_TRUE(ComputeFileSha256(folder.Write("empty", ""), hex, size, error)) << error;
    EXPECT_EQ(hex, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(size, 0u);
    // Larger than one read chunk, so the digest runs over several updates.
    ASSERT_TRUE(ComputeFileSha256(folder.Write("big", std::string(1000000, 'a')), hex, size, error));
    EXPECT_EQ(hex, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    EXPECT_EQ(size, 1000000u);
}

TEST(PackageSignature, Base64IsCanonicalOnly)
{
    const std::string bytes("\x00\xff\x10 signature", 13);
    std::string decoded;
    ASSERT_TRUE(DecodeBase64(EncodeBase64(bytes), decoded));
    EXPECT_EQ(decoded, bytes);
    for (const char* bad : {"abc", "ab=c", "a===", "ab\ncd==", "YQ=x", "YR=="})
        EXPECT_FALSE(DecodeBase64(bad, decoded)) << bad;
    ASSERT_TRUE(DecodeBase64("YQ==", decoded));
    EXPECT_EQ(decoded, "a");
}

struct VerifyFixture
{
    TempDir mFolder;
    packagetest::KeyPair mKey = packagetest::MakeKeyPair();
    std::string mContent = "PK package bytes " + std::string(70000, 'x');
    std::string mPath = mFolder.Write("Tessaro-1.2.3.zip", mContent);
    std::string mSha;
    std::string mSignature;

    VerifyFixture()
    {
        uint64_t size = 0;
        std::string error;
        ComputeFileSha256(mPath, mSha, size, error);
        SignText(mKey.mPrivatePem, SignedText("Tessaro", "1.2.3", size, mSha), mSignature, error);
    }
};

// Each row changes one thing between what was signed and what is checked.
TEST(PackageSignature, VerifyRefusesEveryMismatch)
{
    struct Row
    {
        const char* mName;
        std::function<void(VerifyFixture&, std::string& sku, std::string& version, std::string& sha,
                           std::string& signature, std::vector<std::string>& keys)>
            mChange;
        VerifyResult mExpected;
    };
    const std::vector<Row> rows = {
        {"untouched", [](auto&, auto&, auto&, auto&, auto&, auto&) {}, VerifyResult::Verified},
        {"uppercase digest",
         [](auto&, auto&, auto&, std::string& sha, auto&, auto&)
         { std::transform(sha.begin(), sha.end(), sha.begin(), ::toupper); },
         VerifyResult::Verified},
        {"one byte changed",
         [](VerifyFixture& f, auto&, auto&, auto&, auto&, auto&)
         {
             f.mContent[5] ^= 1;
             testsupport::WriteFile(f.mPath, f.mContent);
         },
         VerifyResult::ChecksumMismatch},
        // Whoever can change the file can often change the published digest as well: the signature still holds.
        {"changed byte with matching digest",
         [](VerifyFixture& f, auto&, auto&, std::string& sha, auto&, auto&)
         {
             f.mContent[5] ^= 1;
             testsupport::WriteFile(f.mPath, f.mContent);
             uint64_t size = 0;
             std::string error;
             ComputeFileSha256(f.mPath, sha, size, error);
         },
         VerifyResult::BadSignature},
        {"file cut short",
         [](VerifyFixture& f, auto&, auto&, std::string& sha, auto&, auto&)
         {
             testsupport::WriteFile(f.mPath, f.mContent.substr(0, 1000));
             uint64_t size = 0;
             std::string error;
             ComputeFileSha256(f.mPath, sha, size, error);
         },
         VerifyResult::BadSignature},
        {"other product", [](auto&, std::string& sku, auto&, auto&, auto&, auto&) { sku = "Other"; },
         VerifyResult::BadSignature},
        {"other version", [](auto&, auto&, std::string& version, auto&, auto&, auto&) { version = "1.2.4"; },
         VerifyResult::BadSignature},
        {"line break in version", [](auto&, auto&, std::string& version, auto&, auto&, auto&) { version = "1.2.3\n"; },
         VerifyResult::BadSignature},
        {"signed by another key",
         [](auto&, auto&, auto&, auto&, auto&, std::vector<std::string>& keys)
         { keys = {packagetest::MakeKeyPair().mPublicPem}; },
         VerifyResult::BadSignature},
        {"second pinned key signed it",
         [](VerifyFixture& f, auto&, auto&, auto&, auto&, std::vector<std::string>& keys) {
             keys = {packagetest::MakeKeyPair().mPublicPem, f.mKey.mPublicPem};
         },
         VerifyResult::Verified},
        {"signature not base64", [](auto&, auto&, auto&, auto&, std::string& signature, auto&) { signature[3] = '*'; },
         VerifyResult::BadSignature},
        {"signature cut",
         [](auto&, auto&, auto&, auto&, std::string& signature, auto&) { signature = signature.substr(0, 44); },
         VerifyResult::BadSignature},
        {"digest not hex", [](auto&, auto&, auto&, std::string& sha, auto&, auto&) { sha.back() = 'g'; },
         VerifyResult::ChecksumMismatch},
        {"no digest", [](auto&, auto&, auto&, std::string& sha, auto&, auto&) { sha.clear(); },
         VerifyResult::MissingChecksum},
        {"no signature", [](auto&, auto&, auto&, auto&, std::string& signature, auto&) { signature.clear(); },
         VerifyResult::MissingSignature},
        {"only an RSA key pinned",
         [](auto&, auto&, auto&, auto&, auto&, std::vector<std::string>& keys) {
             keys = {packagetest::MakeKeyPair("RSA").mPublicPem, "not a key"};
         },
         VerifyResult::NoTrustedKey},
        {"package missing",
         [](VerifyFixture& f, auto&, auto&, auto&, auto&, auto&) { std::filesystem::remove(f.mPath); },
         VerifyResult::Unreadable},
        {"package is a link",
         [](VerifyFixture& f, auto&, auto&, auto&, auto&, auto&)
         {
             const std::string real = f.mFolder.Write("real.zip", f.mContent);
             std::filesystem::remove(f.mPath);
             std::filesystem::create_symlink(real, f.mPath);
         },
         VerifyResult::Unreadable},
    };
    for (const Row& row : rows)
    {
        VerifyFixture f;
        ASSERT_FALSE(f.mSignature.empty());
        std::string sku = "Tessaro";
        std::string version = "1.2.3";
        std::string sha = f.mSha;
        std::string signature = f.mSignature;
        std::vector<std::string> keys = {f.mKey.mPublicPem};
        row.mChange(f, sku, version, sha, signature, keys);
        const PackageVerifier verifier(keys);
        std::string error;
        EXPECT_EQ(verifier.Verify(f.mPath, sku, version, sha, signature, error), row.mExpected)
            << row.mName << ": " << ToString(verifier.Verify(f.mPath, sku, version, sha, signature, error)) << " "
            << error;
        EXPECT_EQ(error.empty(), row.mExpected == VerifyResult::Verified) << row.mName;
    }
}

TEST(PackageSignature, SigningRefusesKeysThatAreNotEd25519)
{
    std::string signature;
    std::string error;
    EXPECT_FALSE(SignText(packagetest::MakeKeyPair("RSA").mPrivatePem, "text", signature, error));
    EXPECT_FALSE(SignText(packagetest::MakeKeyPair().mPublicPem, "text", signature, error));
    EXPECT_FALSE(error.empty());
}

} // namespace
