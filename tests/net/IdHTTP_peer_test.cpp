// Tests of the HTTP client against a scripted server: the exact bytes of requests, every way
// a body ends, hostile responses, redirects, credentials and cookies.
#include "net/IdHTTP.h"

#include <gtest/gtest.h>

#include <functional>

#include "rtl/Stream.h"
#include "rtl/Text.h"
#include "tests/net/HttpPeer.h"

namespace {

using kwtest::HttpPeer;
using kwtest::HttpScript;

const std::string kUA = "User-Agent: Mozilla/3.0 (compatible; Net Library)\r\n";

std::string Ok(const std::string& body, const std::string& extra = {}) {
    return "HTTP/1.1 200 OK\r\n" + extra + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string HostLine(const HttpPeer& peer, int listener = 0) {
    return "Host: 127.0.0.1:" + std::to_string(peer.Port(listener)) + "\r\n";
}

TEST(IdHTTPPeer, AFreshGetSendsTheseBytesAndStoresTheBody) {
    HttpPeer peer(HttpScript().Answer(Ok("hello body")));
    KW_REQUIRE_HTTP_PEER(peer);
    TIdHTTP http;
    rtl::MemoryStream body;
    http.Get(peer.Url("/dir/file.txt?x=1"), body);
    EXPECT_EQ(body.Data(), "hello body");
    EXPECT_EQ(http.ResponseCode(), 200);
    ASSERT_TRUE(peer.Finished()) << peer.Errors();
    EXPECT_EQ(peer.Request(0), "GET /dir/file.txt?x=1 HTTP/1.1\r\n" + HostLine(peer) +
                                   "Accept: text/html, */*\r\nAccept-Encoding: identity\r\n" + kUA + "\r\n");
}

TEST(IdHTTPPeer, APostSendsAnEncodedFormOnHttp10AndPutsTheVersionBack) {
    HttpPeer peer(HttpScript().Answer(Ok("posted")));
    KW_REQUIRE_HTTP_PEER(peer);
    TIdHTTP http;
    rtl::StringList form{"a=1", "b=x y"};
    EXPECT_EQ(http.Post(peer.Url("/form"), form), "posted");
    EXPECT_EQ(form[1], "b=x%20y");  // the caller's list holds the encoded value
    EXPECT_EQ(http.ProtocolVersion, pv1_1);
    ASSERT_TRUE(peer.Finished()) << peer.Errors();
    EXPECT_EQ(peer.Request(0), "POST /form HTTP/1.0\r\nConnection: keep-alive\r\n"
                               "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 11\r\n" +
                                   HostLine(peer) + "Accept: text/html, */*\r\nAccept-Encoding: identity\r\n" + kUA +
                                   "\r\na=1&b=x%20y");
}

TEST(IdHTTPPeer, FormValuesWithSyntaxCharactersArriveUnchanged) {
    HttpPeer peer(HttpScript().Answer(Ok("")));
    KW_REQUIRE_HTTP_PEER(peer);
    TIdHTTP http;
    rtl::StringList form{"client_id=app", "username=jo\xC3\xA3o silva", "password=p&s=w+r%d 1", "grant type=a b"};
    http.Post(peer.Url("/oauth/token"), form);
    ASSERT_TRUE(peer.Finished()) << peer.Errors();
    EXPECT_EQ(peer.Form(0), "client_id\tapp\nusername\tjo\xC3\xA3o silva\npassword\tp&s=w+r%d 1\ngrant type\ta b\n");
    EXPECT_NE(peer.Request(0).find("password=p%26s%3Dw%2Br%25d%201"), std::string::npos);
}

TEST(IdHTTPPeer, AFailedPostStillPutsTheVersionBack) {
    HttpPeer peer(HttpScript().Answer("HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n"));
    KW_REQUIRE_HTTP_PEER(peer);
    TIdHTTP http;
    rtl::StringList form{"a=1"};
    EXPECT_THROW(http.Post(peer.Url("/f"), form), EIdHTTPProtocolException);
    EXPECT_EQ(http.ProtocolVersion, pv1_1);
}

TEST(IdHTTPPeer, AContinueThenTheAnswerIsOneExchange) {
    HttpPeer peer(HttpScript().Answer("HTTP/1.1 100 Continue\r\n\r\n" + Ok("after continue")));
    KW_REQUIRE_HTTP_PEER(peer);
    TIdHTTP http;
    rtl::MemoryStream body;
    http.Get(peer.Url("/"), body);
    EXPECT_EQ(body.Data(), "after continue");
    EXPECT_EQ(http.ResponseCode(), 200);
}

TEST(IdHTTPPeer, ChunkedBodiesWithExtensionsAndTrailers) {
    HttpPeer peer(HttpScript().Answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n"
                                      "5;name=value\r\nhello\r\n3 ; x\r\nabc\r\n0\r\nX-Trailer: 1\r\nY: 2\r\n\r\n"));
    KW_REQUIRE_HTTP_PEER(peer);
    TIdHTTP http;
    rtl::MemoryStream body;
    http.Get(peer.Url("/"), body);
    EXPECT_EQ(body.Data(), "helloabc");  // chunked wins over the length
}

TEST(IdHTTPPeer, ABodyUntilTheServerCloses) {
    HttpPeer peer(HttpScript().Answer("HTTP/1.0 200 OK\r\n\r\nread until the close"));
    KW_REQUIRE_HTTP_PEER(peer);
    TIdHTTP http;
    rtl::MemoryStream body;
    http.Get(peer.Url("/"), body);
    EXPECT_EQ(body.Data(), "read until the close");
}

struct HostileCase {
    const char* name;
    std::string response;
    std::string kept;  // what must be in the stream
    std::function<bool(const std::exception&)> isExpected;
    std::string messagePart;
    bool reset = false;  // the server resets the connection after the response
};

TEST(IdHTTPPeer, EveryCutOrMalformedResponseIsAnError) {
    const auto incomplete = [](const std::exception& e) { return dynamic_cast<const EIdHTTPIncompleteResponse*>(&e); };
    const auto malformed = [](const std::exception& e) { return dynamic_cast<const EIdHTTPMalformedResponse*>(&e); };
    const auto socketError = [](const std::exception& e) { return dynamic_cast<const EIdSocketError*>(&e); };
    std::string longBlock = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 256; ++i) longBlock += "X-Line-" + std::to_string(i) + ": v\r\n";
    longBlock += "Content-Length: 2\r\n\r\nok";
    const HostileCase cases[] = {
        {"cut length body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this", "only this",
         incomplete, "after 9 of the 100 bytes"},
        {"chunked without last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n",
         "hello", incomplete, "before its last chunk"},
        {"chunk cut inside", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc", "abc",
         incomplete, "inside a chunk of 16 bytes"},
        {"header block cut", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-A: 1\r\n", "", incomplete,
         "inside the response's header block"},
        {"too many header lines", longBlock, "", malformed, "exceeds 255 lines"},
        {"size not hex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", "", malformed,
         "not a hexadecimal size"},
        {"negative size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n-5\r\nhello\r\n0\r\n\r\n", "",
         malformed, "not a hexadecimal size"},
        {"size over 31 bits", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n80000000\r\n", "",
         malformed, "exceeds 31 bits"},
        {"junk after the size",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5x\r\nhello\r\n0\r\n\r\n", "", malformed,
         "not a hexadecimal size"},
        {"chunk without its CR LF",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcdef\r\n0\r\n\r\n", "abc", malformed,
         "not followed by CR LF"},
        // RFC 9112 section 6.3: lengths that differ leave the body's end unknown, whichever
        // comes first; so does a length that does not read.
        {"two lengths, the short one first",
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 10\r\n\r\n0123456789", "", malformed,
         "Content-Length fields (\"5\", \"10\") do not give one length"},
        {"two lengths, the long one first",
         "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nContent-Length: 5\r\n\r\n0123456789", "", malformed,
         "Content-Length fields (\"10\", \"5\") do not give one length"},
        {"two lengths in one field", "HTTP/1.1 200 OK\r\nContent-Length: 10, 5\r\n\r\n0123456789", "",
         malformed, "Content-Length fields (\"10, 5\")"},
        {"a length that does not read", "HTTP/1.1 200 OK\r\nContent-Length: 10x\r\n\r\n0123456789", "",
         malformed, "Content-Length fields (\"10x\")"},
        // A body without a length ends at the server's close, never at a reset.
        {"a reset after a body without length", "HTTP/1.0 200 OK\r\n\r\nhalf of it", "", socketError, "10054",
         true},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        HttpScript script;
        if (c.reset)
            script.AnswerAndReset(c.response);
        else
            script.Answer(c.response);
        HttpPeer peer(script);
        KW_REQUIRE_HTTP_PEER(peer);
        TIdHTTP http;
        rtl::MemoryStream body;
        try {
            http.Get(peer.Url("/"), body);
            ADD_FAILURE() << "no exception";
        } catch (const std::exception& e) {
            EXPECT_TRUE(c.isExpected(e)) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.messagePart), std::string::npos) << e.what();
        }
        if (!c.reset) {
            EXPECT_EQ(body.Data(), c.kept);
        }
    }
}

