// tests/net/AddressSpellings.h: host texts that two readings take for different addresses, and
// openssl s_server at every address they can name, for the TLS clients' host checks.
//
// The internet library reads a dotted text's four parts as decimal ("127.0.0.010" is
// 127.0.0.10, "127.0.0.08" is 127.0.0.8, "127.0.0.1." is 127.0.0.1). The resolver, and the
// proxies that resolve a text they are given (danted, tinyproxy), read C's way: a leading zero
// means octal ("127.0.0.010" is 127.0.0.8) and the other two are no address at all. Whatever
// a client's road reads, the certificate must name the address that reading reached.
//
// AddressServers runs one s_server -www on 127.0.0.1, 127.0.0.8 and 127.0.0.10 (all loopback
// on Linux) at one port, all with the same certificate: whichever address a reading reaches,
// a server answers there, and only the one the certificate names is the real one. Each logs
// the server name (SNI) a client sends.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/net/SocksPeers.h"

namespace kwtest {

enum class Reading { Library, Resolver };

struct AddressSpelling {
    const char* host;
    const char* library;   // the address the library's reading takes it for
    const char* resolver;  // the resolver's; nullptr: a name, which no DNS answers
};

inline constexpr AddressSpelling kAddressSpellings[] = {
    {"127.0.0.010", "127.0.0.10", "127.0.0.8"},
    {"127.0.0.08", "127.0.0.8", nullptr},
    {"127.0.0.1.", "127.0.0.1", nullptr},
};

// What the servers take turns holding: a certificate for one address or another, and one for
// a DNS name that reads like an address (an address is never matched against a DNS name).
inline constexpr const char* kAddressCertificates[] = {"IP:127.0.0.8", "IP:127.0.0.10", "IP:127.0.0.1",
                                                       "DNS:127.0.0.1"};

inline const char* AddressRead(const AddressSpelling& s, Reading r) {
    return r == Reading::Library ? s.library : s.resolver;
}

// Whether a client whose road reads the host that way must get through while every server
// holds the certificate for `names`: only where the reading reached the address it names.
inline bool MustConnect(const AddressSpelling& s, Reading r, const std::string& names) {
    const char* address = AddressRead(s, r);
    return address != nullptr && names == std::string("IP:") + address;
}

class AddressServers {
public:
    static constexpr const char* kAddresses[] = {"127.0.0.1", "127.0.0.8", "127.0.0.10"};

    // The certificate and key files (PEM) every server presents, with an intermediate chain
    // file when the CA needs one.
    AddressServers(const std::string& cert, const std::string& key, const std::string& chain = {}) {
        for (int attempt = 0; attempt < 5 && !Available(); ++attempt) {
            servers_.clear();
            int port = 0;
            for (const char* address : kAddresses) {
                DaemonPeer::Options o;
                o.address = address;
                o.port = port;
                std::vector<std::string> args = {"s_server", "-accept", std::string(address) + ":{PORT}",
                                                 "-cert", cert, "-key", key, "-tls1_2", "-www",
                                                 // With a second certificate for a server name,
                                                 // s_server logs every name a client sends
                                                 // ("Hostname in TLS extension").
                                                 "-servername", "sni.invalid", "-cert2", cert, "-key2", key,
                                                 "-debug"};
                if (!chain.empty()) args.insert(args.end(), {"-cert_chain", chain});
                auto server = std::make_unique<DaemonPeer>("openssl", args, std::string(), o);
                const bool up = server->Available();
                if (!up) reason_ = server->Reason();
                if (port == 0) port = server->Port();
                servers_.push_back(std::move(server));
                if (!up) break;
            }
        }
    }

    bool Available() const {
        if (servers_.size() != std::size(kAddresses)) return false;
        for (const auto& s : servers_)
            if (!s->Available()) return false;
        return true;
    }
    const std::string& Reason() const { return reason_; }
    int Port() const { return servers_.empty() ? 0 : servers_.front()->Port(); }

    // Every server name a client sent to any of the servers.
    std::vector<std::string> ServerNamesSent() const {
        static const std::string kMark = "Hostname in TLS extension: \"";
        std::vector<std::string> names;
        for (const auto& s : servers_) {
            const std::string log = s->ReadLog();
            for (size_t p = log.find(kMark); p != std::string::npos; p = log.find(kMark, p + 1)) {
                const size_t start = p + kMark.size();
                names.push_back(log.substr(start, log.find('"', start) - start));
            }
        }
        return names;
    }

private:
    std::vector<std::unique_ptr<DaemonPeer>> servers_;
    std::string reason_;
};

}  // namespace kwtest
