#include "tls/SSLContextInitializer.h"

#include "PrivateFolder.h"
#include "TrustedKeys.h"

#include "basictools/Log.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/Net/PrivateKeyFactory.h>
#include <Poco/Net/PrivateKeyFactoryMgr.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/VerificationErrorArgs.h>
#include <Poco/Timestamp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace Poco::Quorvel
{

namespace
{

constexpr const char* kFactoryName = "MyEmptyPassphraseHandler";

std::mutex gContextMutex;
Poco::Net::Context::Ptr gClientContext;

std::string HttpDate(const Poco::DateTime& time)
{
    return Poco::DateTimeFormatter::format(time, Poco::DateTimeFormat::HTTP_FORMAT);
}

// The carried authorities in a file the TLS library can load: made with mkstemp (mode 0600) in the private cache
// folder, and removed by the destructor once the context has read it.
class CarriedAuthoritiesFile
{
public:
    explicit CarriedAuthoritiesFile(const std::string& pem)
    {
        std::string error;
        const std::string folder = ::Quorvel::UpdateManager::GetPrivateCacheFolder(error);
        if (folder.empty())
            throw std::runtime_error("no private folder for the certificate file: " + error);
        std::string pattern = folder + "cacerts.XXXXXX";
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0)
            throw std::runtime_error("cannot create the certificate file in " + folder + ": " + std::strerror(errno));
        mPath = pattern;
        size_t done = 0;
        while (done < pem.size())
        {
            const ssize_t put = ::write(fd, pem.data() + done, pem.size() - done);
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                break;
            done += static_cast<size_t>(put);
        }
        const bool closed = ::close(fd) == 0;
        if (done != pem.size() || !closed)
            throw std::runtime_error("cannot write the certificate file " + mPath);
    }
    ~CarriedAuthoritiesFile()
    {
        if (!mPath.empty())
            ::unlink(mPath.c_str());
    }
    CarriedAuthoritiesFile(const CarriedAuthoritiesFile&) = delete;
    CarriedAuthoritiesFile& operator=(const CarriedAuthoritiesFile&) = delete;

    const std::string& GetPath() const { return mPath; }

private:
    std::string mPath;
};

} // namespace

void MyEmptyPassphraseHandler::onPrivateKeyRequested(const void*, std::string& passphrase)
{
    passphrase.clear();
}

void MyRejectCertificateHandler::onInvalidCertificate(const void*, Poco::Net::VerificationErrorArgs& errorCert)
{
    if (CLog::GetInstance()->IsEnabled("ssl", CLog::eError))
    {
        const Poco::Net::X509Certificate& certificate = errorCert.certificate();
        CLog::GetInstance()->LogValues(
            "ssl", CLog::eError, " Certificate refused: ", errorCert.errorMessage(),
            " | error: ", errorCert.errorNumber(), " | depth: ", errorCert.errorDepth(),
            " | issuer: ", certificate.issuerName(), " | subject: ", certificate.subjectName(),
            " | common name: ", certificate.commonName(), " | valid from: ", HttpDate(certificate.validFrom()),
            " | valid until: ", HttpDate(certificate.expiresOn()), " | now: ", HttpDate(Poco::DateTime()));
    }
    // Never accepted here: a certificate that fails verification ends the handshake.
    errorCert.setIgnoreError(false);
}

SSLContextInitializer::SSLContextInitializer()
{
    Poco::Net::SSLManager& manager = Poco::Net::SSLManager::instance();
    if (manager.privateKeyFactoryMgr().getFactory(kFactoryName) != nullptr)
        return; // set up before in this process
    QLOG_DEBUG("init", " Setting up the TLS client context");
    if (::Quorvel::UpdateManager::TrustsTestKeys())
        QLOG_WARNING("init", " This build trusts the TEST-ONLY package key and certificate authority"
                             " (TESSARO_TRUST_TEST_KEYS=ON)");

    Poco::SharedPtr<Poco::Net::PrivateKeyPassphraseHandler> passphrase = new MyEmptyPassphraseHandler(false);
    Poco::SharedPtr<Poco::Net::InvalidCertificateHandler> reject = new MyRejectCertificateHandler(false);
    manager.initializeClient(passphrase, reject, nullptr);
    manager.privateKeyFactoryMgr().setFactory(kFactoryName,
                                              new Poco::Net::PrivateKeyFactoryImpl<MyEmptyPassphraseHandler>());
    try
    {
        const std::string carried = ::Quorvel::UpdateManager::GetCarriedCertificateAuthorities();
        std::unique_ptr<CarriedAuthoritiesFile> file;
        if (!carried.empty())
            file = std::make_unique<CarriedAuthoritiesFile>(carried);

        Poco::Net::Context::Params params;
        params.caLocation = file ? file->GetPath() : "";
        params.verificationMode = Poco::Net::Context::VERIFY_RELAXED;
        params.verificationDepth = 9;
        params.loadDefaultCAs = true;
        params.cipherList = "DEFAULT"; // OpenSSL's own choice of secure ciphers
        Poco::Net::Context::Ptr context = new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, params);
        context->requireMinimumProtocol(Poco::Net::Context::PROTO_TLSV1_2);
        manager.initializeClient(passphrase, reject, context);
        {
            const std::lock_guard lock(gContextMutex);
            gClientContext = context;
        }
        QLOG_INFO("init", " TLS client context ready");
    }
    catch (const Poco::Exception& error)
    {
        QLOG_ERROR("init", " TLS client context not set up, HTTPS requests will fail: ", error.displayText());
    }
    catch (const std::exception& error)
    {
        QLOG_ERROR("init", " TLS client context not set up, HTTPS requests will fail: ", error.what());
    }
}

Poco::Net::Context::Ptr SSLContextInitializer::GetClientContext()
{
    const std::lock_guard lock(gContextMutex);
    return gClientContext;
}

} // namespace Poco::Quorvel
