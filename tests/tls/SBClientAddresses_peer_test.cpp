// The engine's clients against hosts written as addresses that two readings take apart
// ("127.0.0.010" is 127.0.0.10 to the internet library, 127.0.0.8 to the resolver), with
// s_server on every address they can name, all presenting the same certificate. Every road of
// the engine reaches a host as the resolver reads it (getaddrinfo here, or the proxy's own:
// danted, tinyproxy), and the check reads it the same way: a client gets through only to the
// server at the address it reached, and only when the certificate names that address; an
// address never goes out as a server name. A name written with its trailing dot goes out and
// is checked without it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/HttpProxyPeer.h"
#include "support/TestSupport.h"
#include "tests/net/AddressSpellings.h"
#include "tests/net/HttpServers.h"
#include "tests/net/ServerNameServer.h"
#include "tests/tls/ClientTestSupport.h"
#include "tests/tls/ProxyTestSupport.h"
#include "tls/SBHTTPSClient.h"
#include "tls/SBSimpleFTPS.h"

using namespace kwtest;

namespace {

// The certificate of tests/tls/make-certs.sh that carries exactly these names.
std::string CertificateNaming(const std::string& names) {
    if (names == "IP:127.0.0.8") return "address-8";
    if (names == "IP:127.0.0.10") return "address-10";
    if (names == "IP:127.0.0.1") return "ip-only";
    if (names == "DNS:127.0.0.1") return "dns-address";
    ADD_FAILURE() << "no certificate for " << names;
    return {};
}

// What one attempt ended with: the page s_server sent (its own command line, which names its
// address) or the peer connected to, and the error codes the client reported.
struct Outcome {
    bool connected = false;
    std::string answer;
    std::string failure;
    std::vector<int32_t> errors;
};

class PageClient : public TElCustomSimpleSSLClient {
public:
    PageClient() { SetEngineEnabled(true); }
    std::string Received() const { return std::string(receiveBuffer_.begin(), receiveBuffer_.end()); }
};

Outcome HttpsGet(TElHTTPSClient& http, const std::string& host, int port) {
    Outcome o;
    http.SetVersions(VersionBit(sbTLS12));
    http.OnError = [&](rtl::Component*, int32_t code, bool, bool) { o.errors.push_back(code); };
    try {
        int status = 0;
        o.answer = Fetch(http, "https://" + host + ":" + std::to_string(port) + "/", &status);
        o.connected = status == 200;
    } catch (const std::exception& e) {
        o.failure = e.what();
    }
    return o;
}

Outcome SimpleGet(const std::string& host, int port, const std::function<void(PageClient&)>& setUp = {}) {
    Outcome o;
    PageClient client;
    if (setUp) setUp(client);
    client.SetAddress(host);
    client.SetPort(port);
    client.SetSocketTimeout(60000);
    client.SetVersions(VersionBit(sbTLS12));
    client.OnError = [&](rtl::Component*, int32_t code, bool, bool) { o.errors.push_back(code); };
    try {
        client.Open();
        const std::string request = "GET / HTTP/1.0\r\n\r\n";
        client.SendData(request.data(), request.size());
        o.connected = Eventually(
            [&] {
                client.DataAvailable();
                return client.Received().find("</HTML>") != std::string::npos;
            },
            std::chrono::seconds(60));
        o.answer = client.Received();
        client.CloseConnection(false);
    } catch (const std::exception& e) {
        o.failure = e.what();
    }
    return o;
}

// Implicit TLS: Open is the connection and the handshake; the answer is the peer reached.
Outcome FtpsOpen(const std::string& host, int port,
                 const std::function<void(TElSimpleFTPSClient&)>& setUp = {}) {
    Outcome o;
    TElSimpleFTPSClient ftp;
    if (setUp) setUp(ftp);
    ftp.SetAddress(host);
    ftp.SetPort(port);
    ftp.SetVersions(VersionBit(sbTLS12));
    ftp.SSLMode = smImplicit;
    ftp.SocketTimeout = 60000;
    ftp.OnSSLError = [&](rtl::Component*, int32_t code, bool, bool) { o.errors.push_back(code); };
    try {
        ftp.Open();
        o.connected = true;
        o.answer = ftp.ControlSocket().GetRemoteAddress() + ":" + std::to_string(port);
    } catch (const std::exception& e) {
        o.failure = e.what();
    }
    return o;
}

TEST(SBClientAddresses, EveryRoadChecksTheAddressItReached) {
    ASSERT_TRUE(TrustTestCA());
    Dante dante;
    KW_REQUIRE_PEER(dante.Available(), dante.Reason());
    Tinyproxy proxy("pu", "pp");
    KW_REQUIRE_PEER(proxy.Available(), proxy.Reason());
    const struct {
        const char* name;
        std::function<Outcome(const std::string&, int)> attempt;
    } roads[] = {
        {"HTTPS, direct",
         [](const std::string& host, int port) {
             TElHTTPSClient http;
             return HttpsGet(http, host, port);
         }},
        {"HTTPS, SOCKS 4 resolved here (danted)",
         [&](const std::string& host, int port) {
             TElHTTPSClient http;
             UseSocks(http, dante.Port(), elSocks4);
             return HttpsGet(http, host, port);
         }},
        {"HTTPS, SOCKS 5 resolved by danted",
         [&](const std::string& host, int port) {
             TElHTTPSClient http;
             UseSocks(http, dante.Port(), elSocks5, true);
             return HttpsGet(http, host, port);
         }},
        {"HTTPS, tunnel (tinyproxy)",
         [&](const std::string& host, int port) {
             TElHTTPSClient http;
             http.UseHTTPProxy = true;
             http.HTTPProxyHost = "127.0.0.1";
             http.SetHTTPProxyPort(proxy.Port());
             http.HTTPProxyUsername = "pu";
             http.HTTPProxyPassword = "pp";
             return HttpsGet(http, host, port);
         }},
        {"simple client, direct", [](const std::string& host, int port) { return SimpleGet(host, port); }},
        {"FTPS, implicit, direct", [](const std::string& host, int port) { return FtpsOpen(host, port); }},
    };
    const int32_t badCertificate = SSLAlertIndexToErrorCode(SSLAlertBadCertificate);
    for (const char* names : kAddressCertificates) {
        SCOPED_TRACE(names);
        const std::string held = CertificateNaming(names);
        AddressServers servers(Cert(held + ".pem"), Cert(held + ".key"), Cert("int.pem"));
        KW_REQUIRE_PEER(servers.Available(), servers.Reason());
        for (const auto& road : roads) {
            for (const AddressSpelling& spelling : kAddressSpellings) {
                SCOPED_TRACE(std::string(road.name) + " to " + spelling.host);
                const Outcome o = road.attempt(spelling.host, servers.Port());
                const char* reached = AddressRead(spelling, Reading::Resolver);
                if (MustConnect(spelling, Reading::Resolver, names)) {
                    EXPECT_TRUE(o.connected) << o.failure;
                    EXPECT_NE(o.answer.find(std::string(reached) + ":" + std::to_string(servers.Port())),
                              std::string::npos)
                        << o.answer;
                } else {
                    EXPECT_FALSE(o.connected) << o.answer;
                    // Where a server answered, the certificate is what refused it.
                    if (reached != nullptr) {
                        EXPECT_EQ(o.errors, std::vector<int32_t>{badCertificate}) << o.failure;
                    }
                }
            }
        }
        EXPECT_EQ(servers.ServerNamesSent(), std::vector<std::string>());
    }
}

// A host written with its trailing dot (the fully qualified spelling) is the same host: the
// server name goes without the dot (RFC 6066 3) and the certificate is matched against the
// name without it, by every client of the engine. No resolver here knows the test's names, so
// each client reaches them through a tunnel of the scripted proxy, which resolves them to
// 127.0.0.1; there s_server presents a certificate for DNS:a.example.test only and logs each
// server name it is sent.
TEST(SBClientAddresses, AFullyQualifiedNameIsSentAndCheckedWithoutItsTrailingDot) {
    ASSERT_TRUE(TrustTestCA());
    HttpProxyPeer proxy("", "", {{"a.example.test", "127.0.0.1"}, {"b.example.test", "127.0.0.1"}});
    KW_REQUIRE_PEER(proxy.Available(), proxy.Reason());
    ServerNameServer server(Cert("named.pem"), Cert("named.key"), Cert("int.pem"));
    KW_REQUIRE_PEER(server.Available(), server.Reason());
    const struct {
        const char* name;
        std::function<Outcome(const std::string&, int)> attempt;
    } roads[] = {
        {"HTTPS through a tunnel",
         [&](const std::string& host, int port) {
             TElHTTPSClient http;
             http.UseHTTPProxy = true;
             http.HTTPProxyHost = "127.0.0.1";
             http.SetHTTPProxyPort(proxy.Port());
             http.SetSocketTimeout(60000);
             return HttpsGet(http, host, port);
         }},
        {"simple client through a tunnel",
         [&](const std::string& host, int port) {
             return SimpleGet(host, port, [&](PageClient& c) { UseTunnel(c, proxy.Port()); });
         }},
        {"FTPS, implicit, through a tunnel",
         [&](const std::string& host, int port) {
             return FtpsOpen(host, port,
                             [&](TElSimpleFTPSClient& f) { UseTunnel(f.ControlSocket(), proxy.Port()); });
         }},
    };
    const std::vector<kwtest::TrailingDotHost> hosts = kwtest::TrailingDotHosts();
    const int32_t badCertificate = SSLAlertIndexToErrorCode(SSLAlertBadCertificate);
    for (const auto& road : roads) {
        for (const auto& h : hosts) {
            SCOPED_TRACE(std::string(road.name) + " to " + h.host);
            const size_t before = server.ServerNamesSent().size();
            const Outcome o = road.attempt(h.host, server.Port());
            if (h.accepted) {
                EXPECT_TRUE(o.connected) << o.failure;
            } else {
                EXPECT_FALSE(o.connected) << o.answer;
                EXPECT_EQ(o.errors, std::vector<int32_t>{badCertificate}) << o.failure;
            }
            // s_server logs the name when the hello arrives, before the client has its answer.
            EXPECT_TRUE(Eventually([&] { return server.ServerNamesSent().size() > before; }));
            const std::vector<std::string> names = server.ServerNamesSent();
            ASSERT_EQ(names.size(), before + 1);
            EXPECT_EQ(names.back(), h.serverName);
        }
    }
}

}  // namespace
