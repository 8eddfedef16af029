// TElHTTPSClient over plain connections: a scripted HTTP peer checks the exact requests and
// answers with hostile or cut responses; lighttpd (files, Basic authentication, redirects,
// ranges, gzip) and tinyproxy, danted and microsocks on the way give the bytes curl gets.
#include <gtest/gtest.h>

#include <string>

#include "rtl/Stream.h"
#include "rtl/Text.h"
#include "support/TestSupport.h"
#include "tests/net/HttpPeer.h"
#include "tests/net/HttpServers.h"
#include "tests/net/ScriptBuilder.h"
#include "tests/net/ScriptPeer.h"
#include "tests/tls/ClientTestSupport.h"
#include "tests/tls/ProxyTestSupport.h"
#include "tls/SBHTTPSClient.h"

using kwtest::AsTheLauncherDoes;
using kwtest::Fetch;
using kwtest::HttpPeer;
using kwtest::HttpScript;
using kwtest::HttpSite;
using kwtest::Lighttpd;
using kwtest::Script;
using kwtest::ScriptPeer;
using kwtest::ThrownMessage;

namespace {

std::string Hostport(int port) {
    return "127.0.0.1:" + std::to_string(port);
}

TEST(HTTPSClientPlain, TheLaunchersHeadAndGetSendExactlyThis) {
    HttpScript script;
    script.Answer("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n")
        .Answer("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody");
    HttpPeer peer(script);
    KW_REQUIRE_HTTP_PEER(peer);
    TElHTTPSClient http;
    AsTheLauncherDoes(http);
    rtl::MemoryStream file;
    http.OutputStream = &file;
    http.SetSocketTimeout(3500);
    EXPECT_EQ(http.Head(peer.Url("/kwExec.exe")), 200);
    http.SetSocketTimeout(60000);
    EXPECT_EQ(http.Get(peer.Url("/kwExec.exe")), 200);
    EXPECT_EQ(file.Data(), "body");
    const std::string lines = "Host: " + Hostport(peer.Port()) +
                              "\r\nUser-Agent: SecureClient\r\nAccept-Encoding: gzip, deflate\r\n\r\n";
    EXPECT_EQ(peer.Request(0), "HEAD /kwExec.exe HTTP/1.0\r\n" + lines);
    EXPECT_EQ(peer.Request(1), "GET /kwExec.exe HTTP/1.0\r\n" + lines);
    EXPECT_TRUE(peer.Finished()) << peer.Errors();
}

TEST(HTTPSClientPlain, HeadWithALengthReturnsAtTheBlankLine) {
    // The peer keeps the connection open until we close it: a client waiting for 1234 bytes
    // (with no time-out) would never return.
    ScriptPeer peer(Script()
                        .RecvUntil("\r\n\r\n")
                        .Send("HTTP/1.1 200 OK\r\nContent-Length: 1234\r\n\r\n")
                        .RecvAll()
                        .Json());
    KW_REQUIRE_SCRIPT_PEER(peer);
    TElHTTPSClient http;
    http.SetSocketTimeout(0);
    EXPECT_EQ(http.Head("http://127.0.0.1:" + std::to_string(peer.Port()) + "/x"), 200);
    EXPECT_FALSE(http.Active());
    EXPECT_TRUE(peer.Finished()) << peer.Errors();
}

TEST(HTTPSClientPlain, RedirectsFollowTheLocationUpToTheLimit) {
    HttpScript script;
    script.Answer("HTTP/1.1 302 Found\r\nLocation: /a/b\r\nContent-Length: 5\r\n\r\nmoved")
        .Answer("HTTP/1.1 301 Moved\r\nLocation: c?d=1\r\nContent-Length: 0\r\n\r\n")
        .Answer("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfinal");
    HttpPeer peer(script);
    KW_REQUIRE_HTTP_PEER(peer);
    TElHTTPSClient http;
    rtl::MemoryStream body;
    http.OutputStream = &body;
    std::vector<std::string> seen;
    http.OnRedirection = [&](rtl::Component*, const std::string& from, const std::string& to, bool& allow) {
        seen.push_back(from + " -> " + to);
        EXPECT_TRUE(allow);
    };
    EXPECT_EQ(http.Get(peer.Url("/start")), 200);
    // The bodies of the redirects are not the document.
    EXPECT_EQ(body.Data(), "final");
    const std::string base = "http://" + Hostport(peer.Port());
    EXPECT_EQ(seen, (std::vector<std::string>{peer.Url("/start") + " -> " + base + "/a/b",
                                              base + "/a/b -> " + base + "/a/c?d=1"}));
    EXPECT_EQ(peer.Request(1).substr(0, 21), "GET /a/b HTTP/1.0\r\nHo");
    EXPECT_EQ(peer.Request(2).substr(0, 25), "GET /a/c?d=1 HTTP/1.0\r\nHo");

    HttpScript loop;
    for (int i = 0; i < 11; ++i)
        loop.Answer("HTTP/1.0 302 Found\r\nLocation: /again\r\n\r\n");
    HttpPeer looping(loop);
    KW_REQUIRE_HTTP_PEER(looping);
    TElHTTPSClient again;
    EXPECT_EQ(again.Get(looping.Url("/again")), 302);
    EXPECT_EQ(looping.RequestCount(), 11);

    // A redirect the handler refuses is the answer.
    HttpPeer refused(HttpScript().Answer("HTTP/1.1 301 Moved\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n"));
    KW_REQUIRE_HTTP_PEER(refused);
    TElHTTPSClient stay;
    stay.OnRedirection = [](rtl::Component*, const std::string&, const std::string&, bool& allow) {
        allow = false;
    };
    EXPECT_EQ(stay.Get(refused.Url("/")), 301);
}

// What a Location holds goes into the next request line as a valid target: the server reads
// three fields, and the target decodes to the bytes the Location meant. What was already
// encoded is sent as it was; the fragment never goes.
TEST(HTTPSClientPlain, ALocationGoesIntoTheRequestLineAsAValidTarget) {
    for (const kwtest::LocationTarget& c : kwtest::LocationTargets()) {
        SCOPED_TRACE(c.name);
        HttpPeer peer(kwtest::LocationScript(c));
        KW_REQUIRE_HTTP_PEER(peer);
        TElHTTPSClient http;
        EXPECT_EQ(Fetch(http, peer.Url("/dir/start")), "moved");
        ASSERT_TRUE(peer.Finished()) << peer.Errors();
        const std::string request = peer.Request(1);
        EXPECT_EQ(request.substr(0, request.find("\r\n")), "GET " + c.target + " HTTP/1.0");
    }
}

// The caller's URL is written the same way, and through a proxy (absolute form) too.
TEST(HTTPSClientPlain, TheCallersURLGoesIntoTheRequestLineAsAValidTarget) {
    HttpPeer peer(HttpScript()
                      .Answer("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n")
                      .Answer("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n"));
    KW_REQUIRE_HTTP_PEER(peer);
    TElHTTPSClient http;
    EXPECT_EQ(http.Get(peer.Url("/dir x/fi\"le\xC3\xA9.txt?a=1 2&b=%41#frag")), 200);
    // The peer stands in for a proxy: it reads the absolute form.
    TElHTTPSClient proxied;
    proxied.UseHTTPProxy = true;
    proxied.HTTPProxyHost = "127.0.0.1";
    proxied.SetHTTPProxyPort(peer.Port());
    EXPECT_EQ(proxied.Get("http://origin.invalid:8080/a b?c=\"d\"#e"), 200);
    ASSERT_TRUE(peer.Finished()) << peer.Errors();
    EXPECT_EQ(peer.Request(0).substr(0, peer.Request(0).find("\r\n")),
              "GET /dir%20x/fi%22le%C3%A9.txt?a=1%202&b=%41 HTTP/1.0");
    EXPECT_EQ(peer.Request(1).substr(0, peer.Request(1).find("\r\n")),
              "GET http://origin.invalid:8080/a%20b?c=%22d%22 HTTP/1.0");
}

// A redirect to a scheme the client cannot fetch ends the request with an error that names
// it, and nothing is sent for it: the next request the listener reads is the test's own.
TEST(HTTPSClientPlain, ARedirectToASchemeItCannotFetchEndsTheRequest) {
    const struct {
        const char* location;
        const char* scheme;
    } cases[] = {
        {"ftp://127.0.0.1:{PORT0}/final", "ftp"},
        {"file:///etc/passwd", "file"},
        {"mailto:someone@127.0.0.1:{PORT0}", "mailto"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        HttpPeer peer(HttpScript()
                          .Answer(std::string("HTTP/1.1 302 Found\r\nLocation: ") + c.location +
                                  "\r\nContent-Length: 0\r\n\r\n")
                          .Answer("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nnext"));
        KW_REQUIRE_HTTP_PEER(peer);
        TElHTTPSClient http;
        EXPECT_EQ(ThrownMessage([&] { http.Get(peer.Url("/start")); }),
                  "Unsupported protocol name (" + std::string(c.scheme) + ") specified in URL");
        EXPECT_EQ(Fetch(http, peer.Url("/after")), "next");
        ASSERT_TRUE(peer.Finished()) << peer.Errors();
        EXPECT_EQ(peer.Request(1).substr(0, 16), "GET /after HTTP/");
    }
}

TEST(HTTPSClientPlain, CredentialsStayWithTheirOrigin) {
    HttpScript script;
    script.Answer("HTTP/1.1 302 Found\r\nLocation: /same\r\nContent-Length: 0\r\n\r\n", true, 0)
        .Answer("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:{PORT1}/other\r\nContent-Length: 0\r\n\r\n",
                true, 0)
        .Answer("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:{PORT0}/back\r\nContent-Length: 0\r\n\r\n",
                true, 1)
        .Answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", true, 0);
    HttpPeer peer(script);
    KW_REQUIRE_HTTP_PEER(peer);
    TElHTTPSClient http;
    http.RequestParameters().Username = "kw";
    http.RequestParameters().Password = "right-password";
    EXPECT_EQ(http.Get(peer.Url("/start")), 200);
    const std::string basic = "Authorization: Basic a3c6cmlnaHQtcGFzc3dvcmQ=\r\n";
    EXPECT_NE(peer.Request(0).find(basic), std::string::npos);
    EXPECT_NE(peer.Request(1).find(basic), std::string::npos) << "same origin";
    EXPECT_EQ(peer.Request(2).find("Authorization"), std::string::npos) << "another port";
    EXPECT_NE(peer.Request(3).find(basic), std::string::npos) << "back at the origin";

    // Credentials in the URL go with it; an at sign in the path is no user information.
    HttpPeer second(HttpScript().Answer("HTTP/1.0 200 OK\r\n\r\n").Answer("HTTP/1.0 200 OK\r\n\r\n"));
    KW_REQUIRE_HTTP_PEER(second);
    TElHTTPSClient other;
    EXPECT_EQ(other.Get("http://u:p@" + Hostport(second.Port()) + "/f"), 200);
    EXPECT_EQ(other.Get("http://" + Hostport(second.Port()) + "/user@example/f"), 200);
    EXPECT_NE(second.Request(0).find("Authorization: Basic dTpw\r\n"), std::string::npos);
    EXPECT_EQ(second.Request(1).rfind("GET /user@example/f HTTP/1.0\r\n", 0), 0u);
    EXPECT_EQ(second.Request(1).find("Authorization"), std::string::npos);
}

TEST(HTTPSClientPlain, CutBodiesRaiseAndKeepWhatArrived) {
    struct Case {
        const char* name;
        std::string response;
        std::string kept;
        std::string message;
    };
    const Case cases[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello", "hello",
         "Response body incomplete: 10 bytes expected, 5 received"},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", "hello",
         "Response body incomplete: the chunked body ended before its last chunk (5 bytes received)"},
        {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\nxyz\r\n",
         "hello", "Invalid chunked body: bad chunk size \"xyz\""},
        {"gzip flag 0x20", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n\x1f\x8b\x08\x20rest", "",
         SInvalidGZIPHeader},
        {"HTTP/2", "HTTP/2 200 OK\r\n\r\n", "", SInvalidServerResponse},
    };
    for (const Case& c : cases) {
        HttpPeer peer(HttpScript().Answer(c.response));
        KW_REQUIRE_HTTP_PEER(peer);
        TElHTTPSClient http;
        rtl::MemoryStream body;
        http.OutputStream = &body;
        EXPECT_EQ(ThrownMessage([&] { http.Get(peer.Url("/f")); }), c.message) << c.name;
        EXPECT_EQ(body.Data(), c.kept) << c.name;
        EXPECT_FALSE(http.Active()) << c.name;
    }
}

