#include "HttpClient.h"

#include "LogForms.h"
#include "tls/SSLContextInitializer.h"

#include "basictools/Log.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPBasicCredentials.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/NumberParser.h>
#include <Poco/Path.h>
#include <Poco/Timespan.h>
#include <Poco/URI.h>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/property_tree/json_parser.hpp>

#include <sstream>
#include <vector>

namespace Quorvel::UpdateManager
{

namespace
{

using Poco::Net::HTTPResponse;

// The most of an error response's body that goes into the log.
constexpr std::streamsize kMaxErrorBody = 64 * 1024;

// "https://" in front of a URL that names no scheme: nothing goes out in clear unless asked for.
std::string NormaliseUrl(const std::string& url)
{
    if (boost::algorithm::istarts_with(url, "https://") || boost::algorithm::istarts_with(url, "http://"))
        return url;
    return "https://" + url;
}

bool IsRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string FileExtensionOf(const Poco::URI& uri)
{
    std::vector<std::string> segments;
    uri.getPathSegments(segments);
    if (segments.empty())
        return {};
    const std::string& last = segments.back();
    if (last == "." || last == "..")
        return {};
    const size_t dot = last.rfind('.');
    return dot == std::string::npos ? std::string() : last.substr(dot);
}

} // namespace

HttpClient::HttpClient() : mSession(std::make_unique<Poco::Net::HTTPClientSession>())
{
    const Poco::Timespan tenSeconds(10, 0);
    mSession->setTimeout(tenSeconds, tenSeconds, tenSeconds);
}

HttpClient::~HttpClient() = default;

std::string HttpClient::LoggableUrl(const std::string& url)
{
    const size_t schemeEnd = url.find("://");
    const size_t authorityStart = schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
    const size_t authorityEnd = url.find_first_of("/?#", authorityStart);
    const size_t at = url.rfind('@', authorityEnd == std::string::npos ? std::string::npos : authorityEnd);
    if (at == std::string::npos || at < authorityStart)
        return url;
    const size_t colon = url.find(':', authorityStart);
    if (colon == std::string::npos || colon > at)
        return url;
    return url.substr(0, colon) + url.substr(at);
}

bool HttpClient::IsLoopbackHost(const std::string& host)
{
    if (boost::algorithm::iequals(host, "localhost"))
        return true;
    Poco::Net::IPAddress address;
    return Poco::Net::IPAddress::tryParse(host, address) && address.isLoopback();
}

void HttpClient::EndAsConnectionFailed(const std::string& url, const std::string& text)
{
    QLOG_ERROR("web", "Error connecting to ", LoggableUrl(url), ": ", text);
    mResponseOk = false;
    mStream = nullptr;
    mSession->reset();
    mResult = ConnectionFailed;
}

void HttpClient::Get(const std::string& url, const std::map<std::string, std::string>& headers)
{
    mResult = None;
    mReadProgress = 0.0;
    mNbBytes = 0;
    mStream = nullptr;
    std::string current = NormaliseUrl(url);
    for (int redirects = 0;; ++redirects)
    {
        std::string location;
        if (GetOnce(current, headers, location) == Step::Done)
            return;
        if (redirects == kMaxRedirects)
        {
            QLOG_ERROR("web", "Too many redirects from ", LoggableUrl(url));
            mResponseOk = false;
            mResult = Failed;
            return;
        }
        try
        {
            Poco::URI next(current);
            next.resolve(location);
            const bool fromSecure = boost::algorithm::istarts_with(current, "https://");
            if (fromSecure && next.getScheme() != "https")
            {
                QLOG_ERROR("web", "Redirect from https to ", LoggableUrl(next.toString()), " refused");
                mResponseOk = false;
                mResult = Failed;
                return;
            }
            current = next.toString();
        }
        catch (const Poco::Exception& error)
        {
            return EndAsConnectionFailed(url, "bad redirect location " + location + ": " + error.displayText());
        }
        QLOG_INFO("web", "Redirected to ", LoggableUrl(current));
    }
}

HttpClient::Step HttpClient::GetOnce(const std::string& url, const std::map<std::string, std::string>& headers,
                                     std::string& location)
{
    try
    {
        const Poco::URI uri(url);
        mFileExtension = FileExtensionOf(uri);
        const bool secure = uri.getScheme() == "https";
        if (uri.getScheme() != "https" && uri.getScheme() != "http")
        {
            EndAsConnectionFailed(url, "unsupported scheme " + uri.getScheme());
            return Step::Done;
        }
        if (!secure && !IsLoopbackHost(uri.getHost()))
        {
            EndAsConnectionFailed(url, "plain http is refused for " + uri.getHost() + ", only https is used");
            return Step::Done;
        }
        Poco::Net::Context::Ptr context;
        if (secure)
        {
            context = Poco::Quorvel::SSLContextInitializer::GetClientContext();
            if (context.isNull())
            {
                EndAsConnectionFailed(url, "no TLS context, https is not available");
                return Step::Done;
            }
        }

        if (mSessionSecure != secure || mSession->getHost() != uri.getHost() || mSession->getPort() != uri.getPort())
        {
            std::unique_ptr<Poco::Net::HTTPClientSession> session;
            if (secure)
                session = std::make_unique<Poco::Net::HTTPSClientSession>(uri.getHost(), uri.getPort(), context);
            else
                session = std::make_unique<Poco::Net::HTTPClientSession>(uri.getHost(), uri.getPort());
            mSession = std::move(session);
            mSessionSecure = secure;
        }

        std::string pathAndQuery = uri.getPathAndQuery();
        if (pathAndQuery.empty())
            pathAndQuery = "/";
        std::string target;
        Poco::URI::encode(pathAndQuery, ";,", target);
        QLOG_INFO("web", "Request URI: ", target);
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, target, Poco::Net::HTTPMessage::HTTP_1_1);

        const std::string& userInfo = uri.getUserInfo();
        if (!userInfo.empty())
        {
            const size_t colon = userInfo.find(':');
            const std::string user = userInfo.substr(0, colon);
            const std::string password = colon == std::string::npos ? "" : userInfo.substr(colon + 1);
            if (secure)
            {
                QLOG_DEBUG("web", "Authenticate with ", user);
                Poco::Net::HTTPBasicCredentials(user, password).authenticate(request);
            }
            else
                QLOG_WARNING("web", "User information is not sent over plain http");
        }
        for (const auto& [name, value] : headers)
            request.set(name, value);
        if (mStartPosition > 0)
            request.set("Range", "bytes=" + std::to_string(mStartPosition.load()) + "-");

        mSession->sendRequest(request);
        HTTPResponse response;
        std::istream& body = mSession->receiveResponse(response);
        mStream = &body;
        if (!body.good())
        {
            mResponseOk = false;
            mStream = nullptr;
            mSession->reset();
            mResult = ConnectionFailed;
            QLOG_ERROR("web", "Connection failed.");
            return Step::Done;
        }
        if (CLog::GetInstance()->IsEnabled("web", CLog::eDebug))
        {
            std::ostringstream header;
            response.write(header);
            QLOG_DEBUG("web", "Response Header: ", header.str());
        }

        const std::string lengthField = response.get("Content-Length", "");
        mContentLength = lengthField.empty() ? -1 : Poco::NumberParser::parse64(lengthField, ',');
        if (mContentLength == -1)
            QLOG_WARNING("web", "ContentLength not found in response of request ", target);

        const int status = response.getStatus();
        location = response.get("Location", "");
        if (IsRedirect(status) && !location.empty())
        {
            // The redirect's body is abandoned with its connection.
            mStream = nullptr;
            mSession->reset();
            return Step::Redirect;
        }
        bool success = status == 200 || status == 201 || status == 202 || status == 206 || status == 302;
        if (!success)
        {
            mResponseOk = false;
            if (status == HTTPResponse::HTTP_REQUESTED_RANGE_NOT_SATISFIABLE)
            {
                const std::string range = response.get("Content-Range"); // absent: NotFoundException
                const size_t slash = range.rfind('/');
                if (slash != std::string::npos)
                {
                    try
                    {
                        const int64_t total =
                            static_cast<int64_t>(Poco::NumberParser::parseUnsigned64(range.substr(slash + 1)));
                        mContentLength = total - mStartPosition;
                        mResponseOk = mContentLength == 0;
                    }
                    catch (const std::exception&)
                    {
                        QLOG_ERROR("web", "Bad response header: Content-Range: ", range);
                        mResult = Failed;
                    }
                }
                success = mResponseOk;
            }
            if (!success)
            {
                // The error response goes to the log, its body bounded; the destination's position is not touched.
                std::ostringstream text;
                response.write(text);
                std::string errorBody(static_cast<size_t>(kMaxErrorBody), '\0');
                body.read(errorBody.data(), kMaxErrorBody);
                errorBody.resize(static_cast<size_t>(std::max<std::streamsize>(body.gcount(), 0)));
                text << errorBody;
                mStream = nullptr;
                mSession->reset(); // an error body left unread would confuse the next response on this connection
                mResult = Failed;
                QLOG_ERROR("web", "Request ", target, " failed,\n  response:\n", text.str());
                return Step::Done;
            }
        }

        mResponseOk = true;
        if (response.has("Content-Disposition"))
        {
            std::vector<std::string> pieces;
            std::string piece;
            for (const char c : response.get("Content-Disposition") + ";")
            {
                if (c == ';' || c == ' ')
                {
                    pieces.push_back(piece);
                    piece.clear();
                }
                else
                    piece.push_back(c);
            }
            for (const std::string& candidate : pieces)
            {
                if (candidate.rfind("filename=", 0) != 0)
                    continue;
                std::string name = candidate.substr(9);
                const size_t first = name.find_first_not_of('"');
                const size_t last = name.find_last_not_of('"');
                name = first == std::string::npos ? "" : name.substr(first, last - first + 1);
                const size_t dot = name.rfind('.');
                if (dot != std::string::npos)
                    mFileExtension = name.substr(dot);
                break;
            }
        }
        if (mContentLength != -1)
            mReadProgress = static_cast<double>(mPosition) / static_cast<double>(mContentLength + mStartPosition);
        return Step::Done;
    }
    catch (const Poco::Exception& error)
    {
        EndAsConnectionFailed(url, error.displayText());
    }
    catch (const std::exception& error)
    {
        EndAsConnectionFailed(url, error.what());
    }
    return Step::Done;
}

