// Tests of the HTTP client against real servers: lighttpd (files, Basic authentication,
// redirects) and tinyproxy (proxy requests, 407), with curl reading the same URLs.
#include <gtest/gtest.h>

#include <functional>

#include "net/IdHTTP.h"
#include "net/IdIOHandlerStack.h"
#include "net/IdSocks.h"
#include "net/IdTCPClient.h"
#include "rtl/Stream.h"
#include "rtl/Text.h"
#include "tests/net/HttpServers.h"
#include "tests/net/NetTestSupport.h"
#include "tests/net/ZlibInflater.h"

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

TEST(IdHTTPServers, HeadAnd304EndAtTheBlankLine) {
    HttpSite site;
    // lighttpd names a Last-Modified for files of a known type.
    Lighttpd server(site,
                    "mimetype.assign = (\".txt\" => \"text/plain\", \".bin\" => \"application/x-kw\")\n");
    KW_REQUIRE_PEER(server.Available(), server.Reason());
    TIdHTTP http;
    http.SetReadTimeout(30000);  // a bound for a broken read only: lighttpd keeps the connection
    rtl::MemoryStream body;
    http.PerformRequest(hmHead, server.Url("/files/big.bin"), nullptr, &body, {});
    EXPECT_EQ(http.ResponseCode(), 200);
    EXPECT_EQ(http.Response().ContentLength, int64_t(site.bigFile.size()));
    EXPECT_EQ(body.Size(), 0);
    EXPECT_THROW(http.PerformRequest(hmHead, server.Url("/files/none"), nullptr, &body, {}),
                 EIdHTTPProtocolException);
    // A copy as new as the file (its Last-Modified asked back): 304, an error unless ignored.
    http.PerformRequest(hmHead, server.Url("/files/a.txt"), nullptr, &body, {});
    ASSERT_GT(http.Response().LastModified, 0);
    http.GetRequest().LastModified = http.Response().LastModified;
    EXPECT_THROW(http.Get(server.Url("/files/a.txt"), body), EIdHTTPProtocolException);
    http.GetIgnoring(server.Url("/files/a.txt"), body, {304});
    EXPECT_EQ(http.ResponseCode(), 304);
    EXPECT_EQ(body.Size(), 0);
    http.GetRequest().LastModified = 0;
    http.Get(server.Url("/files/a.txt"), body);
    EXPECT_EQ(body.Data(), "hello\n");
}

TEST(IdHTTPServers, CompressedBodiesAreTheBytesCurlInflates) {
    HttpSite site;
    std::string text;
    for (int i = 0; text.size() < 200000; ++i)
        text += "line " + std::to_string(i * 7919 % 100003) + " of the book\n";
    site.AddFile("book.txt", text);
    Lighttpd server(
        site,
        "server.modules += (\"mod_deflate\")\nmimetype.assign = (\".txt\" => \"text/plain\")\n"
        "deflate.mimetypes = (\"text/plain\")\ndeflate.allowed-encodings = (\"gzip\", \"deflate\")\n");
    KW_REQUIRE_PEER(server.Available(), server.Reason());
    const auto curl = kwtest::CurlGet(server.Url("/files/book.txt"), {"--compressed"});
    KW_REQUIRE_PEER(curl.has_value(), "curl");
    ASSERT_TRUE(*curl == text);
    kwtest::ZlibInflater inflater;
    for (const char* coding : {"gzip", "deflate"}) {
        SCOPED_TRACE(coding);
        TIdHTTP http;
        http.SetCompressor(&inflater);
        http.GetRequest().AcceptEncoding = coding;
        rtl::MemoryStream body("kept");  // the body goes after what the stream holds
        body.SetPosition(4);
        http.Get(server.Url("/files/book.txt"), body);
        EXPECT_EQ(http.Response().ContentEncoding, coding);
        EXPECT_EQ(body.Size(), int64_t(4 + text.size()));
        EXPECT_TRUE(body.Data() == "kept" + *curl);
    }
}

