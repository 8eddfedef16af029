// tests/net/HttpPeer.h: the scripted HTTP server (tests/peers/http_peer.py) for one test.
//
// The peer listens on free ports of 127.0.0.1, answers each request of the script with canned
// bytes and records the exact requests it read (and forms decoded by Python's parse_qs). It
// runs in a temporary folder and is killed, if it still runs, when the object goes. A listener
// may speak TLS (HttpScript::Tls) with a certificate the test made, or listen on ::1 instead
// (HttpScript::Ipv6).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "tests/net/PeerProcess.h"
#include "tests/net/ScriptBuilder.h"

namespace kwtest {

class HttpScript {
public:
    // One exchange: read a request on a listener, send the response, close or keep open.
    HttpScript& Answer(std::string_view response, bool close = true, int listener = 0, bool fresh = true) {
        if (!json_.empty()) json_ += ",";
        json_ += "{\"listener\":" + std::to_string(listener) + ",\"response\":" + Script::Quote(response) +
                 ",\"close\":" + (close ? "true" : "false") + ",\"new\":" + (fresh ? "true" : "false") + "}";
        return *this;
    }
    // One exchange whose response is followed by a reset (SO_LINGER 0) instead of a close.
    HttpScript& AnswerAndReset(std::string_view response, int listener = 0) {
        Answer(response, true, listener);
        json_.insert(json_.size() - 1, ",\"reset\":true");
        return *this;
    }
    // Listener n speaks TLS with a PEM certificate (its chain) and key.
    HttpScript& Tls(int listener, const std::string& cert, const std::string& key) {
        if (!tls_.empty()) tls_ += ",";
        tls_ +=
            "\"" + std::to_string(listener) + "\":[" + Script::Quote(cert) + "," + Script::Quote(key) + "]";
        return *this;
    }
    // Listener n listens on ::1 instead of 127.0.0.1.
    HttpScript& Ipv6(int listener) {
        ipv6_ += (ipv6_.empty() ? "" : ",") + std::to_string(listener);
        return *this;
    }
    std::string Json() const {
        if (tls_.empty() && ipv6_.empty()) return "[" + json_ + "]";
        return "{\"tls\":{" + tls_ + "},\"ipv6\":[" + ipv6_ + "],\"exchanges\":[" + json_ + "]}";
    }

private:
    std::string json_;
    std::string tls_;
    std::string ipv6_;
};

class HttpPeer {
public:
    explicit HttpPeer(const HttpScript& script) {
        WriteFile(dir_ / "script.json", script.Json());
        const std::string program = std::string(KW_SOURCE_DIR) + "/tests/peers/http_peer.py";
        if (!process_.Start({"python3", program, dir_.path().string(), (dir_ / "script.json").string()},
                            (dir_ / "stderr").string())) {
            reason_ = "python3 could not be started";
            return;
        }
        if (!Eventually([&] { return std::filesystem::exists(dir_ / "ports") || Exited(); }, std::chrono::seconds(60)) ||
            !std::filesystem::exists(dir_ / "ports")) {
            reason_ = "the HTTP peer did not start: " + ReadFile(dir_ / "stderr");
            return;
        }
        const std::string text = ReadFile(dir_ / "ports");
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            ports_.push_back(std::stoi(text.substr(at, end - at)));
            at = end + 1;
        }
    }
    HttpPeer(const HttpPeer&) = delete;
    HttpPeer& operator=(const HttpPeer&) = delete;

    bool Available() const { return !ports_.empty(); }
    const std::string& Reason() const { return reason_; }
    int Port(int listener = 0) const { return ports_.at(size_t(listener)); }
    std::string Url(const std::string& path, int listener = 0) const {
        return "http://127.0.0.1:" + std::to_string(Port(listener)) + path;
    }

    // True when the peer played its whole script (waits, bounded, for it to end).
    bool Finished() {
        Eventually([&] { return Exited(); }, std::chrono::seconds(60));
        return Exited() && process_.ExitCode() == 0;
    }
    // The exact bytes of request n (from 0), empty when it never came.
    std::string Request(int n) {
        const auto p = dir_ / ("request-" + std::to_string(n));
        return std::filesystem::exists(p) ? ReadFile(p) : std::string();
    }
    // The form of request n as Python's parse_qs read it: "name TAB value" lines.
    std::string Form(int n) {
        const auto p = dir_ / ("form-" + std::to_string(n));
        return std::filesystem::exists(p) ? ReadFile(p) : std::string();
    }
    // How many requests the peer read (after it ended).
    int RequestCount() {
        Finished();
        const auto p = dir_ / "count";
        return std::filesystem::exists(p) ? std::stoi(ReadFile(p)) : -1;
    }
    std::string Errors() { return ReadFile(dir_ / "stderr"); }

private:
    bool Exited() { return process_.Exited(); }

    TempDir dir_;
    PeerProcess process_;
    std::vector<int> ports_;
    std::string reason_;
};

// What a 302's Location answering ".../dir/start" holds, and the target the next request line
// must carry: what a target may not hold percent-encoded (so that it decodes to the bytes the
// Location meant), what was already encoded sent as it was, the fragment never.
struct LocationTarget {
    const char* name;
    std::string location;  // "{PORT0}" is the peer's port
    std::string target;
};
inline std::vector<LocationTarget> LocationTargets() {
    return {
        {"spaces", "/final x HTTP/1.0", "/final%20x%20HTTP/1.0"},
        {"a quote", "/say\"hi\"", "/say%22hi%22"},
        {"UTF-8 bytes", "/caf\xC3\xA9/a\xC3\xA7\xC3\xA3o.txt", "/caf%C3%A9/a%C3%A7%C3%A3o.txt"},
        {"already encoded", "/a%20b/c%2Fd", "/a%20b/c%2Fd"},
        {"a bare ?", "/p?", "/p?"},
        {"a bare #", "/p#", "/p"},
        {"a query with a space and a fragment", "/q?x=a b&y=\xC3\xA7#part two", "/q?x=a%20b&y=%C3%A7"},
        {"a lone %", "/100%", "/100%25"},
        {"a relative path", "sub dir/f", "/dir/sub%20dir/f"},
        {"an absolute URL", "http://127.0.0.1:{PORT0}/abs x?y=\"z\"", "/abs%20x?y=%22z%22"},
    };
}

// The peer's script for one case: the 302, then the moved page.
inline HttpScript LocationScript(const LocationTarget& c) {
    return HttpScript()
        .Answer("HTTP/1.1 302 Found\r\nLocation: " + c.location + "\r\nContent-Length: 0\r\n\r\n")
        .Answer("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nmoved");
}

}  // namespace kwtest

#define KW_REQUIRE_HTTP_PEER(peer) KW_REQUIRE_PEER((peer).Available(), (peer).Reason())
