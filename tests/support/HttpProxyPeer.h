// tests/support/HttpProxyPeer.h: the scripted HTTP proxy (tests/peers/http_proxy.py) as a
// fixture: a proxy that logs every request head it reads, demands Basic credentials when the
// test names them, opens CONNECT tunnels and forwards requests in absolute form (without its
// own credential lines, as a proxy must), and resolves the names the test gives it.
//
//     kwtest::HttpProxyPeer proxy("pu", "pp", {{"a.example.test", "127.0.0.1"}});
//     KW_REQUIRE_PEER(proxy.Available(), proxy.Reason());
//     ... proxy.Port() ...
//     for (const kwtest::Json& r : proxy.WaitRequests(2)) ... r["method"], r["proxy_authorization"]
//
// Below it, what the tests of each HTTP client through the proxy check alike: the credentials
// they set (the proxy's "pu"/"pp", the origin's "kw"/"origin-secret") and what the proxy and
// the scripted origins (tests/net/HttpPeer.h) read.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rtl/Text.h"
#include "support/PythonScriptPeer.h"
#include "tests/net/HttpPeer.h"

namespace kwtest {

class HttpProxyPeer : public PythonScriptPeer {
public:
    // An empty user: no credentials demanded. ports: an authority ("[::1]:80") the proxy
    // reaches at another port of the same address.
    HttpProxyPeer(const std::string& user, const std::string& password,
                  const std::map<std::string, std::string>& hosts = {},
                  const std::map<std::string, int>& ports = {})
        : PythonScriptPeer("http_proxy.py", ScriptOf(user, password, hosts, ports)) {}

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
                                const std::map<std::string, std::string>& hosts,
                                const std::map<std::string, int>& ports) {
        std::string json = "{";
        if (!user.empty()) json += "\"user\": " + Quote(user) + ", \"password\": " + Quote(password) + ", ";
        json += "\"hosts\": {";
        bool first = true;
        for (const auto& [name, address] : hosts) {
            json += (first ? "" : ", ") + Quote(name) + ": " + Quote(address);
            first = false;
        }
        json += "}, \"ports\": {";
        first = true;
        for (const auto& [authority, port] : ports) {
            json += (first ? "" : ", ") + Quote(authority) + ": " + std::to_string(port);
            first = false;
        }
        return json + "}}";
    }
};

inline const std::string kProxyCredentials = "Basic cHU6cHA=";                   // pu:pp
inline const std::string kOriginCredentials = "Basic a3c6b3JpZ2luLXNlY3JldA==";  // kw:origin-secret

