// The public-key facade: the one-shot size protocol, Base64 input and output coding, the
// LoadFromStream fallback, PEM detection, the provider a crypto object uses, the verdict map
// of VerifyDetached, a context released when a step fails, background generation finished,
// cancelled and abandoned, and the RSA material: loads and saves in DER and PEM, the RFC 4055
// parameter blocks, the constructors' tables and the refusals.
#include "crypto/keys/SBPublicKeyCrypto.h"

#include <gtest/gtest.h>

#include <atomic>

#include "crypto/FacadeTestSupport.h"
#include "crypto/OpenSSLPkey.h"
#include "crypto/ProviderTestSupport.h"
#include "crypto/PublicKeyTestSupport.h"
#include "crypto/base/SBConstants.h"
#include "crypto/base/SBUtils.h"
#include "crypto/builtin/SBCryptoProvBuiltIn.h"
#include "crypto/prov/SBCryptoProvUtils.h"
#include "rtl/Stream.h"
#include "support/TestSupport.h"

namespace {

using facadetest::Op;
using pktest::B;
using pktest::Bytes;
using pktest::Str;

std::string Base64(const Bytes& data) {
    size_t size = 0;
    EncodeBase64(data.data(), data.size(), nullptr, false, size);
    std::string out(size, '\0');
    EncodeBase64(data.data(), data.size(), out.data(), false, size);
    out.resize(size);
    return out;
}

// A provider of its own contexts: verification answers 5, a signing update fails, and it
// counts the contexts still open.
class OddProvider : public provtest::ForeignProvider {
public:
    TElCustomCryptoContext* SignInit(int32_t, TElCustomCryptoKey*, bool, const TElRelativeDistinguishedName*,
                                     const TSBProgressFunc&, void*) override {
        return Open();
    }
    TElCustomCryptoContext* VerifyInit(int32_t, TElCustomCryptoKey*, const void*, size_t,
                                       const TElRelativeDistinguishedName*, const TSBProgressFunc&,
                                       void*) override {
        return Open();
    }
    void SignUpdate(TElCustomCryptoContext*, const void*, size_t, void*, size_t&, const TElRelativeDistinguishedName*,
                    const TSBProgressFunc&, void*) override {
        throw EElCryptoProviderError("update failed");
    }
    void VerifyUpdate(TElCustomCryptoContext*, const void*, size_t, void*, size_t& outputSize,
                      const TElRelativeDistinguishedName*, const TSBProgressFunc&, void*) override {
        outputSize = 0;
    }
    int32_t VerifyFinal(TElCustomCryptoContext*, void*, size_t& outputSize, const TElRelativeDistinguishedName*,
                        const TSBProgressFunc&, void*) override {
        outputSize = 0;
        return 5;
    }
    void ReleaseCryptoContext(TElCustomCryptoContext*& context) override {
        if (context == open_.get()) open_.reset();
        context = nullptr;
    }
    bool HasOpenContext() const { return open_ != nullptr; }

private:
    TElCustomCryptoContext* Open() {
        open_ = std::make_unique<provtest::PlainContext>(this);
        return open_.get();
    }
    std::unique_ptr<TElCustomCryptoContext> open_;
};

}  // namespace

TEST(PublicKeyFacade, OneShotSizeProtocol) {
    TElRSAKeyMaterial key;
    facadetest::LoadOpenSSLKey(key, kwtest::SharedOpenSSLRsa(1024));
    TElRSAPublicKeyCrypto rsa;
    rsa.SetKeyMaterial(&key);
    const Bytes m = B("a short message");
    size_t size = 0;
    rsa.Encrypt(m.data(), m.size(), nullptr, size);
    EXPECT_EQ(size, 128u);
    Bytes out(127);
    size = 127;
    EXPECT_EQ(kwtest::ThrownMessage([&] { rsa.Encrypt(m.data(), m.size(), out.data(), size); }),
              SPKOutputBufferTooSmall);
    EXPECT_EQ(size, 127u);  // untouched
    // A size of 0 with a buffer is still only a question.
    size = 0;
    rsa.Encrypt(m.data(), m.size(), out.data(), size);
    EXPECT_EQ(size, 128u);
    const Bytes c = facadetest::Encrypt(rsa, m);
    ASSERT_EQ(c.size(), 128u);
    // Decryption is sized by the key; the run answers the real length.
    size = 0;
    rsa.Decrypt(c.data(), c.size(), nullptr, size);
    EXPECT_EQ(size, 128u);
    EXPECT_EQ(facadetest::Decrypt(rsa, c), m);
    // 129 bytes are refused by the size rule, 128 pass it and meet the padding's limit.
    EXPECT_EQ(kwtest::ThrownMessage([&] { facadetest::Encrypt(rsa, Bytes(129, 1)); }), SPKInputTooLong);
    const std::string tooLong = kwtest::ThrownMessage([&] { facadetest::Encrypt(rsa, Bytes(128, 1)); });
    EXPECT_NE(tooLong, SPKInputTooLong);
    EXPECT_NE(tooLong, "(no exception)");
    // Without a key part the checks come in order.
    TElRSAKeyMaterial empty;
    TElRSAPublicKeyCrypto bare;
    EXPECT_EQ(kwtest::ThrownMessage([&] { facadetest::Encrypt(bare, m); }), SPKPublicKeyNotFound);
    bare.SetKeyMaterial(&empty);
    EXPECT_EQ(kwtest::ThrownMessage([&] { facadetest::Decrypt(bare, m); }), SPKSecretKeyNotFound);
    EXPECT_EQ(kwtest::ThrownMessage([&] { facadetest::Sign(bare, m); }), SPKSecretKeyNotFound);
    EXPECT_EQ(kwtest::ThrownMessage([&] { facadetest::Verify(bare, m, m); }), SPKPublicKeyNotFound);
}