TEST(HTTPSClientPlain, ChunkedAndCloseDelimitedBodies) {
    HttpScript script;
    script
        .Answer(
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: "
            "chunked\r\n\r\n1a\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\n\r\n")
        .Answer("HTTP/1.0 200 OK\r\n\r\nuntil the close");
    HttpPeer peer(script);
    KW_REQUIRE_HTTP_PEER(peer);
    TElHTTPSClient http;
    rtl::MemoryStream body;
    http.OutputStream = &body;
    int begins = 0, ends = 0;
    std::vector<std::pair<int64_t, int64_t>> progress;
    http.OnDocumentBegin = [&](rtl::Component*) { ++begins; };
    http.OnDocumentEnd = [&](rtl::Component*) { ++ends; };
    http.OnProgress = [&](rtl::Component*, int64_t total, int64_t current, bool&) {
        progress.emplace_back(total, current);
    };
    EXPECT_EQ(http.Get(peer.Url("/c")), 200);
    EXPECT_EQ(body.Data(), "abcdefghijklmnopqrstuvwxyz");
    EXPECT_EQ(begins, 1);
    EXPECT_EQ(ends, 1);
    body.Clear();
    progress.clear();
    EXPECT_EQ(http.Get(peer.Url("/d")), 200);
    EXPECT_EQ(body.Data(), "until the close");
    EXPECT_EQ(ends, 2);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), (std::pair<int64_t, int64_t>(-1, 15)));
}

