#pragma once

// The fixed key and file name that the vault fuzzers' seed chunk files are sealed with, shared by the
// harness that reads them and the program that writes them. A test key, never a user's.

#include <string_view>

#include "util/Bytes.h"

namespace tavorin::fuzz {

inline constexpr std::string_view kFuzzChunkName = "chunk_0.zaridozuro";

inline Bytes fuzzMasterKey() {
    Bytes key(32);
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0x5a ^ i);
    return key;
}

}  // namespace tavorin::fuzz