TEST(PublicKeyFacade, Base64InputAndOutput) {
    TElRSAKeyMaterial key;
    facadetest::LoadOpenSSLKey(key, kwtest::SharedOpenSSLRsa(1024));
    auto rsa = TElRSAPublicKeyCrypto::CreateByOID(SB_OID_SHA256_RSA);
    rsa->SetKeyMaterial(&key);
    const Bytes data = B("coded data");
    const Bytes binary = facadetest::Sign(*rsa, data);  // PKCS#1 v1.5: the same every time
    rsa->OutputCoding = 1;
    size_t size = 0;
    rsa->SignDetached(data.data(), data.size(), nullptr, size);
    EXPECT_EQ(size, 172u);  // 4 * ((128 + 2) / 3)
    const Bytes text = facadetest::Sign(*rsa, data);
    EXPECT_EQ(Str(text), Base64(binary));
    // Input coding: the data and the signature arrive as Base64 text.
    rsa->OutputCoding = 0;
    rsa->InputCoding = 1;
    EXPECT_EQ(facadetest::Verify(*rsa, B(Base64(data)), text), 0);
    EXPECT_NE(facadetest::Verify(*rsa, B(Base64(B("other data"))), text), 0);
    EXPECT_EQ(kwtest::ThrownMessage([&] { facadetest::Verify(*rsa, B(Base64(data)), B("#not base64#")); }),
              SPKInvalidBase64);
    // Text shorter than one group of four decodes too (one byte: "QQ==").
    const Bytes oneByte = B(Base64(facadetest::Sign(*rsa, B(Base64(B("A"))))));
    EXPECT_EQ(facadetest::Verify(*rsa, B("QQ=="), oneByte), 0);
    for (const char* bad : {"QQ", "QQ=", "Q"})  // a group must be closed by its padding
        EXPECT_EQ(kwtest::ThrownMessage([&] { facadetest::Verify(*rsa, B(bad), oneByte); }), SPKInvalidBase64) << bad;
    // The signer's coded input is the data's text (with input-is-hash it is taken as it is).
    EXPECT_EQ(facadetest::Sign(*rsa, B(Base64(data))), binary);
    // Decryption of Base64 ciphertext into Base64 plaintext.
    rsa->InputCoding = 0;
    auto enc = TElRSAPublicKeyCrypto::CreateByOID(SB_OID_RSA_ENCRYPTION);
    enc->SetKeyMaterial(&key);
    const Bytes c = facadetest::Encrypt(*enc, B("abc"));
    enc->InputCoding = 1;
    enc->OutputCoding = 1;
    EXPECT_EQ(Str(facadetest::Decrypt(*enc, B(Base64(c)))), "YWJj");  // 3 bytes: 4 characters
}

TEST(PublicKeyFacade, LoadFromStreamFallsBackToThePublicKey) {
    const std::string pub = kwtest::OpenSSLPublicDer(kwtest::SharedOpenSSLRsa(1024));
    const std::string secret = kwtest::OpenSSLPrivateDer(kwtest::SharedOpenSSLRsa(1024));
    rtl::MemoryStream stream("prefix" + pub);
    stream.SetPosition(6);
    TElRSAKeyMaterial key;
    key.LoadFromStream(stream);
    EXPECT_TRUE(key.GetPublicKey());
    EXPECT_FALSE(key.GetSecretKey());
    EXPECT_EQ(key.GetBits(), 1024);
    EXPECT_EQ(Str(facadetest::SavedPublic(key)), pub);
    // A secret key loads as secret; SaveToStream writes the secret form then.
    rtl::MemoryStream secretStream(secret);
    TElRSAKeyMaterial full;
    full.LoadFromStream(secretStream, int64_t(secret.size()));
    EXPECT_TRUE(full.GetSecretKey());
    rtl::MemoryStream saved;
    full.SaveToStream(saved);
    EXPECT_EQ(saved.Data(), secret);
    // Neither form: the public attempt's error comes out.
    rtl::MemoryStream junk("not a key");
    EXPECT_THROW(key.LoadFromStream(junk), std::exception);
}

TEST(PublicKeyFacade, PEMDetection) {
    const std::pair<std::string, bool> cases[] = {
        {"-----BEGIN", false},                 // ten bytes remain: not more than ten
        {"-----BEGIN ", true},
        {"\r\n-----BEGIN RSA", true},
        {"\t \n\r-----BEGIN X", true},
        {"-----begin RSA", false},
        {"x-----BEGIN RSA", false},
        {"\v-----BEGIN RSA", false},  // only tab, LF, CR and space are skipped
        {"", false},
    };
    for (const auto& [text, pem] : cases)
        EXPECT_EQ(TElPublicKeyMaterial::IsPEM(text.data(), text.size()), pem) << text;
}

TEST(PublicKeyFacade, ProviderAndVerdicts) {
    TElBuiltInCryptoProvider own;
    TElRSAKeyMaterial key(&own);
    facadetest::LoadOpenSSLKey(key, kwtest::SharedOpenSSLRsa(1024));
    TElRSAPublicKeyCrypto rsa;  // no provider of its own: the material's
    rsa.SetKeyMaterial(&key);
    EXPECT_EQ(rsa.GetProvider(), &own);
    TElRSAPublicKeyCrypto none;
    EXPECT_NE(none.GetProvider(), nullptr);  // the default provider
    rsa.SetHashAlgorithm(SB_ALG_SHA1);
    const Bytes sig = facadetest::Sign(rsa, B("data"));
    EXPECT_EQ(facadetest::Verify(rsa, B("data"), sig), 0);
    EXPECT_EQ(facadetest::Verify(rsa, B("date"), sig), 1);
    EXPECT_EQ(own.ContextCount(), 0u);
    // A failing final (a ciphertext that does not open) releases the context.
    EXPECT_THROW(facadetest::Decrypt(rsa, Bytes(128, 0x33)), std::exception);
    EXPECT_EQ(own.ContextCount(), 0u);
    // An explicit provider wins; its verdict 5 comes out as 3, and a failing update still runs
    // the final step and releases the context before its error comes out.
    OddProvider odd;
    TElRSAPublicKeyCrypto oddRsa(&odd);
    oddRsa.SetKeyMaterial(&key);
    EXPECT_EQ(oddRsa.GetProvider(), &odd);
    EXPECT_EQ(facadetest::Verify(oddRsa, B("data"), sig), 3);
    EXPECT_FALSE(odd.HasOpenContext());
    EXPECT_EQ(kwtest::ThrownMessage([&] { facadetest::Sign(oddRsa, B("data")); }), "update failed");
    EXPECT_FALSE(odd.HasOpenContext());
}

