// Generated Spanish text with personal data, keys and health terms sown through it, for the
// differential test and the benchmark: valid and invalid identifiers, separators, labels,
// accented letters, characters that fold to ASCII, invalid UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qvl::detectar::corpus {

// About `bytes` bytes (a little more: the last piece is whole), one sown item per
// `bytesPorDato` bytes on average. The same seed gives the same text.
std::string Generar(size_t bytes, size_t bytesPorDato, uint64_t semilla);

}  // namespace qvl::detectar::corpus
