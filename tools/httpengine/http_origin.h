#pragma once
// Where a content's media lives: an http:// or https:// URL taken apart for
// WinHTTP, and a session of the system's HTTP client shared by every
// connection to it.
#include <windows.h>
#include <winhttp.h>

#include <string>

namespace httpengine {

struct OriginUrl {
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring path;  // with the query, if any
    bool secure = false;
    std::string text;  // the URL as given
};

// false with a reason when url is not an absolute http or https URL.
bool ParseOriginUrl(const std::string &url, OriginUrl &out, std::string *error);

// "host:port", for progress lines.
std::string HostAndPort(const OriginUrl &url);

// A WinHTTP session (no proxy: origins are reached directly). Closed with the object.
class HttpSession {
public:
    HttpSession() = default;
    HttpSession(const HttpSession &) = delete;
    HttpSession &operator=(const HttpSession &) = delete;
    ~HttpSession();
    bool Open(std::string *error);
    HINTERNET Handle() const { return session_; }

private:
    HINTERNET session_ = nullptr;
};

// The text of a WinHTTP or system error code.
std::string ErrorText(DWORD code);

}  // namespace httpengine