TEST(PublicKeyFacade, HashAndInputSettingsReachTheContext) {
    TElRSAKeyMaterial key;
    facadetest::LoadOpenSSLKey(key, kwtest::SharedOpenSSLRsa(1024));
    TElRSAPublicKeyCrypto rsa;
    rsa.SetKeyMaterial(&key);
    EXPECT_EQ(rsa.GetHashAlgorithm(), SB_ALG_UNKNOWN);
    rsa.SetHashAlgorithm(SB_ALG_SHA384);
    EXPECT_EQ(rsa.GetHashAlgorithm(), SB_ALG_SHA384);
    // Input-is-hash: the digest is signed as given (OpenSSL's signature of the same digest).
    const Bytes digest = pktest::Digest(SB_ALG_SHA384, B("hashed"));
    rsa.SetInputIsHash(true);
    const Bytes sig = facadetest::Sign(rsa, digest);
    EXPECT_EQ(sig, kwtest::OpenSSLSignDigest(kwtest::SharedOpenSSLRsa(1024), digest, {RSA_PKCS1_PADDING, "SHA384"}));
    EXPECT_EQ(facadetest::Verify(rsa, digest, sig), 0);
    rsa.SetInputIsHash(false);
    EXPECT_EQ(facadetest::Verify(rsa, B("hashed"), sig), 0);
}

// ---------------------------------------------------------------------------------------------
// Background generation

TEST(PublicKeyFacade, BackgroundGenerationFinishes) {
    TElDSAKeyMaterial key;
    std::atomic<int> fired{0};
    std::atomic<bool> reported{false};
    key.OnGenerationFinished = [&](TElPublicKeyMaterial* sender, bool success) {
        EXPECT_EQ(sender, &key);
        reported = success;
        ++fired;
    };
    key.BeginGenerateQ(1024, 160);
    key.WaitForGeneration();
    EXPECT_EQ(fired.load(), 1);
    EXPECT_TRUE(reported.load());
    EXPECT_FALSE(key.GetBusy());
    EXPECT_TRUE(key.GetAsyncOperationFinished());
    EXPECT_TRUE(key.GetAsyncSuccess());
    EXPECT_EQ(key.GetAsyncErrorText(), "");
    EXPECT_TRUE(key.GetSecretKey());
    EXPECT_EQ(key.GetBits(), 1024);
    // Idle again: the key signs, and a new generation may start.
    TElDSAPublicKeyCrypto dsa;
    dsa.SetKeyMaterial(&key);
    EXPECT_EQ(facadetest::Verify(dsa, B("m"), facadetest::Sign(dsa, B("m"))), 0);
    key.PrepareForSigning();
}

TEST(PublicKeyFacade, BackgroundGenerationCancelled) {
    // Parameters this large take far longer than the few calls below, which run while the
    // worker is still searching; the cancellation is polled between its steps.
    TElDSAKeyMaterial key;
    key.BeginGenerateQ(7680, 384);
    EXPECT_TRUE(key.GetBusy());
    key.GenerateQ(512, 160);  // busy: nothing happens, nothing is raised
    key.Generate(512);
    EXPECT_EQ(kwtest::ThrownMessage([&] { key.PrepareForSigning(); }), SPKAsyncOperationPending);
    EXPECT_EQ(kwtest::ThrownMessage([&] { key.PrepareForEncryption(); }), SPKAsyncOperationPending);
    key.CancelGeneration();
    EXPECT_FALSE(key.GetBusy());
    EXPECT_TRUE(key.GetAsyncOperationFinished());
    EXPECT_FALSE(key.GetAsyncSuccess());
    EXPECT_NE(key.GetAsyncErrorText(), "");
    EXPECT_FALSE(key.GetSecretKey());
    // The material works again after the cancelled run.
    key.GenerateQ(1024, 160);
    EXPECT_TRUE(key.GetSecretKey());
}

TEST(PublicKeyFacade, MaterialFreedWhileGenerating) {
    // Destroying the material stops its worker and waits for it: nothing touches freed memory.
    for (int i = 0; i < 3; ++i) {
        auto key = std::make_unique<TElDSAKeyMaterial>();
        key->BeginGenerateQ(7680, 384);
        key.reset();
    }
}

// ---------------------------------------------------------------------------------------------
// RSA material

