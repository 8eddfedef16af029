// PKCS#8 through the key materials, against the openssl tool: RSA keys written by `openssl
// pkcs8 -topk8` under every PBES1 row it has and PBES2 with DES, triple DES and RC2 load into
// TElRSAKeyMaterial with the right passphrase and not with a wrong one, and are saved back as
// PKCS#8 (plain, and PBES2 triple DES under a passphrase) that `openssl pkcs8` reads; RSASSA-PSS
// keys keep their parameters; a DSA material saving in the PKCS#8 form writes what OpenSSL
// writes for the same key.
#include <gtest/gtest.h>

#include "crypto/ASN1TestSupport.h"
#include "crypto/base/SBConstants.h"
#include "crypto/keys/SBPKCS8.h"
#include "crypto/keys/SBPublicKeyCrypto.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using asn1test::OpenSSLIn;

std::string Saved(const TElPublicKeyMaterial& key) {
    size_t size = 0;
    key.SaveSecret(nullptr, size);
    std::string out(size, '\0');
    key.SaveSecret(out.data(), size);
    out.resize(size);
    return out;
}

// A DSA material whose secret key is saved in the PKCS#8 form, as a material that had been
// loaded from PKCS#8 would save it.
class PKCS8DSAKeyMaterial : public TElDSAKeyMaterial {
public:
    void UsePKCS8() { pkcs8_ = true; }
};

class KeyMaterialsPKCS8 : public ::testing::Test {
protected:
    void SetUp() override {
        KW_REQUIRE_PEER(asn1test::HaveTool("openssl"), "the openssl tool");
        ASSERT_EQ(OpenSSLIn(dir.path(), "genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out rsa.pem"),
                  0)
            << Log();
        ASSERT_EQ(OpenSSLIn(dir.path(), "pkcs8 -topk8 -nocrypt -in rsa.pem -outform DER -out rsa.p8"), 0)
            << Log();
    }
    std::string Log() const { return kwtest::ReadFile(dir / "openssl.log"); }
    kwtest::TempDir dir;
};

}  // namespace

TEST_F(KeyMaterialsPKCS8, RSAKeysOfEveryScheme) {
    const std::string plain = kwtest::ReadFile(dir / "rsa.p8");
    const char* const schemes[] = {"-v1 PBE-MD5-DES",
                                   "-v1 PBE-SHA1-DES",
                                   "-v1 PBE-MD5-RC2-64",
                                   "-v1 PBE-SHA1-RC2-64",
                                   "-v2 des-cbc -v2prf hmacWithSHA1",
                                   "-v2 des3 -v2prf hmacWithSHA1",
                                   "-v2 rc2 -v2prf hmacWithSHA1"};
    for (const char* scheme : schemes) {
        for (const char* form : {"DER", "PEM"}) {
            SCOPED_TRACE(std::string(scheme) + " " + form);
            ASSERT_EQ(OpenSSLIn(dir.path(),
                                std::string("pkcs8 -topk8 -provider legacy -provider default -in rsa.pem "
                                            "-passout pass:k3y -iter 500 ") +
                                    scheme + " -outform " + form + " -out enc.key"),
                      0)
                << Log();
            const std::string enc = kwtest::ReadFile(dir / "enc.key");
            TElRSAKeyMaterial key;
            key.KeyPassphrase = "k3y";
            key.LoadSecret(enc.data(), enc.size());
            ASSERT_TRUE(key.GetSecretKey());
            EXPECT_EQ(key.GetBits(), 1024);
            // Loaded from PKCS#8, saved as PKCS#8: without a passphrase, OpenSSL's own bytes.
            key.KeyPassphrase.clear();
            EXPECT_TRUE(Saved(key) == plain);
            TElRSAKeyMaterial wrong;
            wrong.KeyPassphrase = "k3Y";
            EXPECT_THROW(wrong.LoadSecret(enc.data(), enc.size()), rtl::Exception);
            EXPECT_FALSE(wrong.GetSecretKey());
        }
    }
}

TEST_F(KeyMaterialsPKCS8, SavedUnderAPassphraseOpenSSLReads) {
    const std::string plain = kwtest::ReadFile(dir / "rsa.p8");
    TElRSAKeyMaterial key;
    key.LoadSecret(plain.data(), plain.size());
    key.KeyPassphrase = "pass phrase";
    const std::string enc = Saved(key);
    // PBES2 with triple DES.
    TElPKCS8EncryptedPrivateKeyInfo info;
    ASSERT_EQ(info.LoadFromBuffer(enc.data(), enc.size()), 0);
    EXPECT_EQ(info.EncryptionAlgorithm, SB_OID_PBES2);
    kwtest::WriteFile(dir / "ours.key", enc);
    ASSERT_EQ(OpenSSLIn(dir.path(),
                        "pkcs8 -topk8 -nocrypt -inform DER -in ours.key -passin 'pass:pass phrase' "
                        "-outform DER -out back.p8"),
              0)
        << Log();
    EXPECT_TRUE(kwtest::ReadFile(dir / "back.p8") == plain);
    // And it loads back here, also through PEM (encrypted twice: the PEM body under the
    // passphrase too).
    TElRSAKeyMaterial again;
    again.KeyPassphrase = "pass phrase";
    again.LoadSecret(enc.data(), enc.size());
    EXPECT_TRUE(again.GetSecretKey());
    key.PEMOutput = true;
    const std::string pem = Saved(key);
    EXPECT_EQ(pem.rfind("-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\n", 0), 0u);
    TElRSAKeyMaterial fromPem;
    fromPem.KeyPassphrase = "pass phrase";
    fromPem.LoadSecret(pem.data(), pem.size());
    fromPem.KeyPassphrase.clear();
    fromPem.PEMOutput = false;
    EXPECT_TRUE(Saved(fromPem) == plain);
}