TEST(HTTPSClientPlain, ABreakBeforeAnyStatusReturnsZero) {
    HttpScript script;
    script.Answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok").Answer("");
    HttpPeer peer(script);
    KW_REQUIRE_HTTP_PEER(peer);
    TElHTTPSClient http;
    EXPECT_EQ(http.Get(peer.Url("/1")), 200);
    EXPECT_EQ(http.Get(peer.Url("/2")), 0);
    EXPECT_EQ(http.StatusCode(), 0);
}

TEST(HTTPSClientPlain, ATimeOutMidResponseClosesTheConnection) {
    Script script;
    script.RecvUntil("\r\n\r\n").Send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhel").RecvAll();
    script.Accept().RecvUntil("\r\n\r\n").Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok").RecvAll();
    ScriptPeer peer(script.Json());
    KW_REQUIRE_SCRIPT_PEER(peer);
    TElHTTPSClient http;
    http.HTTPVersion = hvHTTP11;
    http.PreferKeepAlive = true;
    http.SetSocketTimeout(300);
    rtl::MemoryStream body;
    http.OutputStream = &body;
    const std::string url = "http://127.0.0.1:" + std::to_string(peer.Port()) + "/f";
    try {
        http.Get(url);
        ADD_FAILURE() << "no time-out";
    } catch (const EElSocketError& e) {
        EXPECT_EQ(e.Message(), "Connection timeout");
    }
    EXPECT_FALSE(http.Active());
    body.Clear();
    EXPECT_EQ(http.Get(url), 200);
    EXPECT_EQ(body.Data(), "ok");
    http.CloseConnection(true);
    EXPECT_TRUE(peer.Finished()) << peer.Errors();
}

