// PKCS#8 structures: the two readers' codes on a table of structures, byte-exact round trips
// of the unencrypted and encrypted keys python3-cryptography-vectors ships (read in place),
// the attributes element accepted and dropped, and the writers' size protocol.
#include "crypto/keys/SBPKCS8.h"

#include <gtest/gtest.h>

#include "crypto/ASN1TestSupport.h"
#include "crypto/base/SBConstants.h"
#include "crypto/facade/SBHashFunction.h"
#include "crypto/facade/SBSymmetricCrypto.h"
#include "crypto/keys/SBPEM.h"
#include "crypto/keys/SBPKCS5.h"
#include "support/TestSupport.h"

using asn1test::H;

namespace {

const std::filesystem::path kVectors = "/usr/lib/python3/dist-packages/cryptography_vectors/asymmetric";

template <class T>
std::string Save(const T& info) {
    size_t size = 0;
    EXPECT_FALSE(info.SaveToBuffer(nullptr, size));
    std::string out(size, '\0');
    EXPECT_TRUE(info.SaveToBuffer(out.data(), size));
    out.resize(size);
    return out;
}

// AlgorithmIdentifier rsaEncryption with NULL.
const std::string kRsaAlg = "300D06092A864886F70D0101010500";

}  // namespace

TEST(SBPKCS8, PrivateKeyInfoCodes) {
    const struct {
        const char* name;
        std::string der;
        int32_t code;
    } cases[] = {
        {"plain", H("3016 020100" + kRsaAlg + "0402ABCD"), 0},
        {"with attributes", H("301A 020100" + kRsaAlg + "0402ABCD A0020500"), 0},
        {"not ASN.1", H("3016 0201"), 0x2301},
        {"two top-level elements", H("3016 020100" + kRsaAlg + "0402ABCD 0500"), 0x2302},
        {"not a SEQUENCE", H("3116 020100" + kRsaAlg + "0402ABCD"), 0x2302},
        {"two elements", H("3012 020100" + kRsaAlg), 0x2302},
        {"five elements", H("301A 020100" + kRsaAlg + "0402ABCD 0500 0500"), 0x2302},
        {"version 1", H("3016 020101" + kRsaAlg + "0402ABCD"), 0x2305},
        {"version 00 00", H("3017 02020000" + kRsaAlg + "0402ABCD"), 0x2305},
        {"version not an INTEGER", H("3016 040100" + kRsaAlg + "0402ABCD"), 0x2302},
        {"algorithm with three elements", H("3018 020100 300F06092A864886F70D01010105000500 0402ABCD"),
         0x1E0E},
        {"key constructed", H("3018 020100" + kRsaAlg + "2404 0402ABCD"), 0x2302},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TElPKCS8PrivateKeyInfo info;
        EXPECT_EQ(info.LoadFromBuffer(c.der.data(), c.der.size()), c.code);
        if (c.code == 0) {
            EXPECT_EQ(info.KeyAlgorithm, SB_OID_RSA_ENCRYPTION);
            EXPECT_EQ(info.KeyAlgorithmParams, H("0500"));
            EXPECT_EQ(info.PrivateKey, H("ABCD"));
            // Written back without the attributes.
            EXPECT_EQ(Save(info), H("3016 020100" + kRsaAlg + "0402ABCD"));
        }
    }
    // Parameters left empty are written as NULL.
    TElPKCS8PrivateKeyInfo info;
    info.KeyAlgorithm = std::string(SB_OID_DSA);
    info.PrivateKey = H("020105");
    EXPECT_EQ(Save(info), H("3015 020100 300B06072A8648CE3804010500 0403020105"));
    info.Clear();
    EXPECT_TRUE(info.PrivateKey.empty());
    EXPECT_TRUE(info.KeyAlgorithm.empty());
}

TEST(SBPKCS8, EncryptedPrivateKeyInfoCodes) {
    const std::string alg = "301A06092A864886F70D01050A300D04080102030405060708020101";
    const struct {
        const char* name;
        std::string der;
        int32_t code;
    } cases[] = {
        {"plain", H("3020" + alg + "0402ABCD"), 0},
        {"three elements", H("3022" + alg + "0402ABCD 0500"), 0x2302},
        {"data constructed", H("3022" + alg + "2404 0402ABCD"), 0x2302},
        {"algorithm primitive", H("3006 0500 0402ABCD"), 0x2302},
        {"algorithm without OID", H("3008 30020500 0402ABCD"), 0x1E0E},
        {"not a SEQUENCE", H("3120" + alg + "0402ABCD"), 0x2302},
        {"truncated", H("3020" + alg), 0x2301},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TElPKCS8EncryptedPrivateKeyInfo info;
        EXPECT_EQ(info.LoadFromBuffer(c.der.data(), c.der.size()), c.code);
        if (c.code == 0) {
            EXPECT_EQ(info.EncryptionAlgorithm, SB_OID_PBE_SHA1_DES);
            EXPECT_EQ(info.EncryptedData, H("ABCD"));
            EXPECT_EQ(Save(info), c.der);
        }
    }
}

