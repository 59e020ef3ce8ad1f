/*
 * Checks the encryption of a short text with the public key of a certificate file, by decrypting
 * the result with the matching private key. TestCertificate makes both through OpenSSL, and one
 * 2048-bit instance serves both tests, since generating a key is slow. Each test writes the
 * certificate into a TempDeviceRoot, calls utils_rsa_encrypt_cert_file and looks at the return
 * code and output. The padding contains random bytes, so the encrypted text differs from call to
 * call and cannot be compared with a fixed one.
 */
#include "platform/utils_rsa.h"

#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// A test key and a self-signed certificate of it, made at run time.
struct TestCertificate {
    // Owned and freed by the destructor. A copy of the object would free it twice, so
    // certificate_2048 hands out a reference.
    EVP_PKEY* key = nullptr;
    std::string pem;

    explicit TestCertificate(unsigned bits)
    {
        key = EVP_RSA_gen(bits);
        X509* cert = X509_new();
        // When the key or certificate cannot be made, pem stays empty, which the first test
        // asserts against.
        if (key == nullptr || cert == nullptr)
            return;
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        // Both times are offsets in seconds from now, so the certificate is valid for one hour.
        X509_gmtime_adj(X509_getm_notBefore(cert), 0);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("printer test"),
                                   -1, -1, 0);
        X509_set_issuer_name(cert, name);
        // Signing comes last because the signature covers the fields set above. Subject and issuer
        // are the same name, as the certificate is signed with its own key.
        X509_sign(cert, key, EVP_sha256());
        BIO* out = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(out, cert);
        char* data = nullptr;
        long length = BIO_get_mem_data(out, &data);
        // data points into the memory of the BIO, so the text is copied before BIO_free.
        pem.assign(data, static_cast<size_t>(length));
        BIO_free(out);
        X509_free(cert);
    }
    ~TestCertificate() { EVP_PKEY_free(key); }

    // Decrypts Base64 text with the private key; "" when it fails.
    std::string decrypt(const std::string& base64) const
    {
        // In its default mode the Base64 filter expects text broken into lines, which is the form
        // the output has. BIO_free_all below releases the filter and the memory BIO together.
        BIO* chain = BIO_push(BIO_new(BIO_f_base64()), BIO_new_mem_buf(base64.data(), static_cast<int>(base64.size())));
        std::vector<unsigned char> cipher(1024);
        int n = BIO_read(chain, cipher.data(), static_cast<int>(cipher.size()));
        BIO_free_all(chain);
        if (n <= 0)
            return "";
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key, nullptr);
        std::string plain(1024, '\0');
        // Goes in as the room in plain and comes back as the number of bytes decrypted.
        size_t plain_length = plain.size();
        bool ok = EVP_PKEY_decrypt_init(context) > 0 && EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) > 0 &&
                  EVP_PKEY_decrypt(context, reinterpret_cast<unsigned char*>(&plain[0]), &plain_length, cipher.data(),
                                   static_cast<size_t>(n)) > 0;
        EVP_PKEY_CTX_free(context);
        return ok ? plain.substr(0, plain_length) : "";
    }
};

const TestCertificate& certificate_2048()
{
    // Built on the first call and kept until the program ends, so whichever test runs first pays
    // for the key.
    static TestCertificate certificate(2048);
    return certificate;
}

} // namespace

