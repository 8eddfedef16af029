// What each party reads when the HTTP client goes through a proxy: a scripted proxy that
// demands a password and logs every request head it reads (tests/peers/http_proxy.py), and
// scripted origin servers, plain and TLS, that record every request's exact bytes. The proxy's
// password goes to the proxy alone: on the CONNECT of a tunnel and on requests in absolute form
// to it; never inside a tunnel, whether the origin is the caller's or a redirect's. The
// origin's credentials go to the origin alone. A SOCKS proxy's password stays in the SOCKS
// exchange.
#include <gtest/gtest.h>

#include <string>

#include "net/IdHTTP.h"
#include "net/IdSSLOpenSSL.h"
#include "net/IdSocks.h"
#include "rtl/Stream.h"
#include "rtl/Text.h"
#include "support/HttpProxyPeer.h"
#include "tests/net/HttpPeer.h"
#include "tests/net/NetTestSupport.h"
#include "tests/net/TlsPeers.h"

namespace {

using kwtest::HttpPeer;
using kwtest::HttpProxyPeer;
using kwtest::HttpScript;
using kwtest::Json;

const std::string kProxyCredentials = "Basic cHU6cHA=";                   // pu:pp
const std::string kOriginCredentials = "Basic a3c6b3JpZ2luLXNlY3JldA==";  // kw:origin-secret

std::string Ok(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string Redirect(const std::string& location) {
    return "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n";
}

std::string RequestLine(const std::string& request) {
    return request.substr(0, request.find("\r\n"));
}

bool Holds(const std::string& request, const std::string& field) {
    return rtl::UpperCase(request).find("\r\n" + rtl::UpperCase(field) + ":") != std::string::npos;
}

// The client with the proxy's settings and the origin's Basic credentials.
void ThroughTheProxy(TIdHTTP& http, int proxyPort) {
    http.ProxyParams().SetProxyServer("127.0.0.1");
    http.ProxyParams().SetProxyPort(proxyPort);
    http.ProxyParams().BasicAuthentication = true;
    http.ProxyParams().ProxyUsername = "pu";
    http.ProxyParams().ProxyPassword = "pp";
    http.GetRequest().BasicAuthentication = true;
    http.GetRequest().Username = "kw";
    http.GetRequest().Password = "origin-secret";
    http.HandleRedirects = true;
    http.SetReadTimeout(60000);
}

// https:// through the proxy, then a redirect to another origin through it: each tunnel's
// CONNECT carries the proxy's password and nothing of the origin's; inside the tunnels the
// origins read no proxy credentials, and only the caller's origin reads its own.
TEST(IdHTTPProxyParties, HttpsThroughTheProxyTheOriginsNeverReadTheProxysPassword) {
    kwtest::TestCertificates certs;
    KW_REQUIRE_PEER(certs.Available(), "openssl (certificates)");
    HttpProxyPeer proxy("pu", "pp");
    KW_REQUIRE_PEER(proxy.Available(), proxy.Reason());
    HttpPeer origins(HttpScript()
                         .Tls(0, certs.Path("server.pem"), certs.Path("server.key"))
                         .Tls(1, certs.Path("server.pem"), certs.Path("server.key"))
                         .Answer(Redirect("https://localhost:{PORT1}/there"), true, 0)
                         .Answer(Ok("there"), true, 1));
    KW_REQUIRE_HTTP_PEER(origins);
    TIdSSLIOHandlerSocketOpenSSL io;
    io.SSLOptions().RootCertFile = certs.Path("ca.pem");
    TIdHTTP http;
    http.SetIOHandler(&io);
    ThroughTheProxy(http, proxy.Port());
    rtl::MemoryStream body;
    http.Get("https://localhost:" + std::to_string(origins.Port(0)) + "/here", body);
    EXPECT_EQ(body.Data(), "there");
    ASSERT_TRUE(origins.Finished()) << origins.Errors();

    const std::vector<Json> read = proxy.WaitRequests(2);
    ASSERT_EQ(read.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(read[i]["method"].str(), "CONNECT");
        EXPECT_EQ(read[i]["target"].str(), "localhost:" + std::to_string(origins.Port(int(i))));
        EXPECT_EQ(read[i]["proxy_authorization"].str(), kProxyCredentials);
        EXPECT_EQ(read[i]["action"].str(), "tunnel");
        EXPECT_FALSE(Holds(read[i]["head"].str(), "Authorization")) << read[i]["head"].str();
    }
    const std::string first = origins.Request(0), second = origins.Request(1);
    EXPECT_EQ(RequestLine(first), "GET /here HTTP/1.1");
    EXPECT_EQ(RequestLine(second), "GET /there HTTP/1.1");
    for (const std::string& request : {first, second}) {
        EXPECT_FALSE(Holds(request, "Proxy-Authorization")) << request;
        EXPECT_EQ(request.find("cHU6cHA="), std::string::npos) << request;
    }
    EXPECT_NE(first.find("\r\nAuthorization: " + kOriginCredentials + "\r\n"), std::string::npos) << first;
    EXPECT_FALSE(Holds(second, "Authorization")) << second;  // another origin
}

// Plain http:// through the proxy: the request goes to the proxy in absolute form, its target
// written as a valid one, and carries the proxy's password to the proxy (which takes it off
// before forwarding, as a proxy does). A redirect from there to https:// goes through a tunnel
// whose CONNECT carries it, and the origin behind the tunnel never reads it. Without a TLS
// handler the plain request goes the same way.
TEST(IdHTTPProxyParties, PlainHttpThroughTheProxyCarriesTheProxysPasswordToTheProxy) {
    kwtest::TestCertificates certs;
    KW_REQUIRE_PEER(certs.Available(), "openssl (certificates)");
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "OpenSSL handler" : "no TLS handler");
        HttpProxyPeer proxy("pu", "pp");
        KW_REQUIRE_PEER(proxy.Available(), proxy.Reason());
        HttpScript script;
        script.Tls(1, certs.Path("server.pem"), certs.Path("server.key"));
        if (tls)
            script.Answer(Redirect("https://localhost:{PORT1}/secure"), true, 0)
                .Answer(Ok("secure"), true, 1);
        else
            script.Answer(Ok("plain"), true, 0);
        HttpPeer origins(script);
        KW_REQUIRE_HTTP_PEER(origins);
        TIdSSLIOHandlerSocketOpenSSL io;
        io.SSLOptions().RootCertFile = certs.Path("ca.pem");
        TIdHTTP http;
        if (tls) http.SetIOHandler(&io);
        ThroughTheProxy(http, proxy.Port());
        rtl::MemoryStream body;
        http.Get(origins.Url("/plain x?q=\"1\"#frag"), body);
        EXPECT_EQ(body.Data(), tls ? "secure" : "plain");
        ASSERT_TRUE(origins.Finished()) << origins.Errors();

        const std::vector<Json> read = proxy.WaitRequests(tls ? 2 : 1);
        ASSERT_EQ(read.size(), tls ? 2u : 1u);
        EXPECT_EQ(RequestLine(read[0]["head"].str()),
                  "GET " + origins.Url("/plain%20x?q=%221%22") + " HTTP/1.1");
        EXPECT_EQ(read[0]["proxy_authorization"].str(), kProxyCredentials);
        EXPECT_EQ(read[0]["action"].str(), "forward");
        // The origin's credentials travel in the request the proxy forwards to it.
        EXPECT_NE(read[0]["head"].str().find("\r\nAuthorization: " + kOriginCredentials + "\r\n"),
                  std::string::npos);
        EXPECT_EQ(RequestLine(origins.Request(0)), "GET /plain%20x?q=%221%22 HTTP/1.1");
        if (!tls) continue;
        EXPECT_EQ(read[1]["method"].str(), "CONNECT");
        EXPECT_EQ(read[1]["target"].str(), "localhost:" + std::to_string(origins.Port(1)));
        EXPECT_EQ(read[1]["proxy_authorization"].str(), kProxyCredentials);
        const std::string inside = origins.Request(1);
        EXPECT_EQ(RequestLine(inside), "GET /secure HTTP/1.1");
        EXPECT_FALSE(Holds(inside, "Proxy-Authorization")) << inside;
        EXPECT_FALSE(Holds(inside, "Authorization")) << inside;  // another origin
    }
}