TEST(RSAKeyMaterial, SavesAndLoadsDERAndPEM) {
    const std::string secret = kwtest::OpenSSLPrivateDer(kwtest::SharedOpenSSLRsa(1024));
    TElRSAKeyMaterial key;
    key.LoadSecret(secret.data(), secret.size());
    EXPECT_TRUE(key.GetValid());
    EXPECT_EQ(Str(facadetest::SavedSecret(key)), secret);
    EXPECT_EQ(Str(facadetest::SavedPublic(key)), kwtest::OpenSSLPublicDer(kwtest::SharedOpenSSLRsa(1024)));
    // PEM out, PEM back in.
    key.PEMOutput = true;
    const std::string pem = Str(facadetest::SavedSecret(key));
    EXPECT_EQ(pem.rfind("-----BEGIN RSA PRIVATE KEY-----\n", 0), 0u) << pem;
    const std::string pubPem = Str(facadetest::SavedPublic(key));
    EXPECT_EQ(pubPem.rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u) << pubPem;
    TElRSAKeyMaterial back;
    back.LoadSecret(pem.data(), pem.size());
    EXPECT_FALSE(back.PEMOutput);  // a load resets it
    EXPECT_EQ(Str(facadetest::SavedSecret(back)), secret);
    TElRSAKeyMaterial pub;
    pub.LoadPublic(pubPem.data(), pubPem.size());
    EXPECT_TRUE(pub.GetPublicKey());
    EXPECT_FALSE(pub.GetSecretKey());
    // Encrypted PEM: the passphrase opens it, a wrong one is "Invalid passphrase".
    key.KeyPassphrase = "pass phrase";
    const std::string locked = Str(facadetest::SavedSecret(key));
    EXPECT_NE(locked.find("Proc-Type: 4,ENCRYPTED"), std::string::npos);
    TElRSAKeyMaterial opened;
    opened.KeyPassphrase = "pass phrase";
    opened.LoadSecret(locked.data(), locked.size());
    EXPECT_EQ(Str(facadetest::SavedSecret(opened)), secret);
    TElRSAKeyMaterial wrong;
    wrong.KeyPassphrase = "Pass phrase";
    const std::string message = kwtest::ThrownMessage([&] { wrong.LoadSecret(locked.data(), locked.size()); });
    // A wrong key almost always breaks the padding; a lucky padding gives a blob that does not
    // parse. Either way nothing loads.
    EXPECT_TRUE(message == SPKInvalidPassphrase || message == "Invalid secret key") << message;
    EXPECT_FALSE(wrong.GetSecretKey());
    // Broken PEM text.
    const std::string broken = "-----BEGIN RSA PRIVATE KEY-----\n@@@@\n-----END RSA PRIVATE KEY-----\n";
    EXPECT_EQ(kwtest::ThrownMessage([&] { wrong.LoadSecret(broken.data(), broken.size()); }), SPKInvalidPEM);
    EXPECT_EQ(kwtest::ThrownMessage([&] { wrong.LoadPublic(broken.data(), broken.size()); }), SPKInvalidPEM);
    // Output too small, and the size question.
    key.PEMOutput = false;
    size_t size = 10;
    Bytes small(10);
    EXPECT_EQ(kwtest::ThrownMessage([&] { key.SaveSecret(small.data(), size); }), SPKOutputBufferTooSmall);
}

TEST(RSAKeyMaterial, RawKeysModulusAndClones) {
    const std::string secret = kwtest::OpenSSLPrivateDer(kwtest::SharedOpenSSLRsa(1024));
    const Bytes n = kwtest::OpenSSLNumber(kwtest::SharedOpenSSLRsa(1024), OSSL_PKEY_PARAM_RSA_N);
    const Bytes e = kwtest::OpenSSLNumber(kwtest::SharedOpenSSLRsa(1024), OSSL_PKEY_PARAM_RSA_E);
    TElRSAKeyMaterial key;
    key.LoadPublicFromModulus(n.data(), n.size(), e.data(), e.size());
    EXPECT_TRUE(key.GetPublicKey());
    EXPECT_FALSE(key.GetSecretKey());
    EXPECT_EQ(key.GetBits(), 1024);
    EXPECT_EQ(Str(facadetest::SavedPublic(key)), kwtest::OpenSSLPublicDer(kwtest::SharedOpenSSLRsa(1024)));
    // Encrypted to that public key, OpenSSL opens it.
    TElRSAPublicKeyCrypto rsa;
    rsa.SetKeyMaterial(&key);
    EXPECT_EQ(kwtest::OpenSSLDecrypt(kwtest::SharedOpenSSLRsa(1024), facadetest::Encrypt(rsa, B("for openssl")), {RSA_PKCS1_PADDING}),
              B("for openssl"));
    // A raw key: the bare RSAPublicKey in and out, also through LoadPublicFromModulus.
    TElRSAKeyMaterial raw;
    raw.SetRawKey(true);
    raw.LoadPublicFromModulus(n.data(), n.size(), e.data(), e.size());
    const Bytes bare = facadetest::SavedPublic(raw);
    ASSERT_FALSE(bare.empty());
    EXPECT_EQ(bare[0], 0x30);
    EXPECT_NE(Str(bare), kwtest::OpenSSLPublicDer(kwtest::SharedOpenSSLRsa(1024)));
    TElRSAKeyMaterial rawBack;
    rawBack.SetRawKey(true);
    rawBack.LoadPublic(bare.data(), bare.size());
    EXPECT_EQ(rawBack.GetBits(), 1024);
    // Clone and Assign copy the key; a material of another kind is refused.
    TElRSAKeyMaterial full;
    full.LoadSecret(secret.data(), secret.size());
    full.KeyPassphrase = "copied";
    const std::unique_ptr<TElKeyMaterial> copy = full.Clone();
    auto* clone = dynamic_cast<TElRSAKeyMaterial*>(copy.get());
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->KeyPassphrase, "copied");
    EXPECT_EQ(facadetest::SavedSecret(*clone), facadetest::SavedSecret(full));
    full.ClearSecret();
    EXPECT_FALSE(full.GetSecretKey());
    EXPECT_TRUE(clone->GetSecretKey());  // the clone's own key
    TElDSAKeyMaterial dsa;
    EXPECT_EQ(kwtest::ThrownMessage([&] { full.Assign(dsa); }), SPKInvalidKeyMaterialType);
    EXPECT_EQ(kwtest::ThrownMessage([&] { dsa.Assign(full); }), SPKInvalidKeyMaterialType);
    // Key settings round-trip through the key's properties.
    full.SetSaltSize(32);
    full.SetHashAlgorithm(SB_ALG_SHA256);
    full.SetStrLabel("label");
    EXPECT_EQ(full.GetSaltSize(), 32);
    EXPECT_EQ(full.GetHashAlgorithm(), SB_ALG_SHA256);
    EXPECT_EQ(full.GetStrLabel(), "label");
}

