#pragma once
// A real nginx on 127.0.0.1 for the HTTP tests and benchmark, run from a
// Windows program under Wine: its own configuration, pid file, error log and
// temporary paths in a directory of its own, a free port, "daemon off" so
// that it is the process started. Wine gives no handle of a Unix process, so
// the server is stopped with "nginx -s stop", and every start and stop waits
// (with a limit) for the state it brings: the port answering, or the pid file
// gone and the port closed.
//
// nginx is found at $QUILLON_NGINX (a Unix path) or /usr/sbin/nginx;
// scripts/setup.sh installs it (Debian's nginx-light).
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <string>

namespace testhost {

class NginxServer {
public:
    struct Settings {
        std::string limitRate;     // nginx's limit_rate per connection ("256k"); empty: none
        bool ignoreRange = false;  // max_ranges 0: every Range request gets 200 and the whole file
    };

    NginxServer() = default;
    NginxServer(const NginxServer &) = delete;
    NginxServer &operator=(const NginxServer &) = delete;
    ~NginxServer() { Stop(30000); }

    // Writes the configuration under dir (a Windows path of an existing
    // directory; the files to serve go to WwwDir()). false with a reason.
    bool Configure(const std::string &dir, const Settings &settings, std::string *error)
    {
        if (!FindNginx(nginx_, error))
            return false;
        dir_ = dir;
        if (!UnixPath(dir, unixDir_)) {
            *error = "cannot find the Unix path of " + dir + " (wine_get_unix_file_name)";
            return false;
        }
        if (!unixDir_.empty() && unixDir_.back() != '/')
            unixDir_ += '/';
        CreateDirectoryA(WwwDir().c_str(), nullptr);
        CreateDirectoryA((dir + "\\logs").c_str(), nullptr);
        int socketError = 0;
        port_ = FreePort(socketError);
        if (port_ == 0) {
            *error = "no free port on 127.0.0.1 (Winsock error " + std::to_string(socketError) + ")";
            return false;
        }
        std::string conf = "daemon off;\nworker_processes 1;\n";
        conf += "pid " + unixDir_ + "nginx.pid;\n";
        conf += "error_log " + unixDir_ + "logs/error.log;\n";
        conf += "events { worker_connections 64; }\nhttp {\n  access_log off;\n";
        for (const char *t : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
            conf += std::string("  ") + t + "_temp_path " + unixDir_ + "tmp_" + t + ";\n";
        conf += "  default_type application/octet-stream;\n  server {\n";
        conf += "    listen 127.0.0.1:" + std::to_string(port_) + ";\n";
        conf += "    root " + unixDir_ + "www;\n";
        if (settings.ignoreRange)
            conf += "    max_ranges 0;\n";
        if (!settings.limitRate.empty())
            conf += "    limit_rate " + settings.limitRate + ";\n";
        conf += "  }\n}\n";
        if (!WriteText(dir + "\\nginx.conf", conf)) {
            *error = "cannot write " + dir + "\\nginx.conf";
            return false;
        }
        return true;
    }

    std::string WwwDir() const { return dir_ + "\\www"; }
    unsigned Port() const { return port_; }
    std::string Url(const std::string &name) const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + "/" + name;
    }

    // Starts nginx and waits until its port answers.
    bool Start(DWORD limitMs, std::string *error)
    {
        if (!Spawn(""))
            return Say(error, "cannot start " + nginx_ + " (error " + std::to_string(GetLastError()) + ")");
        running_ = true;
        const DWORD start = GetTickCount();
        while (!PortAnswers()) {
            if (GetTickCount() - start > limitMs)
                return Say(error, "nginx did not answer on port " + std::to_string(port_) + " within " +
                                      std::to_string(limitMs) + " ms (see " + dir_ + "\\logs\\error.log)");
            WaitABit();
        }
        return true;
    }

