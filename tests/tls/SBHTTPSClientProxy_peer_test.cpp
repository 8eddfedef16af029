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

#include "rtl/Text.h"
#include "support/HttpProxyPeer.h"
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
                         .Answer(Redirect("https://localhost:{PORT1}/there"), true, 0)
                         .Answer(Ok("there"), true, 1));
    KW_REQUIRE_HTTP_PEER(origins);
    TElHTTPSClient http;
    ThroughTheProxy(http, proxy.Port());
    int status = 0;
    EXPECT_EQ(Fetch(http, "https://localhost:" + std::to_string(origins.Port(0)) + "/here", &status),
              "there");
    EXPECT_EQ(status, 200);
    ASSERT_TRUE(origins.Finished()) << origins.Errors();

    const std::vector<Json> read = proxy.WaitRequests(2);
    ASSERT_EQ(read.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(read[i]["method"].str(), "CONNECT");
        EXPECT_EQ(read[i]["target"].str(), "localhost:" + std::to_string(origins.Port(int(i))));
        EXPECT_EQ(read[i]["proxy_authorization"].str(), kProxyCredentials);
        EXPECT_FALSE(Holds(read[i]["head"].str(), "Authorization")) << read[i]["head"].str();
    }
    const std::string first = origins.Request(0), second = origins.Request(1);
    EXPECT_EQ(RequestLine(first), "GET /here HTTP/1.0");
    EXPECT_EQ(RequestLine(second), "GET /there HTTP/1.0");
    for (const std::string& request : {first, second}) {
        EXPECT_FALSE(Holds(request, "Proxy-Authorization")) << request;
        EXPECT_EQ(request.find("cHU6cHA="), std::string::npos) << request;
    }
    EXPECT_NE(first.find("\r\nAuthorization: " + kOriginCredentials + "\r\n"), std::string::npos) << first;
    EXPECT_FALSE(Holds(second, "Authorization")) << second;  // another origin
}

// Plain http:// through the proxy: the request goes to the proxy in absolute form, its target
// written as a valid one, with the proxy's password; a redirect from there to https:// goes
// through a tunnel whose CONNECT carries it, and the origin behind the tunnel never reads it.
TEST(HTTPSClientProxyParties, PlainHttpThroughTheProxyCarriesTheProxysPasswordToTheProxy) {
    ASSERT_TRUE(kwtest::TrustTestCA());
    HttpProxyPeer proxy("pu", "pp");
    KW_REQUIRE_PEER(proxy.Available(), proxy.Reason());
    HttpPeer origins(TlsListeners({1})
                         .Answer(Redirect("https://localhost:{PORT1}/secure"), true, 0)
                         .Answer(Ok("secure"), true, 1));
    KW_REQUIRE_HTTP_PEER(origins);
    TElHTTPSClient http;
    ThroughTheProxy(http, proxy.Port());
    int status = 0;
    EXPECT_EQ(Fetch(http, origins.Url("/plain x?q=\"1\"#frag"), &status), "secure");
    EXPECT_EQ(status, 200);
    ASSERT_TRUE(origins.Finished()) << origins.Errors();

    const std::vector<Json> read = proxy.WaitRequests(2);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(RequestLine(read[0]["head"].str()), "GET " + origins.Url("/plain%20x?q=%221%22") + " HTTP/1.0");
    EXPECT_EQ(read[0]["proxy_authorization"].str(), kProxyCredentials);
    EXPECT_EQ(read[0]["action"].str(), "forward");
    // The origin's credentials travel in the request the proxy forwards to it.
    EXPECT_NE(read[0]["head"].str().find("\r\nAuthorization: " + kOriginCredentials + "\r\n"),
              std::string::npos);
    EXPECT_EQ(RequestLine(origins.Request(0)), "GET /plain%20x?q=%221%22 HTTP/1.0");
    EXPECT_EQ(read[1]["method"].str(), "CONNECT");
    EXPECT_EQ(read[1]["target"].str(), "localhost:" + std::to_string(origins.Port(1)));
    EXPECT_EQ(read[1]["proxy_authorization"].str(), kProxyCredentials);
    const std::string inside = origins.Request(1);
    EXPECT_EQ(RequestLine(inside), "GET /secure HTTP/1.0");
    EXPECT_FALSE(Holds(inside, "Proxy-Authorization")) << inside;
    EXPECT_FALSE(Holds(inside, "Authorization")) << inside;  // another origin
}

// A SOCKS 5 proxy's user and password go in the SOCKS exchange (microsocks demands them); the
// request behind it, plain or over TLS, carries neither, and no proxy line.
TEST(HTTPSClientProxyParties, SocksCredentialsStayInTheSocksExchange) {
    ASSERT_TRUE(kwtest::TrustTestCA());
    kwtest::MicroSocks microsocks("kwuser", "kw-socks-secret");
    KW_REQUIRE_PEER(microsocks.Available(), microsocks.Reason());
    HttpPeer origins(TlsListeners({1}).Answer(Ok("plain"), true, 0).Answer(Ok("tls"), true, 1));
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
        EXPECT_EQ(request.find("kwuser"), std::string::npos) << request;
        EXPECT_EQ(request.find("kw-socks-secret"), std::string::npos) << request;
        EXPECT_FALSE(Holds(request, "Proxy-Authorization")) << request;
    }
}

}  // namespace
