#include "dns/interno.h"

#include <gtest/gtest.h>

namespace qvl::dns {
namespace {

// A query: header with `id` and `flags`, QDCOUNT `qd`, then `pregunta` as given.
std::string consulta(uint16_t id, uint16_t flags, std::string_view resto, uint16_t qd = 1,
                     uint16_t ar = 0) {
  std::string m;
  for (uint16_t v : {id, flags, qd, uint16_t(0), uint16_t(0), ar}) {
    m.push_back(static_cast<char>(v >> 8));
    m.push_back(static_cast<char>(v & 0xFF));
  }
  m.append(resto);
  return m;
}

const std::string kAbcDe("\x03" "abc" "\x02" "de" "\x00" "\x00\x01" "\x00\x01", 12);

TEST(Pregunta, EjemploDeReferencia) {
  const std::string q = consulta(0x1234, 0x0100, kAbcDe);
  Pregunta p = pregunta(q);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.nombre, "abc.de");
  EXPECT_EQ(p.tipo, 1);
  EXPECT_EQ(nombreTipo(p.tipo), "A");
  EXPECT_EQ(p.fin, 24u);
  const std::string esperada = std::string("\x12\x34\x81\x03\x00\x01\x00\x00\x00\x00\x00\x00", 12) + kAbcDe;
  EXPECT_EQ(respuestaNXDOMAIN(q, p.fin), esperada);

