// A file cut short is never a file: CopieArquivo with the backup, as the executor's
// self-update copies, against sites that end kwExec.exe early on every road, each the way a
// broken network or a misbehaving server does it: a body without a length ended by a reset
// (plain HTTP, HTTPS, the download server), an HTTPS body without a length ended by a close
// that carries no close_notify, an FTP server whose SIZE answers half of the file RETR sends
// whole (its listing, in the DOS form, gives no size the client reads), and a download server
// that sends two Content-Length fields. Each copy fails: the old file is back byte for byte
// under its own name, no backup or patch file is left, and the attempt loop logged its line.
// Beside them, the same servers ending the same bodies in order, which must still pass: the
// close on plain HTTP, close_notify under TLS, a length that was reached before a bare close,
// and one length given twice. Through the proxy's tunnel, the server's closure alert decides as
// it does directly.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "CopiaTestSupport.h"
#include "common/LauncherTestHooks.h"
#include "common/ukwUpdConstante.h"
#include "platform/Clock.h"
#include "support/DdsServerPeer.h"
#include "support/TestSupport.h"
#include "tests/net/HttpPeer.h"
#include "tests/net/ScriptBuilder.h"
#include "tests/net/SocksPeers.h"
#include "tests/net/TlsPeers.h"
#include "tests/tls/ClientTestSupport.h"
#include "tests/tls/FtpPeers.h"
#include "transfer/ukwUpdFileUtil.h"

