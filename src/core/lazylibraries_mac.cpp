// On the Mac, libarchive and libcrypto are linked as any shared library is (see CMakeLists.txt): the
// loading of them on first use is written for Linux, where their cost at start was measured.
