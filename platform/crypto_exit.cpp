#include "platform/crypto_exit.h"

#include <openssl/crypto.h>

bool keep_crypto_state_past_exit()
{
    return OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
}