TEST(RSAKeyMaterial, ParameterBlocksAreWritten) {
    EXPECT_EQ(B(TElRSAKeyMaterial::WriteRSASSAPSSParams(SB_ALG_SHA1, 20, 1, SB_ALG_MGF1)),
              (Bytes{0x30, 0x05, 0xA2, 0x03, 0x02, 0x01, 0x14}));
    // The well-known SHA-256 / MGF1-SHA-256 / 32 block.
    EXPECT_EQ(kwtest::ToHex(B(TElRSAKeyMaterial::WriteRSASSAPSSParams(SB_ALG_SHA256, 32, 1, SB_ALG_MGF1))),
              "3034a00f300d06096086480165030402010500a11c301a06092a864886f70d010108300d0609608648016503040201"
              "0500a203020120");
    // Trailer other than 1 is written; a salt length of 200 is a positive INTEGER.
    EXPECT_EQ(B(TElRSAKeyMaterial::WriteRSASSAPSSParams(SB_ALG_SHA1, 200, 2, SB_ALG_MGF1)),
              (Bytes{0x30, 0x0B, 0xA2, 0x04, 0x02, 0x02, 0x00, 0xC8, 0xA3, 0x03, 0x02, 0x01, 0x02}));
    EXPECT_EQ(TElRSAKeyMaterial::WriteRSASSAPSSParams(SB_ALG_SHA256, 32, 1, SB_ALG_SHA1), "");  // MGF not MGF1
    EXPECT_EQ(B(TElRSAKeyMaterial::WriteRSAESOAEPParams(SB_ALG_SHA1, "")), (Bytes{0x05, 0x00}));
    EXPECT_EQ(kwtest::ToHex(B(TElRSAKeyMaterial::WriteRSAESOAEPParams(SB_ALG_SHA1, "ab"))),
              "3013a211300f06092a864886f70d01010904026162");
    // What we write, we read back.
    ByteString label;
    int32_t hash = 0, mgfHash = 0;
    const ByteString oaep = TElRSAKeyMaterial::WriteRSAESOAEPParams(SB_ALG_SHA512, "my label");
    EXPECT_TRUE(TElRSAKeyMaterial::ReadRSAESOAEPParams(oaep.data(), oaep.size(), label, hash, mgfHash));
    EXPECT_EQ(label, "my label");
    EXPECT_EQ(hash, SB_ALG_SHA512);
    EXPECT_EQ(mgfHash, SB_ALG_SHA512);
}

TEST(RSAKeyMaterial, ParameterBlocksAreRead) {
    struct Case {
        const char* name;
        Bytes der;
        bool ok;
        int32_t hash, salt, mgfHash, trailer;
    };
    const Bytes sha256Pss =
        kwtest::Hex("3034a00f300d06096086480165030402010500a11c301a06092a864886f70d010108300d06096086480165030402010500"
                    "a203020120");
    const Case cases[] = {
        {"NULL", {0x05, 0x00}, true, SB_ALG_SHA1, 20, SB_ALG_SHA1, 1},
        {"empty SEQUENCE", {0x30, 0x00}, true, SB_ALG_SHA1, 20, SB_ALG_SHA1, 1},
        {"salt only", {0x30, 0x05, 0xA2, 0x03, 0x02, 0x01, 0x40}, true, SB_ALG_SHA1, 64, SB_ALG_SHA1, 1},
        {"SHA-256", sha256Pss, true, SB_ALG_SHA256, 32, SB_ALG_SHA256, 1},
        {"hash without NULL",
         kwtest::Hex("3011a00f300d06096086480165030402010500"), true, SB_ALG_SHA256, 20, SB_ALG_SHA1, 1},
        {"hash OID alone", kwtest::Hex("300fa00d300b0609608648016503040201"), true, SB_ALG_SHA256, 20, SB_ALG_SHA1, 1},
        {"unknown hash", kwtest::Hex("300ca00a300806062a0304050607"), true, SB_ALG_UNKNOWN, 20, SB_ALG_SHA1, 1},
        {"[2] before [0]", kwtest::Hex("3016a203020140a00f300d06096086480165030402010500"), false, SB_ALG_SHA1, 64,
         SB_ALG_SHA1, 1},
        {"[2] twice", kwtest::Hex("300aa203020140a203020140"), false, SB_ALG_SHA1, 64, SB_ALG_SHA1, 1},
        {"trailer 2", kwtest::Hex("300aa203020140a303020102"), false, SB_ALG_SHA1, 64, SB_ALG_SHA1, 2},
        {"trailer 1", kwtest::Hex("300aa203020140a303020101"), true, SB_ALG_SHA1, 64, SB_ALG_SHA1, 1},
        // Four elements are refused before any is read.
        {"four elements",
         kwtest::Hex("3039a00f300d06096086480165030402010500a11c301a06092a864886f70d010108300d06096086480165030402"
                     "010500a203020120a303020101"),
         false, SB_ALG_SHA1, 20, SB_ALG_SHA1, 1},
        {"[4]", kwtest::Hex("3005a403020140"), false, SB_ALG_SHA1, 20, SB_ALG_SHA1, 1},
        {"primitive [2]", kwtest::Hex("3003820140"), false, SB_ALG_SHA1, 20, SB_ALG_SHA1, 1},
        {"two children", kwtest::Hex("3008a206020140020140"), false, SB_ALG_SHA1, 20, SB_ALG_SHA1, 1},
        {"MGF other than MGF1", kwtest::Hex("3011a10f300d06092a864886f70d0101090500"), false, SB_ALG_SHA1, 20,
         SB_ALG_SHA1, 1},
        {"two top elements", {0x05, 0x00, 0x05, 0x00}, false, SB_ALG_SHA1, 20, SB_ALG_SHA1, 1},
        {"cut short", {0x30, 0x05, 0xA2, 0x03, 0x02, 0x01}, false, SB_ALG_SHA1, 20, SB_ALG_SHA1, 1},
        {"empty", {}, false, SB_ALG_SHA1, 20, SB_ALG_SHA1, 1},
        {"INTEGER", {0x02, 0x01, 0x01}, false, SB_ALG_SHA1, 20, SB_ALG_SHA1, 1},
    };
    for (const Case& c : cases) {
        const Bytes& der = c.der;
        int32_t hash = -1, salt = -1, mgf = -1, mgfHash = -1, trailer = -1;
        EXPECT_EQ(TElRSAKeyMaterial::ReadRSASSAPSSParams(der.data(), der.size(), hash, salt, mgf, mgfHash, trailer),
                  c.ok)
            << c.name;
        EXPECT_EQ(hash, c.hash) << c.name;
        EXPECT_EQ(salt, c.salt) << c.name;
        EXPECT_EQ(mgf, SB_ALG_MGF1) << c.name;
        EXPECT_EQ(mgfHash, c.mgfHash) << c.name;
        EXPECT_EQ(trailer, c.trailer) << c.name;
    }
    // OAEP: NULL, a label, and a label of the wrong source.
    ByteString label = "x";
    int32_t hash = 0, mgfHash = 0;
    const Bytes null{0x05, 0x00};
    EXPECT_TRUE(TElRSAKeyMaterial::ReadRSAESOAEPParams(null.data(), null.size(), label, hash, mgfHash));
    EXPECT_EQ(label, "");
    EXPECT_EQ(hash, SB_ALG_SHA1);
    const Bytes wrongSource = kwtest::Hex("3013a211300f06092a864886f70d01010804026162");
    EXPECT_FALSE(TElRSAKeyMaterial::ReadRSAESOAEPParams(wrongSource.data(), wrongSource.size(), label, hash, mgfHash));
    const Bytes junk{0x30, 0x80};
    EXPECT_FALSE(TElRSAKeyMaterial::ReadRSAESOAEPParams(junk.data(), junk.size(), label, hash, mgfHash));
}