// A SOCKS 5 proxy's user and password go in the SOCKS exchange (microsocks demands them); the
// HTTP request behind it carries neither, and no proxy line.
TEST(IdHTTPProxyParties, SocksCredentialsStayInTheSocksExchange) {
    kwtest::MicroSocks microsocks("kwuser", "kw-socks-secret");
    KW_REQUIRE_PEER(microsocks.Available(), microsocks.Reason());
    HttpPeer origin(HttpScript().Answer(Ok("via socks")));
    KW_REQUIRE_HTTP_PEER(origin);
    TIdIOHandlerStack io;
    TIdSocksInfo& socks = kwtest::SocksOf(io, svSocks5, microsocks.Port());
    socks.Authentication = saUsernamePassword;
    socks.Username = "kwuser";
    socks.Password = "kw-socks-secret";
    TIdHTTP http;
    http.SetIOHandler(&io);
    rtl::MemoryStream body;
    http.Get(origin.Url("/s"), body);
    EXPECT_EQ(body.Data(), "via socks");
    ASSERT_TRUE(origin.Finished()) << origin.Errors();
    const std::string request = origin.Request(0);
    EXPECT_EQ(RequestLine(request), "GET /s HTTP/1.1");
    EXPECT_EQ(request.find("kwuser"), std::string::npos) << request;
    EXPECT_EQ(request.find("kw-socks-secret"), std::string::npos) << request;
    EXPECT_FALSE(Holds(request, "Proxy-Authorization")) << request;
}

}  // namespace