inline std::string OkAnswer(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

inline std::string RedirectAnswer(const std::string& location) {
    return "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n";
}

inline std::string RequestLine(const std::string& request) {
    return request.substr(0, request.find("\r\n"));
}

// Whether a request's head holds a field of that name (any case).
inline bool HoldsField(const std::string& request, const std::string& field) {
    return rtl::UpperCase(request).find("\r\n" + rtl::UpperCase(field) + ":") != std::string::npos;
}

// https:// through the proxy to origin 0's "/here", redirected to origin 1's "/there": each
// tunnel's CONNECT carried the proxy's password and nothing of the origin's; inside the
// tunnels the origins read no proxy credentials, and only the caller's origin read its own.
inline void ExpectTwoTunnels(HttpProxyPeer& proxy, HttpPeer& origins, const std::string& version) {
    const std::vector<Json> read = proxy.WaitRequests(2);
    ASSERT_EQ(read.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(read[i]["method"].str(), "CONNECT");
        EXPECT_EQ(read[i]["target"].str(), "localhost:" + std::to_string(origins.Port(int(i))));
        EXPECT_EQ(read[i]["proxy_authorization"].str(), kProxyCredentials);
        EXPECT_EQ(read[i]["action"].str(), "tunnel");
        EXPECT_FALSE(HoldsField(read[i]["head"].str(), "Authorization")) << read[i]["head"].str();
    }
    const std::string first = origins.Request(0), second = origins.Request(1);
    EXPECT_EQ(RequestLine(first), "GET /here " + version);
    EXPECT_EQ(RequestLine(second), "GET /there " + version);
    for (const std::string& request : {first, second}) {
        EXPECT_FALSE(HoldsField(request, "Proxy-Authorization")) << request;
        EXPECT_EQ(request.find("cHU6cHA="), std::string::npos) << request;
    }
    EXPECT_NE(first.find("\r\nAuthorization: " + kOriginCredentials + "\r\n"), std::string::npos) << first;
    EXPECT_FALSE(HoldsField(second, "Authorization")) << second;  // another origin
}

// Plain http:// to origin 0's "/plain x?q="1"#frag" through the proxy: the proxy read the
// request in absolute form, its target written as a valid one, with the proxy's password and
// the origin's credentials, and forwarded it to the origin.
inline void ExpectForwarded(const Json& read, HttpPeer& origins, const std::string& version) {
    EXPECT_EQ(RequestLine(read["head"].str()), "GET " + origins.Url("/plain%20x?q=%221%22") + " " + version);
    EXPECT_EQ(read["proxy_authorization"].str(), kProxyCredentials);
    EXPECT_EQ(read["action"].str(), "forward");
    EXPECT_NE(read["head"].str().find("\r\nAuthorization: " + kOriginCredentials + "\r\n"), std::string::npos);
    EXPECT_EQ(RequestLine(origins.Request(0)), "GET /plain%20x?q=%221%22 " + version);
}

// Then a redirect to origin 1's "https://localhost/secure": its tunnel's CONNECT carried the
// proxy's password, and the origin behind it read neither the proxy's nor the first origin's
// credentials.
inline void ExpectTunnelToTheSecondOrigin(const Json& read, HttpPeer& origins, const std::string& version) {
    EXPECT_EQ(read["method"].str(), "CONNECT");
    EXPECT_EQ(read["target"].str(), "localhost:" + std::to_string(origins.Port(1)));
    EXPECT_EQ(read["proxy_authorization"].str(), kProxyCredentials);
    const std::string inside = origins.Request(1);
    EXPECT_EQ(RequestLine(inside), "GET /secure " + version);
    EXPECT_FALSE(HoldsField(inside, "Proxy-Authorization")) << inside;
    EXPECT_FALSE(HoldsField(inside, "Authorization")) << inside;  // another origin
}

// A request sent through a SOCKS proxy whose user is "kwuser" and password "kw-socks-secret":
// it carries neither, and no proxy line.
inline void ExpectNoSocksCredentials(const std::string& request) {
    EXPECT_EQ(request.find("kwuser"), std::string::npos) << request;
    EXPECT_EQ(request.find("kw-socks-secret"), std::string::npos) << request;
    EXPECT_FALSE(HoldsField(request, "Proxy-Authorization")) << request;
}

// An IPv6 literal is one host (RFC 3986 section 3.2.2), with or without a port, in the
// caller's URL and in a Location: each HTTP client's table of what the proxy on 127.0.0.1 and
// a server on ::1 read. The proxy reaches "[::1]:80" at the server's port.
struct Ipv6LiteralCase {
    const char* name;
    bool viaProxy;
    HttpScript script;  // listener 0 on ::1 unless the case says otherwise
    std::string url;    // "{PORT0}", "{PORT1}": the server's listeners
    // The request lines the proxy reads (without the version).
    std::vector<std::string> proxyReads;
    // The request lines (without the version) and Host fields the server reads, the first
    // ipv4Reads of them on 127.0.0.1.
    std::vector<std::pair<std::string, std::string>> serverReads;
    size_t ipv4Reads = 0;
};

inline std::vector<Ipv6LiteralCase> Ipv6LiteralCases() {
    return {
        {"through the proxy, with a port",
         true,
         HttpScript().Ipv6(0).Answer(OkAnswer("six")),
         "http://[::1]:{PORT0}/a",
         {"GET http://[::1]:{PORT0}/a"},
         {{"GET /a", "[::1]:{PORT0}"}}},
        {"through the proxy, without a port",
         true,
         HttpScript().Ipv6(0).Answer(OkAnswer("six")),
         "http://[::1]/a",
         {"GET http://[::1]/a"},
         {{"GET /a", "[::1]"}}},
        {"through the proxy, a Location naming [::1]",
         true,
         HttpScript()
             .Ipv6(1)
             .Answer(RedirectAnswer("http://[::1]:{PORT1}/b"), true, 0)
             .Answer(OkAnswer("six"), true, 1),
         "http://127.0.0.1:{PORT0}/x",
         {"GET http://127.0.0.1:{PORT0}/x", "GET http://[::1]:{PORT1}/b"},
         {{"GET /x", "127.0.0.1:{PORT0}"}, {"GET /b", "[::1]:{PORT1}"}},
         1},
        {"through the proxy, a relative Location from [::1]",
         true,
         HttpScript().Ipv6(0).Answer(RedirectAnswer("/b?c=d")).Answer(OkAnswer("six")),
         "http://[::1]:{PORT0}/a",
         {"GET http://[::1]:{PORT0}/a", "GET http://[::1]:{PORT0}/b?c=d"},
         {{"GET /a", "[::1]:{PORT0}"}, {"GET /b?c=d", "[::1]:{PORT0}"}}},
        {"directly, with a port",
         false,
         HttpScript().Ipv6(0).Answer(OkAnswer("six")),
         "http://[::1]:{PORT0}/a",
         {},
         {{"GET /a", "[::1]:{PORT0}"}}},
        {"directly, a Location naming [::1]",
         false,
         HttpScript()
             .Ipv6(1)
             .Answer(RedirectAnswer("http://[::1]:{PORT1}/b"), true, 0)
             .Answer(OkAnswer("six"), true, 1),
         "http://127.0.0.1:{PORT0}/x",
         {},
         {{"GET /x", "127.0.0.1:{PORT0}"}, {"GET /b", "[::1]:{PORT1}"}},
         1},
    };
}

// A client's request for url, through the proxy at proxyPort on 127.0.0.1 (0: directly): the
// body it read; a failure raises.
using Ipv6Fetch = std::function<std::string(const std::string& url, int proxyPort)>;

// Runs the table. directError: empty when the client reaches ::1 itself; otherwise the text
// its requests there end in (a connection error), after the server read what came before.
inline void ExpectIpv6LiteralsAreOneHost(const std::string& version, const Ipv6Fetch& fetch,
                                         const std::string& directError = "") {
    for (const Ipv6LiteralCase& c : Ipv6LiteralCases()) {
        SCOPED_TRACE(c.name);
        HttpPeer server(c.script);
        KW_REQUIRE_HTTP_PEER(server);
        const auto ports = [&](std::string text) {
            for (int i = 0; i < 2; ++i) {
                const std::string mark = "{PORT" + std::to_string(i) + "}";
                if (text.find(mark) != std::string::npos)
                    text = rtl::StringReplace(text, mark, std::to_string(server.Port(i)));
            }
            return text;
        };
        std::unique_ptr<HttpProxyPeer> proxy;
        if (c.viaProxy) {
            proxy = std::make_unique<HttpProxyPeer>("", "", std::map<std::string, std::string>{},
                                                    std::map<std::string, int>{{"[::1]:80", server.Port(0)}});
            KW_REQUIRE_PEER(proxy->Available(), proxy->Reason());
        }
        size_t reads = c.serverReads.size();
        if (!c.viaProxy && !directError.empty()) {
            std::string message = "no error";
            try {
                fetch(ports(c.url), 0);
            } catch (const std::exception& e) {
                message = e.what();
            }
            EXPECT_EQ(message, directError);
            reads = c.ipv4Reads;
            EXPECT_EQ(server.Request(int(reads)), "");
        } else {
            std::string body;
            try {
                body = fetch(ports(c.url), c.viaProxy ? proxy->Port() : 0);
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
                continue;
            }
            EXPECT_EQ(body, "six");
            ASSERT_TRUE(server.Finished()) << server.Errors();
        }
        for (size_t i = 0; i < reads; ++i) {
            const std::string request = server.Request(int(i));
            EXPECT_EQ(RequestLine(request), ports(c.serverReads[i].first) + " " + version);
            EXPECT_NE(request.find("\r\nHost: " + ports(c.serverReads[i].second) + "\r\n"), std::string::npos)
                << request;
        }
        if (!proxy) continue;
        const std::vector<Json> read = proxy->WaitRequests(c.proxyReads.size());
        ASSERT_EQ(read.size(), c.proxyReads.size());
        for (size_t i = 0; i < read.size(); ++i) {
            EXPECT_EQ(RequestLine(read[i]["head"].str()), ports(c.proxyReads[i]) + " " + version);
            EXPECT_EQ(read[i]["action"].str(), "forward");
        }
    }
}

}  // namespace kwtest
