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
#include "support/LoopbackListeners.h"
#include "tests/net/HttpPeer.h"
#include "tests/net/NetTestSupport.h"
#include "tests/net/TlsPeers.h"

namespace {

using kwtest::HttpPeer;
using kwtest::HttpProxyPeer;
using kwtest::HttpScript;
using kwtest::Json;

using kwtest::ExpectForwarded;
using kwtest::ExpectNoSocksCredentials;
using kwtest::ExpectTunnelToTheSecondOrigin;
using kwtest::ExpectTwoTunnels;
using kwtest::OkAnswer;
using kwtest::RedirectAnswer;
using kwtest::RequestLine;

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
                         .Answer(RedirectAnswer("https://localhost:{PORT1}/there"), true, 0)
                         .Answer(OkAnswer("there"), true, 1));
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

    ExpectTwoTunnels(proxy, origins, "HTTP/1.1");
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
            script.Answer(RedirectAnswer("https://localhost:{PORT1}/secure"), true, 0)
                .Answer(OkAnswer("secure"), true, 1);
        else
            script.Answer(OkAnswer("plain"), true, 0);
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
        ExpectForwarded(read[0], origins, "HTTP/1.1");
        if (tls) ExpectTunnelToTheSecondOrigin(read[1], origins, "HTTP/1.1");
    }
}

// A SOCKS 5 proxy's user and password go in the SOCKS exchange (microsocks demands them); the
// HTTP request behind it carries neither, and no proxy line.
TEST(IdHTTPProxyParties, SocksCredentialsStayInTheSocksExchange) {
    kwtest::MicroSocks microsocks("kwuser", "kw-socks-secret");
    KW_REQUIRE_PEER(microsocks.Available(), microsocks.Reason());
    HttpPeer origin(HttpScript().Answer(OkAnswer("via socks")));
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
    ExpectNoSocksCredentials(request);
}

// An IPv6 literal is one host, with or without a port, in the caller's URL and in a Location:
// through the proxy on 127.0.0.1 the client connects to the proxy by the proxy's own address
// (an IPv4 one) and writes the absolute form with the brackets; directly it reaches ::1 itself.
// Either way the server on ::1 reads the Host line with the brackets.
TEST(IdHTTPIpv6Literal, IsOneHostDirectlyAndThroughAProxy) {
    KW_REQUIRE_LOOPBACK_IPV6();
    kwtest::ExpectIpv6LiteralsAreOneHost("HTTP/1.1", [](const std::string& url, int proxyPort) {
        TIdHTTP http;
        if (proxyPort != 0) {
            http.ProxyParams().SetProxyServer("127.0.0.1");
            http.ProxyParams().SetProxyPort(proxyPort);
        }
        http.HandleRedirects = true;
        http.SetReadTimeout(60000);
        rtl::MemoryStream body;
        http.Get(url, body);
        return body.Data();
    });
}

}  // namespace
