/*
 * Runs OpenSSL's first initialisation with its exit handler switched off.
 */
#include "platform/crypto_exit.h"

#include <openssl/crypto.h>

void keep_crypto_state_past_exit()
{
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}