  // Without RD in the query, none in the answer.
  const std::string sinRD = consulta(0x1234, 0x0000, kAbcDe);
  EXPECT_EQ(static_cast<uint8_t>(respuestaNXDOMAIN(sinRD, pregunta(sinRD).fin)[2]), 0x80);
}

TEST(Pregunta, SoloSeCopiaLaPrimeraPregunta) {
  // An EDNS OPT record in the additional section (ARCOUNT 1) is not echoed.
  const std::string opt("\x00" "\x00\x29" "\x10\x00" "\x00\x00\x00\x00" "\x00\x00", 11);
  const std::string q = consulta(0xBEEF, 0x0120, kAbcDe + opt, 1, 1);
  Pregunta p = pregunta(q);
  ASSERT_TRUE(p.ok);
  std::string r = respuestaNXDOMAIN(q, p.fin);
  ASSERT_EQ(r.size(), 24u);
  EXPECT_EQ(r.substr(0, 12), std::string("\xBE\xEF\x81\x03\x00\x01\x00\x00\x00\x00\x00\x00", 12));
  EXPECT_EQ(r.substr(12), kAbcDe);
}

TEST(Pregunta, Tabla) {
  struct Caso {
    std::string msg;
    bool ok;
    std::string nombre;
    uint16_t tipo;
    size_t fin;
  };
  const std::string cab = consulta(1, 0, "");
  const Caso casos[] = {
      {consulta(1, 0, kAbcDe, 0), true, "abc.de", 1, 24},  // QDCOUNT 0 is not looked at
      {consulta(1, 0, std::string("\x03" "WwW" "\x02" "Ai" "\x00" "\x00\x41" "\x00\x01", 12)), true, "WwW.Ai", 65, 24},
      {cab + std::string("\x00" "\x00\x1c" "\x00\x01", 5), true, "", 28, 17},       // root
      {cab + std::string("\xC0\x0C" "\x00\x10" "\x00\x01", 6), true, "", 16, 18},   // pointer first
      {cab + std::string("\x01" "a" "\xC0\x0C" "\x00\x0f" "\x00\x01", 8), true, "a", 15, 20},
      {cab + std::string("\x41" "\x00\x01" "\x00\x01", 5), false, "", 0, 0},        // reserved type 0x40
      {cab.substr(0, 11), false, "", 0, 0},                                       // 11 bytes
      {cab, false, "", 0, 0},                                                     // header only
      {cab + std::string("\x03" "abc" "\x00" "\x00\x01" "\x00", 8), false, "", 0, 0},  // QCLASS cut
      // A label that overruns stops the name on its length byte, which then counts as QTYPE.
      {cab + std::string("\x05" "abc", 4), true, "", 0x0561, 16},
      {cab + std::string("\x03" "abc", 4), false, "", 0, 0},                      // name runs to the end
      {cab + std::string("\x02" "ab" "\x09" "xy" "\x00\x01", 8), true, "ab", 0x0978, 19},  // stops before overrun
  };
  for (const auto& c : casos) {
    Pregunta p = pregunta(c.msg);
    EXPECT_EQ(p.ok, c.ok) << testing::PrintToString(c.msg);
    if (!c.ok) continue;
    EXPECT_EQ(p.nombre, c.nombre);
    EXPECT_EQ(p.tipo, c.tipo);
    EXPECT_EQ(p.fin, c.fin);
    EXPECT_EQ(respuestaNXDOMAIN(c.msg, p.fin).size(), p.fin);
  }
}

TEST(LeerNombre, BytesSinCambioYNuncaFueraDelMensaje) {
  const std::string m("\x02" "a." "\x03" "\xff\x00z" "\x00", 8);
  NombreLeido n = leerNombre(m, 0);
  EXPECT_EQ(n.nombre, std::string("a..\xff\x00z", 6));
  EXPECT_EQ(n.pos, 8u);
  // A label that would overrun leaves the position on its length byte.
  EXPECT_EQ(leerNombre(std::string("\x01" "a" "\x07" "bc", 5), 0).pos, 2u);
  EXPECT_EQ(leerNombre("", 0).pos, 0u);
  EXPECT_EQ(leerNombre("abc", 7).pos, 7u);
}

TEST(NombreTipo, Tabla) {
  const std::pair<uint16_t, const char*> casos[] = {
      {1, "A"},    {2, "NS"},   {5, "CNAME"}, {15, "MX"},     {16, "TXT"}, {28, "AAAA"},
      {64, "SVCB"}, {65, "HTTPS"}, {12, "12"}, {255, "255"}, {0, "0"},  {65535, "65535"}};
  for (auto [t, n] : casos) EXPECT_EQ(nombreTipo(t), n) << t;
}

// An answer to kAbcDe with `an` TXT records of `largo` bytes of data each (a compression
// pointer as the owner name) and `ar` OPT records.
std::string respuestaTXT(int an, size_t largo, int ar = 0) {
  std::string m;
  for (uint16_t v : {uint16_t(0xBEEF), uint16_t(0x8180), uint16_t(1), uint16_t(an), uint16_t(0),
                     uint16_t(ar)}) {
    m.push_back(static_cast<char>(v >> 8));
    m.push_back(static_cast<char>(v & 0xFF));
  }
  m.append(kAbcDe);
  for (int i = 0; i < an; ++i) {
    m.append("\xC0\x0C" "\x00\x10" "\x00\x01" "\x00\x00\x00\x3C", 10);
    m.push_back(static_cast<char>(largo >> 8));
    m.push_back(static_cast<char>(largo & 0xFF));
    m.append(largo, static_cast<char>('a' + i % 26));
  }
  for (int i = 0; i < ar; ++i) m.append("\x00" "\x00\x29" "\x10\x00" "\x00\x00\x00\x00" "\x00\x00", 11);
  return m;
}

uint16_t cuenta(std::string_view m, size_t pos) {
  return static_cast<uint16_t>(static_cast<uint8_t>(m[pos]) << 8 | static_cast<uint8_t>(m[pos + 1]));
}

TEST(CortarRespuesta, EnElLimiteDeUnRegistroConTC) {
  // Header 12 + question 12 = 24; each record is 12 + 500 bytes.
  const size_t kRegistro = 12 + 500;
  struct Caso {
    const char* nombre;
    std::string msg;
    size_t limite;
    size_t largo;         // of the result
    uint16_t an, ar;      // counts left
    bool tc;
  } casos[] = {
      {"cabe entero", respuestaTXT(7, 500, 1), 4096, 24 + 7 * kRegistro + 11, 7, 1, false},
      {"justo en el limite", respuestaTXT(7, 500, 1), 24 + 7 * kRegistro + 11, 24 + 7 * kRegistro + 11, 7, 1,
       false},
      {"ocho registros no caben", respuestaTXT(12, 500), 4096, 24 + 7 * kRegistro, 7, 0, true},
      {"el OPT final queda fuera", respuestaTXT(7, 500, 1), 24 + 7 * kRegistro + 10, 24 + 7 * kRegistro, 7, 0,
       true},
      {"ni un registro cabe", respuestaTXT(2, 4080), 4096, 24, 0, 0, true},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    const std::string r = cortarRespuesta(c.msg, c.limite);
    ASSERT_EQ(r.size(), c.largo);
    EXPECT_EQ(r.substr(12), c.msg.substr(12, r.size() - 12)) << "whole records, unchanged";
    EXPECT_EQ(r.substr(0, 2), c.msg.substr(0, 2));
    EXPECT_EQ((static_cast<uint8_t>(r[2]) & 0x02) != 0, c.tc);
    EXPECT_EQ(static_cast<uint8_t>(r[2]) & ~0x02, static_cast<uint8_t>(c.msg[2]));
    EXPECT_EQ(r[3], c.msg[3]);
    EXPECT_EQ(cuenta(r, 4), 1);
    EXPECT_EQ(cuenta(r, 6), c.an);
    EXPECT_EQ(cuenta(r, 8), 0);
    EXPECT_EQ(cuenta(r, 10), c.ar);
  }
}

TEST(CortarRespuesta, CuentasQueMientenOTruncadas) {
  // The header claims more records than the bytes hold, and the last one is cut short: what
  // is whole stays, nothing is read past the message.
  std::string m = respuestaTXT(3, 2000);
  m[7] = 9;
  m.resize(m.size() - 100);
  const std::string r = cortarRespuesta(m, 4096);
  EXPECT_EQ(r.size(), 24u + 2 * (12 + 2000));
  EXPECT_EQ(cuenta(r, 6), 2);
  EXPECT_NE(static_cast<uint8_t>(r[2]) & 0x02, 0);
  // Too short for a header: as it came.
  EXPECT_EQ(cortarRespuesta(std::string(5000, '\0').substr(0, 11), 4), std::string(11, '\0'));
}

}  // namespace
}  // namespace qvl::dns
