// Tests of the HTTP client against real servers: lighttpd (files, Basic authentication,
// redirects) and tinyproxy (proxy requests, 407), with curl reading the same URLs.
#include <gtest/gtest.h>

#include "net/IdHTTP.h"
#include "rtl/Stream.h"
#include "tests/net/HttpServers.h"

namespace {

using kwtest::HttpSite;
using kwtest::Lighttpd;
using kwtest::Tinyproxy;

TEST(IdHTTPServers, DownloadsTheBytesCurlDownloads) {
    HttpSite site;
    Lighttpd server(site);
    KW_REQUIRE_PEER(server.Available(), server.Reason());
    TIdHTTP http;
    rtl::MemoryStream body;
    http.Get(server.Url("/files/big.bin"), body);
    const auto curl = kwtest::CurlGet(server.Url("/files/big.bin"));
    KW_REQUIRE_PEER(curl.has_value(), "curl");
    EXPECT_EQ(body.Data().size(), site.bigFile.size());
    EXPECT_TRUE(body.Data() == *curl && body.Data() == site.bigFile);
    // A POST of a form to a static file gets the file back.
    rtl::StringList form{"a=1", "b=x y"};
    EXPECT_EQ(http.Post(server.Url("/files/a.txt"), form), "hello\n");
}

TEST(IdHTTPServers, FollowsRedirectsWhenHandled) {
    HttpSite site;
    Lighttpd server(site);
    KW_REQUIRE_PEER(server.Available(), server.Reason());
    TIdHTTP http;
    for (const char* path : {"/r301", "/r302", "/r303"}) {
        SCOPED_TRACE(path);
        http.HandleRedirects = false;
        rtl::MemoryStream body;
        EXPECT_THROW(http.Get(server.Url(path), body), EIdHTTPProtocolException);
        http.HandleRedirects = true;
        http.Get(server.Url(path), body);
        EXPECT_EQ(body.Data(), "hello\n");
        EXPECT_EQ(http.ResponseCode(), 200);
    }
}

TEST(IdHTTPServers, AnswersBasicChallengesInProcess) {
    HttpSite site;
    Lighttpd server(site);
    KW_REQUIRE_PEER(server.Available(), server.Reason());
    TIdHTTP http;
    http.HTTPOptions.insert(hoInProcessAuth);
    rtl::MemoryStream body;
    try {
        http.Get(server.Url("/private/s.txt"), body);  // no credentials: the first 401 raises
        ADD_FAILURE() << "no exception";
    } catch (const EIdHTTPProtocolException& e) {
        EXPECT_EQ(e.ErrorCode(), 401);
        EXPECT_EQ(http.AuthRetries, 1);
    }
    http.GetRequest().Username = "kw";
    http.GetRequest().Password = "right-password";
    http.Get(server.Url("/private/s.txt"), body);
    EXPECT_EQ(body.Data(), "secret\n");

    TIdHTTP wrong;
    wrong.HTTPOptions.insert(hoInProcessAuth);
    rtl::MemoryStream nothing;
    try {
        wrong.Get("http://kw:wrong@127.0.0.1:" + std::to_string(server.Port()) + "/private/s.txt", nothing);
        ADD_FAILURE() << "no exception";
    } catch (const EIdHTTPProtocolException& e) {
        EXPECT_EQ(e.ErrorCode(), 401);
        EXPECT_EQ(wrong.AuthRetries, 3);  // three retries, the fourth 401 raises
    }
    EXPECT_EQ(nothing.Size(), 0);
}

TEST(IdHTTPServers, ProxyRequestsThroughTinyproxy) {
    HttpSite site;
    Lighttpd server(site);
    KW_REQUIRE_PEER(server.Available(), server.Reason());
    Tinyproxy proxy("pu", "pp");
    KW_REQUIRE_PEER(proxy.Available(), proxy.Reason());
    TIdHTTP http;
    http.ProxyParams().SetProxyServer("127.0.0.1");
    http.ProxyParams().SetProxyPort(proxy.Port());
    rtl::MemoryStream body;
    try {
        http.Get(server.Url("/files/a.txt"), body);
        ADD_FAILURE() << "no exception";
    } catch (const EIdHTTPProtocolException& e) {
        EXPECT_EQ(e.ErrorCode(), 407);
    }
    EXPECT_EQ(body.Size(), 0);
    http.ProxyParams().BasicAuthentication = true;
    http.ProxyParams().ProxyUsername = "pu";
    http.ProxyParams().ProxyPassword = "pp";
    http.Get(server.Url("/files/big.bin"), body);
    EXPECT_TRUE(body.Data() == site.bigFile);
    const auto curl = kwtest::CurlGet(server.Url("/files/big.bin"),
                                      {"-x", "http://pu:pp@127.0.0.1:" + std::to_string(proxy.Port())});
    KW_REQUIRE_PEER(curl.has_value(), "curl");
    EXPECT_TRUE(*curl == body.Data());
}

}  // namespace