TEST_F(KeyMaterialsPKCS8, PSSKeysKeepTheirParameters) {
    ASSERT_EQ(OpenSSLIn(dir.path(),
                        "genpkey -algorithm RSA-PSS -pkeyopt rsa_keygen_bits:1024 -pkeyopt "
                        "rsa_pss_keygen_md:sha256 -pkeyopt rsa_pss_keygen_mgf1_md:sha256 -pkeyopt "
                        "rsa_pss_keygen_saltlen:32 -outform DER -out pss.p8"),
              0)
        << Log();
    const std::string der = kwtest::ReadFile(dir / "pss.p8");
    TElRSAKeyMaterial key;
    key.LoadSecret(der.data(), der.size());
    ASSERT_TRUE(key.GetSecretKey());
    EXPECT_EQ(key.GetSaltSize(), 32);
    EXPECT_EQ(key.GetHashAlgorithm(), SB_ALG_SHA256);
    const std::string saved = Saved(key);
    TElPKCS8PrivateKeyInfo info;
    ASSERT_EQ(info.LoadFromBuffer(saved.data(), saved.size()), 0);
    EXPECT_EQ(info.KeyAlgorithm, SB_OID_RSASSA_PSS);
    // The parameters written again as OpenSSL wrote them: the same bytes.
    EXPECT_TRUE(saved == der);
    kwtest::WriteFile(dir / "ours.p8", saved);
    EXPECT_EQ(OpenSSLIn(dir.path(), "pkey -inform DER -in ours.p8 -noout"), 0) << Log();
}

TEST_F(KeyMaterialsPKCS8, OtherAlgorithmsAreRefused) {
    ASSERT_EQ(OpenSSLIn(dir.path(),
                        "genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 -out dsap.pem"),
              0)
        << Log();
    ASSERT_EQ(OpenSSLIn(dir.path(), "genpkey -paramfile dsap.pem -out dsa.pem"), 0) << Log();
    ASSERT_EQ(OpenSSLIn(dir.path(), "pkcs8 -topk8 -nocrypt -in dsa.pem -outform DER -out dsa.p8"), 0)
        << Log();
    const std::string der = kwtest::ReadFile(dir / "dsa.p8");
    TElRSAKeyMaterial key;
    EXPECT_EQ(kwtest::ThrownMessage([&] { key.LoadSecret(der.data(), der.size()); }),
              "Unsupported algorithm: 1.2.840.10040.4.1");
}

TEST_F(KeyMaterialsPKCS8, DSASavedInThePKCS8Form) {
    ASSERT_EQ(OpenSSLIn(dir.path(),
                        "genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 -out dsap.pem"),
              0)
        << Log();
    ASSERT_EQ(OpenSSLIn(dir.path(), "genpkey -paramfile dsap.pem -out dsa.pem"), 0) << Log();
    ASSERT_EQ(OpenSSLIn(dir.path(), "dsa -in dsa.pem -outform DER -out dsa.der"), 0) << Log();
    ASSERT_EQ(OpenSSLIn(dir.path(), "pkcs8 -topk8 -nocrypt -in dsa.pem -outform DER -out dsa.p8"), 0)
        << Log();
    const std::string blob = kwtest::ReadFile(dir / "dsa.der");
    PKCS8DSAKeyMaterial key;
    key.LoadSecret(blob.data(), blob.size());
    ASSERT_TRUE(key.GetSecretKey());
    key.UsePKCS8();
    EXPECT_TRUE(Saved(key) == kwtest::ReadFile(dir / "dsa.p8"));
    key.KeyPassphrase = "dsa pass";
    kwtest::WriteFile(dir / "ours.key", Saved(key));
    ASSERT_EQ(OpenSSLIn(dir.path(),
                        "pkcs8 -topk8 -nocrypt -inform DER -in ours.key -passin 'pass:dsa pass' "
                        "-outform DER -out back.p8"),
              0)
        << Log();
    EXPECT_TRUE(kwtest::ReadFile(dir / "back.p8") == kwtest::ReadFile(dir / "dsa.p8"));
}