    // Stops nginx and waits until it has gone (pid file removed, port closed).
    bool Stop(DWORD limitMs, std::string *error = nullptr)
    {
        if (!running_)
            return true;
        running_ = false;
        if (!Spawn(" -s stop"))
            return Say(error, "cannot run nginx -s stop");
        const DWORD start = GetTickCount();
        while (GetFileAttributesA((dir_ + "\\nginx.pid").c_str()) != INVALID_FILE_ATTRIBUTES || PortAnswers()) {
            if (GetTickCount() - start > limitMs)
                return Say(error, "nginx did not stop within " + std::to_string(limitMs) + " ms");
            WaitABit();
        }
        return true;
    }

    static bool WriteText(const std::string &path, const std::string &text)
    {
        HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (f == INVALID_HANDLE_VALUE)
            return false;
        DWORD n = 0;
        const BOOL ok = WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
        CloseHandle(f);
        return ok && n == text.size();
    }

private:
    static bool Say(std::string *error, const std::string &why)
    {
        if (error)
            *error = why;
        return false;
    }

    static bool FindNginx(std::string &windowsPath, std::string *error)
    {
        char configured[1024];
        const DWORD n = GetEnvironmentVariableA("QUILLON_NGINX", configured, sizeof configured);
        std::string unix = n > 0 && n < sizeof configured ? std::string(configured, n) : "/usr/sbin/nginx";
        windowsPath = "Z:" + unix;
        for (char &c : windowsPath)
            if (c == '/')
                c = '\\';
        if (GetFileAttributesA(windowsPath.c_str()) == INVALID_FILE_ATTRIBUTES)
            return Say(error, "nginx is not installed at " + unix +
                                  ": run scripts/setup.sh (it installs nginx-light) or set QUILLON_NGINX");
        return true;
    }

    // The Unix path of a Windows path, as Wine maps it.
    static bool UnixPath(const std::string &windowsPath, std::string &out)
    {
        typedef char *(__cdecl * UnixName)(const WCHAR *);
        UnixName toUnix = reinterpret_cast<UnixName>(
            reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
        if (toUnix == nullptr)
            return false;
        WCHAR wide[MAX_PATH];
        if (!MultiByteToWideChar(CP_ACP, 0, windowsPath.c_str(), -1, wide, MAX_PATH))
            return false;
        char *unix = toUnix(wide);
        if (unix == nullptr)
            return false;
        out = unix;
        HeapFree(GetProcessHeap(), 0, unix);
        return true;
    }

    // A port of 127.0.0.1 that nothing listens on: the system's choice (bind
    // to port 0). socketError: the Winsock error when there is none.
    static unsigned FreePort(int &socketError)
    {
        WSADATA wsa;
        if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
            socketError = WSAGetLastError();
            return 0;
        }
        return BindsTo(0, socketError);
    }

    // Binds a socket to port (0: any) of 127.0.0.1 and lets it go again: the
    // port it got, or 0 with socketError set.
    static unsigned BindsTo(unsigned port, int &socketError)
    {
        SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (s == INVALID_SOCKET) {
            socketError = WSAGetLastError();
            return 0;
        }
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<u_short>(port));
        int len = sizeof a;
        unsigned got = 0;
        if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
            getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) == 0)
            got = ntohs(a.sin_port);
        else
            socketError = WSAGetLastError();
        closesocket(s);
        return got;
    }

    bool PortAnswers() const
    {
        SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (s == INVALID_SOCKET)
            return false;
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<u_short>(port_));
        const bool ok = connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        closesocket(s);
        return ok;
    }

    // Between two looks at the server's state.
    static void WaitABit() { Sleep(50); }

    bool Spawn(const std::string &extra)
    {
        std::string command = nginx_ + " -c " + unixDir_ + "nginx.conf -p " + unixDir_ + extra;
        STARTUPINFOA si = {};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi = {};
        if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
            return false;
        // A Unix process comes with no handles to close.
        if (pi.hThread)
            CloseHandle(pi.hThread);
        if (pi.hProcess)
            CloseHandle(pi.hProcess);
        return true;
    }

    std::string nginx_, dir_, unixDir_;
    unsigned port_ = 0;
    bool running_ = false;
};

}  // namespace testhost