// One length given twice, or listed in one field, frames the body as one length does; with
// chunked coding the lengths are passed over, however they differ.
TEST(IdHTTPPeer, OneLengthRepeatedOrListedAndChunkedOverLengths) {
    const std::pair<const char*, std::string> cases[] = {
        {"twice", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\nhello"},
        {"listed", "HTTP/1.1 200 OK\r\nContent-Length: 5, 5\r\n\r\nhello"},
        {"chunked over differing lengths",
         "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\nContent-Length: 9\r\n\r\n"
         "5\r\nhello\r\n0\r\n\r\n"},
    };
    for (const auto& [name, response] : cases) {
        SCOPED_TRACE(name);
        HttpPeer peer(HttpScript().Answer(response));
        KW_REQUIRE_HTTP_PEER(peer);
        TIdHTTP http;
        rtl::MemoryStream body;
        http.Get(peer.Url("/"), body);
        EXPECT_EQ(body.Data(), "hello");
    }
}

struct BodilessCase {
    const char* name;
    TIdHTTPMethod method;
    std::string response;
    int32_t code;
    bool raises;  // the status raises (EIdHTTPProtocolException with that code)
};

TEST(IdHTTPPeer, ResponsesWithoutABodyEndAtTheBlankLine) {
    // Each response names a body that never comes, and the server keeps the connection open:
    // only the blank line can end these responses.
    const BodilessCase cases[] = {
        {"HEAD with a length", hmHead, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", 200, false},
        {"HEAD chunked", hmHead, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", 200, false},
        {"HEAD gzip", hmHead, "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 80\r\n\r\n", 200,
         false},
        {"HEAD of a missing page", hmHead, "HTTP/1.1 404 Not Found\r\nContent-Length: 50\r\n\r\n", 404, true},
        {"HEAD without a length", hmHead, "HTTP/1.1 200 OK\r\n\r\n", 200, false},
        {"204", hmGet, "HTTP/1.1 204 No Content\r\n\r\n", 204, false},
        {"304 with a length", hmGet, "HTTP/1.1 304 Not Modified\r\nContent-Length: 1000\r\n\r\n", 304, true},
        {"304 without a length", hmGet, "HTTP/1.1 304 Not Modified\r\n\r\n", 304, true},
        {"103", hmGet, "HTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\n\r\n", 103, true},
    };
    for (const BodilessCase& c : cases) {
        SCOPED_TRACE(c.name);
        HttpPeer peer(HttpScript().Answer(c.response, false).Answer(Ok("next")));
        KW_REQUIRE_HTTP_PEER(peer);
        TIdHTTP http;
        // Only a bound should the client wait for the body after all: no read waits here.
        http.SetReadTimeout(30000);
        class NeverInflates : public TIdZLibCompressorBase {
            void DecompressStream(rtl::Stream&, rtl::Stream*) override {
                ADD_FAILURE() << "inflated nothing";
            }
        } compressor;
        http.SetCompressor(&compressor);
        rtl::MemoryStream body;
        try {
            http.PerformRequest(c.method, peer.Url("/page"), nullptr, &body, {});
            EXPECT_FALSE(c.raises);
        } catch (const EIdHTTPProtocolException& e) {
            EXPECT_TRUE(c.raises);
            EXPECT_EQ(e.ErrorCode(), c.code);
            EXPECT_EQ(e.ErrorMessage(), "");
        }
        EXPECT_EQ(http.ResponseCode(), c.code);
        EXPECT_EQ(body.Size(), 0);
        http.Get(peer.Url("/next"), body);  // the next request goes on as usual
        EXPECT_EQ(body.Data(), "next");
        ASSERT_TRUE(peer.Finished()) << peer.Errors();
        EXPECT_EQ(peer.Request(0).substr(0, 11), c.method == hmHead ? "HEAD /page " : "GET /page H");
    }
}

TEST(IdHTTPPeer, ALocationOnA2xxIsASuccess) {
    HttpPeer peer(HttpScript().Answer("HTTP/1.1 201 Created\r\nLocation: /new/1\r\nContent-Length: 7\r\n\r\ncreated"));
    KW_REQUIRE_HTTP_PEER(peer);
    TIdHTTP http;
    rtl::MemoryStream body;
    http.Get(peer.Url("/"), body);
    EXPECT_EQ(body.Data(), "created");
    EXPECT_EQ(http.ResponseCode(), 201);
}

TEST(IdHTTPPeer, ACookieSetByOneResponseGoesBackOnTheNext) {
    HttpPeer peer(HttpScript()
                      .Answer(Ok("first", "Set-Cookie: session=abc; Path=/app\r\nSet-Cookie: other=1; Path=/else\r\n"))
                      .Answer(Ok("second")));
    KW_REQUIRE_HTTP_PEER(peer);
    TIdHTTP http;
    rtl::MemoryStream body;
    http.Get(peer.Url("/app/login"), body);
    http.Get(peer.Url("/app/data"), body);
    ASSERT_TRUE(peer.Finished()) << peer.Errors();
    EXPECT_EQ(peer.Request(0).find("Cookie:"), std::string::npos);
    EXPECT_NE(peer.Request(1).find("\r\nCookie: session=abc\r\n"), std::string::npos) << peer.Request(1);
}

TEST(IdHTTPPeer, ACookieWithAControlCharacterIsIgnoredNotSentBack) {
    using namespace std::string_literals;
    HttpPeer peer(HttpScript()
                      .Answer(Ok("first",
                                 "Set-Cookie: cr=a\rX-Injected: 1\r\nSet-Cookie: nul=a\0b\r\n"
                                 "Set-Cookie: ok=1\r\n"s))
                      .Answer(Ok("second")));
    KW_REQUIRE_HTTP_PEER(peer);
    TIdHTTP http;
    rtl::MemoryStream body;
    http.Get(peer.Url("/"), body);
    http.Get(peer.Url("/"), body);
    EXPECT_EQ(body.Data(), "firstsecond");
    ASSERT_TRUE(peer.Finished()) << peer.Errors();
    const std::string second = peer.Request(1);
    EXPECT_NE(second.find("\r\nCookie: ok=1\r\n"), std::string::npos) << second;
    EXPECT_EQ(second.find("X-Injected"), std::string::npos);
}

TEST(IdHTTPPeer, A404RaisesWithCodeStatusAndPageUnlessIgnored) {
    const std::string notFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nno page.\n";
    HttpPeer peer(HttpScript().Answer(notFound).Answer(notFound));
    KW_REQUIRE_HTTP_PEER(peer);
    TIdHTTP http;
    rtl::MemoryStream body("kept");
    body.SetPosition(4);
    try {
        http.Get(peer.Url("/missing"), body);
        ADD_FAILURE() << "no exception";
    } catch (const EIdHTTPProtocolException& e) {
        EXPECT_EQ(e.ErrorCode(), 404);
        EXPECT_EQ(std::string(e.what()), "HTTP/1.1 404 Not Found");
        EXPECT_EQ(e.ErrorMessage(), "no page.\n");
    }
    http.GetIgnoring(peer.Url("/missing"), body, {404});
    EXPECT_EQ(http.ResponseCode(), 404);
    EXPECT_EQ(body.Data(), "kept");  // the caller's stream receives nothing
}

TEST(IdHTTPPeer, RedirectsRaiseUnlessHandledAndAreFollowedAsGet) {
    HttpPeer peer(HttpScript()
                      .Answer("HTTP/1.1 302 Found\r\nLocation: /moved\r\nContent-Length: 4\r\n\r\nold!")
                      .Answer("HTTP/1.1 302 Found\r\nLocation: /moved\r\nContent-Length: 4\r\n\r\nold!")
                      .Answer(Ok("final")));
    KW_REQUIRE_HTTP_PEER(peer);
    TIdHTTP http;
    rtl::MemoryStream body;
    try {
        http.Get(peer.Url("/old"), body);
        ADD_FAILURE() << "no exception";
    } catch (const EIdHTTPProtocolException& e) {
        EXPECT_EQ(e.ErrorCode(), 302);
    }
    http.HandleRedirects = true;
    rtl::StringList form{"a=1"};
    EXPECT_EQ(http.Post(peer.Url("/old"), form), "final");
    ASSERT_TRUE(peer.Finished()) << peer.Errors();
    EXPECT_EQ(peer.Request(2).substr(0, 16), "GET /moved HTTP/");
    EXPECT_EQ(peer.Request(2).find("Content-Length"), std::string::npos);
}

TEST(IdHTTPPeer, ARedirectToAnotherOriginCarriesNoCredentials) {
    HttpPeer peer(HttpScript()
                      .Answer("HTTP/1.1 401 No\r\nWWW-Authenticate: Basic realm=\"r\"\r\nContent-Length: 0\r\n\r\n")
                      .Answer("HTTP/1.1 302 Found\r\nLocation: http://localhost:{PORT1}/there\r\n"
                              "Content-Length: 0\r\n\r\n")
                      .Answer(Ok("elsewhere"), true, 1));
    KW_REQUIRE_HTTP_PEER(peer);
    TIdHTTP http;
    http.HandleRedirects = true;
    http.HTTPOptions.insert(hoInProcessAuth);
    http.GetRequest().CustomHeaders.Add("Authorization: Bearer secret-token");
    rtl::MemoryStream body;
    http.Get("http://user:pass@127.0.0.1:" + std::to_string(peer.Port(0)) + "/here", body);
    EXPECT_EQ(body.Data(), "elsewhere");
    ASSERT_TRUE(peer.Finished()) << peer.Errors();
    EXPECT_NE(peer.Request(0).find("Authorization: Bearer secret-token"), std::string::npos);
    EXPECT_NE(peer.Request(1).find("Authorization: Basic dXNlcjpwYXNz\r\n"), std::string::npos) << peer.Request(1);
    EXPECT_EQ(peer.Request(2).find("Authorization"), std::string::npos) << peer.Request(2);
    EXPECT_EQ(peer.Request(2).find("user"), std::string::npos);
    EXPECT_NE(peer.Request(2).find("Host: localhost:" + std::to_string(peer.Port(1))), std::string::npos);
}

TEST(IdHTTPPeer, AChallengeIsAnsweredInProcessAndTheFourth401Raises) {
    const std::string challenge = "HTTP/1.1 401 No\r\nWWW-Authenticate: Basic realm=\"files\"\r\nContent-Length: 0\r\n\r\n";
    HttpPeer peer(HttpScript().Answer(challenge).Answer(challenge).Answer(challenge).Answer(challenge));
    KW_REQUIRE_HTTP_PEER(peer);
    TIdHTTP http;
    http.HTTPOptions.insert(hoInProcessAuth);
    http.GetRequest().Username = "u";
    http.GetRequest().Password = "p";
    rtl::MemoryStream body;
    try {
        http.Get(peer.Url("/"), body);
        ADD_FAILURE() << "no exception";
    } catch (const EIdHTTPProtocolException& e) {
        EXPECT_EQ(e.ErrorCode(), 401);
    }
    EXPECT_EQ(peer.RequestCount(), 4);
    EXPECT_EQ(peer.Request(0).find("Authorization"), std::string::npos);
    for (int i = 1; i < 4; ++i) EXPECT_NE(peer.Request(i).find("Authorization: Basic dTpw\r\n"), std::string::npos);
}

TEST(IdHTTPPeer, AProxyGetsTheAbsoluteURLAndItsCredentials) {
    HttpPeer peer(HttpScript().Answer(Ok("via proxy")));
    KW_REQUIRE_HTTP_PEER(peer);
    TIdHTTP http;
    http.ProxyParams().SetProxyServer("127.0.0.1");
    http.ProxyParams().SetProxyPort(peer.Port());
    http.ProxyParams().BasicAuthentication = true;
    http.ProxyParams().ProxyUsername = "pu";
    http.ProxyParams().ProxyPassword = "pp";
    rtl::MemoryStream body;
    http.Get("http://origin.invalid:8080/a/b?c=d#frag", body);
    EXPECT_EQ(body.Data(), "via proxy");
    ASSERT_TRUE(peer.Finished()) << peer.Errors();
    EXPECT_EQ(peer.Request(0), "GET http://origin.invalid:8080/a/b?c=d HTTP/1.1\r\nHost: origin.invalid:8080\r\n"
                               "Accept: text/html, */*\r\nAccept-Encoding: identity\r\n" +
                                   kUA + "Proxy-Authorization: Basic cHU6cHA=\r\n\r\n");
}

TEST(IdHTTPPeer, LineBreaksInURLsRedirectsAndHeadersAreRefusedBeforeSending) {
    TIdHTTP http;
    rtl::MemoryStream body;
    // No server listens on port 9 of the loopback: a refusal here proves nothing was connected.
    EXPECT_NE(kwtest::ThrownMessage([&] { http.Get("http://127.0.0.1:9/a\r\nX-Injected: 1", body); })
                  .find("line break"),
              std::string::npos);
    http.GetRequest().CustomHeaders.Add("X-Custom: a\r\nX-Injected: 1");
    HttpPeer peer(HttpScript().Answer(Ok("")));
    KW_REQUIRE_HTTP_PEER(peer);
    EXPECT_NE(kwtest::ThrownMessage([&] { http.Get(peer.Url("/"), body); }).find("line break"), std::string::npos);
    http.GetRequest().CustomHeaders.Clear();

    using namespace std::string_literals;
    HttpPeer redirect(HttpScript().Answer("HTTP/1.1 302 Found\r\nLocation: /x\0y\r\nContent-Length: 0\r\n\r\n"s));
    KW_REQUIRE_HTTP_PEER(redirect);
    http.HandleRedirects = true;
    const std::string message = kwtest::ThrownMessage([&] { http.Get(redirect.Url("/"), body); });
    EXPECT_NE(message.find("line break or a NUL"), std::string::npos) << message;
    EXPECT_EQ(redirect.RequestCount(), 1);
}

// What a Location holds goes into the next request line as a valid target: the server reads
// three fields, and the target decodes to the bytes the Location meant. What was already
// encoded is sent as it was; the fragment never goes.
TEST(IdHTTPPeer, ALocationGoesIntoTheRequestLineAsAValidTarget) {
    for (const kwtest::LocationTarget& c : kwtest::LocationTargets()) {
        SCOPED_TRACE(c.name);
        HttpPeer peer(kwtest::LocationScript(c));
        KW_REQUIRE_HTTP_PEER(peer);
        TIdHTTP http;
        http.HandleRedirects = true;
        rtl::MemoryStream body;
        http.Get(peer.Url("/dir/start"), body);
        EXPECT_EQ(body.Data(), "moved");
        ASSERT_TRUE(peer.Finished()) << peer.Errors();
        const std::string request = peer.Request(1);
        EXPECT_EQ(request.substr(0, request.find("\r\n")), "GET " + c.target + " HTTP/1.1");
    }
}

// The caller's URL is written the same way; a control character in it is refused before
// anything is connected, as line breaks are.
TEST(IdHTTPPeer, TheCallersURLGoesIntoTheRequestLineAsAValidTarget) {
    HttpPeer peer(HttpScript().Answer(Ok("one")).Answer(Ok("two")));
    KW_REQUIRE_HTTP_PEER(peer);
    TIdHTTP http;
    rtl::MemoryStream body;
    http.Get(peer.Url("/dir x/fi\"le\xC3\xA9.txt?a=1 2&b=%41#frag"), body);
    http.Get(peer.Url("/already%20encoded"), body);
    EXPECT_EQ(body.Data(), "onetwo");
    ASSERT_TRUE(peer.Finished()) << peer.Errors();
    EXPECT_EQ(peer.Request(0).substr(0, peer.Request(0).find("\r\n")),
              "GET /dir%20x/fi%22le%C3%A9.txt?a=1%202&b=%41 HTTP/1.1");
    EXPECT_EQ(peer.Request(1).substr(0, peer.Request(1).find("\r\n")), "GET /already%20encoded HTTP/1.1");
    // No server listens on port 9 of the loopback: a refusal here proves nothing was connected.
    for (const char* url :
         {"http://127.0.0.1:9/a\tb", "http://127.0.0.1:9/a\x01", "http://127.0.0.1:9/a\x7F"}) {
        SCOPED_TRACE(url);
        const std::string message = kwtest::ThrownMessage([&] { http.Get(url, body); });
        EXPECT_NE(message.find("control character"), std::string::npos) << message;
    }
}

// A redirect to a scheme the client cannot fetch ends the request with an error that names
// the scheme, and nothing is sent for it: neither an HTTP request to the host an "ftp:" URL
// names, nor one to the current server for a "file:" path. Each follow-up request shows what
// the listener read next.
TEST(IdHTTPPeer, ARedirectToASchemeItCannotFetchEndsTheRequest) {
    const struct {
        const char* location;
        const char* scheme;
        int listener;  // where the client would have gone
    } cases[] = {
        {"ftp://127.0.0.1:{PORT1}/final", "ftp", 1},
        {"FTP://127.0.0.1:{PORT1}/final", "FTP", 1},
        {"file:///etc/passwd", "file", 0},
        {"mailto:someone@example.invalid", "mailto", 0},
        {"gopher://127.0.0.1:{PORT1}/", "gopher", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        HttpPeer peer(HttpScript()
                          .Answer(std::string("HTTP/1.1 302 Found\r\nLocation: ") + c.location +
                                  "\r\nContent-Length: 0\r\n\r\n")
                          .Answer(Ok("next"), true, c.listener));
        KW_REQUIRE_HTTP_PEER(peer);
        TIdHTTP http;
        http.HandleRedirects = true;
        rtl::MemoryStream body;
        try {
            http.Get(peer.Url("/start"), body);
            ADD_FAILURE() << "no exception";
        } catch (const EIdUnknownProtocol& e) {
            EXPECT_NE(e.Message().find("\"" + std::string(c.scheme) + "\""), std::string::npos)
                << e.Message();
        }
        EXPECT_EQ(body.Size(), 0);
        http.Get(peer.Url("/after", c.listener), body);
        EXPECT_EQ(body.Data(), "next");
        ASSERT_TRUE(peer.Finished()) << peer.Errors();
        EXPECT_EQ(peer.Request(1).substr(0, 16), "GET /after HTTP/");
    }
    // A caller's URL of such a scheme is refused the same way, before connecting.
    TIdHTTP http;
    rtl::MemoryStream body;
    EXPECT_NE(kwtest::ThrownMessage([&] { http.Get("ftp://127.0.0.1:9/f", body); }).find("\"ftp\""),
              std::string::npos);
}

// The proxy's credentials are the proxy's: a server reached directly never reads them,
// whether they are the proxy settings' or a custom line's.
TEST(IdHTTPPeer, ProxyCredentialsNeverGoToAServerReachedDirectly) {
    HttpPeer peer(HttpScript().Answer(Ok("direct")).Answer(Ok("again")));
    KW_REQUIRE_HTTP_PEER(peer);
    TIdHTTP http;
    http.ProxyParams().BasicAuthentication = true;  // no proxy server: nothing reads them
    http.ProxyParams().ProxyUsername = "pu";
    http.ProxyParams().ProxyPassword = "pp";
    rtl::MemoryStream body;
    http.Get(peer.Url("/a"), body);
    http.GetRequest().CustomHeaders.Add("Proxy-Authorization: Basic cHU6cHA=");
    http.Get(peer.Url("/b"), body);
    EXPECT_EQ(body.Data(), "directagain");
    ASSERT_TRUE(peer.Finished()) << peer.Errors();
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rtl::UpperCase(peer.Request(i)).find("PROXY-AUTHORIZATION"), std::string::npos)
            << peer.Request(i);
        EXPECT_EQ(peer.Request(i).find("cHU6cHA="), std::string::npos);
    }
}

TEST(IdHTTPPeer, TheDownloadClientsPattern) {
    const std::string file(100000, 'F');
    HttpPeer peer(HttpScript()
                      .Answer(Ok("{\"access_token\":\"t0k\"}"))
                      .Answer(Ok(file))
                      .Answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n0\r\n\r\n"));
    KW_REQUIRE_HTTP_PEER(peer);
    kwtest::TempDir dir;
    auto http = TIdBaseComponent::Create<TIdHTTP>();
    std::vector<std::string> events;
    http->OnWorkBegin = [&](TIdComponent*, TWorkMode m, int64_t max) {
        events.push_back("begin " + std::to_string(m) + " " + std::to_string(max));
    };
    int64_t last = 0;
    http->OnWork = [&](TIdComponent*, TWorkMode, int64_t count) { last = count; };
    http->OnWorkEnd = [&](TIdComponent*, TWorkMode m) {
        events.push_back("end " + std::to_string(m) + " " + std::to_string(last));
    };
    rtl::StringList form{"client_id=kw", "username=ana", "password=s&cret", "grant_type=password"};
    EXPECT_EQ(http->Post(peer.Url("/oauth/token"), form), "{\"access_token\":\"t0k\"}");
    http->GetRequest().CustomHeaders.Clear();
    http->GetRequest().CustomHeaders.Add(rtl::Format("Authorization: Bearer %s", std::string("t0k")));
    events.clear();
    {
        rtl::FileStream out((dir / "file.bin").string(), rtl::FileMode::Create);
        http->Get(peer.Url("/file/downloadFile?fileName=KWEXEC.EXE"), out);
    }
    EXPECT_EQ(kwtest::ReadFile(dir / "file.bin"), file);
    EXPECT_EQ(events, (std::vector<std::string>{"begin 0 100000", "end 0 100000"}));
    events.clear();
    rtl::MemoryStream small;
    http->Get(peer.Url("/misc/params"), small);
    // A chunked body's size is unknown at its start; its work counts what the connection
    // delivered, chunk lines included.
    EXPECT_EQ(events, (std::vector<std::string>{"begin 0 0", "end 0 14"}));
    ASSERT_TRUE(peer.Finished()) << peer.Errors();
    EXPECT_EQ(peer.Form(0), "client_id\tkw\nusername\tana\npassword\ts&cret\ngrant_type\tpassword\n");
    EXPECT_NE(peer.Request(1).find("\r\nAuthorization: Bearer t0k\r\n"), std::string::npos);
    EXPECT_NE(peer.Request(2).find("\r\nAuthorization: Bearer t0k\r\n"), std::string::npos);
}

TEST(IdHTTPPeer, AnHttpsURLWithoutATLSHandlerRaisesBeforeConnecting) {
    TIdHTTP http;
    rtl::MemoryStream body;
    EXPECT_THROW(http.Get("https://127.0.0.1:9/", body), EIdIOHandlerPropInvalid);
}

}  // namespace