TEST(UtilsRsa, TwoThousandBitKeyGivesSixBase64Lines)
{
    TempDeviceRoot root;
    const TestCertificate& cert = certificate_2048();
    ASSERT_FALSE(cert.pem.empty());
    root.write_file("/user/client.crt", cert.pem);
    const char* plaintext = "0123456789abcdef|device-login";
    char output[1024];
    int length = 0;
    ASSERT_EQ(utils_rsa_encrypt_cert_file(plaintext, "/user/client.crt", output, sizeof output, &length), 0);
    const std::string text(output);
    // A 2048-bit key gives 256 encrypted bytes, which Base64 turns into 344 characters. Split
    // after every 64, they make six lines, and the six line breaks bring the total to 350; the
    // terminating null is not counted.
    EXPECT_EQ(length, 350);
    EXPECT_EQ(text.size(), 350u);
    // Five lines of 64 characters and one of 24, each ended by a line break.
    size_t start = 0;
    std::vector<size_t> lines;
    for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
        lines.push_back(nl - start);
        start = nl + 1;
    }
    // No text may follow the last line break.
    EXPECT_EQ(start, text.size());
    EXPECT_EQ(lines, (std::vector<size_t>{64, 64, 64, 64, 64, 24}));
    EXPECT_EQ(cert.decrypt(text), plaintext);

    // The exact room works; one byte less fails and leaves the empty text.
    char exact[351];
    // 351 bytes hold the 350 characters and the terminating null.
    EXPECT_EQ(utils_rsa_encrypt_cert_file(plaintext, "/user/client.crt", exact, sizeof exact, &length), 0);
    EXPECT_EQ(cert.decrypt(exact), plaintext);
    char short_by_one[350];
    // A value that no successful call would store, so finding it again shows that a failed call
    // leaves the length alone.
    length = -7;
    EXPECT_EQ(utils_rsa_encrypt_cert_file(plaintext, "/user/client.crt", short_by_one, sizeof short_by_one, &length), -1);
    EXPECT_STREQ(short_by_one, "");
    EXPECT_EQ(length, -7);
}

TEST(UtilsRsa, Failures)
{
    TempDeviceRoot root;
    const TestCertificate& cert = certificate_2048();
    root.write_file("/user/client.crt", cert.pem);
    root.write_file("/user/empty.crt", "");
    root.write_file("/user/garbage.crt", "-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n");
    // Only the first 4096 bytes are read: a certificate that ends beyond them fails.
    root.write_file("/user/late.crt", std::string(4000, '#') + "\n" + cert.pem);
    const std::string too_long(256 - 11 + 1, 'p');  // one byte beyond what PKCS#1 v1.5 carries
    // 245 bytes: the padding takes at least 11 of the key's 256.
    const std::string longest(256 - 11, 'p');
    // In late.crt 4001 bytes come before the certificate, so 95 bytes of it lie within the first
    // 4096: it begins there but is cut off. The two plaintext lengths, 246 and 245, sit on either
    // side of the key's limit.
    struct Case {
        const char* what;
        const char* plaintext;
        const char* path;
        int result;
    } cases[] = {
        {"missing file", "x", "/user/none.crt", -1},
        {"empty file", "x", "/user/empty.crt", -1},
        {"not a certificate", "x", "/user/garbage.crt", -1},
        {"certificate past 4096 bytes", "x", "/user/late.crt", -1},
        {"plaintext too long for the key", too_long.c_str(), "/user/client.crt", -1},
        {"the longest plaintext the key carries", longest.c_str(), "/user/client.crt", 0},
        {"empty plaintext", "", "/user/client.crt", 0},
    };
    for (const Case& c : cases) {
        char output[1024];
        int length = 0;
        EXPECT_EQ(utils_rsa_encrypt_cert_file(c.plaintext, c.path, output, sizeof output, &length), c.result) << c.what;
        // A failed call leaves nothing to decrypt, so the round trip is checked for the successful
        // rows alone.
        if (c.result == 0) {
            EXPECT_EQ(cert.decrypt(output), c.plaintext) << c.what;
        }
    }
    int length = 0;
    // A null buffer fails even with a nonzero size, and below a real buffer fails with size 0,
    // where not even the terminating null would fit.
    EXPECT_EQ(utils_rsa_encrypt_cert_file("x", "/user/client.crt", nullptr, 10, &length), -1);
    char output[8];
    EXPECT_EQ(utils_rsa_encrypt_cert_file("x", "/user/client.crt", output, 0, &length), -1);
}