TEST(HTTPSClientPlain, KeepAliveReusesTheConnectionToTheSameHost) {
    HttpScript script;
    script.Answer("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\na", false)
        .Answer("HTTP/1.1 200 OK\r\nContent-Length: 1\r\nConnection: close\r\n\r\nb", true, 0, false)
        .Answer("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nc");
    HttpPeer peer(script);
    KW_REQUIRE_HTTP_PEER(peer);
    TElHTTPSClient http;
    http.HTTPVersion = hvHTTP11;
    http.PreferKeepAlive = true;
    rtl::MemoryStream body;
    http.OutputStream = &body;
    EXPECT_EQ(http.Get(peer.Url("/a")), 200);
    EXPECT_TRUE(http.Active());
    EXPECT_EQ(http.Get(peer.Url("/b")), 200);
    EXPECT_FALSE(http.Active());
    EXPECT_EQ(http.Get(peer.Url("/c")), 200);
    EXPECT_EQ(body.Data(), "abc");
    EXPECT_NE(peer.Request(0).find("Connection: keep-alive\r\n"), std::string::npos);
    EXPECT_TRUE(peer.Finished()) << peer.Errors();
}

TEST(HTTPSClientPlain, RequestFieldsAndTheirChecks) {
    HttpPeer peer(HttpScript().Answer("HTTP/1.1 206 Partial\r\nContent-Length: 0\r\n\r\n"));
    KW_REQUIRE_HTTP_PEER(peer);
    TElHTTPSClient http;
    TElHTTPRequestParams p;
    p.Accept = "*/*";
    p.AcceptLanguage = "pt-BR";
    p.ContentRangeStart = 100;
    p.ContentRangeEnd = 199;
    p.Cookie = "k=v";
    p.Date = rtl::EncodeDate(1994, 11, 6) + rtl::EncodeTime(8, 49, 37, 0);
    p.Host = "files.example";
    p.From = "ops@example";
    p.Referer = "http://r.example/";
    p.UserAgent = "Agent/1";
    http.SetRequestParameters(p);
    http.UseCompression = false;
    http.HTTPVersion = hvHTTP11;
    std::vector<std::string> prepared;
    http.OnPreparedHeaders = [&](rtl::Component*, rtl::StringList& h) {
        for (int i = 0; i < h.Count(); ++i)
            prepared.push_back(h[i]);
        throw std::runtime_error("a handler's failure is not the request's");
    };
    EXPECT_EQ(http.Get(peer.Url("/r")), 206);
    EXPECT_EQ(peer.Request(0),
              "GET /r HTTP/1.1\r\nAccept: */*\r\nAccept-Language: pt-BR\r\nRange: bytes=100-199\r\n"
              "Cookie: k=v\r\nDate: Sun, 06 Nov 1994 08:49:37 GMT\r\nHost: files.example:" +
                  std::to_string(peer.Port()) +
                  "\r\nFrom: ops@example\r\nReferer: http://r.example/\r\nUser-Agent: Agent/1\r\n"
                  "Connection: Close\r\n\r\n");
    EXPECT_EQ(prepared.size(), 10u);

    // Values that would add lines to the request are refused before anything is sent.
    for (std::string TElHTTPRequestParams::*field :
         {&TElHTTPRequestParams::UserAgent, &TElHTTPRequestParams::Cookie, &TElHTTPRequestParams::Host,
          &TElHTTPRequestParams::Referer}) {
        TElHTTPSClient bad;
        bad.RequestParameters().*field = "x\r\nX-Injected: 1";
        EXPECT_NE(
            ThrownMessage([&] { bad.Get("http://127.0.0.1:9/"); }).find("Invalid character in the value"),
            std::string::npos);
        EXPECT_FALSE(bad.Active());
    }
    TElHTTPSClient ftp;
    EXPECT_EQ(ThrownMessage([&] { ftp.Get("ftp://127.0.0.1/x"); }),
              "Unsupported protocol name (ftp) specified in URL");
}

