#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavorin {

// Raw bytes: keys, sealed values, encoded images.
using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }
inline std::string stringOf(ByteView bytes) { return std::string(bytes.begin(), bytes.end()); }

// Lower-case hexadecimal, two digits per byte, no separators.
std::string toHex(ByteView bytes);
// Accepts upper or lower case; returns an empty vector for odd lengths or non-hex characters.
Bytes fromHex(std::string_view hex);

// Little-endian and big-endian fixed-width integers, for file and payload formats.
void appendU32LE(Bytes& out, std::uint32_t v);
void appendU64LE(Bytes& out, std::uint64_t v);
void appendU32BE(Bytes& out, std::uint32_t v);
std::uint32_t readU32LE(const std::uint8_t* p);
std::uint64_t readU64LE(const std::uint8_t* p);
std::uint32_t readU32BE(const std::uint8_t* p);

// Overwrites memory in a way the optimiser cannot drop (for keys and plaintexts).
void secureZero(void* p, std::size_t n);

}  // namespace tavorin