namespace {

namespace fs = std::filesystem;
using kwtest::Script;

// The site's kwExec.exe: 300,000 bytes, many TLS records and socket reads long, none of them
// repeating the one before.
const std::string& Novo() {
    static const std::string novo = [] {
        std::string s(300000, '\0');
        for (size_t i = 0; i < s.size(); ++i)
            s[i] = char(i * 7 + i / 251);
        return s;
    }();
    return novo;
}
const std::string kMetade = std::to_string(300000 / 2);
const std::string kInteiro = std::to_string(300000);

// A site a case copies from: the server (kept running while the copy runs) and the address
// CopieArquivo is given, or why the server did not start.
struct Site {
    std::shared_ptr<void> servidor;
    std::string origem;
    std::string motivo;
};

// A scripted HTTP server answering the HEAD and then the GET, whose connection ends as asked.
Site Http(const std::string& resposta, bool reset) {
    kwtest::HttpScript script;
    script.Answer("HTTP/1.0 200 OK\r\n\r\n");
    if (reset)
        script.AnswerAndReset(resposta);
    else
        script.Answer(resposta);
    auto peer = std::make_shared<kwtest::HttpPeer>(script);
    if (!peer->Available()) return {nullptr, "", peer->Reason()};
    return {peer, peer->Url("/dist/kwExec.exe"), ""};
}

// The scripted TLS server: the test CA's certificate for 127.0.0.1, the HEAD answered and
// closed with close_notify, the GET answered and its connection ended as `fim` says.
Site Https(const std::string& resposta, const std::string& fim) {
    const std::string cena =
        "{\"version\": \"tls12\", \"suite\": 47, \"chain\": [\"" + kwtest::Cert("server-rsa.pem") + "\", \"" +
        kwtest::Cert("int.pem") + "\"], \"key\": \"" + kwtest::Cert("server-rsa.key") +
        "\", \"connections\": 2, \"each\": [{\"http_response\": " + Script::Quote("HTTP/1.0 200 OK\r\n\r\n") +
        "}, {\"http_response\": " + Script::Quote(resposta) + ", \"http_end\": \"" + fim + "\"}]}";
    auto peer = std::make_shared<kwtest::ScriptedTlsPeer>(cena);
    if (!peer->Available()) return {nullptr, "", peer->Reason()};
    return {peer, "https://127.0.0.1:" + std::to_string(peer->Port()) + "/dist/kwExec.exe", ""};
}

// The download server naming /files/k, which it sends with the Content-Length fields given
// (a JSON list) and ends as `fim` says; over TLS with the test certificates' localhost one.
Site Dds(const std::string& comprimentos, const std::string& fim, const kwtest::TestCertificates* tls) {
    const std::string script = R"({"oauth": {"access_token": "tok"},
        "files": {"KWEXEC.EXE_9": [{"isFile": true, "url": "{SELF}/files/k", "status": null}]},
        "content": {"/files/k": {"file": "k", "lengths": )" +
                               comprimentos + R"(, "end": ")" + fim + R"("}}})";
    auto peer = tls ? std::make_shared<kwtest::DdsServerPeer>(script, tls->Path("server.pem"),
                                                              tls->Path("server.key"))
                    : std::make_shared<kwtest::DdsServerPeer>(script);
    if (!peer->Available()) return {nullptr, "", peer->Reason()};
    kwtest::WriteFile(peer->Files() / "k", Novo());
    return {peer, "DDS:" + peer->BaseURL() + "/dist/kwExec.exe_9", ""};
}

// The FTP server's part of one retrieval in passive mode: TYPE, PASV, SIZE answered with half
// the file, RETR sending the whole file on a data connection it closes, then 226.
kwtest::FtpScript& Retr(kwtest::FtpScript& s) {
    return s.Reply("200 type\r\n")
        .Cmd()
        .Pasv()
        .Reply("213 " + kMetade + "\r\n")
        .Reply("150 here\r\n")
        .Accept()
        .Data(Novo())
        .DataClose()
        .Send("226 done\r\n");
}
kwtest::FtpScript& Passivo(kwtest::FtpScript& s, const std::string& dados) {
    return s.Reply("200 type\r\n")
        .Cmd()
        .Pasv()
        .Reply("150 here\r\n")
        .Accept()
        .Data(dados)
        .DataClose()
        .Send("226 done\r\n");
}

// SIZE lies by half. The listing is in the DOS form (as IIS writes it), whose size the client
// does not read, so the failed retrieval is tried once more under the name list's name, with
// the same answers.
Site FtpTamanhoMentiroso() {
    kwtest::FtpScript s;
    s.Greeting("211-Features:\r\n SIZE\r\n211 End\r\n");
    for (int vez = 0; vez < 2; ++vez) {
        Passivo(s, "kwExec.exe\r\n");                                                   // NLST
        Passivo(s, "01-01-26  10:00AM               " + kInteiro + " kwExec.exe\r\n");  // LIST
        Retr(s);
    }
    s.Close();
    auto peer = std::make_shared<kwtest::FtpScriptPeer>(s);
    if (!peer->Available()) return {nullptr, "", peer->Reason()};
    return {peer, "FTPPASSIVO:127.0.0.1:" + std::to_string(peer->Port()) + "\\kwExec.exe", ""};
}

class CopiaCortada : public kwtest::CopiaDeSite {
protected:
    // The lines of the last copy's log that hold the text.
    size_t Linhas(const std::string& texto) const {
        size_t n = 0;
        for (const std::string& l : log->Linhas())
            n += l.find(texto) != std::string::npos;
        return n;
    }
    // The times a text stands in another.
    static int Linhas(const std::string& em, const std::string& texto) {
        int n = 0;
        for (size_t p = em.find(texto); p != std::string::npos; p = em.find(texto, p + 1))
            ++n;
        return n;
    }

    plat::ManualClock relogio;
    plat::ScopedClock usaRelogio{relogio};
};

TEST_F(CopiaCortada, ACutFileNeverPassesForTheWholeOneOnAnyRoad) {
    ASSERT_TRUE(kwtest::TrustTestCA());
    kwtest::TestCertificates certificados;
    KW_REQUIRE_PEER(certificados.Available(), "openssl (certificates)");
    // Both TLS roads read the trust store named by SSL_CERT_FILE: it holds the CA of the
    // scripted TLS server's certificate and the one of the download server's.
    kwtest::WriteFile(dir / "confianca.pem", kwtest::ReadFile(kwtest::Cert("ca.pem")) +
                                                 kwtest::ReadFile(certificados.Path("ca.pem")));
    kwtest::ScopedEnv confianca("SSL_CERT_FILE", (dir / "confianca.pem").string());

    const std::string semComprimento = "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n";
    const std::string comComprimento = "HTTP/1.0 200 OK\r\nContent-Length: " + kInteiro + "\r\n\r\n";
    const std::string metade = Novo().substr(0, 150000);
    // What the log says of a failure: the attempt loop's line on the roads it retries, the
    // download server's error line on its own.
    const std::string tentativaHttp = "Tentativa (1/1) de download por HTTP de ";
    const std::string tentativaFtp = "Tentativa (1/1) de download por FTP de ";
    struct Caso {
        std::string nome;
        std::function<Site()> site;
        bool inteiro;            // the copy must succeed with the whole file
        std::string registro;    // after a failure, a text of a log line
        std::string ultimoErro;  // after a failure, a part of UltimoErro ("": it is empty)
    };
    const Caso casos[] = {
        // Cuts.
        {"http: half a body without length, then a reset",
         [&] { return Http(semComprimento + metade, true); }, false, tentativaHttp, ""},
        {"https: half a body without length, then a reset",
         [&] { return Https(semComprimento + metade, "reset"); }, false, tentativaHttp, ""},
        {"https: half a body without length, then a close without close_notify",
         [&] { return Https(semComprimento + metade, "close"); }, false, tentativaHttp, ""},
        {"ftp: SIZE answers half of what RETR sends", [] { return FtpTamanhoMentiroso(); }, false,
         tentativaFtp, kMetade + " bytes expected, " + kInteiro + " received"},
        {"download server: two lengths, the short one first",
         [&] { return Dds("[" + kMetade + ", " + kInteiro + "]", "close", nullptr); }, false,
         "ERROR: Erro não tratado: The response's Content-Length fields (\"" + kMetade + "\", \"" + kInteiro +
             "\")",
         ""},
        {"download server: two lengths, the long one first",
         [&] { return Dds("[" + kInteiro + ", " + kMetade + "]", "close", nullptr); }, false,
         "ERROR: Erro não tratado: The response's Content-Length fields (\"" + kInteiro + "\", \"" + kMetade +
             "\")",
         ""},
        {"download server: the whole file without length, then a reset",
         [&] { return Dds("[]", "reset", nullptr); }, false, "ERROR: Socket Error # 10054", ""},
        {"download server over TLS: the whole file without length, then a close without close_notify",
         [&] { return Dds("[]", "close", &certificados); }, false,
         "ERROR: Erro não tratado: TLS read failed.", ""},
        // What must keep passing.
        {"http: a body without length ended by the server's close",
         [&] { return Http(semComprimento + Novo(), false); }, true, "", ""},
        {"https: a body without length ended by close_notify",
         [&] { return Https(semComprimento + Novo(), "close_notify"); }, true, "", ""},
        {"https: a body of its length, then a close without close_notify",
         [&] { return Https(comComprimento + Novo(), "close"); }, true, "", ""},
        {"download server: the same length twice",
         [&] { return Dds("[" + kInteiro + ", " + kInteiro + "]", "close", nullptr); }, true, "", ""},
        {"download server: the same length listed",
         [&] { return Dds("[\"" + kInteiro + ", " + kInteiro + "\"]", "close", nullptr); }, true, "", ""},
        {"download server over TLS: a body without length ended by close_notify",
         [&] { return Dds("[]", "close_notify", &certificados); }, true, "", ""},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        kwtest::WriteFile(Destino(), "velho");
        const Site site = c.site();
        KW_REQUIRE_PEER(site.servidor != nullptr, site.motivo);
        const bool copiou = Copie(site.origem, Destino().string(), "", "");
        if (c.inteiro) {
            EXPECT_TRUE(copiou) << UltimoErro;
            EXPECT_TRUE(kwtest::ReadFile(Destino()) == Novo()) << fs::file_size(Destino()) << " bytes";
            EXPECT_EQ(Linhas(" - Tentativa ("), 0u);
            EXPECT_EQ(Linhas("ERROR: "), 0u);
        } else {
            EXPECT_FALSE(copiou);
            EXPECT_EQ(kwtest::ReadFile(Destino()), "velho");
            EXPECT_EQ(Linhas(c.registro), 1u) << c.registro;
            if (c.ultimoErro.empty())
                EXPECT_EQ(UltimoErro, "");
            else
                EXPECT_NE(UltimoErro.find(c.ultimoErro), std::string::npos) << UltimoErro;
        }
        SoODestino(c.nome);
    }
}

// Through the HTTP proxy of the settings (tinyproxy): HTTPS goes through a CONNECT tunnel, so
// its closure alert (or the lack of one) comes from the server end to end, whatever the proxy
// does with the connections' ends.
TEST_F(CopiaCortada, ThroughTheProxysTunnelTheServersClosureAlertStillDecides) {
    ASSERT_TRUE(kwtest::TrustTestCA());
    kwtest::DaemonPeer proxy(
        "tinyproxy", {"-d", "-c", "{DIR}/server.conf"},
        "Port {PORT}\nListen 127.0.0.1\nTimeout 60\nMaxClients 20\nAllow 127.0.0.1\nLogLevel Connect\n");
    KW_REQUIRE_PEER(proxy.Available(), proxy.Reason());
    Configure(1, 1, "EnderecoProxy=127.0.0.1\r\nPortaProxy=" + std::to_string(proxy.Port()) + "\r\n");
    const std::string semComprimento = "HTTP/1.0 200 OK\r\n\r\n";
    struct Caso {
        std::string nome;
        std::string resposta;
        std::string fim;
        bool inteiro;
    };
    const Caso casos[] = {
        {"half a body without length, then a close without close_notify",
         semComprimento + Novo().substr(0, 150000), "close", false},
        {"half a body without length, then a reset", semComprimento + Novo().substr(0, 150000), "reset",
         false},
        {"a body without length ended by close_notify", semComprimento + Novo(), "close_notify", true},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        kwtest::WriteFile(Destino(), "velho");
        const Site site = Https(c.resposta, c.fim);
        KW_REQUIRE_PEER(site.servidor != nullptr, site.motivo);
        const int tuneis = Linhas(proxy.ReadLog(), "CONNECT 127.0.0.1:");
        EXPECT_EQ(Copie(site.origem, Destino().string(), "", ""), c.inteiro);
        EXPECT_TRUE(kwtest::ReadFile(Destino()) == (c.inteiro ? Novo() : std::string("velho")));
        // Both requests (HEAD and GET) went through the tunnel.
        EXPECT_EQ(Linhas(proxy.ReadLog(), "CONNECT 127.0.0.1:") - tuneis, 2) << proxy.ReadLog();
        SoODestino(c.nome);
    }
}

}  // namespace
