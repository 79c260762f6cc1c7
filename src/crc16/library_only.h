// Opens every header in src/crc16/: they belong to the crc16 library itself, its kernel tests,
// the fuzzer and the benchmark, whose targets CMake gives CRC16_PRIVATE_HEADERS. Everything else,
// the tool included, sees the library through include/crc16/crc16.h alone, so a private header
// reached by a relative path or an include folder stops the build here.
#pragma once

#if !defined(CRC16_PRIVATE_HEADERS)
#error "a private header of the crc16 library: include crc16/crc16.h instead"
#endif
