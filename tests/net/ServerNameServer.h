// tests/net/ServerNameServer.h: openssl s_server on 127.0.0.1 that records every server name
// (SNI) a client sends, for the TLS clients' server-name tests.
//
// s_server runs with "-trace", which prints every handshake message it reads, the ClientHello's
// extensions among them, each as its type and length and then its bytes in hexadecimal lines
// ("0000 - 00 11 00 00 0e 61 2e 65-78 ...   .....a.e"). ServerNamesSent reads the server_name
// extensions of that log back (RFC 6066 section 3: a list of entries, each a type byte and a
// name with a 16-bit length). Unlike a second certificate for a name (-servername), this
// changes nothing in what the server answers: no alert for a name it does not know. "-www"
// answers a GET with a page that starts with s_server's own command line.
#pragma once

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "tests/net/SocksPeers.h"

namespace kwtest {

// The host names of every non-empty server_name extension an s_server -trace log records, in
// the order they arrived.
inline std::vector<std::string> ServerNamesInTrace(const std::string& log) {
    static const std::string kMark = "extension_type=server_name(0), length=";
    std::vector<std::string> names;
    for (size_t p = log.find(kMark); p != std::string::npos; p = log.find(kMark, p + 1)) {
        const size_t length = std::stoul(log.substr(p + kMark.size(), 6));
        // The bytes: the two-digit hexadecimal tokens after each line's " - ", up to the length
        // (so the lines' text column is never read).
        std::vector<unsigned char> bytes;
        size_t line = log.find('\n', p);
        while (bytes.size() < length && line != std::string::npos) {
            const size_t next = log.find('\n', line + 1);
            const std::string text =
                log.substr(line + 1, next == std::string::npos ? std::string::npos : next - line - 1);
            const size_t dash = text.find(" - ");
            if (dash == std::string::npos) break;
            std::istringstream tokens(text.substr(dash + 3));
            std::string token;
            while (bytes.size() < length && tokens >> token) {
                for (std::string piece; !token.empty();) {
                    const size_t cut = token.find('-');
                    piece = token.substr(0, cut);
                    token = cut == std::string::npos ? std::string() : token.substr(cut + 1);
                    if (piece.size() == 2 && std::isxdigit(static_cast<unsigned char>(piece[0])) &&
                        std::isxdigit(static_cast<unsigned char>(piece[1])) && bytes.size() < length)
                        bytes.push_back(static_cast<unsigned char>(std::stoi(piece, nullptr, 16)));
                }
            }
            line = next;
        }
        // The list: a 16-bit length, then entries of a type (0: host name) and a 16-bit length.
        for (size_t at = 2; at + 3 <= bytes.size();) {
            const size_t n = size_t(bytes[at + 1]) << 8 | bytes[at + 2];
            if (at + 3 + n > bytes.size()) break;
            if (bytes[at] == 0)
                names.emplace_back(bytes.begin() + long(at + 3), bytes.begin() + long(at + 3 + n));
            at += 3 + n;
        }
    }
    return names;
}

struct ServerNameServer : DaemonPeer {
    // The certificate and key files (PEM) presented, with an intermediate chain file when the
    // CA needs one; TLS 1.2.
    ServerNameServer(const std::string& cert, const std::string& key, const std::string& chain = {})
        : DaemonPeer("openssl", Args(cert, key, chain)) {}
    std::vector<std::string> ServerNamesSent() const { return ServerNamesInTrace(ReadLog()); }

private:
    static std::vector<std::string> Args(const std::string& cert, const std::string& key,
                                         const std::string& chain) {
        std::vector<std::string> args = {"s_server", "-accept", "127.0.0.1:{PORT}", "-cert", cert,
                                         "-key",     key,       "-tls1_2",          "-www",  "-trace"};
        if (!chain.empty()) args.insert(args.end(), {"-cert_chain", chain});
        return args;
    }
};

// The hosts of the trailing-dot tests, each against a server whose certificate names
// DNS:a.example.test only: the server name the client must send, and whether it accepts.
struct TrailingDotHost {
    const char* host;
    const char* serverName;
    bool accepted;
};
inline std::vector<TrailingDotHost> TrailingDotHosts() {
    return {
        {"a.example.test.", "a.example.test", true},
        {"a.example.test", "a.example.test", true},
        {"A.Example.Test.", "A.Example.Test", true},
        {"b.example.test.", "b.example.test", false},  // the dot dropped makes no other name match
    };
}

}  // namespace kwtest
