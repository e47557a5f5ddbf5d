// The type codes the tests build archives with, so that each test names one code the
// same way: three rows of the resource type table, and two codes that are in no row.
// tests/common/TypeCodesTest.cpp checks them against the table.
#pragma once

#include <cstdint>

namespace test {

constexpr uint32_t kTexture = 0x3CAD8076;  // rTexture
constexpr uint32_t kModel = 0x1041BD9E;    // rModel
constexpr uint32_t kMessage = 0x4CDF60E9;  // rMessage

// In no row: the unknown entries of the tests that see its eight hex digits, as the
// extension of a file kept with -keep-unknown ("name.0ABCDEF0"), in a listing, or
// as a file name to pack.
constexpr uint32_t kUnlistedHexNamed = 0x0ABCDEF0;
// In no row: the entries of unknown type in the hostile archives.
constexpr uint32_t kUnlistedHostile = 0x0BADC0DE;

}  // namespace test
