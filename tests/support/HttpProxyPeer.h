// tests/support/HttpProxyPeer.h: the scripted HTTP proxy (tests/peers/http_proxy.py) as a
// fixture: a proxy that logs every request head it reads, demands Basic credentials when the
// test names them, opens CONNECT tunnels and forwards requests in absolute form (without its
// own credential lines, as a proxy must), and resolves the names the test gives it.
//
//     kwtest::HttpProxyPeer proxy("pu", "pp", {{"a.example.test", "127.0.0.1"}});
//     KW_REQUIRE_PEER(proxy.Available(), proxy.Reason());
//     ... proxy.Port() ...
//     for (const kwtest::Json& r : proxy.WaitRequests(2)) ... r["method"], r["proxy_authorization"]
#pragma once

#include <map>
#include <string>

#include "support/PythonScriptPeer.h"

namespace kwtest {

class HttpProxyPeer : public PythonScriptPeer {
public:
    // An empty user: no credentials demanded.
    HttpProxyPeer(const std::string& user, const std::string& password,
                  const std::map<std::string, std::string>& hosts = {})
        : PythonScriptPeer("http_proxy.py", ScriptOf(user, password, hosts)) {}

private:
    // A JSON string of printable ASCII (names, addresses, test passwords).
    static std::string Quote(const std::string& text) {
        std::string out = "\"";
        for (const char c : text) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        return out + "\"";
    }
    static std::string ScriptOf(const std::string& user, const std::string& password,
                                const std::map<std::string, std::string>& hosts) {
        std::string json = "{";
        if (!user.empty()) json += "\"user\": " + Quote(user) + ", \"password\": " + Quote(password) + ", ";
        json += "\"hosts\": {";
        bool first = true;
        for (const auto& [name, address] : hosts) {
            json += (first ? "" : ", ") + Quote(name) + ": " + Quote(address);
            first = false;
        }
        return json + "}}";
    }
};

}  // namespace kwtest
