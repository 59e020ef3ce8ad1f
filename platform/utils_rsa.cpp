/*
 * Turns a short text into Base64 ciphertext in a C buffer. The PEM file is read into memory and
 * parsed from there into a certificate, whose RSA key drives the encryption; the ciphertext then
 * passes through a Base64 filter into a memory sink and is copied out. The OpenSSL objects are
 * handed to unique_ptrs with matching deleters, so an early return releases what was built so far.
 */
#include "platform/utils_rsa.h"

#include "platform/device_path.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int CERT_MAX = 4096;

// Frees a whole chain, which lets encode hand over the filter and its sink as one object.
struct BioFree {
    void operator()(BIO* bio) const { BIO_free_all(bio); }
};
struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct KeyContextFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};

// The certificate's first 4096 bytes; empty when nothing could be read.
std::vector<char> read_certificate(const char* cert_path)
{
    std::unique_ptr<BIO, BioFree> file(BIO_new_file(device_path(cert_path).c_str(), "rb"));
    if (!file)
        return {};
    std::vector<char> text(CERT_MAX + 1, '\0');
    int got = 0;
    while (got < CERT_MAX) {
        // A read may return less than asked; the loop goes on until the end, an error or 4096
        // bytes, and keeps what it got.
        int n = BIO_read(file.get(), text.data() + got, CERT_MAX - got);
        if (n <= 0)
            break;
        got += n;
    }
    if (got == 0)
        return {};
    text.resize(static_cast<size_t>(got) + 1);
    return text;
}

bool encrypt(EVP_PKEY* key, const char* plaintext, std::vector<unsigned char>* ciphertext)
{
    std::unique_ptr<EVP_PKEY_CTX, KeyContextFree> context(EVP_PKEY_CTX_new(key, nullptr));
    if (!context || EVP_PKEY_encrypt_init(context.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) <= 0)
        return false;
    const unsigned char* in = reinterpret_cast<const unsigned char*>(plaintext);
    size_t in_length = std::strlen(plaintext);
    size_t out_length = 0;
    // Without an output buffer the call just reports the largest size, 256 bytes for a 2048-bit
    // key. Such a key takes at most 245 bytes of text, as the padding needs 11.
    if (EVP_PKEY_encrypt(context.get(), nullptr, &out_length, in, in_length) <= 0)
        return false;
    ciphertext->resize(out_length);
    if (EVP_PKEY_encrypt(context.get(), ciphertext->data(), &out_length, in, in_length) <= 0)
        return false;
    ciphertext->resize(out_length);
    return true;
}

// Base64 through a filter over a memory sink, with the filter's line breaks.
bool encode(const std::vector<unsigned char>& bytes, char* output, size_t capacity, int* output_length)
{
    BIO* base64 = BIO_new(BIO_f_base64());
    BIO* sink = BIO_new(BIO_s_mem());
    if (base64 == nullptr || sink == nullptr) {
        BIO_free(base64);
        BIO_free(sink);
        return false;
    }
    std::unique_ptr<BIO, BioFree> chain(BIO_push(base64, sink));
    // The flush writes the last incomplete group with its padding; without it the end of the text
    // would be missing.
    if (BIO_write(chain.get(), bytes.data(), static_cast<int>(bytes.size())) != static_cast<int>(bytes.size()) ||
        BIO_flush(chain.get()) != 1)
        return false;
    char* text = nullptr;
    long length = BIO_get_mem_data(sink, &text);
    // For 256 bytes the text is 344 characters plus 6 line breaks, 350 in all, so the capacity
    // must be at least 351.
    if (length < 0 || static_cast<size_t>(length) + 1 > capacity)
        return false;
    std::memcpy(output, text, static_cast<size_t>(length));
    output[length] = '\0';
    *output_length = static_cast<int>(length);
    return true;
}

} // namespace

int utils_rsa_encrypt_cert_file(const char* plaintext, const char* cert_path, char* output, size_t capacity,
                                int* output_length)
{
    if (plaintext == nullptr || cert_path == nullptr || output == nullptr || capacity == 0 ||
        output_length == nullptr)
        return -1;
    output[0] = '\0';
    std::vector<char> text = read_certificate(cert_path);
    if (text.empty())
        return -1;
    // The memory BIO reads text in place, so text must outlive it; declared earlier, it is
    // destroyed later.
    std::unique_ptr<BIO, BioFree> memory(BIO_new_mem_buf(text.data(), static_cast<int>(text.size() - 1)));
    if (!memory)
        return -1;
    std::unique_ptr<X509, X509Free> cert(PEM_read_bio_X509(memory.get(), nullptr, nullptr, nullptr));
    if (!cert)
        return -1;
    std::unique_ptr<EVP_PKEY, KeyFree> key(X509_get_pubkey(cert.get()));
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA)
        return -1;
    std::vector<unsigned char> ciphertext;
    if (!encrypt(key.get(), plaintext, &ciphertext))
        return -1;
    if (!encode(ciphertext, output, capacity, output_length)) {
        output[0] = '\0';
        return -1;
    }
    return 0;
}
