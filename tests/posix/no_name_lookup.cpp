// GoogleTest can stream its results to a socket, which these tests never ask for; that
// code would pull the C library's name look-up into a static test program, where it
// cannot work. This look-up fails instead, and keeps the library's own out.
#include <netdb.h>

extern "C" int getaddrinfo(const char*, const char*, const addrinfo*, addrinfo** result) {
    *result = nullptr;
    return EAI_FAIL;
}

extern "C" void freeaddrinfo(addrinfo*) {}