TEST(HTTPSClientPlain, WithoutTheSecurityInterfaceNTLMModeRepeatsOnlyBasicAndGivesUpAfterTheFourth401) {
    // A system without GSSAPI: the authentication pass does nothing.
    const TSBSecurityInterface missing({"libkw-no-such-gssapi.so.2"});
    const TSBSecurityInterfaceOverride unavailable(missing);
    const std::string challenge =
        "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: NTLM\r\nWWW-Authenticate: Basic realm=\"kw\"\r\n"
        "Content-Length: 6\r\n\r\ndenied";
    HttpScript script;
    script.Answer(challenge, false);
    for (int i = 0; i < 3; ++i)
        script.Answer(challenge, i == 2, 0, false);
    HttpPeer peer(script);
    KW_REQUIRE_HTTP_PEER(peer);
    TElHTTPSClient http;
    http.UseNTLMAuth = true;
    http.RequestParameters().Username = "DOM\\kw";
    http.RequestParameters().Password = "pw";
    rtl::MemoryStream body;
    http.OutputStream = &body;
    EXPECT_EQ(ThrownMessage([&] { http.Get(peer.Url("/p")); }),
              "Cannot get valid NTLM response from server.");
    EXPECT_TRUE(http.PreferKeepAlive);
    EXPECT_EQ(peer.RequestCount(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_NE(peer.Request(i).find("Authorization: Basic RE9NXGt3OnB3\r\nUser-Agent"), std::string::npos)
            << i;
        EXPECT_NE(peer.Request(i).find("Connection: keep-alive\r\n"), std::string::npos) << i;
        EXPECT_EQ(peer.Request(i).find("NTLM"), std::string::npos) << i;
    }
    // Three answers were exchanges (their bodies kept back); the fourth was delivered.
    EXPECT_EQ(body.Data(), "denied");

    // A 401 then a 200: only the document reaches the stream.
    HttpScript twice;
    twice.Answer(challenge, false).Answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", true, 0, false);
    HttpPeer second(twice);
    KW_REQUIRE_HTTP_PEER(second);
    TElHTTPSClient again;
    again.UseNTLMAuth = true;
    rtl::MemoryStream out;
    again.OutputStream = &out;
    EXPECT_EQ(again.Get(second.Url("/p")), 200);
    EXPECT_EQ(out.Data(), "ok");
}

TEST(HTTPSClientPlain, ACancelEndsTheRequestWithAnError) {
    const std::string big(300000, 'b');
    HttpPeer peer(HttpScript().Answer("HTTP/1.1 200 OK\r\nContent-Length: 300000\r\n\r\n" + big));
    KW_REQUIRE_HTTP_PEER(peer);
    TElHTTPSClient http;
    rtl::MemoryStream body;
    http.OutputStream = &body;
    http.OnProgress = [](rtl::Component*, int64_t total, int64_t current, bool& cancel) {
        if (total == 300000 && current > 0) cancel = true;
    };
    EXPECT_EQ(ThrownMessage([&] { http.Get(peer.Url("/big")); }), "Synchronous operation has been cancelled");
    EXPECT_FALSE(http.Active());
    EXPECT_LT(body.Size(), 300000);
}

// ---------------------------------------------------------------------------------------------
// Real servers

TEST(HTTPSClientServers, LighttpdFilesRedirectsRangesAndBasicAuthentication) {
    HttpSite site;
    const std::string text = [] {
        std::string t;
        for (int i = 0; t.size() < 300000; ++i)
            t += "text line " + std::to_string(i) + "\n";
        return t;
    }();
    site.AddFile("t.txt", text);
    Lighttpd server(site,
                    "server.modules += (\"mod_deflate\")\n"
                    "mimetype.assign = (\".txt\" => \"text/plain\")\n"
                    "deflate.mimetypes = (\"text/\")\n"
                    "deflate.allowed-encodings = (\"gzip\", \"deflate\")\n");
    KW_REQUIRE_PEER(server.Available(), server.Reason());
    TElHTTPSClient http;
    int status = 0;
    const std::string big = Fetch(http, server.Url("/files/big.bin"), &status);
    EXPECT_EQ(status, 200);
    const auto curl = kwtest::CurlGet(server.Url("/files/big.bin"));
    KW_REQUIRE_PEER(curl.has_value(), "curl");
    EXPECT_TRUE(big == *curl && big == site.bigFile);

    // lighttpd compresses text for a client that accepts it; what we store is the file.
    std::string encoding;
    http.OnReceivingHeaders = [&](rtl::Component*, rtl::StringList& h) {
        for (int i = 0; i < h.Count(); ++i)
            if (rtl::StartsText("Content-Encoding:", h[i])) encoding = h[i];
    };
    EXPECT_TRUE(Fetch(http, server.Url("/files/t.txt")) == text);
    EXPECT_EQ(encoding, "Content-Encoding: gzip");
    http.OnReceivingHeaders = nullptr;

    for (const char* path : {"/r301", "/r302"}) {
        EXPECT_EQ(Fetch(http, server.Url(path), &status), "hello\n") << path;
        EXPECT_EQ(status, 200) << path;
    }
    Fetch(http, server.Url("/r303"), &status);
    EXPECT_EQ(status, 303);

    // lighttpd answers ranges to HTTP/1.1 requests only.
    http.HTTPVersion = hvHTTP11;
    http.RequestParameters().ContentRangeStart = 1;
    http.RequestParameters().ContentRangeEnd = 3;
    EXPECT_EQ(Fetch(http, server.Url("/files/a.txt"), &status), "ell");
    EXPECT_EQ(status, 206);
    http.HTTPVersion = hvHTTP10;
    http.RequestParameters().ContentRangeStart = -1;
    http.RequestParameters().ContentRangeEnd = -1;

    Fetch(http, server.Url("/private/s.txt"), &status);
    EXPECT_EQ(status, 401);
    http.RequestParameters().Username = "kw";
    http.RequestParameters().Password = "right-password";
    EXPECT_EQ(Fetch(http, server.Url("/private/s.txt"), &status), "secret\n");
    EXPECT_EQ(status, 200);
    http.RequestParameters().Password = "wrong";
    Fetch(http, server.Url("/private/s.txt"), &status);
    EXPECT_EQ(status, 401);
    EXPECT_EQ(Fetch(http, server.Url("/files/none"), &status).empty(), false);
    EXPECT_EQ(status, 404);
}

TEST(HTTPSClientServers, ThroughTinyproxyDanteAndMicrosocks) {
    HttpSite site;
    Lighttpd server(site);
    KW_REQUIRE_PEER(server.Available(), server.Reason());
    const std::string url = server.Url("/files/big.bin");

    kwtest::Tinyproxy proxy("pu", "pp");
    KW_REQUIRE_PEER(proxy.Available(), proxy.Reason());
    TElHTTPSClient viaProxy;
    viaProxy.UseHTTPProxy = true;
    viaProxy.HTTPProxyHost = "127.0.0.1";
    viaProxy.SetHTTPProxyPort(proxy.Port());
    viaProxy.HTTPProxyUsername = "pu";
    viaProxy.HTTPProxyPassword = "pp";
    int status = 0;
    const std::string proxied = Fetch(viaProxy, url, &status);
    EXPECT_EQ(status, 200);
    const auto curl = kwtest::CurlGet(url, {"-x", "http://pu:pp@127.0.0.1:" + std::to_string(proxy.Port())});
    KW_REQUIRE_PEER(curl.has_value(), "curl through tinyproxy");
    EXPECT_TRUE(proxied == *curl && proxied == site.bigFile);
    viaProxy.HTTPProxyPassword = "wrong";
    Fetch(viaProxy, url, &status);
    EXPECT_EQ(status, 401);  // tinyproxy's own answer to wrong proxy credentials

    kwtest::Dante dante;
    KW_REQUIRE_PEER(dante.Available(), dante.Reason());
    for (TElSocksVersion version : {elSocks4, elSocks5}) {
        TElHTTPSClient viaSocks;
        kwtest::UseSocks(viaSocks, dante.Port(), version);
        const std::string got = Fetch(viaSocks, url, &status);
        EXPECT_EQ(status, 200);
        EXPECT_TRUE(got == site.bigFile) << int(version);
    }
    const auto curlSocks = kwtest::CurlGet(url, {"--socks5", "127.0.0.1:" + std::to_string(dante.Port())});
    KW_REQUIRE_PEER(curlSocks.has_value(), "curl through danted");
    EXPECT_TRUE(*curlSocks == site.bigFile);

    kwtest::MicroSocks micro("kwuser", "kw-secret");
    KW_REQUIRE_PEER(micro.Available(), micro.Reason());
    TElHTTPSClient viaMicro;
    kwtest::UseSocksUser(viaMicro, micro.Port(), "kwuser", "kw-secret");
    EXPECT_TRUE(Fetch(viaMicro, url, &status) == site.bigFile);
    viaMicro.SocksPassword = "wrong";
    EXPECT_EQ(ThrownMessage([&] { Fetch(viaMicro, url); }), "Connection error (-1)");
}

}  // namespace