TEST(IdHTTPServers, ExactlyRedirectMaximumRedirectsAreFollowed) {
    HttpSite site;
    // /loop redirects for ever (one more "x" each time); /r3 reaches the file in three.
    Lighttpd server(
        site,
        "$HTTP[\"url\"] =~ \"^/(loop|r[0-9])\" { url.redirect = ( \"^/loop(.*)$\" => \"/loop$1x\", "
        "\"^/r3$\" => \"/r2\", \"^/r2$\" => \"/r1\", \"^/r1$\" => \"/files/a.txt\" ) }\n");
    KW_REQUIRE_PEER(server.Available(), server.Reason());
    for (const int32_t maximum : {0, 1, 3, 15}) {
        SCOPED_TRACE(maximum);
        TIdHTTP http;
        http.HandleRedirects = true;
        http.RedirectMaximum = maximum;
        int32_t redirects = 0;
        http.OnRedirect = [&](TIdCustomHTTP*, std::string&, int32_t&, bool&, TIdHTTPMethod&) { ++redirects; };
        rtl::MemoryStream body;
        http.Get(server.Url("/loop"), body);  // the redirect after the last one followed ends it
        EXPECT_EQ(http.ResponseCode(), 301);
        EXPECT_EQ(http.Response().Location, "/loop" + std::string(size_t(maximum) + 1, 'x'));
        EXPECT_EQ(redirects, maximum + 1);
        EXPECT_EQ(body.Size(), 0);
        http.Get(server.Url("/r3"), body);
        if (maximum >= 3) {
            EXPECT_EQ(body.Data(), "hello\n");
            EXPECT_EQ(http.ResponseCode(), 200);
        } else {
            EXPECT_EQ(body.Size(), 0);
            EXPECT_EQ(http.ResponseCode(), 301);
        }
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

struct HeaderPath {
    const char* name;
    std::function<void(TIdHTTP&, const std::string&)> set;
};

TEST(IdHTTPServers, ALineBreakInAHeaderIsRefusedWhicheverWayItIsSet) {
    HttpSite site;
    // lighttpd logs each request it read with the value of an "X-Injected" line ("-": none).
    Lighttpd server(site,
                    "server.modules += (\"mod_accesslog\")\naccesslog.filename = \"{DIR}/access.log\"\n"
                    "accesslog.format = \"%r|%{X-Injected}i\"\n");
    KW_REQUIRE_PEER(server.Available(), server.Reason());
    using namespace std::string_literals;
    const std::string values[] = {"a\r\nX-Injected: 1", "a\nX-Injected: 1", "a\rX-Injected: 1",
                                  "a\0X-Injected: 1"s};
    const HeaderPath paths[] = {
        {"User-Agent", [](TIdHTTP& h, const std::string& v) { h.GetRequest().UserAgent = v; }},
        {"Accept", [](TIdHTTP& h, const std::string& v) { h.GetRequest().Accept = v; }},
        {"Accept-Language", [](TIdHTTP& h, const std::string& v) { h.GetRequest().AcceptLanguage = v; }},
        {"Referer", [](TIdHTTP& h, const std::string& v) { h.GetRequest().Referer = v; }},
        {"From", [](TIdHTTP& h, const std::string& v) { h.GetRequest().From = v; }},
        {"Content-Type", [](TIdHTTP& h, const std::string& v) { h.GetRequest().ContentType = v; }},
        {"Pragma", [](TIdHTTP& h, const std::string& v) { h.GetRequest().Pragma = v; }},
        {"custom value",
         [](TIdHTTP& h, const std::string& v) { h.GetRequest().CustomHeaders.SetValueByName("X-C", v); }},
        {"custom name",
         [](TIdHTTP& h, const std::string& v) { h.GetRequest().CustomHeaders.SetValueByName(v, "c"); }},
        {"custom line",
         [](TIdHTTP& h, const std::string& v) { h.GetRequest().CustomHeaders.Add("X-C: " + v); }},
        {"custom lines",
         [](TIdHTTP& h, const std::string& v) { h.GetRequest().SetCustomHeaders({"X-C: " + v}); }},
    };
    for (const HeaderPath& path : paths) {
        for (const std::string& value : values) {
            SCOPED_TRACE(std::string(path.name) + " " +
                         rtl::StringReplace(rtl::StringReplace(value, "\r", "CR"), "\n", "LF"));
            TIdHTTP http;
            rtl::MemoryStream body;
            const std::string message = kwtest::ThrownMessage([&] {
                path.set(http, value);
                http.Get(server.Url("/files/a.txt"), body);
            });
            EXPECT_NE(message.find("line break or a NUL"), std::string::npos) << message;
            EXPECT_EQ(body.Size(), 0);
        }
    }
    TIdHTTP http;
    rtl::MemoryStream body;
    http.Get(server.Url("/files/a.txt"), body);  // the one request that reached the server
    EXPECT_EQ(body.Data(), "hello\n");
    const auto log = server.Dir() / "access.log";
    EXPECT_TRUE(
        kwtest::Eventually([&] { return std::filesystem::exists(log) && !kwtest::ReadFile(log).empty(); },
                           std::chrono::seconds(60)));
    EXPECT_EQ(kwtest::ReadFile(log), "GET /files/a.txt HTTP/1.1|-\n");
}

TEST(IdHTTPServers, TheAuthorityEndsAtAQueryOrAFragment) {
    HttpSite site;
    kwtest::WriteFile(site.dir / "www/index.html", "index\n");
    Lighttpd server(site, "index-file.names = (\"index.html\")\n");
    KW_REQUIRE_PEER(server.Available(), server.Reason());
    const std::string origin = "http://127.0.0.1:" + std::to_string(server.Port());
    for (const char* rest : {"?x=1", "#top", "?@other.invalid/", "#@other.invalid"}) {
        SCOPED_TRACE(rest);
        TIdHTTP http;
        rtl::MemoryStream body;
        http.Get(origin + rest, body);
        EXPECT_EQ(body.Data(), "index\n");
        EXPECT_EQ(http.URL().Host, "127.0.0.1");
        EXPECT_EQ(http.URL().Port, std::to_string(server.Port()));
    }
}

struct PortCase {
    const char* name;
    std::function<void()> connect;
    std::string messagePart;
};

TEST(IdHTTPServers, APortOutside1To65535IsRefusedNotCutTo16Bits) {
    HttpSite site;
    Lighttpd server(site);
    KW_REQUIRE_PEER(server.Available(), server.Reason());
    Tinyproxy proxy("pu", "pp");
    KW_REQUIRE_PEER(proxy.Available(), proxy.Reason());
    kwtest::Dante dante;
    KW_REQUIRE_PEER(dante.Available(), dante.Reason());
    // Each wrapped port, cut to 16 bits, is a live server's.
    const std::string wrapped = std::to_string(server.Port() + 65536);
    rtl::MemoryStream body;
    const auto get = [&](const std::string& url, const std::function<void(TIdHTTP&)>& setUp = {}) {
        TIdHTTP http;
        if (setUp) setUp(http);
        http.Get(url, body);
    };
    const auto tcp = [&](int port, const std::function<void(TIdIOHandlerStack&)>& setUp = {}) {
        TIdIOHandlerStack io;
        if (setUp) setUp(io);
        TIdTCPClient client;
        client.SetIOHandler(&io);
        client.SetHost("127.0.0.1");
        client.SetPort(port);
        client.Connect();
    };
    const auto socks = [&](int proxyPort) {
        return [proxyPort](TIdIOHandlerStack& io) { kwtest::SocksOf(io, svSocks5, proxyPort); };
    };
    const std::string urlRefused = "is not a port number from 1 to 65535";
    const PortCase cases[] = {
        {"URL", [&] { get("http://127.0.0.1:" + wrapped + "/files/a.txt"); }, urlRefused},
        {"URL, a text", [&] { get("http://127.0.0.1:http/files/a.txt"); }, urlRefused},
        {"URL, zero", [&] { get("http://127.0.0.1:0/files/a.txt"); }, urlRefused},
        {"URL, negative", [&] { get("http://127.0.0.1:-1/files/a.txt"); }, urlRefused},
        {"HTTP proxy",
         [&] {
             get(server.Url("/files/a.txt"), [&](TIdHTTP& h) {
                 h.ProxyParams().SetProxyServer("127.0.0.1");
                 h.ProxyParams().SetProxyPort(proxy.Port() + 65536);
             });
         },
         "The port " + std::to_string(proxy.Port() + 65536) + " is outside 1-65535."},
        {"TCP client", [&] { tcp(server.Port() + 65536); }, "The port " + wrapped + " is outside 1-65535."},
        {"SOCKS proxy", [&] { tcp(server.Port(), socks(dante.Port() + 65536)); },
         "The port " + std::to_string(dante.Port() + 65536) + " is outside 1-65535."},
        {"through SOCKS", [&] { tcp(server.Port() + 65536, socks(dante.Port())); },
         "The port " + wrapped + " is outside 1-65535."},
        {"bound port",
         [&] { tcp(server.Port(), [](TIdIOHandlerStack& io) { io.BoundPort = 65536 + 40000; }); },
         "The port 105536 is outside 0-65535."},
    };
    for (const PortCase& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.connect();
            ADD_FAILURE() << "connected";
        } catch (const EIdException& e) {
            EXPECT_NE(e.Message().find(c.messagePart), std::string::npos) << e.Message();
            if (c.messagePart != urlRefused) {
                const auto* socketError = dynamic_cast<const EIdSocketError*>(&e);
                ASSERT_NE(socketError, nullptr) << e.Message();
                EXPECT_EQ(socketError->SocketErrorCode, 10049);
            }
        }
        EXPECT_EQ(body.Size(), 0);
    }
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