TEST(RSAPublicKeyCrypto, Constructors) {
    EXPECT_EQ(kwtest::ThrownMessage([] { TElRSAPublicKeyCrypto::CreateByAlgorithm(SB_ALG_PK_RSA); }),
              "Unsupported algorithm: 29697");
    EXPECT_TRUE(TElRSAPublicKeyCrypto::IsAlgorithmSupported(SB_ALG_PK_RSA));
    EXPECT_FALSE(TElRSAPublicKeyCrypto::IsAlgorithmSupported(SB_CERT_ALG_RIPEMD160_RSA));
    EXPECT_NE(TElRSAPublicKeyCrypto::CreateByAlgorithm(SB_CERT_ALG_RIPEMD160_RSA), nullptr);
    EXPECT_FALSE(TElRSAPublicKeyCrypto::IsAlgorithmSupportedByOID(SB_OID_SHA1_RSA_OIW));
    EXPECT_EQ(TElRSAPublicKeyCrypto::CreateByOID(SB_OID_SHA1_RSA_OIW)->GetHashAlgorithm(), SB_ALG_SHA1);
    EXPECT_EQ(kwtest::ThrownMessage([] { TElRSAPublicKeyCrypto::CreateByOID(SB_OID_DSA); }),
              "Unsupported algorithm: 1.2.840.10040.4.1");
    struct Row {
        int32_t code;
        bool encrypts, signs;
        uint8_t scheme;
        int32_t hash;
    };
    const Row rows[] = {
        {SB_CERT_ALG_RSA_ENCRYPTION, true, true, 0, SB_ALG_UNKNOWN}, {SB_CERT_ALG_MD5_RSA, true, true, 0, SB_ALG_MD5},
        {SB_CERT_ALG_SHA256_RSA, true, true, 0, SB_ALG_SHA256},     {SB_CERT_ALG_RSASSA_PSS, false, true, 2, SB_ALG_UNKNOWN},
        {SB_CERT_ALG_RSAES_OAEP, true, false, 1, SB_ALG_UNKNOWN},
    };
    for (const Row& r : rows) {
        auto o = TElRSAPublicKeyCrypto::CreateByAlgorithm(r.code);
        EXPECT_EQ(o->GetSupportsEncryption(), r.encrypts) << r.code;
        EXPECT_EQ(o->GetSupportsSigning(), r.signs) << r.code;
        EXPECT_EQ(o->GetScheme(), r.scheme) << r.code;
        EXPECT_EQ(o->GetHashAlgorithm(), r.hash) << r.code;
    }
    auto pss = TElRSAPublicKeyCrypto::CreateByOID(SB_OID_RSASSA_PSS);
    EXPECT_FALSE(pss->GetSupportsEncryption());
    EXPECT_EQ(TElRSAPublicKeyCrypto::CreateByOID(SB_OID_MD5_RSA)->GetHashAlgorithm(), SB_ALG_MD5);
    TElRSAPublicKeyCrypto plain;
    EXPECT_STREQ(plain.GetName(), "RSA");
    EXPECT_EQ(plain.GetScheme(), 0);
    EXPECT_TRUE(plain.GetUseAlgorithmPrefix());
    // Only RSA materials.
    TElDSAKeyMaterial dsa;
    EXPECT_EQ(kwtest::ThrownMessage([&] { plain.SetKeyMaterial(&dsa); }), SPKBadKeyMaterial);
}