// Files written by other tools read and written back unchanged.
TEST(SBPKCS8, VectorFilesRoundTrip) {
    KW_REQUIRE_PEER(std::filesystem::exists(kVectors), kVectors.string());
    int ran = 0;
    for (const char* name :
         {"DER_Serialization/unenc-rsa-pkcs8.der", "DER_Serialization/unenc-dsa-pkcs8.der"}) {
        SCOPED_TRACE(name);
        const std::string der = kwtest::ReadFile(kVectors / name);
        TElPKCS8PrivateKeyInfo info;
        ASSERT_EQ(info.LoadFromBuffer(der.data(), der.size()), 0);
        EXPECT_FALSE(info.PrivateKey.empty());
        EXPECT_EQ(Save(info), der);
        ++ran;
    }
    for (const char* name : {"DER_Serialization/enc-rsa-pkcs8.der", "DER_Serialization/enc2-rsa-pkcs8.der"}) {
        SCOPED_TRACE(name);
        const std::string der = kwtest::ReadFile(kVectors / name);
        TElPKCS8EncryptedPrivateKeyInfo info;
        ASSERT_EQ(info.LoadFromBuffer(der.data(), der.size()), 0);
        EXPECT_EQ(Save(info), der);
        // An encrypted key is not a PrivateKeyInfo.
        TElPKCS8PrivateKeyInfo plain;
        EXPECT_EQ(plain.LoadFromBuffer(der.data(), der.size()), 0x2302);
        ++ran;
    }
    EXPECT_EQ(ran, 4);
}

namespace {

std::string SaveKey(TElPKCS8PrivateKey& key, bool pem, const std::string& passphrase) {
    size_t size = 0;
    EXPECT_EQ(key.SaveToBuffer(nullptr, size, pem, passphrase), 0x2308);
    std::string out(size, '\0');
    EXPECT_EQ(key.SaveToBuffer(out.data(), size, pem, passphrase), 0);
    out.resize(size);
    return out;
}

int32_t LoadKey(TElPKCS8PrivateKey& key, const std::string& data, const std::string& passphrase) {
    return key.LoadFromBuffer(data.data(), data.size(), passphrase);
}

std::string Armour(const std::string& der, const std::string& word) {
    int32_t size = 0;
    PEMEncode(der.data(), int32_t(der.size()), nullptr, size, word, false, {});
    std::string out(size_t(size), '\0');
    EXPECT_TRUE(PEMEncode(der.data(), int32_t(der.size()), out.data(), size, word, false, {}));
    out.resize(size_t(size));
    return out;
}

// An EncryptedPrivateKeyInfo of any plaintext under a fresh PKCS#5 scheme.
std::string EncryptRaw(const std::string& plain, const std::string& passphrase, int32_t cipher = SB_ALG_3DES,
                       bool pbes2 = true) {
    const auto pbe = TElPKCS5PBE::CreateForCipher(cipher, pbes2, SB_ALG_SHA1);
    size_t size = 0;
    pbe->Encrypt(plain.data(), plain.size(), passphrase, size, nullptr);
    std::string ct(size, '\0');
    pbe->Encrypt(plain.data(), plain.size(), passphrase, size, ct.data());
    ct.resize(size);
    TElPKCS8EncryptedPrivateKeyInfo info;
    info.EncryptionAlgorithm = pbe->SchemeOID();
    info.EncryptionAlgorithmParams = pbe->SchemeParams();
    info.EncryptedData = ct;
    return Save(info);
}

const std::string kPlain = H("3016 020100" + kRsaAlg + "0402ABCD");

}  // namespace

