// What each party reads when TElHTTPSClient goes through an HTTP proxy: a scripted proxy that
// demands a password and logs every request head it reads (tests/peers/http_proxy.py), and
// scripted origin servers, plain and TLS (the test CA's localhost certificate), that record
// every request's exact bytes. The proxy's password goes to the proxy alone: on the CONNECT of
// a tunnel and on requests in absolute form to it; never inside a tunnel. The origin's
// credentials go to the caller's origin alone. A SOCKS proxy's password stays in the SOCKS
// exchange.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtl/Format.h"
#include "rtl/Text.h"
#include "support/HttpProxyPeer.h"
#include "support/LoopbackListeners.h"
#include "tests/net/HttpPeer.h"
#include "tests/tls/ClientTestSupport.h"
#include "tests/tls/ProxyTestSupport.h"
#include "tls/SBHTTPSClient.h"

using kwtest::Fetch;
using kwtest::HttpPeer;
using kwtest::HttpProxyPeer;
using kwtest::HttpScript;
using kwtest::Json;

namespace {

using kwtest::ExpectForwarded;
using kwtest::ExpectNoSocksCredentials;
using kwtest::ExpectTunnelToTheSecondOrigin;
using kwtest::ExpectTwoTunnels;
using kwtest::OkAnswer;
using kwtest::RedirectAnswer;
using kwtest::RequestLine;

// Both listeners can speak TLS with the localhost certificate (server-rsa: DNS:localhost).
HttpScript TlsListeners(std::initializer_list<int> listeners) {
    HttpScript script;
    for (const int n : listeners)
        script.Tls(n, kwtest::Cert("server-rsa-chain.pem"), kwtest::Cert("server-rsa.key"));
    return script;
}

void ThroughTheProxy(TElHTTPSClient& http, int proxyPort) {
    http.SetVersions(VersionBit(sbTLS12));
    http.UseHTTPProxy = true;
    http.HTTPProxyHost = "127.0.0.1";
    http.SetHTTPProxyPort(proxyPort);
    http.HTTPProxyUsername = "pu";
    http.HTTPProxyPassword = "pp";
    http.RequestParameters().Username = "kw";
    http.RequestParameters().Password = "origin-secret";
    http.SetSocketTimeout(60000);
}

// https:// through the proxy, then a redirect to another origin through it: each tunnel's
// CONNECT carries the proxy's password and nothing of the origin's; inside the tunnels the
// origins read no proxy credentials, and only the caller's origin reads its own.
TEST(HTTPSClientProxyParties, HttpsThroughTheProxyTheOriginsNeverReadTheProxysPassword) {
    ASSERT_TRUE(kwtest::TrustTestCA());
    HttpProxyPeer proxy("pu", "pp");
    KW_REQUIRE_PEER(proxy.Available(), proxy.Reason());
    HttpPeer origins(TlsListeners({0, 1})
                         .Answer(RedirectAnswer("https://localhost:{PORT1}/there"), true, 0)
                         .Answer(OkAnswer("there"), true, 1));
    KW_REQUIRE_HTTP_PEER(origins);
    TElHTTPSClient http;
    ThroughTheProxy(http, proxy.Port());
    int status = 0;
    EXPECT_EQ(Fetch(http, "https://localhost:" + std::to_string(origins.Port(0)) + "/here", &status),
              "there");
    EXPECT_EQ(status, 200);
    ASSERT_TRUE(origins.Finished()) << origins.Errors();

    ExpectTwoTunnels(proxy, origins, "HTTP/1.0");
}

// Plain http:// through the proxy: the request goes to the proxy in absolute form, its target
// written as a valid one, with the proxy's password; a redirect from there to https:// goes
// through a tunnel whose CONNECT carries it, and the origin behind the tunnel never reads it.
TEST(HTTPSClientProxyParties, PlainHttpThroughTheProxyCarriesTheProxysPasswordToTheProxy) {
    ASSERT_TRUE(kwtest::TrustTestCA());
    HttpProxyPeer proxy("pu", "pp");
    KW_REQUIRE_PEER(proxy.Available(), proxy.Reason());
    HttpPeer origins(TlsListeners({1})
                         .Answer(RedirectAnswer("https://localhost:{PORT1}/secure"), true, 0)
                         .Answer(OkAnswer("secure"), true, 1));
    KW_REQUIRE_HTTP_PEER(origins);
    TElHTTPSClient http;
    ThroughTheProxy(http, proxy.Port());
    int status = 0;
    EXPECT_EQ(Fetch(http, origins.Url("/plain x?q=\"1\"#frag"), &status), "secure");
    EXPECT_EQ(status, 200);
    ASSERT_TRUE(origins.Finished()) << origins.Errors();

    const std::vector<Json> read = proxy.WaitRequests(2);
    ASSERT_EQ(read.size(), 2u);
    ExpectForwarded(read[0], origins, "HTTP/1.0");
    ExpectTunnelToTheSecondOrigin(read[1], origins, "HTTP/1.0");
}

// A SOCKS 5 proxy's user and password go in the SOCKS exchange (microsocks demands them); the
// request behind it, plain or over TLS, carries neither, and no proxy line.
TEST(HTTPSClientProxyParties, SocksCredentialsStayInTheSocksExchange) {
    ASSERT_TRUE(kwtest::TrustTestCA());
    kwtest::MicroSocks microsocks("kwuser", "kw-socks-secret");
    KW_REQUIRE_PEER(microsocks.Available(), microsocks.Reason());
    HttpPeer origins(TlsListeners({1}).Answer(OkAnswer("plain"), true, 0).Answer(OkAnswer("tls"), true, 1));
    KW_REQUIRE_HTTP_PEER(origins);
    TElHTTPSClient http;
    http.SetVersions(VersionBit(sbTLS12));
    http.SetSocketTimeout(60000);
    kwtest::UseSocksUser(http, microsocks.Port(), "kwuser", "kw-socks-secret");
    EXPECT_EQ(Fetch(http, origins.Url("/s")), "plain");
    EXPECT_EQ(Fetch(http, "https://localhost:" + std::to_string(origins.Port(1)) + "/t"), "tls");
    ASSERT_TRUE(origins.Finished()) << origins.Errors();
    for (int i = 0; i < 2; ++i) {
        const std::string request = origins.Request(i);
        EXPECT_EQ(RequestLine(request), i == 0 ? "GET /s HTTP/1.0" : "GET /t HTTP/1.0");
        ExpectNoSocksCredentials(request);
    }
}

// An IPv6 literal is one host, with or without a port, in the caller's URL and in a Location
// (an absolute one, or a relative one resolved against the literal): through the proxy on
// 127.0.0.1 the absolute form carries it in brackets, and the server on ::1 reads the Host
// line with them. The client's own socket speaks IPv4 only: directly, a request for the
// literal ends in its connection error, never in an error reading the URL.
TEST(HTTPSClientIpv6Literal, IsOneHostThroughAProxyAndAConnectionErrorDirectly) {
    KW_REQUIRE_LOOPBACK_IPV6();
    const auto fetch = [](const std::string& url, int proxyPort) {
        TElHTTPSClient http;
        if (proxyPort != 0) {
            http.UseHTTPProxy = true;
            http.HTTPProxyHost = "127.0.0.1";
            http.SetHTTPProxyPort(proxyPort);
        }
        http.SetSocketTimeout(60000);
        int status = 0;
        std::string body = Fetch(http, url, &status);
        EXPECT_EQ(status, 200);
        return body;
    };
    // The error of an address the socket cannot take, as for any host it cannot resolve.
    const std::string connectionError =
        rtl::Format("Connection error (%d) (error code is %d)", SB_SOCKET_ERROR_INVALID_ADDRESS,
                    SB_SOCKET_ERROR_INVALID_ADDRESS);
    kwtest::ExpectIpv6LiteralsAreOneHost("HTTP/1.0", fetch, connectionError);
    // Without a port too, where nothing could answer.
    std::string message = "no error";
    try {
        fetch("http://[::1]/a", 0);
    } catch (const std::exception& e) {
        message = e.what();
    }
    EXPECT_EQ(message, connectionError);
}

}  // namespace
