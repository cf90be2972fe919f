/*
 * Turns an origin's URL text into the wide-character pieces WinHTTP wants, owns the WinHTTP
 * session handle, and words error codes for messages. ParseOriginUrl fills an OriginUrl, and
 * HostAndPort turns its host back into UTF-8 for display. HttpSession::Handle returns null until
 * Open has succeeded.
 */
#include "http_origin.h"

#include <vector>

namespace httpengine {

namespace {

std::wstring Widen(const std::string &s)
{
    // MultiByteToWideChar fails for a length of 0, so empty text is answered here. The first call
    // below only measures and the second fills: the two UTF-8 bytes of an accented letter give n =
    // 1.
    if (s.empty())
        return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(n > 0 ? n : 0, L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &out[0], n);
    return out;
}

std::string Narrow(const std::wstring &s)
{
    if (s.empty())
        return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n : 0, '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &out[0], n, nullptr, nullptr);
    return out;
}

}  // namespace

bool ParseOriginUrl(const std::string &url, OriginUrl &out, std::string *error)
{
    const std::wstring wide = Widen(url);
    URL_COMPONENTS parts;
    ZeroMemory(&parts, sizeof parts);
    parts.dwStructSize = sizeof parts;
    // A null pointer with a length of -1 asks WinHttpCrackUrl to point into wide instead of
    // copying. The pieces are therefore not null-terminated and must be copied by length while
    // wide lives.
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    if (wide.empty() || !WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts) ||
        (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) ||
        parts.dwHostNameLength == 0) {
        if (error)
            *error = "\"" + url + "\" is not an http:// or https:// URL";
        return false;
    }
    out.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    out.port = parts.nPort;
    out.path.assign(parts.lpszUrlPath ? parts.lpszUrlPath : L"", parts.dwUrlPathLength);
    // The default has to come before the query is appended, or a URL with an empty path would lose
    // its leading slash. A path of /a.bin with ?k=1 becomes /a.bin?k=1.
    if (out.path.empty())
        out.path = L"/";
    if (parts.lpszExtraInfo)
        out.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    out.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    out.text = url;
    return true;
}

std::string HostAndPort(const OriginUrl &url)
{
    return Narrow(url.host) + ":" + std::to_string(url.port);
}

HttpSession::~HttpSession()
{
    if (session_)
        WinHttpCloseHandle(session_);
}

bool HttpSession::Open(std::string *error)
{
    // Call Open once per object, since the destructor closes just the handle held in session_.
    session_ = WinHttpOpen(L"quillon-http-engine/1", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                           WINHTTP_NO_PROXY_BYPASS, 0);
    if (session_ == nullptr) {
        if (error)
            *error = "WinHttpOpen failed: " + ErrorText(GetLastError());
        return false;
    }
    // Resolve, connect, send, receive: a stalled origin ends a request
    // within seconds, and the engine asks again.
    WinHttpSetTimeouts(session_, 5000, 5000, 10000, 15000);
    return true;
}

std::string ErrorText(DWORD code)
{
    switch (code) {
    case ERROR_WINHTTP_CANNOT_CONNECT:
        return "cannot connect (error 12029)";
    case ERROR_WINHTTP_CONNECTION_ERROR:
        return "the connection was reset (error 12030)";
    case ERROR_WINHTTP_TIMEOUT:
        return "timed out (error 12002)";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
        return "the host name was not resolved (error 12007)";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
        return "invalid server response (error 12152)";
    // A code without wording still shows its number: 5 gives "error 5".
    default:
        return "error " + std::to_string(code);
    }
}

}  // namespace httpengine