TEST(RSAPublicKeyCrypto, DetachedOnlyAndSchemeRefusals) {
    TElRSAKeyMaterial key;
    facadetest::LoadOpenSSLKey(key, kwtest::SharedOpenSSLRsa(1024));
    for (uint8_t scheme : {0, 2, 3}) {
        TElRSAPublicKeyCrypto rsa;
        rsa.SetKeyMaterial(&key);
        rsa.SetScheme(scheme);
        EXPECT_EQ(kwtest::ThrownMessage([&] { rsa.SignInit(false); }), SPKOnlyDetachedSignatures) << int(scheme);
    }
    TElRSAPublicKeyCrypto oaep;
    oaep.SetKeyMaterial(&key);
    oaep.SetScheme(1);
    EXPECT_EQ(kwtest::ThrownMessage([&] { oaep.SignInit(false); }), SPKUnsupportedOperation);
    EXPECT_EQ(kwtest::ThrownMessage([&] { facadetest::Sign(oaep, B("m")); }), SPKUnsupportedOperation);
    EXPECT_EQ(oaep.EstimateOutputSize(nullptr, 0, 2), 128);  // only PKCS#1 and PSS refuse attached sizes
    TElRSAPublicKeyCrypto pss;
    pss.SetKeyMaterial(&key);
    pss.SetScheme(2);
    EXPECT_EQ(kwtest::ThrownMessage([&] { facadetest::Encrypt(pss, B("m")); }), SPKUnsupportedOperation);
    EXPECT_EQ(kwtest::ThrownMessage([&] { pss.EstimateOutputSize(nullptr, 0, 4); }), SPKOnlyDetachedSignatures);
    // Signing asks for a secret key.
    TElRSAKeyMaterial pub;
    const std::string der = kwtest::OpenSSLPublicDer(kwtest::SharedOpenSSLRsa(1024));
    pub.LoadPublic(der.data(), der.size());
    TElRSAPublicKeyCrypto rsa;
    rsa.SetKeyMaterial(&pub);
    EXPECT_EQ(kwtest::ThrownMessage([&] { rsa.SignInit(true); }), SPKBadKeyMaterial);
    EXPECT_EQ(kwtest::ThrownMessage([&] { rsa.DecryptInit(); }), SPKBadKeyMaterial);
}

// ---------------------------------------------------------------------------------------------
// DSA material and crypto

namespace {

// One 1024/160 key for the suite, as its private blob.
const std::string& Dsa1024Blob() {
    static const std::string blob = [] {
        TElDSAKeyMaterial key;
        key.GenerateQ(1024, 160);
        return Str(facadetest::SavedSecret(key));
    }();
    return blob;
}

}  // namespace

TEST(DSAKeyMaterial, LoadsSavesAndImports) {
    TElDSAKeyMaterial key;
    key.LoadSecret(Dsa1024Blob().data(), Dsa1024Blob().size());
    EXPECT_TRUE(key.GetValid());
    EXPECT_TRUE(key.GetSecretKey());
    EXPECT_EQ(key.GetBits(), 1024);
    EXPECT_EQ(Str(facadetest::SavedSecret(key)), Dsa1024Blob());
    // The public key is y as a DER INTEGER, positive and minimal.
    const Bytes y = B(key.GetKey()->GetKeyProp(SB_KEYPROP_DSA_Y));
    const Bytes pub = facadetest::SavedPublic(key);
    const Bytes trimmed = pktest::StripZeros(y);
    const size_t pad = (trimmed[0] & 0x80) != 0 ? 1 : 0;
    const size_t content = pad + trimmed.size();
    ASSERT_EQ(pub.size(), (content < 128 ? 2 : 3) + content);
    EXPECT_EQ(pub[0], 0x02);
    EXPECT_EQ(Bytes(pub.end() - long(trimmed.size()), pub.end()), trimmed);
    // PEM out and in, with and without a passphrase.
    key.PEMOutput = true;
    const std::string pem = Str(facadetest::SavedSecret(key));
    EXPECT_EQ(pem.rfind("-----BEGIN DSA PRIVATE KEY-----\n", 0), 0u) << pem;
    TElDSAKeyMaterial back;
    back.LoadSecret(pem.data(), pem.size());
    EXPECT_EQ(Str(facadetest::SavedSecret(back)), Dsa1024Blob());
    key.KeyPassphrase = "dsa";
    const std::string locked = Str(facadetest::SavedSecret(key));
    TElDSAKeyMaterial opened;
    opened.KeyPassphrase = "dsa";
    opened.LoadSecret(locked.data(), locked.size());
    EXPECT_EQ(Str(facadetest::SavedSecret(opened)), Dsa1024Blob());
    // Public keys enter only as numbers; importing drops the secret part.
    EXPECT_EQ(kwtest::ThrownMessage([&] { back.LoadPublic(pub.data(), pub.size()); }), SPKUnsupportedOperation);
    const Bytes p = B(key.GetKey()->GetKeyProp(SB_KEYPROP_DSA_P)), q = B(key.GetKey()->GetKeyProp(SB_KEYPROP_DSA_Q)),
                g = B(key.GetKey()->GetKeyProp(SB_KEYPROP_DSA_G));
    back.ImportPublicKey(p.data(), p.size(), q.data(), q.size(), g.data(), g.size(), y.data(), y.size());
    EXPECT_TRUE(back.GetPublicKey());
    EXPECT_FALSE(back.GetSecretKey());
    // Clone copies the key; Assign takes only DSA materials.
    const std::unique_ptr<TElKeyMaterial> copy = opened.Clone();
    ASSERT_NE(dynamic_cast<TElDSAKeyMaterial*>(copy.get()), nullptr);
    EXPECT_EQ(facadetest::SavedSecret(*dynamic_cast<TElDSAKeyMaterial*>(copy.get())), B(Dsa1024Blob()));
    TElRSAKeyMaterial rsa;
    EXPECT_EQ(kwtest::ThrownMessage([&] { back.Assign(rsa); }), SPKInvalidKeyMaterialType);
}

