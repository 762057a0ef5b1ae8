# The encrypted form of the secrets (src/util/cipher.cpp) links libcrypto
# (Debian's libssl-dev). Loading libcrypto maps and initialises the largest
# library of the core before `main`, and most commands never open a secret,
# so that code is a module of its own, tarnwick-cipher.so, opened on the
# first secret encrypted or revealed.
tarnwick_module(cipher SOURCES ${CMAKE_SOURCE_DIR}/src/util/cipher.cpp LIBRARIES OpenSSL::Crypto)