bool HttpClient::HasBytesToRead()
{
    if (mStream == nullptr)
    {
        QLOG_ERROR("download", "HttpClient::HasBytesToRead no input stream");
        return false;
    }
    const int64_t length = mContentLength;
    if ((length != -1 && mNbBytes >= length) || (length == -1 && mStream->eof()))
    {
        QLOG_INFO("download", "HttpClient::HasBytesToRead: Complete", NamedValue("mNbBytes", mNbBytes),
                  NamedValue("mContentLength", length), NamedValue("mPosition", mPosition.load()),
                  NamedValue("mStartPosition", mStartPosition.load()));
        mResult = Complete;
        mStream = nullptr;
        return false;
    }
    if (mStream->good())
        return true;
    mStream = nullptr;
    mSession->reset();
    mResult = (length == -1 || mPosition >= mStartPosition + length) ? Failed : Interrupted;
    QLOG_WARNING("download", "HttpClient::HasBytesToRead: Error", NamedValue("mNbBytes", mNbBytes),
                 NamedValue("mContentLength", length), NamedValue("mPosition", mPosition.load()),
                 NamedValue("mStartPosition", mStartPosition.load()), NamedValue("mResult", mResult));
    return false;
}

std::streamsize HttpClient::ReadChunk(std::ostream& destination)
{
    if (mStream == nullptr)
        return 0;
    mStream->read(mBuffer.data(), static_cast<std::streamsize>(mBuffer.size()));
    const std::streamsize n = mStream->gcount();
    if (n <= 0)
        return 0;
    destination.write(mBuffer.data(), n);
    mPosition = destination.fail() ? -1 : static_cast<int64_t>(destination.tellp());
    if (mContentLength != -1)
        mReadProgress = static_cast<double>(mPosition) / static_cast<double>(mStartPosition + mContentLength);
    mNbBytes += n;
    return n;
}

bool HttpClient::GetJson(const std::string& url, boost::property_tree::ptree& tree,
                         const std::map<std::string, std::string>& headers)
{
    Get(url, headers);
    if (!mResponseOk)
        return false;
    std::ostringstream received;
    while (HasBytesToRead())
        ReadChunk(received);
    if (mResult == Complete)
    {
        try
        {
            std::istringstream input(received.str());
            boost::property_tree::read_json(input, tree);
            return true;
        }
        catch (const boost::property_tree::ptree_error& error)
        {
            QLOG_ERROR("web", "Invalid json format Response: ", error.what());
        }
        catch (...)
        {
            QLOG_ERROR("web", "Fatal error reading json response.");
        }
        QLOG_DEBUG("web", "Received:\n", received.str());
        return false;
    }
    if (mResult == Interrupted)
        QLOG_ERROR("web", "Failed to get resources, connection interrupted.");
    else
        QLOG_ERROR("web", "Failed to get resources. Unknown error.");
    return false;
}

} // namespace Quorvel::UpdateManager
