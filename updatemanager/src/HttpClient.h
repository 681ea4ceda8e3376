#pragma once

#include <boost/property_tree/ptree.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <ostream>
#include <string>

namespace Poco::Net
{
class HTTPClientSession;
}

namespace Quorvel::UpdateManager
{

// The update manager's blocking GET client. Get reads the status line and the header fields; the caller then
// pulls the body chunk by chunk (HasBytesToRead, ReadChunk) into its own destination. One session is kept while
// scheme, host and port stay the same.
//
// What it refuses: a URL without a scheme is taken as https; plain http only to loopback hosts (tests); HTTPS only
// with the context of the TLS set-up; redirects (301, 302 with a Location, 303, 307, 308) are followed at most
// 5 times and never from https to http; a user name and password are sent over https only and never logged.
class HttpClient
{
public:
    enum Result : int32_t
    {
        None = 0,
        Complete = 1,
        Failed = 3,
        Interrupted = 4,
        ConnectionFailed = 5,
    };

    static constexpr size_t kBufferSize = 8192;
    static constexpr int kMaxRedirects = 5;

    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    void Get(const std::string& url, const std::map<std::string, std::string>& headers);
    bool HasBytesToRead();
    // One chunk of up to kBufferSize bytes from the body into `destination`; the number of bytes read.
    std::streamsize ReadChunk(std::ostream& destination);
    bool GetJson(const std::string& url, boost::property_tree::ptree& tree,
                 const std::map<std::string, std::string>& headers);

    // The URL as it may be logged: the password of its user information left out.
    static std::string LoggableUrl(const std::string& url);
    // Whether `host` is this machine: "localhost", 127.0.0.0/8 or ::1.
    static bool IsLoopbackHost(const std::string& host);

    std::unique_ptr<Poco::Net::HTTPClientSession> mSession;
    std::istream* mStream = nullptr;
    std::array<char, kBufferSize> mBuffer{};
    int64_t mNbBytes = 0;
    std::atomic<double> mReadProgress{0.0};
    std::atomic<int64_t> mPosition{0};
    int32_t mResult = None;
    bool mResponseOk = false;
    std::atomic<int64_t> mContentLength{0};
    std::atomic<int64_t> mStartPosition{0};
    std::string mFileExtension;

private:
    enum class Step
    {
        Done,
        Redirect,
    };
    Step GetOnce(const std::string& url, const std::map<std::string, std::string>& headers, std::string& location);
    void EndAsConnectionFailed(const std::string& url, const std::string& text);

    bool mSessionSecure = false;
};

} // namespace Quorvel::UpdateManager