TEST(SBPKCS8, PrivateKeyLoads) {
    const std::string pkcs1 = H("3006 020100 020101");
    const std::string versionTwoBytes = H("3017 02020000" + kRsaAlg + "0402ABCD");
    const std::string sevenByteSalt = Save([] {
        TElPKCS8EncryptedPrivateKeyInfo i;
        i.EncryptionAlgorithm = std::string(SB_OID_PBE_SHA1_DES);
        i.EncryptionAlgorithmParams = H("300C 0407 01020304050607 020101");
        i.EncryptedData = std::string(16, 'x');
        return i;
    }());
    const struct {
        const char* name;
        std::string data;
        std::string passphrase;
        int32_t code;
        int32_t cipher;
    } cases[] = {
        {"plain DER", kPlain, "", 0, 0x700A},
        {"plain, a passphrase given", kPlain, "pw", 0, 0x700A},
        {"plain in PEM of another word", Armour(kPlain, "RSA PRIVATE KEY"), "", 0, 0x700A},
        {"PKCS#1 in PEM", Armour(pkcs1, "RSA PRIVATE KEY"), "", 0x2302, 0xFFFF},
        {"version 1 read directly", H("3016 020101" + kRsaAlg + "0402ABCD"), "", 0x2302, 0xFFFF},
        {"triple DES", EncryptRaw(kPlain, "pw"), "pw", 0, 0x7003},
        {"DES under PBES1", EncryptRaw(kPlain, "pw", SB_ALG_DES, false), "pw", 0, 0x7002},
        {"RC2 under PBES2", EncryptRaw(kPlain, "pw", SB_ALG_RC2, true), "pw", 0, 0x7004},
        {"the empty passphrase decrypts", EncryptRaw(kPlain, ""), "", 0, 0x7003},
        {"version 00 00 decrypted", EncryptRaw(versionTwoBytes, "pw"), "pw", 0x2305, 0x7003},
        {"decrypted, not ASN.1", EncryptRaw("not a key at all", "pw"), "pw", 0x2304, 0x7003},
        {"PBES1 with a 7-byte salt", sevenByteSalt, "pw", 0x2306, 0xFFFF},
        {"not ASN.1", "junk", "", 0x2301, 0xFFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TElPKCS8PrivateKey key;
        EXPECT_EQ(LoadKey(key, c.data, c.passphrase), c.code);
        EXPECT_EQ(key.CipherAlgorithm, c.cipher);
        if (c.code == 0) {
            EXPECT_EQ(key.GetPrivateKeyBlob(), H("ABCD"));
            EXPECT_EQ(key.GetKeyAlgorithm(), SB_OID_RSA_ENCRYPTION);
        }
    }
}

TEST(SBPKCS8, WrongPassphrasesNeverLoad) {
    for (const int32_t cipher : {SB_ALG_DES, SB_ALG_3DES, SB_ALG_RC2}) {
        for (const bool pbes2 : {false, true}) {
            if (cipher == SB_ALG_3DES && !pbes2) continue;
            const std::string der = EncryptRaw(kPlain, "right", cipher, pbes2);
            for (int i = 0; i < 20; ++i) {
                TElPKCS8PrivateKey key;
                EXPECT_NE(LoadKey(key, der, "wrong" + std::to_string(i)), 0);
            }
        }
    }
}

TEST(SBPKCS8, PrivateKeySaves) {
    TElPKCS8PrivateKey key;
    ASSERT_EQ(LoadKey(key, kPlain, ""), 0);
    // Plain, DER and PEM.
    EXPECT_EQ(SaveKey(key, false, ""), kPlain);
    EXPECT_EQ(SaveKey(key, true, ""), Armour(kPlain, "PRIVATE KEY"));
    // A passphrase with the loaded (plain) algorithm left as it was: nothing to encrypt with.
    size_t size = 1000;
    std::string room(size, '\0');
    EXPECT_EQ(key.SaveToBuffer(room.data(), size, false, "pw"), 0x2303);
    key.CipherAlgorithm = SB_ALG_3DES;
    key.UsePBES2 = false;
    EXPECT_EQ(key.SaveToBuffer(room.data(), size, false, "pw"), 0x2303);
    key.CipherAlgorithm = SB_ALG_RC4;
    EXPECT_EQ(key.SaveToBuffer(room.data(), size, false, "pw"), 0x2303) << "RC4 is never written";
    for (const auto& [cipher, pbes2] : {std::pair{SB_ALG_3DES, true},
                                        {SB_ALG_DES, true},
                                        {SB_ALG_RC2, true},
                                        {SB_ALG_DES, false},
                                        {SB_ALG_RC2, false}}) {
        SCOPED_TRACE(std::to_string(cipher) + (pbes2 ? " PBES2" : " PBES1"));
        key.CipherAlgorithm = cipher;
        key.UsePBES2 = pbes2;
        const std::string a = SaveKey(key, false, "pw");
        const std::string b = SaveKey(key, false, "pw");
        EXPECT_NE(a, b) << "a fresh salt every save";
        const std::string pem = SaveKey(key, true, "pw");
        EXPECT_EQ(pem.rfind("-----BEGIN ENCRYPTED PRIVATE KEY-----\n", 0), 0u);
        for (const std::string& saved : {a, pem}) {
            TElPKCS8PrivateKey again;
            ASSERT_EQ(LoadKey(again, saved, "pw"), 0);
            EXPECT_EQ(again.GetPrivateKeyBlob(), H("ABCD"));
            EXPECT_EQ(again.CipherAlgorithm, cipher);
            EXPECT_EQ(again.UsePBES2, pbes2);
        }
    }
    // No key algorithm: nothing is written and the size is left alone.
    TElPKCS8PrivateKey empty;
    size = 77;
    EXPECT_EQ(empty.SaveToBuffer(nullptr, size, false, ""), 0x2303);
    EXPECT_EQ(size, 77u);
}

// The save made once, without a size question: the bytes SaveToBuffer writes, an encrypted
// one that opens with the passphrase, and the same refusals (the output untouched).
TEST(SBPKCS8, PrivateKeySavesOnceToBytes) {
    TElPKCS8PrivateKey key;
    ASSERT_EQ(LoadKey(key, kPlain, ""), 0);
    rtl::SecureBytes out;
    ASSERT_EQ(key.SaveToBytes(out, false, ""), 0);
    EXPECT_EQ(std::string(out.begin(), out.end()), kPlain);
    ASSERT_EQ(key.SaveToBytes(out, true, ""), 0);
    EXPECT_EQ(std::string(out.begin(), out.end()), Armour(kPlain, "PRIVATE KEY"));
    key.CipherAlgorithm = SB_ALG_3DES;
    key.UsePBES2 = true;
    ASSERT_EQ(key.SaveToBytes(out, false, "pw"), 0);
    TElPKCS8PrivateKey again;
    ASSERT_EQ(LoadKey(again, std::string(out.begin(), out.end()), "pw"), 0);
    EXPECT_EQ(again.GetPrivateKeyBlob(), H("ABCD"));
    const rtl::SecureBytes before = out;
    key.CipherAlgorithm = SB_ALG_RC4;
    EXPECT_EQ(key.SaveToBytes(out, false, "pw"), 0x2303);
    EXPECT_EQ(out, before);
    TElPKCS8PrivateKey empty;
    EXPECT_EQ(empty.SaveToBytes(out, false, ""), 0x2303);
    EXPECT_EQ(out, before);
}

// The unsalted RC4 form is still read.
TEST(SBPKCS8, RC4KeysStillLoad) {
    TElHashFunction md5(SB_ALG_MD5);
    md5.Update("secret", 6);
    const ByteString k = md5.Finish();
    const auto rc4 = TElSymmetricCryptoFactory().CreateInstance(SB_ALG_RC4);
    TElSymmetricKeyMaterial material;
    material.SetKey(std::vector<uint8_t>(k.begin(), k.end()));
    rc4->SetKeyMaterial(&material);
    std::string ct(kPlain.size(), '\0');
    size_t size = ct.size();
    rc4->Encrypt(kPlain.data(), kPlain.size(), ct.data(), size);
    TElPKCS8EncryptedPrivateKeyInfo info;
    info.EncryptionAlgorithm = std::string(SB_OID_RC4);
    info.EncryptedData = ct;
    TElPKCS8PrivateKey key;
    ASSERT_EQ(LoadKey(key, Save(info), "secret"), 0);
    EXPECT_EQ(key.CipherAlgorithm, SB_ALG_RC4);
    EXPECT_EQ(key.GetPrivateKeyBlob(), H("ABCD"));
    EXPECT_EQ(LoadKey(key, Save(info), "other"), 0x2304);
}

// Files written by other tools under schemes this code does not have: a clear code, never a
// wrong-passphrase answer.
TEST(SBPKCS8, UnsupportedSchemesSaySo) {
    KW_REQUIRE_PEER(std::filesystem::exists(kVectors), kVectors.string());
    const struct {
        const char* file;
        int32_t code;
    } cases[] = {
        {"DER_Serialization/enc-rsa-pkcs8.der", 0x2303},   // PKCS#12 triple-DES PBE
        {"DER_Serialization/enc2-rsa-pkcs8.der", 0x2303},  // PBES2 with AES-128
        {"PKCS8/enc-rsa-pkcs8.pem", 0x2303},
        {"PKCS8/bad-encryption-oid.pem", 0x2303},
        {"PKCS8/unenc-rsa-pkcs8.pem", 0},
        {"PKCS8/unenc-dsa-pkcs8.pem", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TElPKCS8PrivateKey key;
        EXPECT_EQ(LoadKey(key, kwtest::ReadFile(kVectors / c.file), "foobar"), c.code);
    }
}