TEST(DSAPublicKeyCrypto, SignsVerifiesAndRefuses) {
    TElDSAKeyMaterial key;
    key.LoadSecret(Dsa1024Blob().data(), Dsa1024Blob().size());
    TElDSAPublicKeyCrypto dsa;
    EXPECT_EQ(dsa.GetHashAlgorithm(), SB_ALG_SHA1);
    // Encryption is refused before the key is looked at.
    EXPECT_EQ(kwtest::ThrownMessage([&] { facadetest::Encrypt(dsa, B("m")); }), SPKUnsupportedOperation);
    EXPECT_EQ(kwtest::ThrownMessage([&] { dsa.EstimateOutputSize(nullptr, 0, 3); }), SPKInvalidKeyMaterialType);
    dsa.SetKeyMaterial(&key);
    size_t size = 0;
    dsa.SignDetached("m", 1, nullptr, size);
    EXPECT_EQ(size, 56u);  // 2 * 20 + 16
    for (int32_t op : {0, 1, 2, 4})
        EXPECT_EQ(kwtest::ThrownMessage([&] { dsa.EstimateOutputSize(nullptr, 0, op); }), SPKUnsupportedOperation)
            << op;
    EXPECT_EQ(dsa.EstimateOutputSize(nullptr, 0, 5), 0);
    const Bytes sig = facadetest::Sign(dsa, B("message"));
    EXPECT_LE(sig.size(), 56u);
    EXPECT_EQ(facadetest::Verify(dsa, B("message"), sig), 0);
    EXPECT_EQ(facadetest::Verify(dsa, B("massage"), sig), 1);
    EXPECT_EQ(facadetest::Verify(dsa, B("message"), {}), 1);
    EXPECT_EQ(facadetest::Verify(dsa, B("message"), Bytes(sig.begin(), sig.end() - 1)), 1);
    // A public-only key verifies and cannot sign.
    TElDSAKeyMaterial pub;
    const Bytes p = B(key.GetKey()->GetKeyProp(SB_KEYPROP_DSA_P)), q = B(key.GetKey()->GetKeyProp(SB_KEYPROP_DSA_Q)),
                g = B(key.GetKey()->GetKeyProp(SB_KEYPROP_DSA_G)), y = B(key.GetKey()->GetKeyProp(SB_KEYPROP_DSA_Y));
    pub.ImportPublicKey(p.data(), p.size(), q.data(), q.size(), g.data(), g.size(), y.data(), y.size());
    TElDSAPublicKeyCrypto verifier;
    verifier.SetKeyMaterial(&pub);
    EXPECT_EQ(facadetest::Verify(verifier, B("message"), sig), 0);
    EXPECT_EQ(kwtest::ThrownMessage([&] { facadetest::Sign(verifier, B("m")); }), SPKSecretKeyNotFound);
    EXPECT_EQ(kwtest::ThrownMessage([&] { verifier.SignInit(true); }), SPKBadKeyMaterial);
    EXPECT_EQ(kwtest::ThrownMessage([&] { verifier.EstimateOutputSize(nullptr, 0, 3); }), SPKBadKeyMaterial);
    // A prepared key signs with fresh tokens, one per signature.
    key.PrepareForSigning(true);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(facadetest::Verify(verifier, B("prepared"), facadetest::Sign(dsa, B("prepared"))), 0) << i;
    TElRSAKeyMaterial rsa;
    EXPECT_EQ(kwtest::ThrownMessage([&] { dsa.SetKeyMaterial(&rsa); }), SPKBadKeyMaterial);
}

TEST(DSAPublicKeyCrypto, Constructors) {
    EXPECT_EQ(kwtest::ThrownMessage([] { TElDSAPublicKeyCrypto::CreateByAlgorithm(SB_ALG_PK_RSA); }),
              "Unsupported algorithm: 29697");
    EXPECT_EQ(kwtest::ThrownMessage([] { TElDSAPublicKeyCrypto::CreateByOID(SB_OID_RSA_ENCRYPTION); }),
              "Unsupported algorithm: 1.2.840.113549.1.1.1");
    EXPECT_NE(TElDSAPublicKeyCrypto::CreateByAlgorithm(SB_CERT_ALG_DSA), nullptr);
    EXPECT_NE(TElDSAPublicKeyCrypto::CreateByAlgorithm(SB_CERT_ALG_DSA_SHA1), nullptr);
    EXPECT_NE(TElDSAPublicKeyCrypto::CreateByOID(SB_OID_DSA_SHA1), nullptr);
    EXPECT_EQ(TElDSAPublicKeyCrypto::CreateByOID(SB_OID_DSA)->GetHashAlgorithm(), 0);
    EXPECT_TRUE(TElDSAPublicKeyCrypto::IsAlgorithmSupported(SB_ALG_PK_DSA));
    EXPECT_FALSE(TElDSAPublicKeyCrypto::IsAlgorithmSupported(SB_ALG_PK_RSA));
    TElDSAPublicKeyCrypto dsa;
    EXPECT_FALSE(dsa.GetSupportsEncryption());
    EXPECT_TRUE(dsa.GetSupportsSigning());
    EXPECT_STREQ(dsa.GetDescription(), "Implements DSA signing functionality");
}
